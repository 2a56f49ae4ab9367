/*
 * Checks how pointer masks become 4-byte RGBA bitmaps. Each test builds XOR and AND masks by hand,
 * decodes them for a native cursor or a framebuffer, and reads single pixels back from the result.
 * The two targets differ in how they show inverting pixels and in whether colour is premultiplied
 * by alpha. Size, depth and palette checks are exercised through the same decoding calls, and
 * failures come back as error values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "marlrdp-graphics/pointer.h"

namespace gp = marlrdp_graphics::pointer;
using marlrdp_pdu::codecs::pointer::ColorPointerAttribute;
using marlrdp_pdu::codecs::pointer::LargePointerAttribute;
using marlrdp_pdu::codecs::pointer::PointerAttribute;
using Bytes = std::vector<std::uint8_t>;

namespace {

gp::PointerDescription describe(const Bytes& xor_mask, const Bytes& and_mask, std::uint16_t w, std::uint16_t h,
                                std::uint16_t bpp) {
    // The fixed hot spot of 3, 4 is looked up again by the tests that check it is passed on or
    // dropped.
    return gp::PointerDescription{xor_mask, and_mask, w, h, bpp, 3, 4};
}

Bytes pixel(const gp::DecodedPointer& p, std::size_t row, std::size_t col) {
    // The bitmap is tightly packed, top row first, with no padding between rows.
    const auto* px = p.bitmap_data.data() + (row * p.width + col) * 4;
    return Bytes(px, px + 4);
}

}  // namespace

TEST(Pointer, MaskSizesAndDepthsAreChecked) {
    struct Case {
        const char* what;
        std::size_t xor_len, and_len;
        std::uint16_t w, h, bpp;
        std::string error;  // empty: success
    };
    // Mask rows are padded to an even number of bytes. At 24 bits, 32 pixels take 96 bytes, times
    // 32 rows is 3072; at 1 bit they take 4, giving 128. Five pixels at 1 bit need one byte,
    // padded to 2, so a one-byte row is refused. The unsupported depths and the 385-wide case have
    // masks of the right length, so the error reported is the one under test. An empty AND mask is
    // accepted, and a zero width succeeds whatever the mask lengths and depth.
    const Case cases[] = {
        {"32 x 32 at 24 bits", 3072, 128, 32, 32, 24, ""},
        {"no AND mask", 3072, 0, 32, 32, 24, ""},
        {"XOR one short", 3071, 128, 32, 32, 24, "invalid pointer xorMask size. Expected: 3072, actual: 3071"},
        {"AND one long", 3072, 129, 32, 32, 24, "invalid pointer andMask size. Expected: 128, actual: 129"},
        {"5 wide at 1 bit", 2, 2, 5, 1, 1, ""},
        {"5 wide at 1 bit, rows of 1", 1, 1, 5, 1, 1, "invalid pointer xorMask size. Expected: 2, actual: 1"},
        {"3 wide at 4 bits", 2, 2, 3, 1, 4, ""},
        {"depth 2", 2, 2, 5, 1, 2, "not supported pointer bpp: 2"},
        {"depth 8 without a palette", 2, 2, 2, 1, 8, "not supported pointer bpp: 8"},
        {"width 0", 17, 3, 0, 4, 2, ""},
        // The largest pointer the client announces, and past it: 1 bit per pixel would make an 8 MiB
        // update a 256 MiB shape.
        {"384 x 384 at 1 bit", 18432, 18432, 384, 384, 1, ""},
        {"385 wide", 50, 50, 385, 1, 1, "pointer side 385 exceeds 384 pixels"},
        {"8192 x 8192 at 1 bit", 8388608, 0, 8192, 8192, 1, "pointer side 8192 exceeds 384 pixels"},
    };
    gp::Palette palette{};
    for (const auto& c : cases) {
        const Bytes xor_mask(c.xor_len), and_mask(c.and_len);
        // The palette is withheld at 8 bits so that this depth fails for lack of one.
        const bool needs_palette = c.bpp == 4;
        auto r = gp::DecodedPointer::decode_pointer(describe(xor_mask, and_mask, c.w, c.h, c.bpp),
                                                    gp::PointerTarget::NativeCursor, needs_palette ? &palette : nullptr);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().to_string();
            // Output is 4 bytes per pixel whatever the input depth, so a zero width gives an empty
            // bitmap.
            EXPECT_EQ(r->bitmap_data.size(), std::size_t{c.w} * c.h * 4) << c.what;
        } else {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error().to_string(), c.error) << c.what;
        }
    }
    // An empty pointer has no size and no hot spot.
    const Bytes junk(9);
    auto empty = gp::DecodedPointer::decode_pointer(describe(junk, junk, 0, 3, 24), gp::PointerTarget::Framebuffer,
                                                    nullptr);
    ASSERT_TRUE(empty.has_value());
    // The hot spot of 3, 4 given by describe is dropped too, since the result equals a
    // default-constructed pointer.
    EXPECT_EQ(*empty, gp::DecodedPointer{});
}

TEST(Pointer, MonochromeRulesAndInvertingPixels) {
    // 4 x 2 at 1 bit, top-down. Row 0: XOR 0101, AND 0011 -> black, white, transparent, inverting.
    // Row 1: XOR 1111, AND 1111 -> inverting everywhere.
    const Bytes xor_mask = {0x50, 0x00, 0xF0, 0x00};
    const Bytes and_mask = {0x30, 0x00, 0xF0, 0x00};
    auto native = gp::DecodedPointer::decode_pointer(describe(xor_mask, and_mask, 4, 2, 1),
                                                     gp::PointerTarget::NativeCursor, nullptr);
    ASSERT_TRUE(native.has_value());
    EXPECT_EQ(native->hotspot_x, 3);
    EXPECT_EQ(native->hotspot_y, 4);
    EXPECT_EQ(pixel(*native, 0, 0), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*native, 0, 1), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(pixel(*native, 0, 2), (Bytes{0, 0, 0, 0}));
    // A native cursor cannot invert the screen here, so such pixels form a checkerboard: white
    // where row + column is even, black where it is odd. Row 0, column 3 sums to 3, hence black.
    EXPECT_EQ(pixel(*native, 0, 3), (Bytes{0, 0, 0, 255}));  // inverting, row 0 column 3: black
    EXPECT_EQ(pixel(*native, 1, 0), (Bytes{0, 0, 0, 255}));  // row 1 column 0: black
    EXPECT_EQ(pixel(*native, 1, 1), (Bytes{255, 255, 255, 255}));

    auto fb = gp::DecodedPointer::decode_pointer(describe(xor_mask, and_mask, 4, 2, 1),
                                                 gp::PointerTarget::Framebuffer, nullptr);
    ASSERT_TRUE(fb.has_value());
    // Full colour with zero alpha marks an inverting pixel. Premultiplying would turn it into 0,
    // 0, 0, 0, the same as the transparent pixel beside it.
    EXPECT_EQ(pixel(*fb, 0, 3), (Bytes{255, 255, 255, 0}));
    EXPECT_EQ(pixel(*fb, 0, 2), (Bytes{0, 0, 0, 0}));
    // The division is by 256, not 255, so even opaque white loses a step: 255 * 255 / 256 is cut
    // to 254.
    EXPECT_EQ(pixel(*fb, 0, 1), (Bytes{254, 254, 254, 255}));  // premultiplied by alpha / 256
}

TEST(Pointer, InvertingCheckerboardStartsWhite) {
    // Both masks have their top two bits set, which makes both pixels inverting.
    const Bytes xor_mask = {0xC0, 0x00}, and_mask = {0xC0, 0x00};
    auto r = gp::DecodedPointer::decode_pointer(describe(xor_mask, and_mask, 2, 1, 1), gp::PointerTarget::NativeCursor,
                                                nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(pixel(*r, 0, 0), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(pixel(*r, 0, 1), (Bytes{0, 0, 0, 255}));
}

TEST(Pointer, ColourDepthsAreBottomUpAndPremultipliedForTheFramebuffer) {
    // 1 x 2 colour pointer at 24 bits (rows padded to 4 bytes): the first stored row is the bottom.
    const Bytes xor_mask = {0x00, 0x64, 0xC8, 0x00, 0x10, 0x20, 0x30, 0x00};
    // No depth is set and no AND mask given: this attribute is decoded at 24 bits, and without the
    // mask the pixels come out opaque.
    ColorPointerAttribute color;
    color.width = 1;
    color.height = 2;
    color.xor_mask = xor_mask;
    auto native = gp::DecodedPointer::decode_color_pointer_attribute(color, gp::PointerTarget::NativeCursor);
    ASSERT_TRUE(native.has_value());
    // Stored bytes run blue, green, red, so 0x00, 0x64, 0xC8 reads back as 200, 100, 0, and the
    // first stored row appears as row 1.
    EXPECT_EQ(pixel(*native, 1, 0), (Bytes{200, 100, 0, 255}));
    EXPECT_EQ(pixel(*native, 0, 0), (Bytes{0x30, 0x20, 0x10, 255}));
    auto fb = gp::DecodedPointer::decode_color_pointer_attribute(color, gp::PointerTarget::Framebuffer);
    ASSERT_TRUE(fb.has_value());
    // 200 * 255 / 256 is about 199.2 and 100 * 255 / 256 about 99.6; both are cut, not rounded.
    EXPECT_EQ(pixel(*fb, 1, 0), (Bytes{199, 99, 0, 255}));

    // 32 bits: blue, green, red, alpha; white with alpha 254 under AND 1 is a colour, not inverting.
    const Bytes xor32 = {0x00, 0x64, 0xC8, 0x80, 0xFF, 0xFF, 0xFF, 0xFE};
    // The AND bit is set for both pixels, yet each keeps the alpha from its own fourth byte.
    const Bytes and32 = {0x80, 0x00, 0x80, 0x00};
    PointerAttribute attr32;
    attr32.xor_bpp = 32;
    attr32.color_pointer.width = 1;
    attr32.color_pointer.height = 2;
    attr32.color_pointer.xor_mask = xor32;
    attr32.color_pointer.and_mask = and32;
    auto p32 = gp::DecodedPointer::decode_pointer_attribute(attr32, gp::PointerTarget::Framebuffer);
    ASSERT_TRUE(p32.has_value());
    // With alpha 128 the colour halves: 200 becomes 100 and 100 becomes 50.
    EXPECT_EQ(pixel(*p32, 1, 0), (Bytes{100, 50, 0, 128}));
    EXPECT_EQ(pixel(*p32, 0, 0), (Bytes{253, 253, 253, 254}));

    // 16 bits expand like the 5:6:5 colour conversion.
    const Bytes xor16 = {0x00, 0xF8};
    LargePointerAttribute large;
    large.xor_bpp = 16;
    large.width = 1;
    large.height = 1;
    large.xor_mask = xor16;
    auto p16 = gp::DecodedPointer::decode_large_pointer_attribute(large, gp::PointerTarget::NativeCursor);
    ASSERT_TRUE(p16.has_value());
    EXPECT_EQ(pixel(*p16, 0, 0), (Bytes{255, 0, 0, 255}));
}

TEST(Pointer, PaletteDepthsReadTheSessionPalette) {
    gp::Palette palette{};
    // Entries are red, green, blue, the same order as the decoded bitmap.
    palette[1] = {10, 20, 30};
    palette[2] = {40, 50, 60};
    palette[0xAB] = {7, 8, 9};
    // 4 bits, 3 x 1: indices 1, 2, 1 (high nibble first), rows padded to 2 bytes.
    const Bytes xor4 = {0x12, 0x10};
    PointerAttribute attr;
    attr.xor_bpp = 4;
    attr.color_pointer.width = 3;
    attr.color_pointer.height = 1;
    attr.color_pointer.xor_mask = xor4;
    auto p4 = gp::DecodedPointer::decode_pointer_attribute_with_palette(attr, gp::PointerTarget::NativeCursor, palette);
    ASSERT_TRUE(p4.has_value());
    EXPECT_EQ(pixel(*p4, 0, 0), (Bytes{10, 20, 30, 255}));
    EXPECT_EQ(pixel(*p4, 0, 1), (Bytes{40, 50, 60, 255}));
    EXPECT_EQ(pixel(*p4, 0, 2), (Bytes{10, 20, 30, 255}));

    // One index byte plus one byte of row padding.
    const Bytes xor8 = {0xAB, 0x00};
    LargePointerAttribute large;
    large.xor_bpp = 8;
    large.width = 1;
    large.height = 1;
    large.xor_mask = xor8;
    auto p8 = gp::DecodedPointer::decode_large_pointer_attribute_with_palette(large, gp::PointerTarget::NativeCursor,
                                                                              palette);
    ASSERT_TRUE(p8.has_value());
    EXPECT_EQ(pixel(*p8, 0, 0), (Bytes{7, 8, 9, 255}));
    // The same pointer fails through the call that takes no palette, since its index cannot be
    // turned into a colour.
    EXPECT_FALSE(gp::DecodedPointer::decode_large_pointer_attribute(large, gp::PointerTarget::NativeCursor));
}
