#include "marlrdp-graphics/color_conversion.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "marlrdp-error/result.h"
#include "marlrdp-graphics/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace marlrdp_graphics::color_conversion {

namespace {

constexpr std::uint8_t expand5(std::uint32_t c5) { return static_cast<std::uint8_t>((c5 * 527 + 23) >> 6); }
constexpr std::uint8_t expand6(std::uint32_t c6) { return static_cast<std::uint8_t>((c6 * 259 + 33) >> 6); }

constexpr std::uint8_t clamp8(std::int64_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Arithmetic shift right (defined for negative values since C++20).
constexpr std::int64_t asr(std::int64_t v, int bits) { return v >> bits; }

// Byte order of the 32-bit pixels written.
enum class Order { Rgba, Argb, Bgra };

// The inverse transform in 32-bit arithmetic, equal to ycbcr_to_rgb for every input. Each channel
// is floor(((y + 4096) * 2^16 + c1 * cb + c2 * cr) / 2^21). A chroma factor c is split into
// m * 2^16 + r with |r| < 2^15, so that the 2^16 parts join the luma term:
//   floor((b * 2^16 + u) / 2^21) == (b * 32 + (u >> 11)) >> 10
// with b = y + 4096 + m1 * cb + m2 * cr (18 bits) and u = r1 * cb + r2 * cr (below 2^31).
//   red:   91915 = 1 * 2^16 + 26379
//   green: -22526 = 0 * 2^16 - 22526, -46818 = -1 * 2^16 + 18718
//   blue:  115992 = 2 * 2^16 - 15080
[[gnu::always_inline]] inline std::int32_t channel(std::int32_t b, std::int32_t u) {
    const std::int32_t v = (b * 32 + (u >> 11)) >> 10;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

template <Order order>
[[gnu::always_inline]] inline std::uint32_t pixel(std::int16_t ys, std::int16_t cbs, std::int16_t crs) {
    const std::int32_t y = std::int32_t{ys} + 4096;
    const std::int32_t cb = cbs;
    const std::int32_t cr = crs;
    const auto r = static_cast<std::uint32_t>(channel(y + cr, 26379 * cr));
    const auto g = static_cast<std::uint32_t>(channel(y - cr, 18718 * cr - 22526 * cb));
    const auto b = static_cast<std::uint32_t>(channel(y + 2 * cb, -15080 * cb));
    // The four bytes in memory order, read as a little-endian word.
    if constexpr (order == Order::Rgba) {
        return r | (g << 8) | (b << 16) | 0xFF000000u;
    } else if constexpr (order == Order::Bgra) {
        return b | (g << 8) | (r << 16) | 0xFF000000u;
    } else {
        return 0xFFu | (r << 8) | (g << 16) | (b << 24);
    }
}

template <Order order>
[[gnu::always_inline]] inline void store(std::uint8_t* out, std::uint32_t px) {
    if constexpr (std::endian::native == std::endian::big) px = std::byteswap(px);
    std::memcpy(out, &px, 4);
}

// N pixels; a fixed count lets the loop vectorise without a scalar remainder.
template <Order order, std::size_t N>
void convert_block(const std::int16_t* __restrict ys, const std::int16_t* __restrict cbs,
                   const std::int16_t* __restrict crs, std::uint8_t* __restrict out) {
    for (std::size_t i = 0; i < N; ++i) store<order>(out + 4 * i, pixel<order>(ys[i], cbs[i], crs[i]));
}

// n pixels, scalar.
template <Order order>
void convert_scalar(const std::int16_t* ys, const std::int16_t* cbs, const std::int16_t* crs, std::uint8_t* out,
                    std::size_t n) {
    constexpr std::size_t BLOCK = 64;
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) convert_block<order, BLOCK>(ys + i, cbs + i, crs + i, out + 4 * i);
    for (; i < n; ++i) store<order>(out + 4 * i, pixel<order>(ys[i], cbs[i], crs[i]));
}

#if defined(__x86_64__) || defined(__i386__)
// The helpers below take and return 32-byte vectors but are always inlined into the AVX2 loops,
// so no call of the baseline ABI carries one (the ABI note is reported at the end of the file).
#pragma GCC diagnostic ignored "-Wpsabi"

// Two 16-bit factors as one 32-bit lane, lo first in memory.
constexpr int pair(int lo, int hi) {
    return static_cast<int>((static_cast<std::uint32_t>(hi) << 16) | static_cast<std::uint16_t>(lo));
}

// The same channels 16 pixels at a time. pmaddwd on interleaved sample pairs gives both terms of
// a channel in 32 bits: t = 32 * y + m * 32 * (cr or cb), which is b * 32 without the luma offset,
// and u = r1 * cb + r2 * cr (no pair of factors is -32768, so no sum overflows). Then
//   channel == clamp(((t + (u >> 11)) >> 10) + 128)
// as 4096 * 32 == 128 * 2^10. The packs saturate to 16 and then to signed 8 bits, [-128, 127],
// and flipping the top bit adds 128: together exactly the clamp to [0, 255].
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256i channel_avx2(__m256i ypair, __m256i cpair, __m256i tf,
                                                                           __m256i uf) {
    const __m256i t = _mm256_madd_epi16(ypair, tf);
    const __m256i u = _mm256_srai_epi32(_mm256_madd_epi16(cpair, uf), 11);
    return _mm256_srai_epi32(_mm256_add_epi32(t, u), 10);
}

// `streamed`: stores past the caches (out 16-byte aligned).
template <Order order, bool streamed = false>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline void convert_avx2(const std::int16_t* ys, const std::int16_t* cbs,
                                                                        const std::int16_t* crs, std::uint8_t* out,
                                                                        std::size_t n) {
    const __m256i tr = _mm256_set1_epi32(pair(32, 32)), tg = _mm256_set1_epi32(pair(32, -32));
    const __m256i tb = _mm256_set1_epi32(pair(32, 64));
    const __m256i ur = _mm256_set1_epi32(pair(0, 26379)), ug = _mm256_set1_epi32(pair(-22526, 18718));
    const __m256i ub = _mm256_set1_epi32(pair(-15080, 0));
    const __m256i alpha = _mm256_set1_epi16(127);  // 255 once the top bit is flipped
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + i));
        const __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cbs + i));
        const __m256i cr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(crs + i));
        // Pairs of pixels 0-3 | 8-11 (lo) and 4-7 | 12-15 (hi); the packs restore the order.
        const __m256i c_lo = _mm256_unpacklo_epi16(cb, cr), c_hi = _mm256_unpackhi_epi16(cb, cr);
        const __m256i ycr_lo = _mm256_unpacklo_epi16(y, cr), ycr_hi = _mm256_unpackhi_epi16(y, cr);
        const __m256i ycb_lo = _mm256_unpacklo_epi16(y, cb), ycb_hi = _mm256_unpackhi_epi16(y, cb);
        const __m256i r = _mm256_packs_epi32(channel_avx2(ycr_lo, c_lo, tr, ur), channel_avx2(ycr_hi, c_hi, tr, ur));
        const __m256i g = _mm256_packs_epi32(channel_avx2(ycr_lo, c_lo, tg, ug), channel_avx2(ycr_hi, c_hi, tg, ug));
        const __m256i b = _mm256_packs_epi32(channel_avx2(ycb_lo, c_lo, tb, ub), channel_avx2(ycb_hi, c_hi, tb, ub));
        // Bytes 0 and 2 of each pixel (p), bytes 1 and 3 (q): eight pixels per lane.
        __m256i p, q;
        if constexpr (order == Order::Rgba) {
            p = _mm256_packs_epi16(r, b), q = _mm256_packs_epi16(g, alpha);
        } else if constexpr (order == Order::Bgra) {
            p = _mm256_packs_epi16(b, r), q = _mm256_packs_epi16(g, alpha);
        } else {
            p = _mm256_packs_epi16(alpha, g), q = _mm256_packs_epi16(r, b);
        }
        const __m256i b01 = _mm256_unpacklo_epi8(p, q);      // bytes 0, 1 of pixels 0-7 | 8-15
        const __m256i b23 = _mm256_unpackhi_epi8(p, q);      // bytes 2, 3
        const __m256i lo = _mm256_unpacklo_epi16(b01, b23);  // pixels 0-3 | 8-11
        const __m256i hi = _mm256_unpackhi_epi16(b01, b23);  // pixels 4-7 | 12-15
        const __m256i first = _mm256_xor_si256(_mm256_permute2x128_si256(lo, hi, 0x20), flip);
        const __m256i second = _mm256_xor_si256(_mm256_permute2x128_si256(lo, hi, 0x31), flip);
        if constexpr (streamed) {
            auto* o = reinterpret_cast<__m128i*>(out + 4 * i);
            _mm_stream_si128(o, _mm256_castsi256_si128(first));
            _mm_stream_si128(o + 1, _mm256_extracti128_si256(first, 1));
            _mm_stream_si128(o + 2, _mm256_castsi256_si128(second));
            _mm_stream_si128(o + 3, _mm256_extracti128_si256(second, 1));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32), second);
        }
    }
    for (; i < n; ++i) store<order>(out + 4 * i, pixel<order>(ys[i], cbs[i], crs[i]));
}
#endif

// Rows of n pixels from rows of 64 samples into rows `stride` bytes apart.
template <Order order>
void convert_rows_scalar(const std::int16_t* ys, const std::int16_t* cbs, const std::int16_t* crs, std::size_t n,
                         std::size_t rows, std::uint8_t* out, std::size_t stride) {
    for (std::size_t r = 0; r < rows; ++r)
        convert_scalar<order>(ys + r * 64, cbs + r * 64, crs + r * 64, out + r * stride, n);
}

#if defined(__x86_64__) || defined(__i386__)
template <Order order>
[[gnu::target("avx2")]] void convert_rows_avx2(const std::int16_t* ys, const std::int16_t* cbs, const std::int16_t* crs,
                                               std::size_t n, std::size_t rows, std::uint8_t* out, std::size_t stride,
                                               bool streamed) {
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* row = out + r * stride;
        if (streamed && (reinterpret_cast<std::uintptr_t>(row) & 15) == 0) {
            convert_avx2<order, true>(ys + r * 64, cbs + r * 64, crs + r * 64, row, n);
        } else {
            convert_avx2<order>(ys + r * 64, cbs + r * 64, crs + r * 64, row, n);
        }
    }
}
#endif

template <Order order>
void convert_rows(const std::int16_t* ys, const std::int16_t* cbs, const std::int16_t* crs, std::size_t n,
                  std::size_t rows, std::uint8_t* out, std::size_t stride, bool streamed) {
#if defined(__x86_64__) || defined(__i386__)
    if (simd::active() == simd::Path::Avx2) {
        convert_rows_avx2<order>(ys, cbs, crs, n, rows, out, stride, streamed);
        return;
    }
#endif
    (void)streamed;
    convert_rows_scalar<order>(ys, cbs, crs, n, rows, out, stride);
}

template <Order order>
void convert_pixels(const std::int16_t* ys, const std::int16_t* cbs, const std::int16_t* crs, std::uint8_t* out,
                    std::size_t n) {
#if defined(__x86_64__) || defined(__i386__)
    if (simd::active() == simd::Path::Avx2) {
        convert_rows_avx2<order>(ys, cbs, crs, n, 1, out, 0, false);
        return;
    }
#endif
    convert_scalar<order>(ys, cbs, crs, out, n);
}

template <Order order>
marlrdp_error::Result<void, IoError> convert(const YCbCrBuffer& input, std::span<std::uint8_t> output) {
    if (output.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(IoError{IoErrorKind::Other, "output buffer too large for the YCbCr conversion",
                                       "out of range integral type conversion attempted"});
    }
    const std::size_t n = output.size() / 4;
    if (n == 0) {
        return std::unexpected(
            IoError{IoErrorKind::Other, "YCbCr conversion refused the image", "image width is zero"});
    }
    if (input.y.size() < n || input.cb.size() < n || input.cr.size() < n) {
        return std::unexpected(
            IoError{IoErrorKind::Other, "YCbCr conversion refused the image", "a plane holds too few samples"});
    }
    convert_pixels<order>(input.y.data(), input.cb.data(), input.cr.data(), output.data(), n);
    return {};
}

}  // namespace

std::array<std::uint8_t, 3> rdp_15bit_to_rgb(std::uint16_t value) {
    return {expand5((value >> 10) & 0x1F), expand5((value >> 5) & 0x1F), expand5(value & 0x1F)};
}

std::array<std::uint8_t, 3> rdp_16bit_to_rgb(std::uint16_t value) {
    return {expand5((value >> 11) & 0x1F), expand6((value >> 5) & 0x3F), expand5(value & 0x1F)};
}

std::size_t YCbCrBuffer::size() const { return std::min({y.size(), cb.size(), cr.size()}); }

std::array<std::uint8_t, 3> ycbcr_to_rgb(YCbCr s) {
    // The luma offset is added in full width: an out-of-range luma saturates instead of wrapping
    // round to the other end of the scale. 64-bit products keep extreme chroma exact as well.
    const std::int64_t v = (std::int64_t{s.y} + 4096) * 65536;
    const std::int64_t cb = s.cb;
    const std::int64_t cr = s.cr;
    return {clamp8(asr(v + 91915 * cr, 21)), clamp8(asr(v - 22526 * cb - 46818 * cr, 21)),
            clamp8(asr(v + 115992 * cb, 21))};
}

marlrdp_error::Result<void, IoError> ycbcr_to_rgba(const YCbCrBuffer& input, std::span<std::uint8_t> output) {
    return convert<Order::Rgba>(input, output);
}

marlrdp_error::Result<void, IoError> ycbcr_to_argb(const YCbCrBuffer& input, std::span<std::uint8_t> output) {
    return convert<Order::Argb>(input, output);
}

marlrdp_error::Result<void, IoError> tile_to_bgra(const TilePlanes& planes, std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t width, std::uint32_t height,
                                                  std::span<std::uint8_t> output, std::size_t stride, Store store) {
    if (width == 0 || height == 0 || x >= 64 || y >= 64 || width > 64 - x || height > 64 - y) {
        return std::unexpected(
            IoError{IoErrorKind::Other, "YCbCr conversion refused the image", "the piece leaves the tile"});
    }
    const std::size_t row_bytes = std::size_t{width} * 4;
    if (stride < row_bytes || output.size() < (height - 1) * stride + row_bytes) {
        return std::unexpected(
            IoError{IoErrorKind::Other, "YCbCr conversion refused the image", "output buffer too small"});
    }
    const std::size_t first = std::size_t{y} * 64 + x;
    convert_rows<Order::Bgra>(planes.y.data() + first, planes.cb.data() + first, planes.cr.data() + first, width,
                              height, output.data(), stride, store == Store::Streamed);
    return {};
}

void fence_streamed_stores() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_sfence();
#endif
}

marlrdp_error::Result<void, ConversionError> to_64x64_ycbcr_tile(
    std::span<const std::uint8_t> input, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
    image_processing::PixelFormat format, std::span<std::int16_t, TILE_SAMPLES> y,
    std::span<std::int16_t, TILE_SAMPLES> cb, std::span<std::int16_t, TILE_SAMPLES> cr) {
    if (width > 64) return std::unexpected(ConversionError{"assertion failed: width <= 64"});
    if (height > 64) return std::unexpected(ConversionError{"assertion failed: height <= 64"});
    if (width == 0 || height == 0) return std::unexpected(ConversionError{"image width or height is zero"});
    if (std::uint64_t{stride} < std::uint64_t{width} * 4) {
        return std::unexpected(ConversionError{"stride is smaller than the row of pixels"});
    }
    if (input.size() < std::uint64_t{stride} * (height - 1) + std::uint64_t{width} * 4) {
        return std::unexpected(ConversionError{"input holds fewer bytes than the image"});
    }

    using image_processing::PixelFormat;
    std::size_t ri = 0, gi = 0, bi = 0;
    switch (format) {
        case PixelFormat::XRgb32:
        case PixelFormat::ARgb32: ri = 1, gi = 2, bi = 3; break;
        case PixelFormat::XBgr32:
        case PixelFormat::ABgr32: ri = 3, gi = 2, bi = 1; break;
        case PixelFormat::RgbX32:
        case PixelFormat::RgbA32: ri = 0, gi = 1, bi = 2; break;
        case PixelFormat::BgrX32:
        case PixelFormat::BgrA32: ri = 2, gi = 1, bi = 0; break;
    }

    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* p = input.data() + std::size_t{row} * stride;
        for (std::uint32_t col = 0; col < width; ++col, p += 4) {
            const std::int64_t r = p[ri];
            const std::int64_t g = p[gi];
            const std::int64_t b = p[bi];
            const std::size_t i = std::size_t{row} * 64 + col;
            y[i] = static_cast<std::int16_t>(asr(9797 * r + 19234 * g + 3735 * b, 10) - 4096);
            cb[i] = static_cast<std::int16_t>(asr(-5535 * r - 10867 * g + 16403 * b, 10));
            cr[i] = static_cast<std::int16_t>(asr(16377 * r - 13714 * g - 2663 * b, 10));
        }
    }
    return {};
}

}  // namespace marlrdp_graphics::color_conversion
