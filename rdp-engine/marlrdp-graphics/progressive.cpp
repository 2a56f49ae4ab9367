/*
 * Decodes progressive tile data into 64 x 64 RGBA tiles and, for the sending side, turns pixels
 * into first-pass and upgrade bytes. A tile's first pass fills its coefficients and signs, and
 * later upgrade passes add lower bits to those same values, so they are held before dequantization
 * and pixels are built from copies. decode_bitmap drives this: it parses the stream, picks the
 * surface's context, runs the tile passes, and clips the frame's tiles to the region's rectangles.
 * Contexts, retained coefficients, frame tile sets and a scratch tile persist between calls, and
 * an upgrade needs a first pass before it.
 */
#include "marlrdp-graphics/progressive.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "marlrdp-graphics/dwt.h"
#include "marlrdp-graphics/dwt_extrapolate.h"
#include "marlrdp-graphics/rectangle_processing.h"
#include "marlrdp-graphics/simd.h"

namespace marlrdp_graphics::progressive {

namespace pdu = marlrdp_pdu::codecs::progressive;
using marlrdp_core::DecodeError;
using marlrdp_pdu::geometry::InclusiveRectangle;
using Error = ProgressiveDecodeError;

namespace {

// Columns are first index, count, index into a Ten, and whether the band is LL3. The counts add up
// to 4096 with no gaps (3 * 1024 + 3 * 256 + 4 * 64). Row order matters beyond layout: both
// upgrade directions walk the rows in this order, so it fixes the order of the raw and SRL bits.
// LL3 must stay last, since the first pass reads its start from row 9.
constexpr std::array<Subband, 10> RFX_SUBBANDS{{{0, 1024, 7, false},
                                                {1024, 1024, 8, false},
                                                {2048, 1024, 9, false},
                                                {3072, 256, 4, false},
                                                {3328, 256, 5, false},
                                                {3584, 256, 6, false},
                                                {3840, 64, 1, false},
                                                {3904, 64, 2, false},
                                                {3968, 64, 3, false},
                                                {4032, 64, 0, true}}};
// The same ten bands for the extrapolating transform, whose bands are uneven: 1023 is 31 * 33, 961
// is 31 * 31, and LL3 is 9 * 9 = 81 entries from 4015 to 4095. The Ten indices match those of the
// other table row for row; only positions and sizes differ.
constexpr std::array<Subband, 10> REX_SUBBANDS{{{0, 1023, 7, false},
                                                {1023, 1023, 8, false},
                                                {2046, 961, 9, false},
                                                {3007, 272, 4, false},
                                                {3279, 272, 5, false},
                                                {3551, 256, 6, false},
                                                {3807, 72, 1, false},
                                                {3879, 72, 2, false},
                                                {3951, 64, 3, false},
                                                {4015, 81, 0, true}}};

// Takes 64 bits so that callers can shift or add first and clamp once, without the intermediate
// value overflowing.
std::int16_t clamp16(std::int64_t v) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)); }
std::uint8_t clamp8(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

// A short buffer is a caller's mistake, not bad stream data, so it aborts instead of returning an
// error. The kernels below work on bare pointers and go through 4096 entries without checking
// again. A longer span is accepted, and the entries past the first 4096 are left alone.
void require_component(std::span<std::int16_t> coefficients) {
    if (coefficients.size() < COEFFICIENTS_PER_COMPONENT) {
        std::fprintf(stderr, "assertion failed: coefficients.len() >= COEFFICIENTS_PER_COMPONENT\n");
        std::abort();
    }
}
void require_signs(std::span<const std::int8_t> signs) {
    if (signs.size() < COEFFICIENTS_PER_COMPONENT) {
        std::fprintf(stderr, "assertion failed: sign.len() >= COEFFICIENTS_PER_COMPONENT\n");
        std::abort();
    }
}

// Works in place on c, with temp as working space. The flag must be the one used to pick the band
// table for these coefficients, because the two transforms place their bands at different indices.
void inverse_transform(std::span<std::int16_t, 4096> c, std::span<std::int16_t, 4096> temp, bool reduce_extrapolate) {
    if (reduce_extrapolate) {
        dwt_extrapolate::decode(c, temp);
    } else {
        dwt::decode(c, temp);
    }
}

// Reads bits most significant first; past the end every bit is 0. A 64-bit window is refilled
// from the byte after those it holds, so a read of up to 15 bits is a shift and a mask. The
// window's bits past `count_` are data too (a refill writes the same bits over them), or zero.
class RawBits {
public:
    explicit RawBits(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint32_t read(unsigned n) {
        // With n = 0 the shift below would be by 64, which is undefined for a 64-bit value.
        if (n == 0) return 0;
        if (count_ < n) refill();
        const auto v = static_cast<std::uint32_t>(window_ >> (64 - n));
        window_ <<= n;
        count_ -= n;
        return v;
    }
    // The next 64 bits, of which at least the first 56 are read (zeros past the end), for several
    // reads at once; skip() then takes them. Refills whenever eight bytes can be loaded, so that
    // no branch depends on how many bits were taken.
    std::uint64_t peek56() {
        if (next_ + 8 <= data_.size()) {
            refill_whole();
        } else if (count_ < 56) {
            refill_bytes();
        }
        return window_;
    }
    // Precondition: n is at most the number of bits held, so after peek56() up to 56. Taking more
    // would wrap the unsigned count_ and stop later refills.
    void skip(unsigned n) {
        window_ <<= n;
        count_ -= n;
    }

private:
    void refill() {
        if (next_ + 8 <= data_.size()) {
            refill_whole();
        } else {
            refill_bytes();
        }
    }
    // Eight bytes from the next one; whole bytes until 56 to 63 bits are held.
    void refill_whole() {
        std::uint64_t v = 0;
        std::memcpy(&v, data_.data() + next_, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        // count_ is at most 63 here, so the shift is defined. Only refill_bytes can bring it to
        // 64, and once that has run next_ is too near the end for this path to be chosen again.
        window_ |= v >> count_;
        // Advances by the bytes that fit whole. With 13 bits held, (63 - 13) / 8 = 6 bytes are
        // taken and 13 | 56 = 61 = 13 + 48 bits are held. The seventh byte lands partly in the
        // window but is not counted; the next refill reads it again and writes the same bits.
        next_ += (63 - count_) / 8;
        count_ |= 56;
    }
    // Near the end: bytes one at a time, zeros past the end, until more than 56 bits are held.
    void refill_bytes() {
        while (count_ <= 56) {
            // Missing bytes read as zero and still count as eight bits, so a raw stream that is
            // too short gives zero upgrades instead of an error. next_ keeps growing past the end,
            // which keeps both refill tests on this path.
            const std::uint64_t byte = next_ < data_.size() ? data_[next_] : 0;
            ++next_;
            window_ |= byte << (56 - count_);
            count_ += 8;
        }
    }
    // A view only: the bytes belong to the caller and must outlive the reader.
    std::span<const std::uint8_t> data_;
    std::size_t next_ = 0;
    std::uint64_t window_ = 0;
    // Number of valid bits at the top of window_.
    unsigned count_ = 0;
};

// Counterpart of RawBits for the encoder: most significant bit first, with fields running across
// byte borders and the last byte filled up with zeros. Writing 101 in three bits and then 11 in
// two gives 10111000, or 0xB8. No length is stored, so the reader has to know the field widths
// from the bit positions.
class RawWriter {
public:
    void write(unsigned n, std::uint32_t v) {
        for (unsigned i = n; i-- > 0;) {
            // A new byte is begun only when a bit needs it, so a bit count that is a multiple of
            // eight adds no empty byte at the end.
            if (bits_ % 8 == 0) out.push_back(0);
            if ((v >> i) & 1u) out.back() = static_cast<std::uint8_t>(out.back() | (0x80u >> (bits_ % 8)));
            ++bits_;
        }
    }
    std::vector<std::uint8_t> out;

private:
    std::size_t bits_ = 0;
};

// ---- per-band kernels: a vector loop where the processor has one, the plain loop for the rest ----

#if defined(__x86_64__)
bool avx2_kernels() { return simd::active() == simd::Path::Avx2; }
#endif
// Compares by order where avx2_kernels tests for equality, so a path ranked above Sse2 also runs
// the SSE2 kernels. That is what lets functions with no AVX2 version still use vectors there.
[[maybe_unused]] bool sse2_kernels() { return simd::active() >= simd::Path::Sse2; }

// dst[i] = clamp16(src[i] * 2^shift) for the whole groups of eight; returns how many were done.
std::size_t shift_left_saturated(const std::int16_t* src, std::int16_t* dst, std::size_t count, unsigned shift) {
    std::size_t i = 0;
#if defined(__x86_64__)
    // Up to 16 the shifted value still fits a signed 32-bit lane: -32768 * 2^16 is exactly -2^31.
    // A larger shift would lose bits before the saturating pack, so it is left to the caller's
    // plain loop.
    if (sse2_kernels() && shift <= 16) {
        // Sign-extended to 32 bits, shifted, and packed back with saturation.
        const __m128i s = _mm_cvtsi32_si128(static_cast<int>(shift));
        // Bands need not be a multiple of eight: 1023 is 127 groups and 7 more, 81 is 10 groups
        // and 1 more. The return value tells the caller where its own loop has to take up. Each
        // group is loaded before it is stored, so src and dst may be the same band.
        for (; i + 8 <= count; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i sign = _mm_srai_epi16(v, 15);
            const __m128i lo = _mm_sll_epi32(_mm_unpacklo_epi16(v, sign), s);
            const __m128i hi = _mm_sll_epi32(_mm_unpackhi_epi16(v, sign), s);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(lo, hi));
        }
    }
#else
    (void)src;
    (void)dst;
    (void)count;
    (void)shift;
#endif
    return i;
}

// c[i] = clamp16(c[i] * 2^p).
void scale_band(std::int16_t* c, std::size_t count, unsigned p) {
    std::size_t i = shift_left_saturated(c, c, count, p);
    for (; i < count; ++i) c[i] = clamp16(static_cast<std::int64_t>(c[i]) * (std::int64_t{1} << p));
}

// Records -1, 0 or 1 per coefficient. A 0 means that no pass has yet given the coefficient a
// value, and upgrades use it to choose between the SRL and the raw stream. It is therefore decoder
// state that must move along with the coefficients, not something to work out again from them
// later. 4096 is a multiple of 16, so the vector loop leaves no remainder.
void store_signs(const std::int16_t* c, std::int8_t* signs) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (sse2_kernels()) {
        const __m128i zero = _mm_setzero_si128();
        for (; i < COEFFICIENTS_PER_COMPONENT; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i + 8));
            // (v > 0) - (v < 0) with masks of -1: the mask of v < 0 minus the mask of v > 0.
            const __m128i sa = _mm_sub_epi16(_mm_cmpgt_epi16(zero, a), _mm_cmpgt_epi16(a, zero));
            const __m128i sb = _mm_sub_epi16(_mm_cmpgt_epi16(zero, b), _mm_cmpgt_epi16(b, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(signs + i), _mm_packs_epi16(sa, sb));
        }
    }
#endif
    for (; i < COEFFICIENTS_PER_COMPONENT; ++i) signs[i] = static_cast<std::int8_t>((c[i] > 0) - (c[i] < 0));
}

// c[i] = clamp16(c[i] + r[i]) over a component.
void add_reference(std::int16_t* c, const std::int16_t* r) {
    // The saturating add in the vector loop and the clamp in the plain one give the same result:
    // 30000 + 10000 becomes 32767 in both.
    std::size_t i = 0;
#if defined(__x86_64__)
    if (sse2_kernels()) {
        for (; i < COEFFICIENTS_PER_COMPONENT; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_adds_epi16(a, b));
        }
    }
#endif
    for (; i < COEFFICIENTS_PER_COMPONENT; ++i) c[i] = clamp16(std::int32_t{c[i]} + r[i]);
}

// Component dequantization of one band from `src` into `dst` (which may be `src`).
void dequantize_band(const std::int16_t* src, std::int16_t* dst, std::size_t count, int q) {
    std::size_t i = 0;
    // A neutral band is not scaled, so in place there is nothing to do, but a separate destination
    // still has to receive the values.
    if (q == NEUTRAL_QUANT) {
        if (src != dst) std::memcpy(dst, src, count * sizeof(std::int16_t));
        return;
    }
    if (q < NEUTRAL_QUANT) {
        // (v + 2^(5-q)) >> (6-q) of a 16-bit value stays within 16 bits.
        const int shift = 6 - q;
        // Adding half the divisor rounds to nearest, with halves going up. For q = 4 the shift is
        // 2 and the rounding 2: 7 becomes 9 >> 2 = 2, 6 becomes 8 >> 2 = 2, and -6 becomes -4 >> 2
        // = -1.
        const std::int32_t round = 1 << (5 - q);
#if defined(__x86_64__)
        if (sse2_kernels()) {
            // (v + 2^(s-1)) >> s is (v >> s) plus bit s-1 of v.
            const __m128i s = _mm_cvtsi32_si128(shift);
            // Adding the rounding term directly would wrap a 16-bit lane for values near 32767, so
            // the rounding bit is picked out separately. With v = 7 and a shift of 2, 7 >> 2 = 1,
            // bit 1 of 7 is set, and the result is 2 as in the plain loop.
            const __m128i s1 = _mm_cvtsi32_si128(shift - 1);
            const __m128i one = _mm_set1_epi16(1);
            for (; i + 8 <= count; i += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
                const __m128i r = _mm_add_epi16(_mm_sra_epi16(v, s), _mm_and_si128(_mm_sra_epi16(v, s1), one));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
            }
        }
#endif
        for (; i < count; ++i) dst[i] = static_cast<std::int16_t>((src[i] + round) >> shift);
        return;
    }
    // Above neutral the band is multiplied by 2^(q - 6) with saturation: for q = 9 a value of 5000
    // would be 40000 and becomes 32767.
    const int shift = q - 6;
    for (i = shift_left_saturated(src, dst, count, static_cast<unsigned>(shift)); i < count; ++i) {
        dst[i] =
            static_cast<std::int16_t>(std::clamp<std::int32_t>(std::int32_t{src[i]} * (1 << shift), -32768, 32767));
    }
}

// Scales each band by its own entry of the component's Ten. Pass a separate dst when the
// coefficients are still to be upgraded: upgrades add to the unscaled values, so scaling them in
// place ends their use for that.
void dequantize_component(const std::int16_t* src, std::int16_t* dst, const Ten& quant, bool reduce_extrapolate) {
    for (const auto& band : subbands(reduce_extrapolate)) {
        dequantize_band(src + band.first, dst + band.first, band.count, quant[band.value]);
    }
}

#if defined(__x86_64__)
// ycbcr_to_rgba below, eight pixels at a time in 32-bit lanes.
[[gnu::target("avx2")]] void ycbcr_to_rgba_avx2(const std::int16_t* y_in, const std::int16_t* cb_in,
                                                const std::int16_t* cr_in, std::uint8_t* pixels) {
    const __m256i bias = _mm256_set1_epi32(128);
    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(255);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i k_r = _mm256_set1_epi32(26345);
    const __m256i k_gb = _mm256_set1_epi32(22554);
    const __m256i k_gr = _mm256_set1_epi32(18734);
    const __m256i k_b = _mm256_set1_epi32(14942);
    for (std::size_t i = 0; i < COEFFICIENTS_PER_COMPONENT; i += 8) {
        const __m256i y =
            _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y_in + i))), bias);
        const __m256i cb = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb_in + i)));
        const __m256i cr = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr_in + i)));
        // The whole part of the red factor is added later as a plain cr. For cr = 100 the full
        // product gives (9188100 + 32768) >> 16 = 140; here tr is (2634500 + 32768) >> 16 = 40,
        // and 100 + 40 is the same 140. The unsplit product of 32767 would be about 3.0 * 10^9,
        // too large for a signed lane.
        const __m256i tr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cr, k_r), round), 16);
        const __m256i tg = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(cb, k_gb), _mm256_mullo_epi32(cr, k_gr)), round), 16);
        // Blue is 2 * cb plus this correction, which is negative for positive cb. For cb = 100 it
        // is (32768 - 1494200) >> 16 = -23, so 200 - 23 = 177, as the single product gives. The
        // arithmetic shift rounds toward minus infinity, and the identity depends on that.
        const __m256i tb = _mm256_srai_epi32(_mm256_sub_epi32(round, _mm256_mullo_epi32(cb, k_b)), 16);
        __m256i r = _mm256_add_epi32(_mm256_add_epi32(y, cr), tr);
        __m256i g = _mm256_sub_epi32(_mm256_sub_epi32(y, cr), tg);
        __m256i b = _mm256_add_epi32(_mm256_add_epi32(y, _mm256_add_epi32(cb, cb)), tb);
        r = _mm256_min_epi32(_mm256_max_epi32(r, zero), top);
        g = _mm256_min_epi32(_mm256_max_epi32(g, zero), top);
        b = _mm256_min_epi32(_mm256_max_epi32(b, zero), top);
        // On this little-endian processor the low byte of a lane comes first in memory, so red in
        // bits 0 to 7 and alpha in bits 24 to 31 give the byte order R, G, B, 255.
        const __m256i px = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                                           _mm256_or_si256(_mm256_slli_epi32(b, 16), alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + 4 * i), px);
    }
}
#endif

// R, G, B, 255 of 64 x 64 samples. The products are split so that each fits 32 bits:
// 91881 = 65536 + 26345, 46802 = 65536 - 18734, 116130 = 131072 - 14942, and
// (v * 65536 * m + x) >> 16 is v * m + (x >> 16).
void ycbcr_to_rgba(const std::int16_t* y_in, const std::int16_t* cb_in, const std::int16_t* cr_in,
                   std::uint8_t* pixels) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (avx2_kernels()) {
        ycbcr_to_rgba_avx2(y_in, cb_in, cr_in, pixels);
        return;
    }
    if (sse2_kernels()) {
        // Each 32-bit lane holds a pair (cb, cr); the multiply-add gives cb * lo + cr * hi.
        auto factors = [](std::int16_t lo, std::int16_t hi) {
            return _mm_set1_epi32(static_cast<int>((std::uint32_t{static_cast<std::uint16_t>(hi)} << 16) |
                                                   static_cast<std::uint16_t>(lo)));
        };
        // The multiply-add takes signed 16-bit factors, so only the split ones can be used: 91881
        // does not fit, 26345 and -18734 do. The first argument goes with cb and the second with
        // cr, matching the order in which the pairs are interleaved.
        const __m128i k_r = factors(0, 26345);
        const __m128i k_g = factors(22554, -18734);
        const __m128i k_b = factors(-14942, 0);
        const __m128i round = _mm_set1_epi32(32768);
        const __m128i bias = _mm_set1_epi32(128);
        const __m128i alpha = _mm_set1_epi16(255);
        // Doubling each 16-bit value into a 32-bit lane and shifting right arithmetically by 16
        // sign-extends it, which SSE2 has no single instruction for.
        auto widen_lo = [](__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); };
        auto widen_hi = [](__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); };
        for (; i < COEFFICIENTS_PER_COMPONENT; i += 8) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y_in + i));
            const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb_in + i));
            const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr_in + i));
            __m128i out[3][2];
            for (int half = 0; half < 2; ++half) {
                const __m128i pair = half == 0 ? _mm_unpacklo_epi16(cb, cr) : _mm_unpackhi_epi16(cb, cr);
                const __m128i y32 = _mm_add_epi32(half == 0 ? widen_lo(y) : widen_hi(y), bias);
                const __m128i cb32 = half == 0 ? widen_lo(cb) : widen_hi(cb);
                const __m128i cr32 = half == 0 ? widen_lo(cr) : widen_hi(cr);
                const __m128i tr = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pair, k_r), round), 16);
                const __m128i tg = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pair, k_g), round), 16);
                const __m128i tb = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pair, k_b), round), 16);
                out[0][half] = _mm_add_epi32(y32, _mm_add_epi32(cr32, tr));
                out[1][half] = _mm_sub_epi32(y32, _mm_add_epi32(cr32, tg));
                out[2][half] = _mm_add_epi32(y32, _mm_add_epi32(_mm_add_epi32(cb32, cb32), tb));
            }
            // Saturating packs: to 16 bits, then to 0..255.
            const __m128i r16 = _mm_packs_epi32(out[0][0], out[0][1]);
            const __m128i g16 = _mm_packs_epi32(out[1][0], out[1][1]);
            const __m128i b16 = _mm_packs_epi32(out[2][0], out[2][1]);
            const __m128i rg = _mm_packus_epi16(r16, g16);  // R0..R7 G0..G7
            const __m128i ba = _mm_packus_epi16(b16, alpha);
            // Interleaving bytes gives R0 G0 R1 G1 and so on in one register and B0 255 B1 255 in
            // the other. Interleaving those as 16-bit pairs then yields whole pixels, four per
            // store.
            const __m128i rgi = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8));
            const __m128i bai = _mm_unpacklo_epi8(ba, _mm_srli_si128(ba, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 4 * i), _mm_unpacklo_epi16(rgi, bai));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 4 * i + 16), _mm_unpackhi_epi16(rgi, bai));
        }
    }
#endif
    for (; i < COEFFICIENTS_PER_COMPONENT; ++i) {
        // 64-bit products: the coefficients come from the server and 32 bits overflow.
        const std::int64_t y = y_in[i], cb = cb_in[i], cr = cr_in[i];
        pixels[4 * i + 0] = clamp8(y + ((cr * 91881 + 32768) >> 16) + 128);
        pixels[4 * i + 1] = clamp8(y - ((cb * 22554 + cr * 46802 + 32768) >> 16) + 128);
        pixels[4 * i + 2] = clamp8(y + ((cb * 116130 + 32768) >> 16) + 128);
        pixels[4 * i + 3] = 255;
    }
}

// Gives the number of SRL values a band will take, one per coefficient still without a sign. It
// must run before the band is upgraded, because the upgrade fills in signs and so changes the
// count.
std::size_t count_zero_signs(const std::int8_t* signs, std::size_t count) {
    std::size_t zeros = 0, i = 0;
#if defined(__x86_64__)
    if (sse2_kernels()) {
        const __m128i zero = _mm_setzero_si128();
        // Per byte 1 where the sign is 0, summed eight bytes at a time.
        const __m128i one = _mm_set1_epi8(1);
        __m128i sums = zero;
        for (; i + 16 <= count; i += 16) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(signs + i));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(s, zero), one), zero));
        }
        // The byte sums land in two 64-bit halves, so both have to be added. Band counts stay at
        // 1024 or below, so the low 32 bits of each half hold its whole sum.
        zeros = static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < count; ++i) zeros += signs[i] == 0;
    return zeros;
}

// One coefficient's upgrade: with no sign yet, the next SRL value; otherwise the next raw bits,
// toward its sign.
inline void apply_coefficient_upgrade(std::int16_t& c, std::int8_t& s, unsigned budget, unsigned n,
                                      const std::int16_t*& values, RawBits& raw) {
    const std::int64_t cv = c;
    // The test is on the sign and not on c itself: in a difference tile c already contains the
    // reference, so it can be nonzero while the sign is still 0.
    if (s == 0) {
        // A value is taken even when it is 0, which means the coefficient still has no sign after
        // this pass. Otherwise the pointer would fall behind and later coefficients would get the
        // wrong values. With u = -3 and n = 2, c drops by 12 and the sign becomes -1.
        const std::int64_t u = *values++;
        if (u != 0) {
            c = clamp16(cv + u * (std::int64_t{1} << n));
            s = static_cast<std::int8_t>(u > 0 ? 1 : -1);
        }
        return;
    }
    // Raw bits carry a magnitude only, and the stored sign says which way to go: a field of 2 with
    // n = 3 moves a negative coefficient down by 16. The bits are read before the zero test, so a
    // zero field uses up its place in the stream too.
    const std::int64_t u = std::int64_t{raw.read(budget)} << n;
    if (u != 0) c = clamp16(s > 0 ? cv + u : cv - u);
}

#if defined(__x86_64__)
// For a group of eight 16-bit lanes and a mask of them: the byte shuffle moving the packed
// elements 0, 1, ... into the lanes of the mask, lowest first, and zero into the others.
alignas(16) constexpr auto EXPAND_LANES = [] {
    std::array<std::array<std::uint8_t, 16>, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned next = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            const bool set = ((mask >> lane) & 1u) != 0;
            // For mask 00000101 lane 0 gets bytes 0 and 1 and lane 2 gets bytes 2 and 3, so packed
            // elements 0 and 1 spread to the two set lanes in order. An index of 0x80 has its top
            // bit set, which makes the byte shuffle write zero.
            table[mask][2 * lane] = static_cast<std::uint8_t>(set ? 2 * next : 0x80);
            table[mask][2 * lane + 1] = static_cast<std::uint8_t>(set ? 2 * next + 1 : 0x80);
            next += set ? 1 : 0;
        }
    }
    return table;
}();
// Number of set lanes per mask: how many raw fields a group of eight takes, with the rest of the
// eight coming from the SRL values.
constexpr auto LANE_COUNTS = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) table[mask] = static_cast<std::uint8_t>(std::popcount(mask));
    return table;
}();

// Eight consecutive fields of `bits` (1..7) bits from the top of a 64-bit window, each in a
// 32-bit lane: per lane j the field ending e = (j + 1) * bits bits from the top is the low bits
// of hi >> (32 - e) while e <= 32, else of (hi << (e - 32)) | (lo >> (64 - e)). Shift counts
// past 31 (the negative ones included) give zero, so one formula serves every lane.
struct RawFields {
    __m256i right_hi, left_hi, right_lo, mask;
};

[[gnu::target("avx2")]] inline void set_raw_fields(RawFields& f, unsigned bits) {
    alignas(32) std::array<std::int32_t, 8> right_hi{}, left_hi{}, right_lo{};
    for (int j = 0; j < 8; ++j) {
        const int e = (j + 1) * static_cast<int>(bits);
        // With 5-bit fields, lane 0 ends at bit 5 and uses hi >> 27. Lane 6 ends at bit 35, across
        // the two halves, and becomes (hi << 3) | (lo >> 29), while its right_hi of -3 counts as a
        // huge shift and gives zero. The mask then cuts off the higher bits belonging to earlier
        // fields.
        right_hi[j] = 32 - e;
        left_hi[j] = e - 32;
        right_lo[j] = 64 - e;
    }
    f.right_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(right_hi.data()));
    f.left_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(left_hi.data()));
    f.right_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(right_lo.data()));
    f.mask = _mm256_set1_epi32((1 << bits) - 1);
}

// The eight fields as 16-bit lanes.
[[gnu::target("avx2")]] inline __m128i extract_fields(const RawFields& f, std::uint64_t window) {
    const __m256i hi = _mm256_set1_epi32(static_cast<int>(window >> 32));
    const __m256i lo = _mm256_set1_epi32(static_cast<int>(window & 0xFFFFFFFFu));
    const __m256i v = _mm256_and_si256(
        _mm256_or_si256(_mm256_or_si256(_mm256_srlv_epi32(hi, f.right_hi), _mm256_sllv_epi32(hi, f.left_hi)),
                        _mm256_srlv_epi32(lo, f.right_lo)),
        f.mask);
    // The fields are at most 127, so the saturating pack narrows them without changing a value.
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// apply_band_upgrade for raw budgets of 1..7 bits and n + budget <= 15, without a branch per
// coefficient: each group of eight takes its SRL values (for the lanes waiting for their sign) and
// its raw fields (for the others) by shuffles. Every value is below 2^budget in magnitude, so
// u * 2^n fits 16 bits and a saturating 16-bit add is exactly clamp16(c + u * 2^n). Returns the
// SRL values used.
[[gnu::target("avx2")]] std::size_t apply_band_upgrade_avx2(const Subband& band, unsigned budget, unsigned n,
                                                            const std::int16_t* values, const std::int16_t* values_end,
                                                            RawBits& raw, std::int16_t* c, std::int8_t* s) {
    RawFields fields;
    set_raw_fields(fields, budget);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(n));
    const __m128i zero = _mm_setzero_si128();
    const __m256i zero256 = _mm256_setzero_si256();
    const std::int16_t* const first_value = values;
    std::size_t i = 0;
    // Up to sixteen SRL values are loaded for a group; near the end of the values the rest goes one
    // by one. (The callers' buffers hold a value for every coefficient of the band, so this is only
    // a guard.)
    while (i + 8 <= band.count && values_end - values >= 8) {
        if (i + 16 <= band.count && values_end - values >= 16) {
            const __m128i signs16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            // Sixteen waiting lanes need no raw bits, so the raw reader is left untouched and the
            // values go straight into their lanes without a shuffle.
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(signs16, zero)) == 0xFFFF) {
                // Sixteen coefficients waiting for their sign (most of the chroma) take sixteen values.
                const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
                values += 16;
                auto* cp = reinterpret_cast<__m256i*>(c + i);
                _mm256_storeu_si256(cp, _mm256_adds_epi16(_mm256_loadu_si256(cp), _mm256_sll_epi16(u, shift)));
                const __m256i sign = _mm256_sub_epi16(_mm256_cmpgt_epi16(zero256, u), _mm256_cmpgt_epi16(u, zero256));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i),
                                 _mm_packs_epi16(_mm256_castsi256_si128(sign), _mm256_extracti128_si256(sign, 1)));
                i += 16;
                continue;
            }
        }
        const __m128i sg = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
        const __m128i sg16 = _mm_cvtepi8_epi16(sg);
        const auto waiting = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(sg, zero)) & 0xFF);
        // The two masks are complements within eight bits, so each lane is fed from exactly one of
        // the two streams and the other shuffle leaves it zero. That is why the results can be
        // joined with a plain OR further down.
        const unsigned signed_lanes = ~waiting & 0xFFu;
        const unsigned taken = LANE_COUNTS[signed_lanes];
        // Eight fields are cut out whatever the mask is, but only the first `taken` of them are
        // placed, lowest lane first, which is the order in which the one-by-one code reads them.
        // The skip that follows then moves past just those, for example 3 fields of 5 bits = 15
        // bits.
        const __m128i raw_values =
            _mm_shuffle_epi8(extract_fields(fields, raw.peek56()),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(EXPAND_LANES[signed_lanes].data())));
        raw.skip(taken * budget);
        const __m128i srl_values =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(EXPAND_LANES[waiting].data())));
        // Eight values were loaded, but only as many as there were waiting lanes are used up; the
        // rest are loaded again for the next group.
        values += 8 - taken;
        // Raw bits move a coefficient away from zero, on its side; the waiting lanes have sign 0.
        const __m128i u = _mm_or_si128(srl_values, _mm_sign_epi16(raw_values, sg16));
        auto* cp = reinterpret_cast<__m128i*>(c + i);
        _mm_storeu_si128(cp, _mm_adds_epi16(_mm_loadu_si128(cp), _mm_sll_epi16(u, shift)));
        // A waiting lane takes the sign of its SRL value (0 stays 0); the others keep theirs.
        const __m128i sign =
            _mm_or_si128(sg16, _mm_sub_epi16(_mm_cmpgt_epi16(zero, srl_values), _mm_cmpgt_epi16(srl_values, zero)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s + i), _mm_packs_epi16(sign, sign));
        i += 8;
    }
    // The reader and the value pointer stand exactly where one-by-one decoding would have left
    // them, so the remaining coefficients carry on without adjustment.
    for (; i < band.count; ++i) apply_coefficient_upgrade(c[i], s[i], budget, n, values, raw);
    return static_cast<std::size_t>(values - first_value);
}
#endif

// One band's upgrade: SRL values (one per coefficient with no sign yet, from `values`, which ends
// at `values_end`) and raw bits (one per signed coefficient; every LL3 coefficient). Returns the
// SRL values used.
std::size_t apply_band_upgrade(const Subband& band, unsigned budget, unsigned n, const std::int16_t* values,
                               const std::int16_t* values_end, RawBits& raw, std::int16_t* coefficients,
                               std::int8_t* signs) {
    std::int16_t* c = coefficients + band.first;
    std::int8_t* s = signs + band.first;
    // LL3 has no sign rule and takes no SRL values: each entry gets raw bits that are added
    // upward. This matches progressive_quantize, which rounds LL3 down. For -5 at position 2 the
    // first pass holds -8, and the upgrade to position 0 sends 3, giving -5 again.
    if (band.ll3) {
        for (std::size_t i = 0; i < band.count; ++i) {
            const std::int64_t u = std::int64_t{raw.read(budget)} << n;
            if (u != 0) c[i] = clamp16(c[i] + u);
        }
        return 0;
    }
#if defined(__x86_64__)
    // Eight fields of 7 bits are 56 bits, the most that one peek56() guarantees, hence the limit
    // on the budget. Wider budgets or higher positions take the code below.
    if (avx2_kernels() && budget >= 1 && budget <= 7 && n + budget <= 15) {
        return apply_band_upgrade_avx2(band, budget, n, values, values_end, raw, c, s);
    }
#endif
    const std::int16_t* const first_value = values;
    std::size_t i = 0;
#if defined(__x86_64__)
    if (sse2_kernels() && n <= 15) {
        // Eight coefficients that all wait for their sign take eight SRL values at once:
        // |u| < 2^15, so c + u * 2^n fits 32 bits.
        const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(n));
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= band.count; i += 8) {
            const __m128i sg = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
            // If even one of the eight has a sign, the streams must be read in coefficient order,
            // so the group is handled one by one. Only a group that is waiting as a whole can take
            // eight values in a block.
            if ((_mm_movemask_epi8(_mm_cmpeq_epi8(sg, zero)) & 0xFF) != 0xFF) {
                for (std::size_t e = i; e < i + 8; ++e) apply_coefficient_upgrade(c[e], s[e], budget, n, values, raw);
                continue;
            }
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
            // Advances before the test for zeros, because a group that is skipped has still used
            // its eight values.
            values += 8;
            // Eight zero values (most groups of the finer bands) change nothing.
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(u, zero)) == 0xFFFF) continue;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
            const __m128i us = _mm_srai_epi16(u, 15);
            const __m128i vs = _mm_srai_epi16(v, 15);
            const __m128i lo =
                _mm_add_epi32(_mm_unpacklo_epi16(v, vs), _mm_sll_epi32(_mm_unpacklo_epi16(u, us), shift));
            const __m128i hi =
                _mm_add_epi32(_mm_unpackhi_epi16(v, vs), _mm_sll_epi32(_mm_unpackhi_epi16(u, us), shift));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_packs_epi32(lo, hi));
            const __m128i sign = _mm_sub_epi16(_mm_cmpgt_epi16(zero, u), _mm_cmpgt_epi16(u, zero));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(s + i), _mm_packs_epi16(sign, sign));
        }
    }
#endif
    for (; i < band.count; ++i) apply_coefficient_upgrade(c[i], s[i], budget, n, values, raw);
    return static_cast<std::size_t>(values - first_value);
}

std::unexpected<Error> pdu_invalid(std::string_view context, std::string_view field, std::string_view reason) {
    return std::unexpected(Error{Error::Pdu{marlrdp_core::invalid_field<DecodeError>(context, field, reason, {})}});
}

}  // namespace

// Returns one of two constant tables by reference. Everything done to one tile must use the same
// choice: index 1023, for instance, is the last entry of the first band in one table and the first
// entry of the second band in the other.
const std::array<Subband, 10>& subbands(bool reduce_extrapolate) {
    return reduce_extrapolate ? REX_SUBBANDS : RFX_SUBBANDS;
}

// Message for people. There is one overload per error alternative and no catch-all, so an
// alternative added to the variant without its text here does not compile.
std::string ProgressiveDecodeError::to_string() const {
    struct V {
        std::string operator()(const Pdu& e) const { return "progressive PDU decode: " + e.error.to_string(); }
        std::string operator()(const Rlgr& e) const { return "progressive RLGR decode: " + e.error.to_string(); }
        std::string operator()(const Srl& e) const { return "progressive srl decode: " + e.error.to_string(); }
        std::string operator()(const MissingBlock& e) const {
            return "progressive stream missing " + std::string(e.name) + " block";
        }
        std::string operator()(const TileOutOfBounds& e) const {
            return "tile (" + std::to_string(e.x_idx) + ", " + std::to_string(e.y_idx) + ") out of surface bounds";
        }
        std::string operator()(const InvalidQuantIndex& e) const {
            return "quant index " + std::to_string(e.index) + " exceeds table length " + std::to_string(e.table_len);
        }
        std::string operator()(const MissingTileReference& e) const {
            return "difference tile (" + std::to_string(e.x_idx) + ", " + std::to_string(e.y_idx) +
                   ") has no retained reference";
        }
        std::string operator()(const SurfaceTooLarge& e) const {
            return "surface dimensions " + std::to_string(e.width) + "x" + std::to_string(e.height) +
                   " exceed per-axis cap of " + std::to_string(SURFACE_AXIS_CAP) +
                   " (MS-RDPEGFX 2.2.2.14 normative ceiling: 32766)";
        }
    };
    return std::visit(V{}, value);
}

// The same dispatch, but giving the alternative's name with its field values, for logs and
// comparisons where the wording of to_string would hide them.
std::string ProgressiveDecodeError::debug_string() const {
    struct V {
        std::string operator()(const Pdu& e) const { return "Pdu(" + e.error.to_string() + ")"; }
        std::string operator()(const Rlgr& e) const { return "Rlgr(" + e.error.debug_string() + ")"; }
        std::string operator()(const Srl& e) const { return "Srl(" + e.error.debug_string() + ")"; }
        std::string operator()(const MissingBlock& e) const { return "MissingBlock(\"" + std::string(e.name) + "\")"; }
        std::string operator()(const TileOutOfBounds& e) const {
            return "TileOutOfBounds { x_idx: " + std::to_string(e.x_idx) + ", y_idx: " + std::to_string(e.y_idx) + " }";
        }
        std::string operator()(const InvalidQuantIndex& e) const {
            return "InvalidQuantIndex { index: " + std::to_string(e.index) +
                   ", table_len: " + std::to_string(e.table_len) + " }";
        }
        std::string operator()(const MissingTileReference& e) const {
            return "MissingTileReference { x_idx: " + std::to_string(e.x_idx) + ", y_idx: " + std::to_string(e.y_idx) +
                   " }";
        }
        std::string operator()(const SurfaceTooLarge& e) const {
            return "SurfaceTooLarge { width: " + std::to_string(e.width) + ", height: " + std::to_string(e.height) +
                   " }";
        }
    };
    return std::visit(V{}, value);
}

// ---- single-component operations ----

marlrdp_error::Result<void, rlgr::RlgrError> decode_first_pass_to_dwtq(std::span<const std::uint8_t> data,
                                                                       const Ten& bit_positions,
                                                                       bool reduce_extrapolate,
                                                                       std::span<std::int16_t> coefficients,
                                                                       std::span<std::int8_t> signs) {
    // Entropy decoding writes the quantized values straight into c; LL3 is then summed up, the
    // bands are scaled by their bit positions, and the signs are recorded. The result is not
    // dequantized, which is the form that upgrades need. If entropy decoding fails, signs is left
    // as it was.
    require_component(coefficients);
    require_signs(signs);
    auto c = coefficients.first(COEFFICIENTS_PER_COMPONENT);
    if (auto r = rlgr::decode(rlgr::EntropyAlgorithm::Rlgr1, data, c); !r) return std::unexpected(r.error());
    const auto& bands = subbands(reduce_extrapolate);
    // LL3 is coded as differences from its previous entry: the running sum starts at its second entry.
    for (std::size_t i = bands[9].first + 1; i < COEFFICIENTS_PER_COMPONENT; ++i) {
        // Goes upward, since each entry needs its finished predecessor. The addition wraps at 16
        // bits to undo the encoder's wrapping subtraction: -30000 followed by 30000 is sent as the
        // difference 60000, stored as -5536, and -30000 - 5536 wraps back to 30000.
        c[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(c[i]) + static_cast<std::uint16_t>(c[i - 1]));
    }
    for (const auto& band : bands) {
        // Scaling comes after the LL3 sum because the differences were taken between quantized
        // values. A 5 at position 3 becomes 40, which puts the coefficient at the height where
        // upgrades can add the lower bits. Position 0 is already full precision.
        const auto p = bit_positions[band.value];
        if (p != 0) scale_band(c.data() + band.first, band.count, p);
    }
    store_signs(c.data(), signs.data());
    return {};
}

// Converts in place for use right before the inverse transform. Afterwards the values are no
// longer in the form decode_upgrade_pass works on.
void dequantize_component_ccq(std::span<std::int16_t> coefficients, const Ten& quant, bool reduce_extrapolate) {
    require_component(coefficients);
    dequantize_component(coefficients.data(), coefficients.data(), quant, reduce_extrapolate);
}

marlrdp_error::Result<void, rlgr::RlgrError> decode_first_pass(std::span<const std::uint8_t> data,
                                                               const Ten& bit_positions, const Ten& quant,
                                                               bool reduce_extrapolate,
                                                               std::span<std::int16_t> coefficients,
                                                               std::span<std::int8_t> signs) {
    // A one-shot form for a component that goes on to the inverse transform. For one that will be
    // upgraded, call decode_first_pass_to_dwtq alone, keep its result, and dequantize a copy.
    if (auto r = decode_first_pass_to_dwtq(data, bit_positions, reduce_extrapolate, coefficients, signs); !r) {
        return r;
    }
    dequantize_component_ccq(coefficients, quant, reduce_extrapolate);
    return {};
}

marlrdp_error::Result<void, srl::SrlError> decode_upgrade_pass(
    std::span<const std::uint8_t> srl_data, std::span<const std::uint8_t> raw_data, const Ten& previous,
    const Ten& next, bool reduce_extrapolate, std::span<std::int16_t> coefficients, std::span<std::int8_t> signs) {
    // Upgrades one component from `previous` to `next` bit positions, where a lower position is
    // finer. Bands are decoded and applied in turn, so if the SRL data fails, the bands before it
    // have already changed; TileState::decode_upgrade avoids this by decoding first. The positions
    // themselves are not stored here, and the caller has to carry `next` forward.
    require_component(coefficients);
    require_signs(signs);
    // MS-RDPEGFX gives the SRL data its own byte count and no end marker; running out of bits is
    // Truncated. A zero byte after the code (as our encoder writes) is never reached.
    srl::SrlDecoder srl_decoder(srl_data);
    RawBits raw(raw_data);
    std::array<std::int16_t, 1024> values;
    for (const auto& band : subbands(reduce_extrapolate)) {
        const auto p = previous[band.value];
        const auto n = next[band.value];
        // A band that does not get finer has no bits in either stream, so nothing may be read for
        // it. Going from 5 to 2 gives a budget of 3 bits per coefficient.
        if (n >= p) continue;
        const auto budget = static_cast<std::uint8_t>(p - n);
        if (!band.ll3) {
            const auto zeros = count_zero_signs(signs.data() + band.first, band.count);
            // The largest band has 1024 entries, so its values fit the buffer. Both SRL and raw
            // readers live across bands, so reading too much or too little here would shift the
            // bands that follow.
            if (auto r = srl_decoder.decode_into(std::span(values).first(zeros), budget); !r) return r;
        }
        // The end passed is that of the buffer, not of the decoded values: it only limits how far
        // the vector code may load.
        apply_band_upgrade(band, budget, n, values.data(), values.data() + values.size(), raw, coefficients.data(),
                           signs.data());
    }
    return {};
}

// ---- tile state ----

marlrdp_error::Result<void, rlgr::RlgrError> TileState::decode_first(
    const std::array<std::span<const std::uint8_t>, 3>& data, const std::array<Ten, 3>& quant,
    const std::array<Ten, 3>& bits, const std::array<std::uint8_t, 3>& idx, std::uint8_t q, bool rex) {
    // A null reference makes this an ordinary first pass.
    return decode_first_with_difference(data, quant, bits, idx, q, rex, nullptr);
}

marlrdp_error::Result<void, rlgr::RlgrError> TileState::decode_first_with_difference(
    const std::array<std::span<const std::uint8_t>, 3>& data, const std::array<Ten, 3>& quant,
    const std::array<Ten, 3>& bits, const std::array<std::uint8_t, 3>& idx, std::uint8_t q, bool rex,
    const std::array<Component, 3>* reference) {
    for (std::size_t k = 0; k < 3; ++k) {
        if (auto r = decode_first_pass_to_dwtq(data[k], bits[k], rex, coefficients[k], signs[k]); !r) return r;
        // Added after the signs were recorded, so the signs describe the transmitted difference
        // and not the sum. Upgrades of a difference tile depend on that, since the sender chooses
        // between SRL and raw by the difference alone.
        if (reference) add_reference(coefficients[k].data(), (*reference)[k].data());
    }
    // Reached only when all three components decoded. On a failure the coefficients may be partly
    // new while these fields are still old, which is why the decoder runs first passes on its
    // scratch tile and not on the visible one.
    bit_positions = bits;
    component_quant = quant;
    // A count of 1 opens the tile for upgrades; the decoder skips upgrades for a tile whose count
    // is 0.
    pass_count = 1;
    quant_idx = idx;
    quality = q;
    difference = reference != nullptr;
    reduce_extrapolate = rex;
    return {};
}

marlrdp_error::Result<void, srl::SrlError> TileState::decode_upgrade(
    std::unique_ptr<TileState>& tile, std::unique_ptr<TileState>& scratch,
    const std::array<std::span<const std::uint8_t>, 3>& srl_data,
    const std::array<std::span<const std::uint8_t>, 3>& raw_data, const std::array<Ten, 3>& new_bits,
    std::uint8_t quality) {
    // Needs both pointers to hold a state, and a tile that had its first pass. The scratch state's
    // coefficients are overwritten, so nothing in them may still be wanted. The band layout comes
    // from the tile's own first pass, not from the region that carries the upgrade.
    auto& s = *tile;
    const bool rex = s.reduce_extrapolate != 0;
    const auto& bands = subbands(rex);
    // Every SRL value first, into the scratch state's coefficients (at most one per coefficient):
    // only SRL decoding fails, so the tile changes only once all of them are known.
    for (std::size_t k = 0; k < 3; ++k) {
        // One piece a band: as many values as it has coefficients without a sign yet.
        std::array<srl::SrlPiece, 10> pieces{};
        std::size_t count = 0;
        for (const auto& band : bands) {
            const auto p = s.bit_positions[k][band.value];
            const auto n = new_bits[k][band.value];
            // LL3 uses raw bits only, so it never gets a piece. Counting signs for several bands
            // ahead is sound because applying a band changes only the signs within that band.
            if (n >= p || band.ll3) continue;
            pieces[count++] = {count_zero_signs(s.signs[k].data() + band.first, band.count),
                               static_cast<std::uint8_t>(p - n)};
        }
        srl::SrlDecoder decoder(srl_data[k]);
        // The pieces' values lie one after another in the scratch component, in band order and
        // with no gaps for skipped bands.
        if (auto r = decoder.decode_pieces(scratch->coefficients[k], std::span(pieces).first(count)); !r) return r;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        // One raw reader per component, kept across its bands, because the fields of one band
        // follow those of the previous one without alignment to a byte.
        RawBits raw(raw_data[k]);
        const std::int16_t* values = scratch->coefficients[k].data();
        const std::int16_t* const values_end = values + scratch->coefficients[k].size();
        for (const auto& band : bands) {
            const auto p = s.bit_positions[k][band.value];
            const auto n = new_bits[k][band.value];
            if (n >= p) continue;
            // The return value moves to the next band's piece. It must equal the count passed for
            // this band in the first loop, so both loops have to skip the same bands and use the
            // same order.
            values += apply_band_upgrade(band, static_cast<unsigned>(p - n), n, values, values_end, raw,
                                         s.coefficients[k].data(), s.signs[k].data());
        }
    }
    // These become the `previous` positions of the next upgrade, so they are stored only after the
    // coefficients have reached them.
    s.bit_positions = new_bits;
    s.quality = quality;
    // Stops at 65535 instead of wrapping to 0, since 0 would make the decoder treat the tile as
    // one without a first pass.
    if (s.pass_count < std::numeric_limits<std::uint16_t>::max()) ++s.pass_count;
    return {};
}

void TileState::reconstruct_to_rgba(std::span<std::uint8_t> pixels) const {
    if (pixels.size() < 64 * 64 * 4) {
        std::fprintf(stderr, "pixel buffer too small\n");
        std::abort();
    }
    std::array<Component, 3> c;
    Component temp{};
    for (std::size_t k = 0; k < 3; ++k) {
        // Tries the combined dequantize-and-transform first. When it returns false, the two
        // separate steps below do the work, writing the whole of c[k] anew from the untouched
        // coefficients, so nothing left over from the attempt matters.
        if (reduce_extrapolate != 0 &&
            dwt_extrapolate::decode_dequantized(coefficients[k], component_quant[k], c[k], temp))
            continue;
        // Writes to the local array, never to the member: the held coefficients must stay unscaled
        // so that the tile can be upgraded again after it has been shown.
        dequantize_component(coefficients[k].data(), c[k].data(), component_quant[k], reduce_extrapolate != 0);
        inverse_transform(c[k], temp, reduce_extrapolate != 0);
    }
    ycbcr_to_rgba(c[0].data(), c[1].data(), c[2].data(), pixels.data());
}

// ---- surface tiles ----

marlrdp_error::Result<SurfaceTiles, ProgressiveDecodeError> SurfaceTiles::create(std::uint16_t width,
                                                                                 std::uint16_t height,
                                                                                 std::uint8_t reduce_extrapolate) {
    // A u16 side never exceeds the cap of 32768 tiles' worth; the check guards the grid math.
    if (width > SURFACE_AXIS_CAP || height > SURFACE_AXIS_CAP) {
        return std::unexpected(Error{Error::SurfaceTooLarge{width, height}});
    }
    SurfaceTiles t;
    // Rounds up, so a partly covered tile at the edge counts: 1920 gives 30, 1080 gives 17, and 65
    // gives 2. The sum is made in 32 bits because a side near 65535 plus 63 would not fit 16. A
    // side of 0 gives an empty grid, in which no position is valid.
    t.grid_width_ = static_cast<std::uint16_t>((std::uint32_t{width} + 63) / 64);
    t.grid_height_ = static_cast<std::uint16_t>((std::uint32_t{height} + 63) / 64);
    t.reduce_extrapolate = reduce_extrapolate;
    return t;
}

// Null means outside the grid. Otherwise the result points to the map's entry, which is created
// empty on first use, so the caller must also test the pointer it holds. The key counts row by
// row: in a grid 30 wide, tile (2, 1) is 32.
std::unique_ptr<TileState>* SurfaceTiles::slot(std::uint16_t x, std::uint16_t y) {
    if (x >= grid_width_ || y >= grid_height_) return nullptr;
    return &tiles_[std::uint32_t{y} * grid_width_ + x];
}

// Fills an empty entry with a new state that takes over the context's transform flag. Null comes
// back only for a position outside the grid; the surface keeps ownership of the tile.
TileState* SurfaceTiles::get_or_create(std::uint16_t x, std::uint16_t y) {
    auto* s = slot(x, y);
    if (!s) return nullptr;
    if (!*s) {
        *s = std::make_unique<TileState>();
        (*s)->reduce_extrapolate = reduce_extrapolate;
    }
    return s->get();
}

// Looks up without creating an entry. Null can mean outside the grid or never decoded. The key
// must be formed as in slot(), including the bounds test first, since an x beyond the width would
// land on a tile of the next row.
TileState* SurfaceTiles::get(std::uint16_t x, std::uint16_t y) const {
    if (x >= grid_width_ || y >= grid_height_) return nullptr;
    auto it = tiles_.find(std::uint32_t{y} * grid_width_ + x);
    return it == tiles_.end() ? nullptr : it->second.get();
}

// ---- decoder ----

ProgressiveDecoder::ProgressiveDecoder() : scratch_(std::make_unique<TileState>()) {}

// Between this call and end_frame, the tiles touched are gathered across several decode_bitmap
// calls, so a later region can show tiles that an earlier one decoded. Without it, each
// decode_bitmap call counts as a frame of its own.
void ProgressiveDecoder::begin_frame() {
    for (auto& [key, set] : frame_tiles_) set.clear();
    in_frame_ = true;
}

void ProgressiveDecoder::end_frame() {
    for (auto& [key, set] : frame_tiles_) set.clear();
    in_frame_ = false;
}

// Drops the contexts and the frame state. The retained coefficients and the per-surface transform
// flags are not touched here; delete_surface is what removes those.
void ProgressiveDecoder::reset() {
    contexts_.clear();
    frame_tiles_.clear();
    in_frame_ = false;
}

// Removes one context's tiles and frame set. Retained coefficients are keyed by surface and
// position, not by context, so they stay available to difference tiles of other contexts on the
// surface.
void ProgressiveDecoder::delete_context(std::uint16_t surface_id, std::uint32_t codec_context_id) {
    contexts_.erase({surface_id, codec_context_id});
    frame_tiles_.erase({surface_id, codec_context_id});
}

void ProgressiveDecoder::delete_surface(std::uint16_t surface_id) {
    std::erase_if(contexts_, [&](const auto& e) { return e.first.first == surface_id; });
    std::erase_if(frame_tiles_, [&](const auto& e) { return e.first.first == surface_id; });
    std::erase_if(retained_, [&](const auto& e) { return e.first[0] == surface_id; });
    surface_flags_.erase(surface_id);
}

marlrdp_error::Result<std::vector<DecodedTile>, ProgressiveDecodeError> ProgressiveDecoder::decode_bitmap(
    std::uint16_t surface_id, std::uint32_t codec_context_id, std::uint16_t surface_width, std::uint16_t surface_height,
    std::span<const std::uint8_t> bytes) {
    // Parsing comes before any state is touched, so a stream that does not parse leaves the
    // decoder as it was. Errors found later return at once, and tiles finished before them keep
    // their new state.
    auto parsed = pdu::decode_progressive_stream(bytes);
    if (!parsed) return std::unexpected(Error{Error::Pdu{parsed.error()}});
    const auto& blocks = *parsed;
    const ContextKey key{surface_id, codec_context_id};

    std::optional<std::uint8_t> flag;
    for (const auto& b : blocks) {
        if (const auto* c = std::get_if<pdu::ProgressiveContextPdu>(&b)) {
            // Only the first context block counts. Its flag is also remembered for the surface, so
            // that a later stream with a new context id and no such block can still be decoded.
            flag = c->flags & 0x01;
            surface_flags_[surface_id] = *flag;
            break;
        }
    }
    auto existing = contexts_.find(key);
    if (!flag) {
        if (existing != contexts_.end()) {
            // Without a context block the flag comes from the existing context, then from the last
            // one seen on this surface. If neither is known the band layout cannot be chosen, and
            // the stream is refused.
            flag = existing->second.reduce_extrapolate;
        } else if (auto f = surface_flags_.find(surface_id); f != surface_flags_.end()) {
            flag = f->second;
        } else {
            return std::unexpected(Error{Error::MissingBlock{"CONTEXT"}});
        }
    }
    if (!in_frame_) frame_tiles_[key].clear();

    // Built on every call to get the grid size for the comparison below; it is dropped if the
    // context already has the same grid.
    auto fresh = SurfaceTiles::create(surface_width, surface_height, *flag);
    if (!fresh) return std::unexpected(fresh.error());
    bool replaced = false;
    if (existing == contexts_.end()) {
        const auto on_surface = std::count_if(contexts_.begin(), contexts_.end(),
                                              [&](const auto& e) { return e.first.first == surface_id; });
        // The limit is tested only when a new context would be added, so streams for existing
        // contexts go on working once it is reached.
        if (static_cast<std::size_t>(on_surface) >= MAX_CONTEXTS_PER_SURFACE) {
            return pdu_invalid("marlrdp_graphics::progressive::ProgressiveDecoder::decode_bitmap", "codecContextId",
                               "too many progressive codec contexts on one surface");
        }
        existing = contexts_.emplace(key, std::move(*fresh)).first;
    } else if (existing->second.grid_width() != fresh->grid_width() ||
               existing->second.grid_height() != fresh->grid_height()) {
        // A changed tile grid discards all of the context's tiles. Sizes are compared in tiles, so
        // going from 1900 to 1920 pixels wide, 30 tiles in both cases, keeps them.
        existing->second = std::move(*fresh);
        replaced = true;
        // Retained tiles outside the new grid can never be referenced again.
        const auto gw = existing->second.grid_width(), gh = existing->second.grid_height();
        std::erase_if(retained_, [&](const auto& e) {
            return e.first[0] == surface_id && (e.first[1] >= gw || e.first[2] >= gh);
        });
    }
    auto& context = existing->second;
    context.reduce_extrapolate = *flag;
    auto& frame_set = frame_tiles_[key];
    // The noted positions belonged to tiles that were just discarded.
    if (replaced) frame_set.clear();

    std::vector<DecodedTile> output;
    std::size_t work = 0;
    // Adds up clipping effort over the whole call, across regions. The cost of many rectangles
    // times many tiles grows much faster than the bytes that describe them, so this sets a bound
    // before the work is done.
    auto charge = [&](std::size_t units) -> marlrdp_error::Result<void, Error> {
        work += units;
        if (work > CLIPPING_WORK_LIMIT) {
            return pdu_invalid("charge_region_clipping_work", "rects",
                               "progressive REGION clipping work limit exceeded");
        }
        return {};
    };

    bool open = false, ended = false;
    for (const auto& block : blocks) {
        if (std::holds_alternative<pdu::ProgressiveFrameBegin>(block)) {
            // Only the first frame in the stream counts: after its end a further begin does not
            // open it again, and regions outside are ignored.
            if (!ended) open = true;
            continue;
        }
        if (std::holds_alternative<pdu::ProgressiveFrameEnd>(block)) {
            ended = true;
            open = false;
            continue;
        }
        const auto* region = std::get_if<pdu::ProgressiveRegion>(&block);
        if (!region || !open) continue;
        const bool rex = (region->flags & pdu::REGION_FLAG_REDUCE_EXTRAPOLATE) != 0;

        // Pixels of tiles decoded in this region, so the output step need not reconstruct them
        // again. A tile that appears twice in the region overwrites its buffer, leaving the later
        // pass.
        std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<std::uint8_t>> kept;
        for (const auto& tile : region->tiles) {
            std::uint16_t x = 0, y = 0;
            if (const auto* up = std::get_if<pdu::TileUpgrade>(&tile)) {
                x = up->x_idx;
                y = up->y_idx;
                auto* slot = context.slot(x, y);
                if (!slot) return std::unexpected(Error{Error::TileOutOfBounds{x, y}});
                // An upgrade with no first pass to build on is skipped and the stream goes on,
                // unlike a position outside the grid, which ends the call with an error.
                if (!*slot || (*slot)->pass_count == 0) continue;
                std::array<Ten, 3> bits{};
                // A quality of 0xFF names no table entry and leaves the positions at zero, that
                // is, full precision.
                if (up->quality != 0xFF) {
                    if (up->quality >= region->quality.size()) {
                        return std::unexpected(Error{Error::InvalidQuantIndex{up->quality, region->quality.size()}});
                    }
                    const auto& q = region->quality[up->quality];
                    bits = {q.y.values, q.cb.values, q.cr.values};
                }
                if (auto r = TileState::decode_upgrade(*slot, scratch_, up->srl_data, up->raw_data, bits, up->quality);
                    !r) {
                    return std::unexpected(Error{Error::Srl{r.error()}});
                }
            } else {
                pdu::TileFirst first;
                if (const auto* simple = std::get_if<pdu::TileSimple>(&tile)) {
                    // A simple tile is handled as a first pass at full precision, so one path
                    // serves both kinds.
                    first = {simple->quant_idx, simple->x_idx,   simple->y_idx,  simple->flags, 0xFF,
                             simple->y_data,    simple->cb_data, simple->cr_data};
                } else {
                    first = std::get<pdu::TileFirst>(tile);
                }
                x = first.x_idx;
                y = first.y_idx;
                auto* slot = context.slot(x, y);
                if (!slot) return std::unexpected(Error{Error::TileOutOfBounds{x, y}});
                const Retained* reference = nullptr;
                // A difference tile adds to the coefficients last held at this position of the
                // surface, whichever context decoded them. With none there, the result could not
                // be right, so the call fails.
                if (first.flags & 0x01) {
                    auto it = retained_.find({surface_id, x, y});
                    if (it == retained_.end()) return std::unexpected(Error{Error::MissingTileReference{x, y}});
                    reference = it->second.get();
                }
                // Testing the largest of the three indices covers all of them before the table is
                // read.
                const auto max_idx = std::max({first.quant_idx[0], first.quant_idx[1], first.quant_idx[2]});
                if (max_idx >= region->quants.size()) {
                    return std::unexpected(Error{Error::InvalidQuantIndex{max_idx, region->quants.size()}});
                }
                std::array<Ten, 3> bits{};
                if (first.quality != 0xFF) {
                    if (first.quality >= region->quality.size()) {
                        return std::unexpected(Error{Error::InvalidQuantIndex{first.quality, region->quality.size()}});
                    }
                    const auto& q = region->quality[first.quality];
                    bits = {q.y.values, q.cb.values, q.cr.values};
                }
                const std::array<Ten, 3> quant{region->quants[first.quant_idx[0]].values,
                                               region->quants[first.quant_idx[1]].values,
                                               region->quants[first.quant_idx[2]].values};
                // Decodes into the scratch tile, so data that fails part of the way leaves the
                // visible tile at its last good pass.
                if (auto r =
                        scratch_->decode_first_with_difference({first.y_data, first.cb_data, first.cr_data}, quant,
                                                               bits, first.quant_idx, first.quality, rex, reference);
                    !r) {
                    return std::unexpected(Error{Error::Rlgr{r.error()}});
                }
                if (*slot) {
                    // Swapping makes the new state visible without copying it, and the old one
                    // becomes the next scratch.
                    std::swap(*slot, scratch_);
                } else {
                    *slot = std::move(scratch_);
                    // The move above emptied scratch_, and the next tile uses it without a test,
                    // so it has to be refilled at once.
                    scratch_ = std::make_unique<TileState>();
                }
            }
            const auto& state = **context.slot(x, y);
            // Renewed after upgrades as well as first passes, so a later difference tile builds on
            // the finest coefficients reached. The copy is taken before dequantization, matching
            // what add_reference expects.
            auto& retained = retained_[{surface_id, x, y}];
            if (!retained) retained = std::make_unique<Retained>();
            *retained = state.coefficients;
            auto& pixels = kept[{x, y}];
            pixels.resize(64 * 64 * 4);
            state.reconstruct_to_rgba(pixels);
            frame_set.insert({x, y});
        }

        rectangle_processing::Region clip;
        std::size_t rect_count = 0;
        for (const auto& r : region->rectangles) {
            // Sums are made in 32 bits, since x + width can exceed 65535, and then cut to the
            // surface. With x = 100, width = 200 and a surface 250 wide, the edges are 100 and
            // 250, stored as the inclusive range 100 to 249.
            const auto left = std::min<std::uint32_t>(r.x, surface_width);
            const auto top = std::min<std::uint32_t>(r.y, surface_height);
            const auto right =
                std::min<std::uint32_t>(std::min<std::uint32_t>(std::uint32_t{r.x} + r.width, 65535), surface_width);
            const auto bottom =
                std::min<std::uint32_t>(std::min<std::uint32_t>(std::uint32_t{r.y} + r.height, 65535), surface_height);
            // Must come before the subtraction of 1 below, which would turn an empty rectangle
            // into a wrong inclusive one.
            if (right <= left || bottom <= top) continue;
            // Charged before the union, whose effort grows with the rectangles already held.
            if (auto c = charge(clip.rectangles.size() + 1); !c) return std::unexpected(c.error());
            clip.union_rectangle(InclusiveRectangle{static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top),
                                                    static_cast<std::uint16_t>(right - 1),
                                                    static_cast<std::uint16_t>(bottom - 1)});
            ++rect_count;
        }
        // Goes through the frame's tiles and not only those of this region: a tile decoded earlier
        // is output again where this region's rectangles touch it.
        for (const auto& [tx, ty] : frame_set) {
            if (auto c = charge(std::max<std::size_t>(clip.rectangles.size(), 1)); !c)
                return std::unexpected(c.error());
            const std::uint32_t left = std::uint32_t{tx} * 64, top = std::uint32_t{ty} * 64;
            const auto right = std::min<std::uint32_t>(left + 64, surface_width);
            const auto bottom = std::min<std::uint32_t>(top + 64, surface_height);
            if (right <= left || bottom <= top || rect_count == 0) continue;
            auto inside = clip.intersect_rectangle(
                InclusiveRectangle{static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top),
                                   static_cast<std::uint16_t>(right - 1), static_cast<std::uint16_t>(bottom - 1)});
            if (inside.rectangles.empty()) continue;
            DecodedTile out;
            // The set holds a position once, so the pixels can be moved out instead of copied.
            // Tiles from an earlier region or call have no buffer here and are rebuilt from their
            // held coefficients.
            if (auto it = kept.find({tx, ty}); it != kept.end()) {
                out.pixels = std::move(it->second);
                kept.erase(it);
            } else if (const auto* state = context.get(tx, ty)) {
                out.pixels.resize(64 * 64 * 4);
                state->reconstruct_to_rgba(out.pixels);
            } else {
                continue;
            }
            if (output.size() >= MAX_TILES_PER_CALL) {
                return pdu_invalid("charge_region_clipping_work", "rects",
                                   "progressive REGION clipping work limit exceeded");
            }
            // Back from inclusive to exclusive edges for the caller. The coordinates are those of
            // the surface, not of the tile.
            out.update_rects = rectangle_processing::to_exclusive_rectangles(std::move(inside.rectangles));
            out.x_idx = tx;
            out.y_idx = ty;
            output.push_back(std::move(out));
        }
    }
    if (!in_frame_) frame_set.clear();
    return output;
}

// ---- encoding half ----

void rgba_to_ycbcr(std::span<const std::uint8_t> pixels, std::span<std::int16_t> y_out, std::span<std::int16_t> cb_out,
                   std::span<std::int16_t> cr_out) {
    auto check = [](bool ok, const char* text) {
        if (!ok) {
            std::fprintf(stderr, "%s\n", text);
            std::abort();
        }
    };
    check(pixels.size() >= 64 * 64 * 4, "assertion failed: pixels.len() >= 64 * 64 * 4");
    check(y_out.size() >= COEFFICIENTS_PER_COMPONENT, "assertion failed: y_out.len() >= COEFFICIENTS_PER_COMPONENT");
    check(cb_out.size() >= COEFFICIENTS_PER_COMPONENT, "assertion failed: cb_out.len() >= COEFFICIENTS_PER_COMPONENT");
    check(cr_out.size() >= COEFFICIENTS_PER_COMPONENT, "assertion failed: cr_out.len() >= COEFFICIENTS_PER_COMPONENT");
    for (std::size_t i = 0; i < COEFFICIENTS_PER_COMPONENT; ++i) {
        const std::int32_t r = pixels[4 * i], g = pixels[4 * i + 1], b = pixels[4 * i + 2];
        // The luma weights add up to 65536, so grey keeps its level: 255 becomes 255 - 128 = 127.
        // The weights of the two chroma rows each add up to 0, so any grey gives exactly 0 there.
        // The byte at 4 * i + 3 is not read.
        y_out[i] = static_cast<std::int16_t>(((19595 * r + 38470 * g + 7471 * b + 32768) >> 16) - 128);
        cb_out[i] = static_cast<std::int16_t>((32768 * b - 11059 * r - 21709 * g + 32768) >> 16);
        cr_out[i] = static_cast<std::int16_t>((32768 * r - 5329 * b - 27439 * g + 32768) >> 16);
    }
}

void progressive_quantize(std::span<std::int16_t> coefficients, const Ten& bit_positions, bool reduce_extrapolate) {
    require_component(coefficients);
    for (const auto& band : subbands(reduce_extrapolate)) {
        const auto p = bit_positions[band.value];
        if (p == 0) continue;
        for (std::size_t i = band.first; i < band.first + band.count; ++i) {
            const std::int32_t v = coefficients[i];
            // For v = -5 and p = 2, LL3 gives -2 and other bands give -1. Rounding toward zero
            // lets the other bands be refined by magnitude, away from zero on the side of their
            // sign, while LL3 rounds down so that its upgrades are never negative.
            coefficients[i] = band.ll3 ? static_cast<std::int16_t>(v >> (p % 16))
                                       : static_cast<std::int16_t>(v < 0 ? -((-v) >> p) : v >> p);
        }
    }
}

// Replaces the samples with transformed and quantized coefficients, touching only the first 4096.
// This is full precision; progressive_quantize then takes away the low bits that the upgrades will
// bring back.
void forward_transform_quantize(std::span<std::int16_t> samples, const Ten& quant, bool reduce_extrapolate) {
    require_component(samples);
    std::span<std::int16_t, 4096> c(samples.data(), 4096);
    std::array<std::int16_t, 4096> temp{};
    if (reduce_extrapolate) {
        dwt_extrapolate::encode(c, temp);
    } else {
        dwt::encode(c, temp);
    }
    for (const auto& band : subbands(reduce_extrapolate)) {
        const int q = quant[band.value];
        if (q == NEUTRAL_QUANT) continue;
        for (std::size_t i = band.first; i < band.first + band.count; ++i) {
            const std::int32_t v = c[i];
            // Mirrors dequantize_band. For q = 9, 20 becomes (20 + 4) >> 3 = 3 and comes back as
            // 24. Below neutral the value is scaled up, so q = 4 stores v * 4 and the decoder gets
            // v back unless it was clamped.
            c[i] = q < NEUTRAL_QUANT ? clamp16(static_cast<std::int64_t>(v) << (6 - q))
                                     : clamp16((v + (1 << (q - 7))) >> (q - 6));
        }
    }
}

marlrdp_error::Result<std::size_t, rlgr::RlgrError> encode_first_pass(std::span<std::int16_t> samples,
                                                                      std::span<std::uint8_t> output, const Ten& quant,
                                                                      const Ten& bit_positions,
                                                                      bool reduce_extrapolate) {
    // Overwrites samples at every step and ends with differences in the LL3 part. A caller that
    // wants the coefficients for a later upgrade has to obtain them separately, for example from
    // forward_transform_quantize on a copy.
    forward_transform_quantize(samples, quant, reduce_extrapolate);
    progressive_quantize(samples, bit_positions, reduce_extrapolate);
    const auto first = subbands(reduce_extrapolate)[9].first;
    // Runs from the end down so that samples[i - 1] is still the original value when it is
    // subtracted. The first LL3 entry stays as it is and gives the decoder its starting point.
    for (std::size_t i = COEFFICIENTS_PER_COMPONENT - 1; i > first; --i) {
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(samples[i]) -
                                               static_cast<std::uint16_t>(samples[i - 1]));
    }
    return rlgr::encode(rlgr::EntropyAlgorithm::Rlgr1, samples.first(COEFFICIENTS_PER_COMPONENT), output);
}

marlrdp_error::Result<UpgradeBytes, srl::SrlError> encode_upgrade_pass(std::span<const std::int16_t> target,
                                                                       std::span<const std::int16_t> held,
                                                                       const Ten& previous, const Ten& next,
                                                                       std::span<const std::int8_t> signs,
                                                                       bool reduce_extrapolate) {
    // Codes the step from what the decoder holds to `target`, both before dequantization. `signs`
    // must be the decoder's signs at this moment, since they decide which stream each coefficient
    // goes to and the decoder makes the same choice. It is only read here, so the caller has to
    // bring it and `held` up to date before the next pass.
    srl::SrlEncoder encoder;
    RawWriter raw;
    bool any_srl = false;
    std::array<std::int16_t, 1024> list{};
    for (const auto& band : subbands(reduce_extrapolate)) {
        const auto p = previous[band.value];
        const auto n = next[band.value];
        if (n >= p) continue;
        const auto budget = static_cast<unsigned>(p - n);
        // The largest magnitude that fits the budget: moving from position 5 to 2 gives 3 bits and
        // a maximum of 7.
        const std::int32_t max = (1 << budget) - 1;
        std::size_t count = 0;
        for (std::size_t i = band.first; i < band.first + band.count; ++i) {
            const std::int32_t t = target[i], c = held[i];
            std::int32_t u = 0;
            // With target -13, nothing held yet and n = 2, the value is -13 / 4 = -3; a shift
            // would have given -4. A value of 0 is listed as well, because the decoder expects one
            // per waiting coefficient.
            if (!band.ll3 && signs[i] == 0) {
                // Truncating division: the first pass quantised these toward zero.
                list[count++] = clamp16(t / (1 << n) - c / (1 << n));
                continue;
            }
            // LL3 was quantised toward -infinity and is always added.
            u = band.ll3 ? (t >> n) - (c >> n) : std::max((std::abs(t) >> n) - (std::abs(c) >> n), 0);
            // A step outside the budget would lose its high bits in the writer and leave the two
            // sides with different coefficients, so it is reported instead. Only LL3 can be
            // negative here, as the other bands were raised to at least 0.
            if (u < 0 || u > max) {
                return std::unexpected(srl::SrlError{srl::SrlError::MagnitudeOutOfRange{
                    static_cast<std::uint16_t>(std::abs(u)), static_cast<std::uint16_t>(max)}});
            }
            raw.write(budget, static_cast<std::uint32_t>(u));
        }
        if (count > 0) {
            any_srl = true;
            // Coded once per band, since the bit budget belongs to the band. Raw bits of later
            // bands go on in the same writer, so the two streams advance independently.
            if (auto r = encoder.encode(std::span(list).first(count), static_cast<std::uint8_t>(budget)); !r) {
                return std::unexpected(r.error());
            }
        }
    }
    UpgradeBytes out;
    out.raw = std::move(raw.out);
    // If no coefficient was waiting for a sign, the SRL part stays empty.
    if (any_srl) out.srl = encoder.finish();
    return out;
}

}  // namespace marlrdp_graphics::progressive
