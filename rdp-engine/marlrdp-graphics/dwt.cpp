#include "marlrdp-graphics/dwt.h"

#include <cstddef>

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

}  // namespace

void decode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
    inverse_level<8>(buffer.data() + 3840, temp.data());
    inverse_level<16>(buffer.data() + 3072, temp.data());
    inverse_level<32>(buffer.data(), temp.data());
}

void encode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
    forward_level(buffer.data(), temp.data(), 32);
    forward_level(buffer.data() + 3072, temp.data(), 16);
    forward_level(buffer.data() + 3840, temp.data(), 8);
}

}  // namespace marlrdp_graphics::dwt
