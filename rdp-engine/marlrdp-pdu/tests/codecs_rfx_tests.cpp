/*
 * Checks the packing of the ten RemoteFX quantisation values into five bytes and the mapping of
 * entropy algorithm numbers.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "marlrdp-pdu/codecs/rfx.h"

namespace rfx = marlrdp_pdu::codecs::rfx;
using marlrdp_core::ReadCursor;

TEST(RfxQuant, DecodesLowNibbleFirstInWireOrder) {
    // Each byte holds two values, low nibble first: 0x21 gives ll3 = 1 and lh3 = 2. The sixth byte
    // is a sentinel that decoding must leave unread.
    const std::array<std::uint8_t, 6> bytes{0x21, 0x43, 0x65, 0x87, 0xA9, 0xFF};
    ReadCursor src(bytes);
    auto q = rfx::Quant::decode(src);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->ll3, 1);
    EXPECT_EQ(q->lh3, 2);
    EXPECT_EQ(q->hl3, 3);
    EXPECT_EQ(q->hh3, 4);
    EXPECT_EQ(q->lh2, 5);
    EXPECT_EQ(q->hl2, 6);
    EXPECT_EQ(q->hh2, 7);
    EXPECT_EQ(q->lh1, 8);
    EXPECT_EQ(q->hl1, 9);
    EXPECT_EQ(q->hh1, 10);
    EXPECT_EQ(src.pos(), 5u);

    auto encoded = marlrdp_core::encode_vec(*q);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5));
}

TEST(RfxQuant, ShortInputIsNotEnoughBytes) {
    const std::array<std::uint8_t, 4> bytes{0x66, 0x66, 0x66, 0x66};
    ReadCursor src(bytes);
    auto q = rfx::Quant::decode(src);
    ASSERT_FALSE(q.has_value());
    const auto* neb = q.error().kind().get_if<marlrdp_core::error::NotEnoughBytes>();
    ASSERT_NE(neb, nullptr);
    EXPECT_EQ(neb->received, 4u);
    EXPECT_EQ(neb->expected, 5u);
    // The length is checked before anything is consumed, so a failed decode leaves the cursor
    // where it was.
    EXPECT_EQ(src.pos(), 0u);
}

TEST(RfxEntropyAlgorithm, OnlyRlgr1AndRlgr3AreKnown) {
    EXPECT_EQ(rfx::entropy_algorithm_from_u16(1), rfx::EntropyAlgorithm::Rlgr1);
    EXPECT_EQ(rfx::entropy_algorithm_from_u16(4), rfx::EntropyAlgorithm::Rlgr3);
    // Unknown numbers give an empty optional; 3 is among them because Rlgr3 is numbered 4.
    for (std::uint16_t v : {0, 2, 3, 5, 0x100}) EXPECT_FALSE(rfx::entropy_algorithm_from_u16(v).has_value()) << v;
}
