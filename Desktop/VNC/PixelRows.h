#pragma once

// Row conversions shared by the ZRLE and Tight decoders: packed palette indices and 3-byte pixels to
// opaque 0xAARRGGBB words. The callers guarantee that every byte the row needs is present.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::vnc::rows {

// width indices of `Bits` bits each (1, 2, 4 or 8), most significant bits first, to palette words.
// The palette has 2^Bits entries: an index beyond the colours sent reads the entry the decoder put
// there (the last colour, repeated).
template <unsigned Bits>
inline void fromIndices(const uint8_t* row, size_t width, const uint32_t* palette, uint32_t* out) {
  static_assert(Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8);
  constexpr unsigned perByte = 8 / Bits, mask = (1u << Bits) - 1;
  const size_t whole = width / perByte;
  for (size_t i = 0; i < whole; ++i, out += perByte) {
    const unsigned b = row[i];
#pragma GCC unroll 8
    for (unsigned k = 0; k < perByte; ++k) out[k] = palette[(b >> (8 - Bits * (k + 1))) & mask];
  }
  if (const size_t rest = width % perByte) {
    const unsigned b = row[whole];
    for (unsigned k = 0; k < rest; ++k) out[k] = palette[(b >> (8 - Bits * (k + 1))) & mask];
  }
}

// n pixels of 3 bytes, blue, green and red (the native ZRLE compact pixel).
inline void fromBGR(const uint8_t* p, size_t n, uint32_t* out) {
  if (n == 0) return;
  // Every pixel but the last is read as a 32-bit word whose top byte belongs to the next one.
  for (size_t i = 0; i + 1 < n; ++i, p += 3) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    out[i] = 0xFF000000u | w;
  }
  out[n - 1] = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// n pixels of 3 bytes, red, green and blue (the Tight pixel).
inline void fromRGB(const uint8_t* p, size_t n, uint32_t* out) {
  if (n == 0) return;
  for (size_t i = 0; i + 1 < n; ++i, p += 3) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    out[i] = 0xFF000000u | (__builtin_bswap32(w) >> 8);
  }
  out[n - 1] = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

}  // namespace corvane::vnc::rows
