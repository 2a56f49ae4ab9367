/*
 * Turns rows of palette indices or 3-byte pixels into 32-bit colour words using SSSE3, with scalar
 * code for what is left at the end of a row. The packed forms spread the bits of a byte into one
 * index per byte, and lookup16 then fetches sixteen colours at once from the byte planes that
 * planesOf prepares. The 3-byte forms share threeByteWords and differ only in their shuffle order.
 * On other processor families the same functions exist but forward to the scalar code.
 */
#include "Desktop/VNC/PixelRows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvane::vnc::rows {

// Reads 16 entries, so a shorter palette must be filled up first. An entry 0xFF3366CC puts CC, 66,
// 33 and FF into planes 0 to 3.
Planes planesOf(const uint32_t* palette16) {
  Planes p;
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 4; ++c) p.bytes[c][i] = uint8_t(palette16[i] >> (8 * c));
  return p;
}

#if defined(__x86_64__)

bool vectorRows() {
  // The static keeps the processor check to one run, since the row conversions ask on every call.
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

namespace ssse3 {
namespace {

// Sixteen indices (each below 16) to sixteen palette words at out.
[[gnu::target("ssse3"), gnu::always_inline]] inline void lookup16(__m128i index, const Planes& t, uint32_t* out) {
  // The byte shuffle works as a 16-entry table lookup, one plane at a time. The aligned loads
  // depend on the alignas(16) in Planes.
  const __m128i b = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[0])), index);
  const __m128i g = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[1])), index);
  const __m128i r = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[2])), index);
  const __m128i a = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[3])), index);
  // Interleaving blue with green and red with alpha, then the pairs with each other, puts the
  // bytes in memory order B, G, R, A, which is 0xAARRGGBB as a little-endian word.
  const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
  const __m128i raLow = _mm_unpacklo_epi8(r, a), raHigh = _mm_unpackhi_epi8(r, a);
  auto* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLow, raLow));
  _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLow, raLow));
  _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
  _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
}

// n pixels of 3 bytes to words, the bytes of each placed by `order` (0x80 lanes become the alpha).
[[gnu::target("ssse3"), gnu::always_inline]] inline size_t threeByteWords(const uint8_t* p, size_t n, uint32_t* out,
                                                                          __m128i order) {
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  // The second load ends at byte 3 * i + 28, so ten pixels (30 bytes) must remain; the single load
  // below ends at 3 * i + 16 and needs six (18 bytes). At most five pixels are left to the caller,
  // and the return value tells it where to go on.
  size_t i = 0;
  // Each load takes 16 bytes for 4 pixels (12 bytes): stop while 16 bytes are still there.
  for (; i + 10 <= n; i += 8) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_shuffle_epi8(v0, order), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_or_si128(_mm_shuffle_epi8(v1, order), alpha));
  }
  for (; i + 6 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
  }
  return i;
}

}  // namespace

[[gnu::target("ssse3")]] void fromPacked1(const uint8_t* row, size_t width, const uint32_t* palette, const Planes&,
                                          uint32_t* out) {
  // Each bit selects between the two colours: a lane's mask is all ones where its bit is set.
  const __m128i c0 = _mm_set1_epi32(int(palette[0]));
  // c0 ^ diff is the second colour, so XOR with diff masked by the bit picks a colour without a
  // branch. The byte 0xA0 gives palette[1] to pixels 0 and 2 and palette[0] to the other six.
  const __m128i diff = _mm_xor_si128(c0, _mm_set1_epi32(int(palette[1])));
  const __m128i high = _mm_setr_epi32(0x80, 0x40, 0x20, 0x10), low = _mm_setr_epi32(0x08, 0x04, 0x02, 0x01);
  const size_t whole = width / 8;
  for (size_t i = 0; i < whole; ++i, out += 8) {
    const __m128i b = _mm_set1_epi32(row[i]);
    const __m128i m0 = _mm_cmpeq_epi32(_mm_and_si128(b, high), high);
    const __m128i m1 = _mm_cmpeq_epi32(_mm_and_si128(b, low), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(c0, _mm_and_si128(m0, diff)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_xor_si128(c0, _mm_and_si128(m1, diff)));
  }
  // out has moved along with the loop and already points at the first pixel left over.
  if (width % 8) scalar::fromIndices<1>(row + whole, width % 8, palette, out);
}

[[gnu::target("ssse3")]] void fromPacked2(const uint8_t* row, size_t width, const uint32_t* palette,
                                          const Planes& planes, uint32_t* out) {
  const __m128i three = _mm_set1_epi8(3);
  size_t x = 0;
  // Eight bytes at a time: 32 indices.
  for (; x + 32 <= width; x += 32) {
    // Loads exactly the eight bytes that hold 32 indices, so nothing past them is read.
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x / 4));
    // The shifts work on 16-bit lanes and pull in bits from the neighbouring byte; the mask
    // removes them. The byte 0x1B yields the indices 0, 1, 2 and 3 in i0 to i3.
    const __m128i i0 = _mm_and_si128(_mm_srli_epi16(v, 6), three), i1 = _mm_and_si128(_mm_srli_epi16(v, 4), three);
    const __m128i i2 = _mm_and_si128(_mm_srli_epi16(v, 2), three), i3 = _mm_and_si128(v, three);
    // Two rounds of interleaving bring the four indices of one source byte next to each other, in
    // pixel order.
    const __m128i first = _mm_unpacklo_epi8(i0, i1), second = _mm_unpacklo_epi8(i2, i3);
    lookup16(_mm_unpacklo_epi16(first, second), planes, out + x);
    lookup16(_mm_unpackhi_epi16(first, second), planes, out + x + 16);
  }
  // x is a multiple of 32 here, so the remainder starts on a whole byte.
  if (x < width) scalar::fromIndices<2>(row + x / 4, width - x, palette, out + x);
}

[[gnu::target("ssse3")]] void fromPacked4(const uint8_t* row, size_t width, const uint32_t* palette,
                                          const Planes& planes, uint32_t* out) {
  const __m128i fifteen = _mm_set1_epi8(15);
  size_t x = 0;
  // Sixteen bytes at a time: 32 indices.
  for (; x + 32 <= width; x += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x / 2));
    // The high half of a byte is the earlier pixel: 0x4A gives index 4, then 10.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), fifteen), low = _mm_and_si128(v, fifteen);
    lookup16(_mm_unpacklo_epi8(high, low), planes, out + x);
    lookup16(_mm_unpackhi_epi8(high, low), planes, out + x + 16);
  }
  if (x < width) scalar::fromIndices<4>(row + x / 2, width - x, palette, out + x);
}

[[gnu::target("ssse3")]] void fromSmallIndices(const uint8_t* row, size_t width, const uint32_t* palette,
                                               const Planes& planes, uint32_t* out) {
  const __m128i fifteen = _mm_set1_epi8(15);
  size_t x = 0;
  // The unsigned minimum turns an index such as 200 into 15, as the scalar form does. Without it
  // the shuffle would return zero for 128 and above and wrap 16 to 127 onto the low four bits.
  for (; x + 16 <= width; x += 16)
    lookup16(_mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), fifteen), planes, out + x);
  if (x < width) scalar::fromSmallIndices(row + x, width - x, palette, out + x);
}

[[gnu::target("ssse3")]] void fromBGR(const uint8_t* p, size_t n, uint32_t* out) {
  // A shuffle position of -128 has its top bit set and yields a zero byte, leaving room for the
  // alpha.
  const size_t done =
      threeByteWords(p, n, out, _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128));
  if (done < n) scalar::fromBGR(p + 3 * done, n - done, out + done);
}

[[gnu::target("ssse3")]] void fromRGB(const uint8_t* p, size_t n, uint32_t* out) {
  // Reverses the three bytes of a pixel: 11 22 33 becomes 0xFF112233.
  const size_t done =
      threeByteWords(p, n, out, _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128));
  if (done < n) scalar::fromRGB(p + 3 * done, n - done, out + done);
}

}  // namespace ssse3

#else

// With false here the dispatchers in the header take the scalar path. The functions below are
// still needed, because those dispatchers refer to them by name.
bool vectorRows() { return false; }

namespace ssse3 {
void fromPacked1(const uint8_t* row, size_t width, const uint32_t* palette, const Planes&, uint32_t* out) {
  scalar::fromIndices<1>(row, width, palette, out);
}
void fromPacked2(const uint8_t* row, size_t width, const uint32_t* palette, const Planes&, uint32_t* out) {
  scalar::fromIndices<2>(row, width, palette, out);
}
void fromPacked4(const uint8_t* row, size_t width, const uint32_t* palette, const Planes&, uint32_t* out) {
  scalar::fromIndices<4>(row, width, palette, out);
}
void fromSmallIndices(const uint8_t* row, size_t width, const uint32_t* palette, const Planes&, uint32_t* out) {
  scalar::fromSmallIndices(row, width, palette, out);
}
void fromBGR(const uint8_t* p, size_t n, uint32_t* out) { scalar::fromBGR(p, n, out); }
void fromRGB(const uint8_t* p, size_t n, uint32_t* out) { scalar::fromRGB(p, n, out); }
}  // namespace ssse3

#endif

}  // namespace corvane::vnc::rows
