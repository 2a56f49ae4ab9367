// Pointer shape updates shared by the slow-path and fast-path pointer messages
// (TS_COLORPOINTERATTRIBUTE, TS_POINTERATTRIBUTE, TS_LARGEPOINTERATTRIBUTE).
//
// The XOR and AND masks view the received bytes; a decoded attribute is valid while its input is.
// Decoding checks only the framing (the announced mask lengths must be present); the shape's
// geometry is checked by the pointer decoder of the graphics library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::codecs::pointer {

// TS_POINT16.
struct Point16 {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const Point16&) const = default;
};

// Colour pointer update: 24-bit XOR mask, 1-bit AND mask, rows bottom-up.
struct ColorPointerAttribute {
    static constexpr std::size_t FIXED_PART_SIZE = 14;

    std::uint16_t cache_index = 0;
    Point16 hot_spot;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::span<const std::uint8_t> xor_mask;
    std::span<const std::uint8_t> and_mask;

    static marlrdp_core::DecodeResult<ColorPointerAttribute> decode(marlrdp_core::ReadCursor& src);
    // Fails when a mask is longer than 65535 bytes or the destination is too short.
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "TS_COLORPOINTERATTRIBUTE"; }
    std::size_t size() const { return FIXED_PART_SIZE + xor_mask.size() + and_mask.size(); }
};

// New pointer update: the XOR depth and a colour pointer attribute with the rest.
struct PointerAttribute {
    static constexpr std::size_t FIXED_PART_SIZE = 2;

    std::uint16_t xor_bpp = 0;
    ColorPointerAttribute color_pointer;

    static marlrdp_core::DecodeResult<PointerAttribute> decode(marlrdp_core::ReadCursor& src);
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "TS_POINTERATTRIBUTE"; }
    std::size_t size() const { return FIXED_PART_SIZE + color_pointer.size(); }
};

// Large pointer update (up to 384 x 384), with 32-bit mask lengths.
struct LargePointerAttribute {
    static constexpr std::size_t FIXED_PART_SIZE = 20;

    std::uint16_t xor_bpp = 0;
    std::uint16_t cache_index = 0;
    Point16 hot_spot;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::span<const std::uint8_t> xor_mask;
    std::span<const std::uint8_t> and_mask;

    static marlrdp_core::DecodeResult<LargePointerAttribute> decode(marlrdp_core::ReadCursor& src);
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "TS_LARGEPOINTERATTRIBUTE"; }
    std::size_t size() const { return FIXED_PART_SIZE + xor_mask.size() + and_mask.size(); }
};

}  // namespace marlrdp_pdu::codecs::pointer
