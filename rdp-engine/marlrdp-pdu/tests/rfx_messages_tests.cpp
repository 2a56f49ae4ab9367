/*
 * Checks how Block::decode turns RemoteFX wire bytes into typed blocks. A whole frame is decoded
 * block by block from one shared cursor, and the variant in each result is then opened by its
 * expected type. Malformed single blocks must fail with one of two error kinds: InvalidField for a
 * bad value, NotEnoughBytes for data that runs out. A block opens with a two-byte type and a
 * four-byte length, both little-endian, and the length counts these six bytes too.
 */
#include <gtest/gtest.h>

#include "marlrdp-pdu/codecs/rfx_messages.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu::codecs::rfx;
using engine_test::hex;
using marlrdp_core::ReadCursor;
using marlrdp_core::error::InvalidField;
using marlrdp_core::error::NotEnoughBytes;

TEST(RfxMessages, DecodesAnImageModeFrame) {
    const auto bytes = hex(
        "C0 CC 0C 00 00 00 CA AC CC CA 00 01"                     // sync
        "C1 CC 0A 00 00 00 01 01 00 01"                           // codec versions
        "C2 CC 0C 00 00 00 01 00 40 00 40 00"                     // channels: 64 x 64
        "C3 CC 0D 00 00 00 01 FF 00 40 00 28 A8"                  // context: RLGR3
        "C4 CC 0E 00 00 00 01 00 05 00 00 00 01 00"               // frame begin 5, 1 region
        "C6 CC 17 00 00 00 01 00 01 01 00 00 00 00 00 40 00 40 00 C1 CA 01 00"  // region
        "C7 CC 31 00 00 00 01 00 C2 CA 00 00 51 50 01 40 01 00 16 00 00 00 66 66 77 88 98"
        "C3 CA 16 00 00 00 00 00 00 01 00 02 00 01 00 01 00 01 00 AA BB CC"   // tile set with one tile
        "C5 CC 08 00 00 00 01 00");                               // frame end
    ReadCursor src(bytes);
    std::vector<Block> blocks;
    // Nothing realigns the cursor between blocks, so a decode that consumed more or less than its
    // block would make the next type and length come from the wrong bytes.
    while (src.remaining() > 0) {
        auto b = Block::decode(src);
        ASSERT_TRUE(b.has_value()) << b.error().to_string();
        blocks.push_back(*b);
    }
    ASSERT_EQ(blocks.size(), 8u);
    const BlockType order[] = {BlockType::Sync,       BlockType::CodecVersions, BlockType::Channels,
                               BlockType::Context,    BlockType::FrameBegin,    BlockType::Region,
                               BlockType::Extension,  BlockType::FrameEnd};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(blocks[i].block_type(), order[i]);
    EXPECT_EQ(std::get<ChannelsPdu>(blocks[2].value).channels, (std::vector<RfxChannel>{{64, 64}}));
    // The context ends in the bytes 28 A8, so its properties are 0xA828: bits 9 to 12 hold 4,
    // which is RLGR3, and the low three bits hold flags of 0.
    EXPECT_EQ(std::get<ContextPdu>(blocks[3].value).entropy_algorithm, EntropyAlgorithm::Rlgr3);
    EXPECT_EQ(std::get<ContextPdu>(blocks[3].value).flags, 0);
    EXPECT_EQ(std::get<FrameBeginPdu>(blocks[4].value), (FrameBeginPdu{5, 1}));
    EXPECT_EQ(std::get<RegionPdu>(blocks[5].value).rectangles, (std::vector<RfxRectangle>{{0, 0, 64, 64}}));
    const auto& ts = std::get<TileSetPdu>(blocks[6].value);
    EXPECT_EQ(ts.entropy_algorithm, EntropyAlgorithm::Rlgr3);
    ASSERT_EQ(ts.quants.size(), 1u);
    // The five bytes 66 66 77 88 98 hold ten values of four bits, low half first, so the last byte
    // 98 gives 8 and then 9.
    EXPECT_EQ(ts.quants[0], (Quant{6, 6, 6, 6, 7, 7, 8, 8, 8, 9}));
    ASSERT_EQ(ts.tiles.size(), 1u);
    EXPECT_EQ(ts.tiles[0].x, 1);
    EXPECT_EQ(ts.tiles[0].y, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(ts.tiles[0].cb_data.begin(), ts.tiles[0].cb_data.end()), hex("BB"));
}

TEST(RfxMessages, BlockNames) {
    EXPECT_EQ(block_type_name(BlockType::Extension), "Extension");
    EXPECT_EQ(block_type_name(BlockType::CapabilitySet), "CapabilitySet");
    EXPECT_EQ(block_type_name(BlockType::Tile), "Tile");
    EXPECT_EQ(block_type_name(static_cast<BlockType>(0x1234)), "Unknown");
}

TEST(RfxMessages, RejectsShortOrInvalidBlocks) {
    struct Case {
        const char* name;
        const char* bytes;
        bool invalid_field;
    };
    // The flag separates bad values from missing data. Frame begin declares 0E, 14 bytes, but 10
    // are present, so bytes are missing; frame end declares 7, less than its own 8-byte header, so
    // the field is invalid. Five region rectangles need 40 bytes where 4 remain in the block.
    const Case cases[] = {
        {"context on channel 0", "C3 CC 0D 00 00 00 01 00 00 40 00 28 A8", true},
        {"context entropy 2", "C3 CC 0D 00 00 00 01 FF 00 40 00 28 A4", true},
        {"context tile size 32", "C3 CC 0D 00 00 00 01 FF 00 20 00 28 A8", true},
        {"codec id 2", "C5 CC 08 00 00 00 02 00", true},
        {"sync magic", "C0 CC 0C 00 00 00 CA AC CC CB 00 01", true},
        {"unknown block", "CF CC 06 00 00 00", true},
        {"length below header", "C5 CC 07 00 00 00 01 00", true},
        {"length past the end", "C4 CC 0E 00 00 00 01 00 05 00", false},
        {"truncated header", "C4 CC 0E", false},
        {"region rects past the block", "C6 CC 0F 00 00 00 01 00 01 05 00 C1 CA 01 00", false},
        {"tile set subtype", "C7 CC 16 00 00 00 01 00 C1 CA 00 00 51 50 00 40 00 00 00 00 00 00", true},
        {"tile data past the tile", "C7 CC 29 00 00 00 01 00 C2 CA 00 00 51 50 00 40 01 00 13 00 00 00 C3 CA 13 00 00 00 00 00 00 01 00 02 00 01 00 00 00 00 00", false},
    };
    for (const auto& c : cases) {
        const auto bytes = hex(c.bytes);
        ReadCursor src(bytes);
        auto r = Block::decode(src);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind().is<InvalidField>(), c.invalid_field) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(r.error().kind().is<NotEnoughBytes>(), !c.invalid_field) << c.name;
    }
}
