/*
 * Turns pointer shapes, given as an XOR mask and an optional AND mask, into top-down RGBA images.
 * The public entry points pack their attribute into one common description and hand it to
 * decode_pointer, with a palette where the caller has one. That function checks the sides, the
 * depth, the mask lengths and the palette before it allocates the image. The bitmap builder
 * depends on those checks, because it indexes masks and palette without testing bounds. It merges
 * both masks pixel by pixel, and no state is kept between calls.
 */
#include "marlrdp-graphics/pointer.h"

#include <algorithm>

#include "marlrdp-graphics/color_conversion.h"

namespace marlrdp_graphics::pointer {

namespace {

using marlrdp_pdu::codecs::pointer::ColorPointerAttribute;
using marlrdp_pdu::codecs::pointer::LargePointerAttribute;
using marlrdp_pdu::codecs::pointer::PointerAttribute;

struct Color {
    std::uint8_t r, g, b, a;
};

// Rows are padded to whole 16-bit words: 5 pixels of 24 bits are 120 bits, (120 + 15) >> 4 = 8
// words, so 16 bytes with one of padding.
std::size_t xor_row_length(std::size_t width, std::size_t bpp) { return ((width * bpp + 15) >> 4) * 2; }
// One bit per pixel with the same 16-bit padding. Clearing the low bit makes the count even: width
// 10 gives 25 >> 3 = 3, then 2 bytes.
std::size_t and_row_length(std::size_t width) { return ((width + 15) >> 3) & ~std::size_t{1}; }

// The palette must not be null at 4 and 8 bits; decode_pointer refuses that case beforehand. Only
// 32-bit pixels bring their own alpha, the others are opaque.
Color xor_color(const std::uint8_t* row, std::size_t col, std::uint16_t bpp, const Palette* palette) {
    switch (bpp) {
        case 1: {
            // The leftmost pixel sits in the highest bit: column 10 is bit 5 of byte 1.
            const bool white = ((row[col / 8] >> (7 - col % 8)) & 1u) != 0;
            const std::uint8_t v = white ? 255 : 0;
            return {v, v, v, 255};
        }
        case 4: {
            const std::uint8_t byte = row[col / 2];
            // The even column takes the high half of the byte, so column 3 is the low half of byte
            // 1.
            const auto& c = (*palette)[(col % 2 == 0) ? (byte >> 4) : (byte & 0x0F)];
            return {c[0], c[1], c[2], 255};
        }
        case 8: {
            const auto& c = (*palette)[row[col]];
            return {c[0], c[1], c[2], 255};
        }
        case 16: {
            // The low byte comes first in the mask.
            const std::uint16_t v = static_cast<std::uint16_t>(row[col * 2] | (row[col * 2 + 1] << 8));
            const auto rgb = color_conversion::rdp_16bit_to_rgb(v);
            return {rgb[0], rgb[1], rgb[2], 255};
        }
        case 24: {
            // Bytes are stored blue, green, red, hence the reversed order.
            const std::uint8_t* p = row + col * 3;
            return {p[2], p[1], p[0], 255};
        }
        // Only 32 bits gets here, since decode_pointer rejects depths without a case. A newly
        // accepted depth needs its own case, or it would be read as four bytes per pixel.
        default: {
            const std::uint8_t* p = row + col * 4;
            return {p[2], p[1], p[0], p[3]};
        }
    }
}

// Expects masks of the exact checked lengths and an output already sized to width * height * 4,
// which it fills from start to end.
template <PointerTarget target>
void build_bitmap(const PointerDescription& d, const Palette* palette, std::vector<std::uint8_t>& out) {
    const std::size_t width = d.width;
    const std::size_t height = d.height;
    const std::size_t xor_row = xor_row_length(width, d.xor_bpp);
    const std::size_t and_row = and_row_length(width);
    const bool has_and = !d.and_mask.empty();
    std::uint8_t* dst = out.data();

    for (std::size_t r = 0; r < height; ++r) {
        // Masks of 1 bit are read top-down and deeper ones bottom-up: with height 32, output row 0
        // comes from stored row 31. The AND mask follows the same order as the XOR mask.
        const std::size_t stored = d.xor_bpp == 1 ? r : height - 1 - r;
        const std::uint8_t* xrow = d.xor_mask.data() + stored * xor_row;
        const std::uint8_t* arow = has_and ? d.and_mask.data() + stored * and_row : nullptr;
        for (std::size_t c = 0; c < width; ++c, dst += 4) {
            const Color color = xor_color(xrow, c, d.xor_bpp, palette);
            const bool and_bit = arow != nullptr && ((arow[c / 8] >> (7 - c % 8)) & 1u) != 0;
            // A set AND bit matters only on opaque black, which becomes transparent, and on opaque
            // white, which inverts. Other colours, including 32-bit pixels with alpha below 255,
            // keep their XOR colour.
            if (and_bit && color.r == 0 && color.g == 0 && color.b == 0 && color.a == 255) {
                dst[0] = dst[1] = dst[2] = dst[3] = 0;
            } else if (and_bit && color.r == 255 && color.g == 255 && color.b == 255 && color.a == 255) {
                if constexpr (target == PointerTarget::Framebuffer) {
                    // White with alpha 0 stays distinct from a transparent pixel, which is zero in
                    // its four bytes.
                    dst[0] = dst[1] = dst[2] = 255;
                    dst[3] = 0;
                } else {
                    // The lowest bit of r ^ c is the parity of row plus column, so neighbours
                    // alternate; the top-left pixel would be white.
                    const std::uint8_t v = ((r ^ c) & 1u) != 0 ? 0 : 255;
                    dst[0] = dst[1] = dst[2] = v;
                    dst[3] = 255;
                }
            } else if constexpr (target == PointerTarget::Framebuffer) {
                // Premultiplied by alpha / 256, as the session's blend expects.
                dst[0] = static_cast<std::uint8_t>((color.r * color.a) >> 8);
                // Shifting by 8 divides by 256, not 255: 200 at alpha 128 becomes 100, and 255 at
                // alpha 255 becomes 254.
                dst[1] = static_cast<std::uint8_t>((color.g * color.a) >> 8);
                dst[2] = static_cast<std::uint8_t>((color.b * color.a) >> 8);
                dst[3] = color.a;
            } else {
                dst[0] = color.r;
                dst[1] = color.g;
                dst[2] = color.b;
                dst[3] = color.a;
            }
        }
    }
}

// The description holds spans and owns no mask bytes, so the attribute's data must stay alive
// until decoding ends.
PointerDescription from_color(const ColorPointerAttribute& a, std::uint16_t bpp) {
    return PointerDescription{a.xor_mask, a.and_mask, a.width, a.height, bpp, a.hot_spot.x, a.hot_spot.y};
}

PointerDescription from_large(const LargePointerAttribute& a) {
    return PointerDescription{a.xor_mask, a.and_mask, a.width, a.height, a.xor_bpp, a.hot_spot.x, a.hot_spot.y};
}

}  // namespace

std::string PointerError::to_string() const {
    switch (kind) {
        case Kind::InvalidXorMaskSize:
            return "invalid pointer xorMask size. Expected: " + std::to_string(expected) +
                   ", actual: " + std::to_string(actual);
        case Kind::InvalidAndMaskSize:
            return "invalid pointer andMask size. Expected: " + std::to_string(expected) +
                   ", actual: " + std::to_string(actual);
        case Kind::NotSupportedBpp: return "not supported pointer bpp: " + std::to_string(bpp);
        // A Pdu error with no wrapped error gives an empty text.
        case Kind::Pdu: return pdu ? pdu->to_string() : std::string();
        case Kind::TooLarge:
            return "pointer side " + std::to_string(actual) + " exceeds " + std::to_string(expected) + " pixels";
    }
    return {};
}

DecodedPointer::Result DecodedPointer::decode_pointer(const PointerDescription& d, PointerTarget target,
                                                      const Palette* palette) {
    // An empty shape is a success with zero sizes, a zero hot spot and no pixels; its masks and
    // depth are not examined.
    if (d.width == 0 || d.height == 0) return DecodedPointer{};
    // Bounding the sides first limits the image to 384 * 384 * 4 = 589824 bytes.
    if (d.width > MAX_POINTER_SIDE || d.height > MAX_POINTER_SIDE) {
        return std::unexpected(PointerError{
            PointerError::Kind::TooLarge, MAX_POINTER_SIDE, std::max<std::size_t>(d.width, d.height), 0, {}});
    }

    switch (d.xor_bpp) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32: break;
        default: return std::unexpected(PointerError{PointerError::Kind::NotSupportedBpp, 0, 0, d.xor_bpp, {}});
    }
    const std::size_t height = d.height;
    const std::size_t xor_expected = xor_row_length(d.width, d.xor_bpp) * height;
    // The length must match exactly, so surplus bytes are refused as well. A 32 x 32 shape at 24
    // bits needs 96 * 32 = 3072 bytes.
    if (d.xor_mask.size() != xor_expected) {
        return std::unexpected(
            PointerError{PointerError::Kind::InvalidXorMaskSize, xor_expected, d.xor_mask.size(), 0, {}});
    }
    const std::size_t and_expected = and_row_length(d.width) * height;
    // An absent AND mask is allowed; one that is present must match exactly, 4 * 32 = 128 bytes
    // for 32 x 32.
    if (!d.and_mask.empty() && d.and_mask.size() != and_expected) {
        return std::unexpected(
            PointerError{PointerError::Kind::InvalidAndMaskSize, and_expected, d.and_mask.size(), 0, {}});
    }
    // Without a palette, 4 and 8 bits are reported as an unsupported depth, as the indices could
    // not be turned into colours.
    if ((d.xor_bpp == 4 || d.xor_bpp == 8) && palette == nullptr) {
        return std::unexpected(PointerError{PointerError::Kind::NotSupportedBpp, 0, 0, d.xor_bpp, {}});
    }

    DecodedPointer out;
    out.width = d.width;
    out.height = d.height;
    out.hotspot_x = d.hotspot_x;
    out.hotspot_y = d.hotspot_y;
    // The XOR mask holds at least one byte per 8 pixels, so this stays within 32 x its size.
    out.bitmap_data.resize(std::size_t{d.width} * height * 4);
    // The target becomes a template argument here, so the pixel loop does not test it at run time.
    if (target == PointerTarget::Framebuffer) {
        build_bitmap<PointerTarget::Framebuffer>(d, palette, out.bitmap_data);
    } else {
        build_bitmap<PointerTarget::NativeCursor>(d, palette, out.bitmap_data);
    }
    return out;
}

// No depth is taken from this attribute: its XOR mask is read as 24 bits.
DecodedPointer::Result DecodedPointer::decode_color_pointer_attribute(const ColorPointerAttribute& attribute,
                                                                      PointerTarget target) {
    return decode_pointer(from_color(attribute, 24), target, nullptr);
}

// With no palette passed on, depths of 4 and 8 bits fail here; the palette variant accepts them.
DecodedPointer::Result DecodedPointer::decode_pointer_attribute(const PointerAttribute& attribute,
                                                                PointerTarget target) {
    return decode_pointer(from_color(attribute.color_pointer, attribute.xor_bpp), target, nullptr);
}

DecodedPointer::Result DecodedPointer::decode_pointer_attribute_with_palette(const PointerAttribute& attribute,
                                                                             PointerTarget target,
                                                                             const Palette& palette) {
    // The palette is consulted only at 4 and 8 bits and is not needed after the call.
    return decode_pointer(from_color(attribute.color_pointer, attribute.xor_bpp), target, &palette);
}

DecodedPointer::Result DecodedPointer::decode_large_pointer_attribute(const LargePointerAttribute& attribute,
                                                                      PointerTarget target) {
    // As with the smaller attribute, palette depths fail on this path.
    return decode_pointer(from_large(attribute), target, nullptr);
}

DecodedPointer::Result DecodedPointer::decode_large_pointer_attribute_with_palette(
    const LargePointerAttribute& attribute, PointerTarget target, const Palette& palette) {
    return decode_pointer(from_large(attribute), target, &palette);
}

std::string DecodedPointer::debug_string() const {
    return "DecodedPointer { width: " + std::to_string(width) + ", height: " + std::to_string(height) +
           ", hotspot_x: " + std::to_string(hotspot_x) + ", hotspot_y: " + std::to_string(hotspot_y) +
           ", bitmap_data: [" + std::to_string(bitmap_data.size()) + " bytes] }";
}

}  // namespace marlrdp_graphics::pointer
