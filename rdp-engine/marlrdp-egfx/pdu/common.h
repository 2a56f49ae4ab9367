// Common fields of the graphics pipeline messages (MS-RDPEGFX 2.2.1): RDPGFX_POINT16,
// RDPGFX_COLOR32 and the one-byte pixel format. All little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_egfx::pdu {

struct Point {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    // Two 16-bit members. The size checks in decode and encode use this constant, so it must
    // change with the members.
    static constexpr std::size_t FIXED_PART_SIZE = 4;

    static marlrdp_core::DecodeResult<Point> decode(marlrdp_core::ReadCursor& src);
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "GfxPoint16"; }
    std::size_t size() const { return FIXED_PART_SIZE; }
    std::string debug_string() const;
    bool operator==(const Point&) const = default;
};

struct Color {
    std::uint8_t b = 0;
    std::uint8_t g = 0;
    std::uint8_t r = 0;
    std::uint8_t xa = 0;
    static constexpr std::size_t FIXED_PART_SIZE = 4;

    static marlrdp_core::DecodeResult<Color> decode(marlrdp_core::ReadCursor& src);
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "GfxColor32"; }
    std::size_t size() const { return FIXED_PART_SIZE; }
    std::string debug_string() const;
    // Compares xa too, so colours that differ only there are unequal.
    bool operator==(const Color&) const = default;
};

// The graphics pipeline's own pixel format code (not marlrdp_graphics' PixelFormat).
enum class PixelFormat : std::uint8_t {
    // These are the wire codes. pixel_format_from_u8 repeats them as literals, so a new format has
    // to be added there and in pixel_format_name.
    XRgb = 0x20,
    ARgb = 0x21,
};

// Fails with an invalid-field error for every byte other than 0x20 and 0x21.
marlrdp_core::DecodeResult<PixelFormat> pixel_format_from_u8(std::uint8_t value);
// The view refers to a string literal, so it stays valid after the call.
std::string_view pixel_format_name(PixelFormat format);

}  // namespace marlrdp_egfx::pdu
