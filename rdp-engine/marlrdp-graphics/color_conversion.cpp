#include "marlrdp-graphics/color_conversion.h"

#include <algorithm>
#include <limits>

namespace marlrdp_graphics::color_conversion {

namespace {

constexpr std::uint8_t expand5(std::uint32_t c5) { return static_cast<std::uint8_t>((c5 * 527 + 23) >> 6); }
constexpr std::uint8_t expand6(std::uint32_t c6) { return static_cast<std::uint8_t>((c6 * 259 + 33) >> 6); }

constexpr std::uint8_t clamp8(std::int64_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Arithmetic shift right (defined for negative values since C++20).
constexpr std::int64_t asr(std::int64_t v, int bits) { return v >> bits; }

enum class Order { Rgba, Argb };

template <Order order>
std::expected<void, IoError> convert(const YCbCrBuffer& input, std::span<std::uint8_t> output) {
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
    std::uint8_t* out = output.data();
    const std::int16_t* ys = input.y.data();
    const std::int16_t* cbs = input.cb.data();
    const std::int16_t* crs = input.cr.data();
    for (std::size_t i = 0; i < n; ++i) {
        const auto rgb = ycbcr_to_rgb(YCbCr{ys[i], cbs[i], crs[i]});
        if constexpr (order == Order::Rgba) {
            out[0] = rgb[0];
            out[1] = rgb[1];
            out[2] = rgb[2];
            out[3] = 255;
        } else {
            out[0] = 255;
            out[1] = rgb[0];
            out[2] = rgb[1];
            out[3] = rgb[2];
        }
        out += 4;
    }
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

std::expected<void, IoError> ycbcr_to_rgba(const YCbCrBuffer& input, std::span<std::uint8_t> output) {
    return convert<Order::Rgba>(input, output);
}

std::expected<void, IoError> ycbcr_to_argb(const YCbCrBuffer& input, std::span<std::uint8_t> output) {
    return convert<Order::Argb>(input, output);
}

std::expected<void, ConversionError> to_64x64_ycbcr_tile(std::span<const std::uint8_t> input, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t stride,
                                                        image_processing::PixelFormat format,
                                                        std::span<std::int16_t, TILE_SAMPLES> y,
                                                        std::span<std::int16_t, TILE_SAMPLES> cb,
                                                        std::span<std::int16_t, TILE_SAMPLES> cr) {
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
