#pragma once

// Row conversions shared by the ZRLE and Tight decoders: packed palette indices and 3-byte pixels to
// opaque 0xAARRGGBB words. The callers guarantee that every byte a row needs is present; nothing is
// read beyond it. Each conversion has a plain form and, on x86-64 processors with SSSE3, a vector
// form giving the same words, chosen once per process.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::vnc::rows {

// A palette of 16 words split into its four byte planes (blue, green, red, alpha), as the vector
// lookups take it.
struct Planes {
  alignas(16) uint8_t bytes[4][16];
};
Planes planesOf(const uint32_t* palette16);

namespace scalar {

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

// width one-byte indices into a palette of at most 16 colours: an index of 16 or more reads entry 15.
inline void fromSmallIndices(const uint8_t* row, size_t width, const uint32_t* palette16, uint32_t* out) {
  for (size_t x = 0; x < width; ++x) out[x] = palette16[row[x] < 16 ? row[x] : 15];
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

}  // namespace scalar

// The vector forms (present only where the processor has SSSE3; see vectorRows()). The palette is
// given both as words and as planes of the same 16 entries.
namespace ssse3 {
void fromPacked1(const uint8_t* row, size_t width, const uint32_t* palette, const Planes& planes, uint32_t* out);
void fromPacked2(const uint8_t* row, size_t width, const uint32_t* palette, const Planes& planes, uint32_t* out);
void fromPacked4(const uint8_t* row, size_t width, const uint32_t* palette, const Planes& planes, uint32_t* out);
void fromSmallIndices(const uint8_t* row, size_t width, const uint32_t* palette, const Planes& planes, uint32_t* out);
void fromBGR(const uint8_t* p, size_t n, uint32_t* out);
void fromRGB(const uint8_t* p, size_t n, uint32_t* out);
}  // namespace ssse3

// Whether the vector forms are used.
bool vectorRows();

// The conversions the decoders call: the vector form where there is one, else the plain one.
template <unsigned Bits>
inline void fromIndices(const uint8_t* row, size_t width, const uint32_t* palette16, const Planes& planes,
                        uint32_t* out) {
  static_assert(Bits == 1 || Bits == 2 || Bits == 4);
  if (!vectorRows()) return scalar::fromIndices<Bits>(row, width, palette16, out);
  if constexpr (Bits == 1) ssse3::fromPacked1(row, width, palette16, planes, out);
  if constexpr (Bits == 2) ssse3::fromPacked2(row, width, palette16, planes, out);
  if constexpr (Bits == 4) ssse3::fromPacked4(row, width, palette16, planes, out);
}
inline void fromSmallIndices(const uint8_t* row, size_t width, const uint32_t* palette16, const Planes& planes,
                             uint32_t* out) {
  if (vectorRows()) return ssse3::fromSmallIndices(row, width, palette16, planes, out);
  scalar::fromSmallIndices(row, width, palette16, out);
}
inline void fromBGR(const uint8_t* p, size_t n, uint32_t* out) {
  if (vectorRows()) return ssse3::fromBGR(p, n, out);
  scalar::fromBGR(p, n, out);
}
inline void fromRGB(const uint8_t* p, size_t n, uint32_t* out) {
  if (vectorRows()) return ssse3::fromRGB(p, n, out);
  scalar::fromRGB(p, n, out);
}

}  // namespace corvane::vnc::rows
