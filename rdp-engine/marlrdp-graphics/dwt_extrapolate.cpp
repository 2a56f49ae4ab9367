#include "marlrdp-graphics/dwt_extrapolate.h"

#include <array>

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

// Inverse of nl low and nh high values (strides ls, hs) into x[i * xs].
void inverse(const std::int16_t* l, std::size_t ls, const std::int16_t* h, std::size_t hs, std::size_t nl,
             std::size_t nh, std::int16_t* x, std::size_t xs) {
    std::int32_t x0 = l[0] - h[0];
    for (std::size_t n = 1; n < nh; ++n) {
        const std::int32_t hp = h[(n - 1) * hs];
        const std::int32_t x2 = l[n * ls] - (hp + h[n * hs]) / 2;
        x[(2 * n - 2) * xs] = trunc16(x0);
        x[(2 * n - 1) * xs] = trunc16((x0 + x2) / 2 + 2 * hp);
        x0 = x2;
    }
    x[(2 * nh - 2) * xs] = trunc16(x0);
    const std::int32_t hl = h[(nh - 1) * hs];
    if (nl > nh + 1) {
        const std::int32_t x2 = l[nh * ls] - hl / 2;
        x[(2 * nh - 1) * xs] = trunc16((x0 + x2) / 2 + 2 * hl);
        x[2 * nh * xs] = trunc16(x2);
        x[(2 * nh + 1) * xs] = trunc16((x2 + l[(nh + 1) * ls]) / 2);
    } else if (nl == nh + 1) {
        const std::int32_t x2 = l[nh * ls] - hl;
        x[(2 * nh - 1) * xs] = trunc16((x0 + x2) / 2 + 2 * hl);
        x[2 * nh * xs] = trunc16(x2);
    } else {
        x[(2 * nh - 1) * xs] = trunc16(x0 + 2 * hl);
    }
}

bool block_fits(std::span<std::int16_t> buffer, std::span<std::int16_t> temp, std::size_t nl, std::size_t nh) {
    const std::size_t w = nl + nh;
    return nh > 0 && nl > 0 && w <= MAX_WIDTH && buffer.size() >= w * w && temp.size() >= w * w;
}

}  // namespace

void idwt_row(const std::int16_t* low, std::size_t nl, const std::int16_t* high, std::size_t nh, std::int16_t* dst) {
    inverse(low, 1, high, 1, nl, nh, dst, 1);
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
    for (std::size_t y = 0; y < nl; ++y) idwt_row(b + ll + y * nl, nl, b + hl + y * nh, nh, t + y * w);
    for (std::size_t y = 0; y < nh; ++y) idwt_row(b + lh + y * nl, nl, b + hh + y * nh, nh, t + (nl + y) * w);
    for (std::size_t col = 0; col < w; ++col) inverse(t + col, w, t + nl * w + col, w, nl, nh, b + col, w);
}

void decode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
    std::span<std::int16_t> all(buffer.data(), buffer.size());
    std::span<std::int16_t> scratch(temp.data(), temp.size());
    decode_block(all.subspan(3807), scratch, 9, 8);
    decode_block(all.subspan(3007), scratch, 17, 16);
    decode_block(all, scratch, 33, 31);
}

void encode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
    std::span<std::int16_t> all(buffer.data(), buffer.size());
    std::span<std::int16_t> scratch(temp.data(), temp.size());
    encode_block(all, scratch, 33, 31);
    encode_block(all.subspan(3007), scratch, 17, 16);
    encode_block(all.subspan(3807), scratch, 9, 8);
}

}  // namespace marlrdp_graphics::dwt_extrapolate
