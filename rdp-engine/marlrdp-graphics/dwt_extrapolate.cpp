#include "marlrdp-graphics/dwt_extrapolate.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "marlrdp-graphics/simd.h"

namespace marlrdp_graphics::dwt_extrapolate {

namespace {

constexpr std::size_t MAX_WIDTH = 64;

inline std::int16_t trunc16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// Forward transform of x[0 .. nl + nh) with strides; writes l[i * ls] and h[i * hs].
void forward(const std::int16_t* x, std::size_t xs, std::int16_t* l, std::size_t ls, std::int16_t* h, std::size_t hs,
             std::size_t nl, std::size_t nh) {
    for (std::size_t n = 0; n < nh; ++n) {
        const std::int32_t a = x[2 * n * xs];
        const std::int32_t b = x[(2 * n + 1) * xs];
        const std::int32_t c = x[(2 * n + 2) * xs];
        h[n * hs] = trunc16((b - (a + c) / 2) / 2);
    }
    l[0] = trunc16(x[0] + h[0]);
    for (std::size_t n = 1; n < nh; ++n) {
        l[n * ls] = trunc16(x[2 * n * xs] + (h[(n - 1) * hs] + h[n * hs]) / 2);
    }
    if (nl > nh + 1) {
        l[nh * ls] = trunc16(x[2 * nh * xs] + h[(nh - 1) * hs] / 2);
        l[(nh + 1) * ls] = trunc16(2 * x[(2 * nh + 1) * xs] - x[2 * nh * xs]);
    } else {
        l[nh * ls] = trunc16(x[2 * nh * xs] + h[(nh - 1) * hs]);
    }
}

// Inverse of nl low and nh high values (strides ls, hs) into x[i * xs], on one column at a time
// (Lane = Scalar) or on several neighbouring ones (a vector lane type): the same steps either way.
// `first` and `x0` let a caller that did the first steps itself go on from there.
template <typename Lane>
[[gnu::always_inline]] inline void inverse_lanes(const std::int16_t* l, std::size_t ls, const std::int16_t* h,
                                                 std::size_t hs, std::size_t nl, std::size_t nh, std::int16_t* x,
                                                 std::size_t xs, std::size_t first, const typename Lane::Value& start) {
    using V = typename Lane::Value;
    V x0 = start;
    for (std::size_t n = first; n < nh; ++n) {
        const V hp = Lane::load(h + (n - 1) * hs);
        const V x2 = Lane::load(l + n * ls) - Lane::half(hp + Lane::load(h + n * hs));
        Lane::store(x + (2 * n - 2) * xs, x0);
        Lane::store(x + (2 * n - 1) * xs, Lane::half(x0 + x2) + (hp + hp));
        x0 = x2;
    }
    Lane::store(x + (2 * nh - 2) * xs, x0);
    const V hl = Lane::load(h + (nh - 1) * hs);
    if (nl > nh + 1) {
        const V x2 = Lane::load(l + nh * ls) - Lane::half(hl);
        Lane::store(x + (2 * nh - 1) * xs, Lane::half(x0 + x2) + (hl + hl));
        Lane::store(x + 2 * nh * xs, x2);
        Lane::store(x + (2 * nh + 1) * xs, Lane::half(x2 + Lane::load(l + (nh + 1) * ls)));
    } else if (nl == nh + 1) {
        const V x2 = Lane::load(l + nh * ls) - hl;
        Lane::store(x + (2 * nh - 1) * xs, Lane::half(x0 + x2) + (hl + hl));
        Lane::store(x + 2 * nh * xs, x2);
    } else {
        Lane::store(x + (2 * nh - 1) * xs, x0 + (hl + hl));
    }
}

struct Scalar {
    using Value = std::int32_t;
    static Value load(const std::int16_t* p) { return *p; }
    static void store(std::int16_t* p, Value v) { *p = trunc16(v); }
    static Value half(Value v) { return v / 2; }
};

void inverse(const std::int16_t* l, std::size_t ls, const std::int16_t* h, std::size_t hs, std::size_t nl,
             std::size_t nh, std::int16_t* x, std::size_t xs) {
    inverse_lanes<Scalar>(l, ls, h, hs, nl, nh, x, xs, 1, Scalar::load(l) - Scalar::load(h));
}

[[maybe_unused]] bool sse2_kernels() { return simd::active() >= simd::Path::Sse2; }
[[maybe_unused]] bool avx2_kernels() { return simd::active() == simd::Path::Avx2; }

#if defined(__x86_64__)
// Eight neighbouring columns as 32-bit sums.
struct Eight {
    struct Value {
        __m128i lo, hi;
        friend Value operator+(Value a, Value b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
        friend Value operator-(Value a, Value b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
    };
    static Value load(const std::int16_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return {_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)};
    }
    static void store(std::int16_t* p, Value v) {
        // The low 16 bits of each sum: sign-extend them, then the saturating pack changes nothing.
        const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(v.lo, 16), 16);
        const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(v.hi, 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(lo, hi));
    }
    // Division by two toward zero: add one to odd negative values before the shift.
    static __m128i half(__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 31)), 1); }
    static Value half(Value v) { return {half(v.lo), half(v.hi)}; }
};
#endif

#if defined(__x86_64__)
// Sixteen neighbouring columns, for AVX2: portable vector types, so that the steps compile to what
// the calling function targets. Each 32-bit lane of a load holds two columns; `even` and `odd`
// are their sign-extended halves.
struct Sixteen {
    using I32x8 = std::int32_t __attribute__((vector_size(32)));
    using U32x8 = std::uint32_t __attribute__((vector_size(32)));
    struct Value {
        I32x8 even, odd;
        [[gnu::always_inline]] friend Value operator+(const Value& a, const Value& b) {
            return {a.even + b.even, a.odd + b.odd};
        }
        [[gnu::always_inline]] friend Value operator-(const Value& a, const Value& b) {
            return {a.even - b.even, a.odd - b.odd};
        }
    };
    [[gnu::always_inline]] static Value load(const std::int16_t* p) {
        I32x8 v;
        std::memcpy(&v, p, sizeof v);
        return {(v << 16) >> 16, v >> 16};
    }
    // The low 16 bits of each sum.
    [[gnu::always_inline]] static void store(std::int16_t* p, const Value& v) {
        const U32x8 r =
            (reinterpret_cast<const U32x8&>(v.even) & 0xFFFFu) | (reinterpret_cast<const U32x8&>(v.odd) << 16);
        std::memcpy(p, &r, sizeof r);
    }
    [[gnu::always_inline]] static Value half(const Value& v) { return {v.even / 2, v.odd / 2}; }
};

[[gnu::target("avx2")]] std::size_t inverse_columns_avx2(const std::int16_t* t, std::int16_t* b, std::size_t w,
                                                         std::size_t nl, std::size_t nh) {
    std::size_t col = 0;
    for (; col + 16 <= w; col += 16) {
        const auto* l = t + col;
        const auto* h = t + nl * w + col;
        inverse_lanes<Sixteen>(l, w, h, w, nl, nh, b + col, w, 1, Sixteen::load(l) - Sixteen::load(h));
    }
    return col;
}
#endif

// The vertical inverse of a w-wide block: nl low rows then nh high rows of `t` into `b`.
void inverse_columns(const std::int16_t* t, std::int16_t* b, std::size_t w, std::size_t nl, std::size_t nh) {
    std::size_t col = 0;
#if defined(__x86_64__)
    if (avx2_kernels()) col = inverse_columns_avx2(t, b, w, nl, nh);
    if (sse2_kernels()) {
        for (; col + 8 <= w; col += 8) {
            const auto* l = t + col;
            const auto* h = t + nl * w + col;
            inverse_lanes<Eight>(l, w, h, w, nl, nh, b + col, w, 1, Eight::load(l) - Eight::load(h));
        }
    }
#endif
    for (; col < w; ++col) inverse(t + col, w, t + nl * w + col, w, nl, nh, b + col, w);
}

// The horizontal inverse of one row. Four steps at a time: the even outputs of steps n .. n+3 and,
// from them and the even output before, the odd ones; then the rest one step at a time.
void inverse_row(const std::int16_t* l, std::size_t nl, const std::int16_t* h, std::size_t nh, std::int16_t* x) {
    std::int32_t x0 = std::int32_t{l[0]} - h[0];
    std::size_t n = 1;
#if defined(__x86_64__)
    if (sse2_kernels()) {
        auto widen = [](const std::int16_t* p) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        };
        auto low16 = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
        __m128i prev = _mm_set1_epi32(x0);  // lane 3: the even output before the group
        for (; n + 4 <= nh; n += 4) {
            const __m128i hp = widen(h + n - 1);
            const __m128i even = _mm_sub_epi32(widen(l + n), Eight::half(_mm_add_epi32(hp, widen(h + n))));
            const __m128i before = _mm_or_si128(_mm_slli_si128(even, 4), _mm_srli_si128(prev, 12));
            const __m128i odd = _mm_add_epi32(Eight::half(_mm_add_epi32(before, even)), _mm_add_epi32(hp, hp));
            const __m128i packed = _mm_packs_epi32(low16(before), low16(odd));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x + 2 * n - 2),
                             _mm_unpacklo_epi16(packed, _mm_srli_si128(packed, 8)));
            prev = even;
        }
        x0 = _mm_cvtsi128_si32(_mm_srli_si128(prev, 12));
    }
#endif
    inverse_lanes<Scalar>(l, 1, h, 1, nl, nh, x, 1, n, x0);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256i widen8(const std::int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Division by two toward zero.
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256i half8(__m256i v) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(v, 31)), 1);
}

// The component dequantization of one band on eight values sign-extended to 32 bits: (v + round)
// >> right, or v << left saturated to 16 bits (all zero: the neutral quantization, no change).
struct BandScale {
    __m256i round, left, right;
};

template <bool Scaled>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256i load8(const std::int16_t* p, const BandScale& s) {
    const __m256i v = widen8(p);
    if constexpr (!Scaled) {
        return v;
    } else {
        const __m256i shifted = _mm256_srav_epi32(_mm256_sllv_epi32(_mm256_add_epi32(v, s.round), s.left), s.right);
        return _mm256_min_epi32(_mm256_max_epi32(shifted, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
    }
}

// Rows of NL low and NH high values (NL = NH + 1 or NH + 2) as groups of eight output pairs. Pair m
// is x[2m] = e[m] = l[m] - (h[m - 1] + h[m]) / 2 and x[2m + 1] = (e[m] + e[m + 1]) / 2 + 2 h[m], with
// h[-1] = h[0]; past the last high value h[NH] = h[NH - 1] when NL = NH + 1 (which ends the row with
// the even x[2 NH] = e[NH]), or h[NH] = h[NH + 1] = 0 when NL = NH + 2 (so e[NH + 1] = l[NH + 1]).
// These are the steps of `inverse_lanes`, with its ends folded in. The neighbours come from
// shuffles rather than second loads; with ScaleLow / ScaleHigh the values are dequantized by `ls` /
// `hs` as they are loaded.
template <std::size_t NL, std::size_t NH, bool ScaleLow, bool ScaleHigh>
[[gnu::target("avx2")]] void inverse_rows_avx2(const std::int16_t* l, const std::int16_t* h, std::size_t rows,
                                               std::int16_t* x, const BandScale& ls, const BandScale& hs) {
    static_assert(NL == NH + 1 || NL == NH + 2);
    constexpr std::size_t W = NL + NH;
    constexpr std::size_t GROUPS = W / 16;
    static_assert(GROUPS * 16 == W - W % 2 && (NL == NH + 1 || GROUPS >= 2));
    const __m256i first_before = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    const __m256i shift_down = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7);
    const __m256i keep_seven = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
    for (std::size_t row = 0; row < rows; ++row, l += NL, h += NH, x += W) {
        __m256i hc = load8<ScaleHigh>(h, hs);
        __m256i e = _mm256_sub_epi32(load8<ScaleLow>(l, ls),
                                     half8(_mm256_add_epi32(_mm256_permutevar8x32_epi32(hc, first_before), hc)));
#pragma GCC unroll 4
        for (std::size_t g = 0; g < GROUPS; ++g) {
            __m256i hn = hc, en;
            if (g + 1 < GROUPS) {
                __m256i hb;
                if (NL == NH + 2 && g + 2 == GROUPS) {
                    // The last high values end one short of the group: shift them down and end with h[NH] = 0.
                    hb = load8<ScaleHigh>(h + NH - 8, hs);
                    hn = _mm256_and_si256(_mm256_permutevar8x32_epi32(hb, shift_down), keep_seven);
                } else {
                    hn = load8<ScaleHigh>(h + 8 * g + 8, hs);
                    // {hc[7], hn[0], ..., hn[6]}
                    hb = _mm256_alignr_epi8(hn, _mm256_permute2x128_si256(hc, hn, 0x21), 12);
                }
                en = _mm256_sub_epi32(load8<ScaleLow>(l + 8 * g + 8, ls), half8(_mm256_add_epi32(hb, hn)));
            } else {
                // e[W / 2] from lane 7: l[NH] - h[NH - 1], or l[NH + 1].
                __m256i last = load8<ScaleLow>(l + NL - 8, ls);
                if constexpr (NL == NH + 1) last = _mm256_sub_epi32(last, hc);
                en = _mm256_permutevar8x32_epi32(last, _mm256_set1_epi32(7));
            }
            const __m256i after = _mm256_alignr_epi8(_mm256_permute2x128_si256(e, en, 0x21), e, 4);
            const __m256i odd = _mm256_add_epi32(half8(_mm256_add_epi32(e, after)), _mm256_add_epi32(hc, hc));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + 16 * g),
                                _mm256_blend_epi16(e, _mm256_slli_epi32(odd, 16), 0xAA));
            if (g + 1 == GROUPS && NL == NH + 1) x[W - 1] = static_cast<std::int16_t>(_mm256_cvtsi256_si32(en));
            e = en;
            hc = hn;
        }
    }
}

// Sixteen neighbouring columns as the sign-extended even and odd ones of each 32-bit lane.
struct Columns16 {
    __m256i even, odd;
};

[[gnu::target("avx2")]] [[gnu::always_inline]] inline Columns16 load16(const std::int16_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return {_mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16), _mm256_srai_epi32(v, 16)};
}

// The low 16 bits of each sum.
[[gnu::target("avx2")]] [[gnu::always_inline]] inline void store16(std::int16_t* p, Columns16 v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blend_epi16(v.even, _mm256_slli_epi32(v.odd, 16), 0xAA));
}

[[gnu::target("avx2")]] [[gnu::always_inline]] inline Columns16 operator+(Columns16 a, Columns16 b) {
    return {_mm256_add_epi32(a.even, b.even), _mm256_add_epi32(a.odd, b.odd)};
}

[[gnu::target("avx2")]] [[gnu::always_inline]] inline Columns16 operator-(Columns16 a, Columns16 b) {
    return {_mm256_sub_epi32(a.even, b.even), _mm256_sub_epi32(a.odd, b.odd)};
}

[[gnu::target("avx2")]] [[gnu::always_inline]] inline Columns16 half16(Columns16 v) {
    return {half8(v.even), half8(v.odd)};
}

// Step n of the vertical inverse: the even output of row 2n from the high row n (`next_high`), then
// rows 2n - 2 and 2n - 1.
template <std::size_t W>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline void column_step(const std::int16_t* l, const std::int16_t* h,
                                                                       std::int16_t* x, std::size_t n,
                                                                       const Columns16& even, const Columns16& high,
                                                                       Columns16& next_even, Columns16& next_high) {
    next_high = load16(h + n * W);
    next_even = load16(l + n * W) - half16(high + next_high);
    store16(x + (2 * n - 2) * W, even);
    store16(x + (2 * n - 1) * W, half16(even + next_even) + (high + high));
}

// The vertical inverse of a block, sixteen columns at a time: the steps of `inverse_lanes`, with
// each high row loaded once. Returns the number of columns done.
template <std::size_t NL, std::size_t NH>
[[gnu::target("avx2")]] std::size_t inverse_block_columns_avx2(const std::int16_t* t, std::int16_t* b) {
    constexpr std::size_t W = NL + NH;
    std::size_t col = 0;
    for (; col + 16 <= W; col += 16) {
        const std::int16_t* l = t + col;
        const std::int16_t* h = t + NL * W + col;
        std::int16_t* x = b + col;
        Columns16 hp = load16(h);
        Columns16 x0 = load16(l) - hp;
        // Two steps at a time, so that the values change roles instead of registers.
        std::size_t n = 1;
        for (; n + 1 < NH; n += 2) {
            Columns16 x2, hn;
            column_step<W>(l, h, x, n, x0, hp, x2, hn);
            column_step<W>(l, h, x, n + 1, x2, hn, x0, hp);
        }
        if (n < NH) {
            Columns16 x2, hn;
            column_step<W>(l, h, x, n, x0, hp, x2, hn);
            x0 = x2;
            hp = hn;
        }
        store16(x + (2 * NH - 2) * W, x0);
        if constexpr (NL > NH + 1) {
            const Columns16 x2 = load16(l + NH * W) - half16(hp);
            store16(x + (2 * NH - 1) * W, half16(x0 + x2) + (hp + hp));
            store16(x + 2 * NH * W, x2);
            store16(x + (2 * NH + 1) * W, half16(x2 + load16(l + (NH + 1) * W)));
        } else {
            const Columns16 x2 = load16(l + NH * W) - hp;
            store16(x + (2 * NH - 1) * W, half16(x0 + x2) + (hp + hp));
            store16(x + 2 * NH * W, x2);
        }
    }
    return col;
}

// One block: the bands of `src` (HL, LH, HH, dequantized by `scales` if Scaled) and the LL band at
// `ll` (dequantized by scales[3] if ScaleLl) through the rows into `t`, then the columns into `out`.
template <std::size_t NL, std::size_t NH, bool Scaled, bool ScaleLl>
[[gnu::target("avx2")]] void block_avx2(const std::int16_t* src, const std::int16_t* ll, std::int16_t* out,
                                        std::int16_t* t, const std::array<BandScale, 4>& scales) {
    constexpr std::size_t W = NL + NH;
    inverse_rows_avx2<NL, NH, ScaleLl, Scaled>(ll, src, NL, t, scales[3], scales[0]);
    inverse_rows_avx2<NL, NH, Scaled, Scaled>(src + NL * NH, src + 2 * NL * NH, NH, t + NL * W, scales[1], scales[2]);
    for (std::size_t col = inverse_block_columns_avx2<NL, NH>(t, out); col < W; ++col) {
        inverse(t + col, W, t + NL * W + col, W, NL, NH, out + col, W);
    }
}

constexpr std::size_t ll_at(std::size_t nl, std::size_t nh) { return nh * (nh + 2 * nl); }

// The inverse of a whole block in place, if its shape has the AVX2 kernels.
[[gnu::target("avx2")]] bool inverse_block_avx2(std::int16_t* b, std::int16_t* t, std::size_t nl, std::size_t nh) {
    const std::array<BandScale, 4> none{};
    if (nl == 9 && nh == 8) {
        block_avx2<9, 8, false, false>(b, b + ll_at(9, 8), b, t, none);
    } else if (nl == 17 && nh == 16) {
        block_avx2<17, 16, false, false>(b, b + ll_at(17, 16), b, t, none);
    } else if (nl == 33 && nh == 31) {
        block_avx2<33, 31, false, false>(b, b + ll_at(33, 31), b, t, none);
    } else {
        return false;
    }
    return true;
}

[[gnu::target("avx2")]] BandScale band_scale(std::uint8_t q) {
    if (q < 6) return {_mm256_set1_epi32(1 << (5 - q)), _mm256_setzero_si256(), _mm256_set1_epi32(6 - q)};
    return {_mm256_setzero_si256(), _mm256_set1_epi32(q - 6), _mm256_setzero_si256()};
}

[[gnu::target("avx2")]] void decode_dequantized_avx2(const std::int16_t* src, const std::array<std::uint8_t, 10>& q,
                                                     std::int16_t* buffer, std::int16_t* temp) {
    block_avx2<9, 8, true, true>(src + 3807, src + 3807 + ll_at(9, 8), buffer + 3807, temp,
                                 {band_scale(q[1]), band_scale(q[2]), band_scale(q[3]), band_scale(q[0])});
    block_avx2<17, 16, true, false>(src + 3007, buffer + 3007 + ll_at(17, 16), buffer + 3007, temp,
                                    {band_scale(q[4]), band_scale(q[5]), band_scale(q[6]), BandScale{}});
    block_avx2<33, 31, true, false>(src, buffer + ll_at(33, 31), buffer, temp,
                                    {band_scale(q[7]), band_scale(q[8]), band_scale(q[9]), BandScale{}});
}
#endif

bool block_fits(std::span<std::int16_t> buffer, std::span<std::int16_t> temp, std::size_t nl, std::size_t nh) {
    const std::size_t w = nl + nh;
    return nh > 0 && nl > 0 && w <= MAX_WIDTH && buffer.size() >= w * w && temp.size() >= w * w;
}

}  // namespace

void idwt_row(const std::int16_t* low, std::size_t nl, const std::int16_t* high, std::size_t nh, std::int16_t* dst) {
    inverse_row(low, nl, high, nh, dst);
}

void dwt_row_scattered(const std::int16_t* src, std::int16_t* dst, std::size_t low_at, std::size_t high_at,
                       std::size_t nl, std::size_t nh) {
    forward(src, 1, dst + low_at, 1, dst + high_at, 1, nl, nh);
}

void encode_block(std::span<std::int16_t> buffer, std::span<std::int16_t> temp, std::size_t nl, std::size_t nh) {
    if (!block_fits(buffer, temp, nl, nh)) return;
    const std::size_t w = nl + nh;
    std::int16_t* b = buffer.data();
    std::int16_t* t = temp.data();
    // Vertical: column by column into nl low rows, then nh high rows.
    for (std::size_t col = 0; col < w; ++col) forward(b + col, w, t + col, w, t + nl * w + col, w, nl, nh);
    const std::size_t hl = 0, lh = nl * nh, hh = 2 * nl * nh, ll = nh * (nh + 2 * nl);
    for (std::size_t y = 0; y < nl; ++y) dwt_row_scattered(t + y * w, b, ll + y * nl, hl + y * nh, nl, nh);
    for (std::size_t y = 0; y < nh; ++y) dwt_row_scattered(t + (nl + y) * w, b, lh + y * nl, hh + y * nh, nl, nh);
}

void decode_block(std::span<std::int16_t> buffer, std::span<std::int16_t> temp, std::size_t nl, std::size_t nh) {
    if (!block_fits(buffer, temp, nl, nh)) return;
    const std::size_t w = nl + nh;
    std::int16_t* b = buffer.data();
    std::int16_t* t = temp.data();
    const std::size_t hl = 0, lh = nl * nh, hh = 2 * nl * nh, ll = nh * (nh + 2 * nl);
#if defined(__x86_64__)
    if (avx2_kernels() && inverse_block_avx2(b, t, nl, nh)) return;
#endif
    for (std::size_t y = 0; y < nl; ++y) idwt_row(b + ll + y * nl, nl, b + hl + y * nh, nh, t + y * w);
    for (std::size_t y = 0; y < nh; ++y) idwt_row(b + lh + y * nl, nl, b + hh + y * nh, nh, t + (nl + y) * w);
    inverse_columns(t, b, w, nl, nh);
}

void decode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
    std::span<std::int16_t> all(buffer.data(), buffer.size());
    std::span<std::int16_t> scratch(temp.data(), temp.size());
    decode_block(all.subspan(3807), scratch, 9, 8);
    decode_block(all.subspan(3007), scratch, 17, 16);
    decode_block(all, scratch, 33, 31);
}

bool decode_dequantized(std::span<const std::int16_t, 4096> coefficients, const std::array<std::uint8_t, 10>& quant,
                        std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
#if defined(__x86_64__)
    for (const auto q : quant) {
        if (q > 15) return false;
    }
    if (avx2_kernels()) {
        decode_dequantized_avx2(coefficients.data(), quant, buffer.data(), temp.data());
        return true;
    }
#else
    (void)coefficients;
    (void)quant;
    (void)buffer;
    (void)temp;
#endif
    return false;
}

void encode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
    std::span<std::int16_t> all(buffer.data(), buffer.size());
    std::span<std::int16_t> scratch(temp.data(), temp.size());
    encode_block(all, scratch, 33, 31);
    encode_block(all.subspan(3007), scratch, 17, 16);
    encode_block(all.subspan(3807), scratch, 9, 8);
}

}  // namespace marlrdp_graphics::dwt_extrapolate
