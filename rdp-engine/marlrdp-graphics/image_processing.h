// 32-bit pixel layouts, reading and writing one pixel, and rectangle views over pixel buffers
// with a converting copy between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "marlrdp-error/result.h"
#include "marlrdp-graphics/io_error.h"
#include "marlrdp-pdu/geometry.h"

namespace marlrdp_graphics::image_processing {

// bpp << 24 | type << 16 | alpha bits << 12 | red bits << 8 | green bits << 4 | blue bits.
// The name gives the byte order in memory; in an X layout the fourth byte carries nothing.
enum class PixelFormat : std::uint32_t {
    XRgb32 = 0x20010888,
    ARgb32 = 0x20018888,
    XBgr32 = 0x20020888,
    ABgr32 = 0x20028888,
    RgbX32 = 0x20030888,
    RgbA32 = 0x20038888,
    BgrX32 = 0x20040888,
    BgrA32 = 0x20048888,
};

inline constexpr std::size_t BYTES_PER_PIXEL = 4;

// 0 to 7 in the order of the enumeration; even indices are the X layouts.
constexpr std::size_t format_index(PixelFormat format) {
    return (static_cast<std::uint32_t>(format) - 0x20010888u) / 32768u;
}
constexpr bool has_alpha(PixelFormat format) { return (format_index(format) & 1u) != 0; }
// Equal for two layouts that differ only in whether the fourth byte is alpha.
constexpr bool same_byte_order(PixelFormat a, PixelFormat b) {
    return (static_cast<std::uint32_t>(a) & ~0xF000u) == (static_cast<std::uint32_t>(b) & ~0xF000u);
}

std::string_view name(PixelFormat format);

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    bool operator==(const Rgba&) const = default;
};

// The pixel at the start of `bytes`; alpha is 255 for an X layout.
// InvalidInput "input buffer is not large enough (this is a bug)" for fewer than 4 bytes.
marlrdp_error::Result<Rgba, IoError> read_color(PixelFormat format, std::span<const std::uint8_t> bytes);
// Writes the pixel at the start of `bytes`, 255 into an X layout's fourth byte.
// InvalidInput "output buffer is not large enough (this is a bug)" for fewer than 4 bytes.
marlrdp_error::Result<void, IoError> write_color(PixelFormat format, Rgba color, std::span<std::uint8_t> bytes);

struct ImageRegionMut;

// A rectangle of a caller-owned buffer. Pixel (x, y) starts at byte y * step + x * 4;
// step 0 means packed rows (see copy_to).
struct ImageRegion {
    marlrdp_pdu::geometry::InclusiveRectangle region;
    std::uint16_t step = 0;
    PixelFormat pixel_format = PixelFormat::BgrA32;
    std::span<const std::uint8_t> data;

    // Copies the top-left overlap of the two views into `other`, converting the layout.
    // Every row of the copy is checked against both buffers before anything is written.
    marlrdp_error::Result<void, IoError> copy_to(const ImageRegionMut& other) const;
    std::string debug_string() const;
};

struct ImageRegionMut {
    marlrdp_pdu::geometry::InclusiveRectangle region;
    std::uint16_t step = 0;
    PixelFormat pixel_format = PixelFormat::BgrA32;
    std::span<std::uint8_t> data;

    std::string debug_string() const;
};

}  // namespace marlrdp_graphics::image_processing
