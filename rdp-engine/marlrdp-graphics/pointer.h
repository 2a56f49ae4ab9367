// Pointer shapes (an XOR mask of 1 to 32 bits per pixel and a 1-bit AND mask) decoded into an
// RGBA image, rows top-down, with its hot spot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "marlrdp-error/result.h"
#include "marlrdp-pdu/codecs/pointer.h"
#include "marlrdp-pdu/pdu_error.h"

namespace marlrdp_graphics::pointer {

// How the shape will be shown.
enum class PointerTarget {
    // Drawn by the engine: premultiplied colour; an inverting pixel is white with alpha 0.
    Framebuffer,
    // Handed to the host as a cursor: plain RGBA; an inverting pixel becomes a black and white
    // checkerboard.
    NativeCursor,
};

// The session palette: 256 colours red, green, blue.
using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// The largest pointer side the client takes: the client announces large pointers of up to
// 384 x 384 pixels, and nothing larger is ever decoded (nor cached).
inline constexpr std::size_t MAX_POINTER_SIDE = 384;

struct PointerError {
    enum class Kind {
        InvalidXorMaskSize,  // expected, actual
        InvalidAndMaskSize,  // expected, actual
        NotSupportedBpp,     // bpp
        Pdu,                 // an error of the PDU layer
        TooLarge,            // a side above MAX_POINTER_SIDE: expected the bound, actual the side
    };
    Kind kind = Kind::NotSupportedBpp;
    std::size_t expected = 0;
    std::size_t actual = 0;
    std::uint16_t bpp = 0;
    std::optional<marlrdp_pdu::PduError> pdu;

    std::string to_string() const;
    // For Pdu: the wrapped error's own source; nothing for the other kinds.
    const marlrdp_error::Source* source() const { return pdu ? pdu->source() : nullptr; }
};

// One pointer shape as the update described it.
struct PointerDescription {
    std::span<const std::uint8_t> xor_mask;
    std::span<const std::uint8_t> and_mask;  // empty: all AND bits 0
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t xor_bpp = 0;
    std::uint16_t hotspot_x = 0;
    std::uint16_t hotspot_y = 0;
};

struct DecodedPointer {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t hotspot_x = 0;
    std::uint16_t hotspot_y = 0;
    std::vector<std::uint8_t> bitmap_data;  // width * height pixels red, green, blue, alpha

    using Result = marlrdp_error::Result<DecodedPointer, PointerError>;

    static Result decode_color_pointer_attribute(const marlrdp_pdu::codecs::pointer::ColorPointerAttribute& attribute,
                                                 PointerTarget target);
    static Result decode_pointer_attribute(const marlrdp_pdu::codecs::pointer::PointerAttribute& attribute,
                                           PointerTarget target);
    static Result decode_pointer_attribute_with_palette(
        const marlrdp_pdu::codecs::pointer::PointerAttribute& attribute, PointerTarget target, const Palette& palette);
    static Result decode_large_pointer_attribute(const marlrdp_pdu::codecs::pointer::LargePointerAttribute& attribute,
                                                 PointerTarget target);
    static Result decode_large_pointer_attribute_with_palette(
        const marlrdp_pdu::codecs::pointer::LargePointerAttribute& attribute, PointerTarget target,
        const Palette& palette);
    static Result decode_pointer(const PointerDescription& description, PointerTarget target,
                                 const Palette* palette);

    std::string debug_string() const;
    bool operator==(const DecodedPointer&) const = default;
};

}  // namespace marlrdp_graphics::pointer
