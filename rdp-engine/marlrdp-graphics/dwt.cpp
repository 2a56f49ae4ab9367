#include "marlrdp-graphics/dwt.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "marlrdp-graphics/quantization.h"
#include "marlrdp-graphics/simd.h"

namespace marlrdp_graphics::dwt {

namespace {

inline std::int16_t trunc16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// The inverse filters in 16-bit arithmetic, so that the loops run on 16-bit lanes. With
// a + b == 2 (a | b) - (a ^ b) == 2 (a & b) + (a ^ b):
//   (a + b + 1) >> 1 == (a | b) - ((a ^ b) >> 1)    (rounded up)
//   (a + b) >> 1     == (a & b) + ((a ^ b) >> 1)    (rounded down)
// and both averages lie between a and b, so nothing overflows. The sums with l and 2h wrap
// modulo 2^16 exactly as the 32-bit formulas truncated to 16 bits.
[[gnu::always_inline]] inline std::int16_t s16(std::int16_t a, std::int16_t b, bool minus) {
    const auto ua = static_cast<std::uint16_t>(a);
    const auto ub = static_cast<std::uint16_t>(b);
    return static_cast<std::int16_t>(minus ? static_cast<std::uint16_t>(ua - ub) : static_cast<std::uint16_t>(ua + ub));
}
[[gnu::always_inline]] inline std::int16_t avg_up(std::int16_t a, std::int16_t b) {
    return s16(static_cast<std::int16_t>(a | b), static_cast<std::int16_t>(static_cast<std::int16_t>(a ^ b) >> 1), true);
}
[[gnu::always_inline]] inline std::int16_t avg_down(std::int16_t a, std::int16_t b) {
    return s16(static_cast<std::int16_t>(a & b), static_cast<std::int16_t>(static_cast<std::int16_t>(a ^ b) >> 1), false);
}
// l - ((hp + h + 1) >> 1), truncated to 16 bits.
[[gnu::always_inline]] inline std::int16_t even_sample(std::int16_t l, std::int16_t hp, std::int16_t h) {
    return s16(l, avg_up(hp, h), true);
}
// 2h + ((e + next) >> 1), truncated to 16 bits.
[[gnu::always_inline]] inline std::int16_t odd_sample(std::int16_t h, std::int16_t e, std::int16_t next) {
    return s16(s16(h, h, false), avg_down(e, next), false);
}

// One-dimensional inverse of W low and W high values into 2W outputs (contiguous rows): even
// and odd outputs are formed in separate arrays, then interleaved.
template <std::size_t W>
[[gnu::always_inline]] inline void inverse_row(const std::int16_t* __restrict l, const std::int16_t* __restrict h,
                                               std::int16_t* __restrict x) {
    // Every loop runs over whole rows of W (a multiple of 8) so that it vectorises as it stands.
    std::int16_t hp[W];  // h[n - 1], with h[-1] = h[0]
    std::int16_t even[W + 1];
    std::int16_t odd[W];
    hp[0] = h[0];
    for (std::size_t n = 1; n < W; ++n) hp[n] = h[n - 1];
    for (std::size_t n = 0; n < W; ++n) even[n] = even_sample(l[n], hp[n], h[n]);
    even[W] = even[W - 1];  // the last odd output: 2h + (e + e) >> 1 == 2h + e
    for (std::size_t n = 0; n < W; ++n) odd[n] = odd_sample(h[n], even[n], even[n + 1]);
    for (std::size_t n = 0; n < W; ++n) {
        x[2 * n] = even[n];
        x[2 * n + 1] = odd[n];
    }
}

// Output row 2n of the vertical pass: x = l - ((hp + h + 1) >> 1).
template <std::size_t N>
[[gnu::always_inline]] inline void even_row(std::int16_t* __restrict x, const std::int16_t* __restrict l,
                                            const std::int16_t* __restrict hp, const std::int16_t* __restrict h) {
    for (std::size_t c = 0; c < N; ++c) x[c] = even_sample(l[c], hp[c], h[c]);
}

// Output row 2n + 1 of the vertical pass: x = 2h + ((e + next) >> 1).
template <std::size_t N>
[[gnu::always_inline]] inline void odd_row(std::int16_t* __restrict x, const std::int16_t* __restrict h,
                                           const std::int16_t* __restrict e, const std::int16_t* __restrict next) {
    for (std::size_t c = 0; c < N; ++c) x[c] = odd_sample(h[c], e[c], next[c]);
}

// One level on the block of four w x w subbands HL, LH, HH, LL at `block`.
template <std::size_t W>
void inverse_level(std::int16_t* block, std::int16_t* temp) {
    constexpr std::size_t w = W;
    constexpr std::size_t area = w * w;
    const std::int16_t* hl = block;
    const std::int16_t* lh = block + area;
    const std::int16_t* hh = block + 2 * area;
    const std::int16_t* ll = block + 3 * area;
    constexpr std::size_t width = 2 * w;
    std::int16_t* low_rows = temp;
    std::int16_t* high_rows = temp + w * width;

    // Horizontal: L rows from LL (low) and HL (high), H rows from LH (low) and HH (high).
    for (std::size_t y = 0; y < w; ++y) {
        inverse_row<W>(ll + y * w, hl + y * w, low_rows + y * width);
        inverse_row<W>(lh + y * w, hh + y * w, high_rows + y * width);
    }

    // Vertical, whole rows at a time: output row 2n from L row n and H rows n-1, n; then odd rows.
    std::int16_t* out = block;
    for (std::size_t n = 0; n < w; ++n) {
        const std::int16_t* h = high_rows + n * width;
        const std::int16_t* hp = n == 0 ? h : high_rows + (n - 1) * width;
        even_row<width>(out + 2 * n * width, low_rows + n * width, hp, h);
    }
    for (std::size_t n = 0; n < w; ++n) {
        const std::int16_t* even = out + 2 * n * width;
        // The last odd row: 2h + x[2w-2], which is the same formula with the even row taken twice.
        const std::int16_t* next = n + 1 < w ? out + (2 * n + 2) * width : even;
        odd_row<width>(out + (2 * n + 1) * width, high_rows + n * width, even, next);
    }
}

// One-dimensional forward transform of 2w samples into w low and w high values.
inline void forward_1d(const std::int16_t* x, std::size_t in_stride, std::int16_t* l, std::int16_t* h,
                       std::size_t out_stride, std::size_t w) {
    for (std::size_t n = 0; n < w; ++n) {
        const std::int32_t a = x[2 * n * in_stride];
        const std::int32_t b = x[(2 * n + 1) * in_stride];
        const std::int32_t c = n + 1 < w ? x[(2 * n + 2) * in_stride] : a;
        h[n * out_stride] = trunc16((b - ((a + c) >> 1)) >> 1);
    }
    for (std::size_t n = 0; n < w; ++n) {
        const std::int32_t hp = n == 0 ? h[0] : h[(n - 1) * out_stride];
        l[n * out_stride] = trunc16(x[2 * n * in_stride] + ((hp + h[n * out_stride]) >> 1));
    }
}

// One level on the 2w x 2w samples at `block`, producing HL, LH, HH, LL from the block's start.
void forward_level(std::int16_t* block, std::int16_t* temp, std::size_t w) {
    const std::size_t width = 2 * w;
    std::int16_t* low_rows = temp;
    std::int16_t* high_rows = temp + w * width;
    for (std::size_t col = 0; col < width; ++col) {
        forward_1d(block + col, width, low_rows + col, high_rows + col, width, w);
    }
    const std::size_t area = w * w;
    std::int16_t* hl = block;
    std::int16_t* lh = block + area;
    std::int16_t* hh = block + 2 * area;
    std::int16_t* ll = block + 3 * area;
    for (std::size_t y = 0; y < w; ++y) {
        forward_1d(low_rows + y * width, 1, ll + y * w, hl + y * w, 1, w);
        forward_1d(high_rows + y * width, 1, lh + y * w, hh + y * w, 1, w);
    }
}

#if defined(__x86_64__) || defined(__i386__)

// The same filters on whole vectors of N samples (GCC vector extensions): the shifted neighbour
// rows come from shuffles of adjacent vectors and the even and odd outputs are interleaved by
// unpacking. The helpers are always inlined into the AVX2 entry below, so the 32-byte vectors
// never cross a function boundary of the baseline ABI (the ABI note is about such calls; it is
// reported at the end of the file, so it stays off from here on).
#pragma GCC diagnostic ignored "-Wpsabi"

// The multipliers of one level's subbands.
struct Factors {
    std::uint16_t hl = 1, lh = 1, hh = 1, ll = 1;
};

template <int N>
struct Lanes;
template <>
struct Lanes<8> {
    typedef std::int16_t S __attribute__((vector_size(16)));
    typedef std::uint16_t U __attribute__((vector_size(16)));
};
template <>
struct Lanes<16> {
    typedef std::int16_t S __attribute__((vector_size(32)));
    typedef std::uint16_t U __attribute__((vector_size(32)));
};
template <int N>
using VS = typename Lanes<N>::S;
template <int N>
using VU = typename Lanes<N>::U;

template <int N>
[[gnu::always_inline]] inline VS<N> vload(const std::int16_t* p) {
    VS<N> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <int N>
[[gnu::always_inline]] inline void vstore(std::int16_t* p, VS<N> v) {
    std::memcpy(p, &v, sizeof v);
}
// Wrapping 16-bit sums, on unsigned lanes.
template <int N>
[[gnu::always_inline]] inline VS<N> vadd(VS<N> a, VS<N> b) {
    return std::bit_cast<VS<N>>(std::bit_cast<VU<N>>(a) + std::bit_cast<VU<N>>(b));
}
template <int N>
[[gnu::always_inline]] inline VS<N> vsub(VS<N> a, VS<N> b) {
    return std::bit_cast<VS<N>>(std::bit_cast<VU<N>>(a) - std::bit_cast<VU<N>>(b));
}
template <int N>
[[gnu::always_inline]] inline VS<N> vavg_up(VS<N> a, VS<N> b) {
    return vsub<N>(a | b, (a ^ b) >> 1);
}
template <int N>
[[gnu::always_inline]] inline VS<N> vavg_down(VS<N> a, VS<N> b) {
    return vadd<N>(a & b, (a ^ b) >> 1);
}
template <int N>
[[gnu::always_inline]] inline VS<N> veven(VS<N> l, VS<N> hp, VS<N> h) {
    return vsub<N>(l, vavg_up<N>(hp, h));
}
template <int N>
[[gnu::always_inline]] inline VS<N> vodd(VS<N> h, VS<N> e, VS<N> next) {
    return vadd<N>(vadd<N>(h, h), vavg_down<N>(e, next));
}

// Dequantisation as a 16-bit multiplication by 2^shift (0 once every bit is shifted out).
template <int N>
[[gnu::always_inline]] inline VS<N> vscale(VS<N> v, std::uint16_t factor) {
    return std::bit_cast<VS<N>>(static_cast<VU<N>>(std::bit_cast<VU<N>>(v) * factor));
}

// {a[N-1], b[0], ..., b[N-2]}: the samples one place to the left, a the vector before b.
template <int N, std::size_t... I>
[[gnu::always_inline]] inline VS<N> from_left(VS<N> a, VS<N> b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, static_cast<int>(I + N - 1)...);
}
// {b[0], b[0], b[1], ..., b[N-2]}: the first vector of a row, whose left neighbour is itself.
template <int N, std::size_t... I>
[[gnu::always_inline]] inline VS<N> from_left_first(VS<N> b, std::index_sequence<I...>) {
    return __builtin_shufflevector(b, b, static_cast<int>(I == 0 ? 0 : I - 1)...);
}
// {a[1], ..., a[N-1], b[0]}: the samples one place to the right.
template <int N, std::size_t... I>
[[gnu::always_inline]] inline VS<N> from_right(VS<N> a, VS<N> b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, static_cast<int>(I + 1)...);
}
// {a[1], ..., a[N-1], a[N-1]}: the last vector of a row, whose right neighbour is itself.
template <int N, std::size_t... I>
[[gnu::always_inline]] inline VS<N> from_right_last(VS<N> a, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, a, static_cast<int>(I + 1 < N ? I + 1 : N - 1)...);
}
// {a[0], b[0], a[1], b[1], ...} over the first (half 0) or second (half 1) halves of a and b.
template <int N, int Half, std::size_t... I>
[[gnu::always_inline]] inline VS<N> interleave(VS<N> a, VS<N> b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, static_cast<int>((I % 2 ? N : 0) + Half * N / 2 + I / 2)...);
}

// inverse_row on vectors: W low and W high values (W a multiple of N) into 2W outputs.
template <std::size_t W, int N>
[[gnu::always_inline]] inline void inverse_row_v(const std::int16_t* l, const std::int16_t* h, std::int16_t* x,
                                                 std::uint16_t l_factor, std::uint16_t h_factor) {
    constexpr std::size_t K = W / N;
    constexpr auto idx = std::make_index_sequence<N>();
    VS<N> hv[K];
    VS<N> ev[K];
    for (std::size_t k = 0; k < K; ++k) hv[k] = vscale<N>(vload<N>(h + k * N), h_factor);
    for (std::size_t k = 0; k < K; ++k) {
        const VS<N> hp = k == 0 ? from_left_first<N>(hv[0], idx) : from_left<N>(hv[k - 1], hv[k], idx);
        ev[k] = veven<N>(vscale<N>(vload<N>(l + k * N), l_factor), hp, hv[k]);
    }
    for (std::size_t k = 0; k < K; ++k) {
        const VS<N> next = k + 1 < K ? from_right<N>(ev[k], ev[k + 1], idx) : from_right_last<N>(ev[k], idx);
        const VS<N> od = vodd<N>(hv[k], ev[k], next);
        vstore<N>(x + 2 * k * N, interleave<N, 0>(ev[k], od, idx));
        vstore<N>(x + 2 * k * N + N, interleave<N, 1>(ev[k], od, idx));
    }
}

// inverse_level on vectors: rows of W values N at a time, the vertical pass 16 columns at a time.
template <std::size_t W, int N>
[[gnu::always_inline]] inline void inverse_level_v(std::int16_t* block, std::int16_t* temp, const Factors& f) {
    constexpr std::size_t w = W;
    constexpr std::size_t area = w * w;
    constexpr std::size_t width = 2 * w;
    constexpr int M = 16;
    const std::int16_t* hl = block;
    const std::int16_t* lh = block + area;
    const std::int16_t* hh = block + 2 * area;
    const std::int16_t* ll = block + 3 * area;
    std::int16_t* low_rows = temp;
    std::int16_t* high_rows = temp + w * width;
    for (std::size_t y = 0; y < w; ++y) {
        inverse_row_v<W, N>(ll + y * w, hl + y * w, low_rows + y * width, f.ll, f.hl);
        inverse_row_v<W, N>(lh + y * w, hh + y * w, high_rows + y * width, f.lh, f.hh);
    }
    // Vertical, one strip of M columns at a time from top to bottom: even row 2n, then odd row
    // 2n - 1 from the even rows on either side, which are still in registers.
    for (std::size_t c = 0; c < width; c += M) {
        std::int16_t* x = block + c;
        const std::int16_t* l = low_rows + c;
        const std::int16_t* h = high_rows + c;
        VS<M> h_prev = vload<M>(h);
        VS<M> e_prev = veven<M>(vload<M>(l), h_prev, h_prev);
        vstore<M>(x, e_prev);
        for (std::size_t n = 1; n < w; ++n) {
            const VS<M> hn = vload<M>(h + n * width);
            const VS<M> en = veven<M>(vload<M>(l + n * width), h_prev, hn);
            vstore<M>(x + 2 * n * width, en);
            vstore<M>(x + (2 * n - 1) * width, vodd<M>(h_prev, e_prev, en));
            h_prev = hn;
            e_prev = en;
        }
        vstore<M>(x + (2 * w - 1) * width, vodd<M>(h_prev, e_prev, e_prev));
    }
}

// The subbands scaled by the factors of `f` as they are read (all 1: no scaling).
[[gnu::target("avx2")]] void decode_avx2(std::int16_t* buffer, std::int16_t* temp, const std::array<Factors, 3>& f) {
    inverse_level_v<8, 8>(buffer + 3840, temp, f[2]);
    inverse_level_v<16, 16>(buffer + 3072, temp, f[1]);
    inverse_level_v<32, 16>(buffer, temp, f[0]);
}

#endif

}  // namespace

void decode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
#if defined(__x86_64__) || defined(__i386__)
    if (simd::active() == simd::Path::Avx2) {
        decode_avx2(buffer.data(), temp.data(), {});
        return;
    }
#endif
    inverse_level<8>(buffer.data() + 3840, temp.data());
    inverse_level<16>(buffer.data() + 3072, temp.data());
    inverse_level<32>(buffer.data(), temp.data());
}

void decode_dequantized(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp,
                        const quantization::Quant& quant) {
#if defined(__x86_64__) || defined(__i386__)
    if (simd::active() == simd::Path::Avx2) {
        const auto factor = [](unsigned q) {
            return static_cast<std::uint16_t>(q <= 1 ? 1u : q - 1 < 16 ? 1u << (q - 1) : 0u);
        };
        const std::array<Factors, 3> f = {
            Factors{factor(quant.hl1), factor(quant.lh1), factor(quant.hh1), 1},
            Factors{factor(quant.hl2), factor(quant.lh2), factor(quant.hh2), 1},
            Factors{factor(quant.hl3), factor(quant.lh3), factor(quant.hh3), factor(quant.ll3)},
        };
        decode_avx2(buffer.data(), temp.data(), f);
        return;
    }
#endif
    quantization::decode(buffer, quant);
    decode(buffer, temp);
}

void encode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
    forward_level(buffer.data(), temp.data(), 32);
    forward_level(buffer.data() + 3072, temp.data(), 16);
    forward_level(buffer.data() + 3840, temp.data(), 8);
}

}  // namespace marlrdp_graphics::dwt
