/*
 * Exercises the colour, new and large pointer attributes by decoding hand-built bytes, checking
 * the fields and encoding them back. The first two build on one shared sample, since a new pointer
 * is a colour pointer with a depth in front. The sample ends in an optional pad byte that decoding
 * leaves unread and encoding does not write, so the expected output is one byte shorter than the
 * input. The last test cuts the input at both places where the length is checked.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/codecs/pointer.h"

namespace pointer = marlrdp_pdu::codecs::pointer;
using marlrdp_core::ReadCursor;

namespace {

// A 2 x 1 colour pointer: XOR row 6 bytes (2 pixels, already even), AND row 2 bytes.
const std::vector<std::uint8_t> COLOR_POINTER = {
    0x03, 0x00,              // cache index 3
    0x01, 0x00, 0x02, 0x00,  // hot spot (1, 2)
    0x02, 0x00, 0x01, 0x00,  // 2 x 1
    0x02, 0x00,              // lengthAndMask
    0x06, 0x00,              // lengthXorMask
    0x10, 0x11, 0x12, 0x20, 0x21, 0x22,  // XOR
    0x80, 0x00,                          // AND
    0x00,                                // optional pad, left for the caller
};

}  // namespace

TEST(PointerAttributes, ColorPointerDecodesFieldsAndMasksAndRoundTrips) {
    ReadCursor src(COLOR_POINTER);
    auto attr = pointer::ColorPointerAttribute::decode(src);
    ASSERT_TRUE(attr.has_value()) << attr.error().to_string();
    EXPECT_EQ(attr->cache_index, 3);
    EXPECT_EQ(attr->hot_spot, (pointer::Point16{1, 2}));
    EXPECT_EQ(attr->width, 2);
    EXPECT_EQ(attr->height, 1);
    // The AND length comes first in the fixed part, but the XOR bytes come first in the data. The
    // sizes 6 and 2 differ, so mixing up the two shows here.
    EXPECT_EQ(std::vector<std::uint8_t>(attr->xor_mask.begin(), attr->xor_mask.end()),
              (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x20, 0x21, 0x22}));
    EXPECT_EQ(std::vector<std::uint8_t>(attr->and_mask.begin(), attr->and_mask.end()),
              (std::vector<std::uint8_t>{0x80, 0x00}));
    // The byte left over is the pad; a caller that reads on from this cursor has to deal with it.
    EXPECT_EQ(src.remaining(), 1u);

    auto encoded = marlrdp_core::encode_vec(*attr);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, std::vector<std::uint8_t>(COLOR_POINTER.begin(), COLOR_POINTER.end() - 1));
}

TEST(PointerAttributes, NewPointerCarriesXorDepthBeforeTheColourAttribute) {
    std::vector<std::uint8_t> bytes = {0x20, 0x00};
    bytes.insert(bytes.end(), COLOR_POINTER.begin(), COLOR_POINTER.end());
    ReadCursor src(bytes);
    auto attr = pointer::PointerAttribute::decode(src);
    ASSERT_TRUE(attr.has_value()) << attr.error().to_string();
    EXPECT_EQ(attr->xor_bpp, 32);
    EXPECT_EQ(attr->color_pointer.cache_index, 3);
    // The mask size comes from the length field and is not checked against the depth: 6 bytes for
    // two pixels is accepted although the depth says 32.
    EXPECT_EQ(attr->color_pointer.xor_mask.size(), 6u);
    auto encoded = marlrdp_core::encode_vec(*attr);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1));
}

TEST(PointerAttributes, LargePointerUses32BitMaskLengths) {
    const std::vector<std::uint8_t> bytes = {
        0x01, 0x00,              // 1 bpp
        0x07, 0x00,              // cache index 7
        0x05, 0x00, 0x06, 0x00,  // hot spot
        0x01, 0x00, 0x01, 0x00,  // 1 x 1
        0x02, 0x00, 0x00, 0x00,  // lengthAndMask
        0x02, 0x00, 0x00, 0x00,  // lengthXorMask
        0x80, 0x00, 0x00, 0x00,
    };
    ReadCursor src(bytes);
    auto attr = pointer::LargePointerAttribute::decode(src);
    ASSERT_TRUE(attr.has_value()) << attr.error().to_string();
    EXPECT_EQ(attr->xor_bpp, 1);
    EXPECT_EQ(attr->cache_index, 7);
    EXPECT_EQ(attr->hot_spot, (pointer::Point16{5, 6}));
    EXPECT_EQ(attr->xor_mask[0], 0x80);
    // The four bytes after the 20-byte fixed part are split by the two lengths: 80 00 is the XOR
    // mask and 00 00 the AND mask.
    EXPECT_EQ(attr->and_mask.size(), 2u);
    EXPECT_EQ(src.remaining(), 0u);
    auto encoded = marlrdp_core::encode_vec(*attr);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, bytes);
}

TEST(PointerAttributes, TruncatedInputIsNotEnoughBytes) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t expected;
    };
    // The fixed part takes 2 + 4 + 4 + 2 + 2 = 14 bytes, so 13 fall one short. Cutting at 21
    // leaves 7 bytes of mask where 6 + 2 = 8 are needed, and the expected count shows that both
    // masks are checked together.
    const std::vector<Case> cases = {
        {"fixed part", std::vector<std::uint8_t>(COLOR_POINTER.begin(), COLOR_POINTER.begin() + 13), 14},
        {"masks", std::vector<std::uint8_t>(COLOR_POINTER.begin(), COLOR_POINTER.begin() + 21), 8},
    };
    for (const auto& c : cases) {
        ReadCursor src(c.bytes);
        auto attr = pointer::ColorPointerAttribute::decode(src);
        ASSERT_FALSE(attr.has_value()) << c.what;
        auto* neb = attr.error().kind().get_if<marlrdp_core::error::NotEnoughBytes>();
        ASSERT_NE(neb, nullptr) << c.what;
        EXPECT_EQ(neb->expected, c.expected) << c.what;
    }

    // A large pointer announcing 4 GiB of mask must fail on the length, not overflow.
    std::vector<std::uint8_t> large(20, 0);
    large[12] = large[13] = large[14] = large[15] = 0xFF;
    large[16] = large[17] = large[18] = large[19] = 0xFF;
    ReadCursor src(large);
    auto attr = pointer::LargePointerAttribute::decode(src);
    ASSERT_FALSE(attr.has_value());
    EXPECT_TRUE(attr.error().kind().is<marlrdp_core::error::NotEnoughBytes>());
}
