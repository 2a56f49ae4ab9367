/*
 * Converts points, colours and the one-byte pixel format between wire bytes and their types. Each
 * decode and encode checks room for the whole field first, so a short buffer gives an error before
 * any member is read or written. The two directions handle members in the same order, and a change
 * to one must be made in the other.
 */
#include "marlrdp-egfx/pdu/common.h"

namespace marlrdp_egfx::pdu {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

marlrdp_core::DecodeResult<Point> Point::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("<marlrdp_egfx::pdu::Point as Decode>::decode", src, FIXED_PART_SIZE);
    Point p;
    // Low byte first: 01 00 02 00 gives x = 1 and y = 2.
    p.x = src.read_u16();
    p.y = src.read_u16();
    return p;
}

marlrdp_core::EncodeResult<void> Point::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_egfx::pdu::Point as Encode>::encode", dst, FIXED_PART_SIZE);
    dst.write_u16(x);
    dst.write_u16(y);
    return {};
}

std::string Point::debug_string() const {
    return "Point { x: " + std::to_string(x) + ", y: " + std::to_string(y) + " }";
}

marlrdp_core::DecodeResult<Color> Color::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("<marlrdp_egfx::pdu::Color as Decode>::decode", src, FIXED_PART_SIZE);
    Color c;
    // Blue comes first: 10 20 30 FF gives b = 0x10, g = 0x20, r = 0x30 and xa = 0xFF.
    c.b = src.read_u8();
    c.g = src.read_u8();
    c.r = src.read_u8();
    c.xa = src.read_u8();
    return c;
}

marlrdp_core::EncodeResult<void> Color::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_egfx::pdu::Color as Encode>::encode", dst, FIXED_PART_SIZE);
    dst.write_u8(b);
    dst.write_u8(g);
    dst.write_u8(r);
    dst.write_u8(xa);
    return {};
}

std::string Color::debug_string() const {
    return "Color { b: " + std::to_string(b) + ", g: " + std::to_string(g) + ", r: " + std::to_string(r) +
           ", xa: " + std::to_string(xa) + " }";
}

marlrdp_core::DecodeResult<PixelFormat> pixel_format_from_u8(std::uint8_t value) {
    switch (value) {
        case 0x20:
            return PixelFormat::XRgb;
        case 0x21:
            return PixelFormat::ARgb;
        default:
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                "marlrdp_egfx::pdu::PixelFormat::try_from", "PixelFormat", "invalid pixel format", std::nullopt));
    }
}

// Relies on the enum holding one of its two named values, as pixel_format_from_u8 ensures;
// anything but XRgb is reported as ARgb.
std::string_view pixel_format_name(PixelFormat format) { return format == PixelFormat::XRgb ? "XRgb" : "ARgb"; }

}  // namespace marlrdp_egfx::pdu
