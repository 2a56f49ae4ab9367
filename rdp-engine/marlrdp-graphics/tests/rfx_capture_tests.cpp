// The RemoteFX decoder against Microsoft's published capture of the Encode Data Messages
// (MS-RDPRFX 4.2.3). The stored copy of the page holds its first 0x1F0 bytes: the frame begin and
// region blocks whole, and the tile set up to the middle of its tile's Cb data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/dwt.h"
#include "marlrdp-graphics/quantization.h"
#include "marlrdp-graphics/rlgr.h"
#include "marlrdp-graphics/subband_reconstruction.h"
#include "marlrdp-pdu/codecs/rfx_messages.h"

using namespace marlrdp_graphics;
using namespace marlrdp_pdu::codecs::rfx;
using Bytes = std::vector<std::uint8_t>;
using Plane = std::array<std::int16_t, 4096>;

namespace {

// Hex digits in pairs; anything else is ignored.
Bytes hex(const char* text) {
    Bytes out;
    int pending = -1;
    for (const char* c = text; *c; ++c) {
        int v = -1;
        if (*c >= '0' && *c <= '9') v = *c - '0';
        if (*c >= 'a' && *c <= 'f') v = *c - 'a' + 10;
        if (v < 0) continue;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    return out;
}

// Sixteen bytes a row, as the capture is printed.
// clang-format off
const Bytes CAPTURE = hex(
    "c4 cc 0e 00 00 00 01 00 00 00 00 00 01 00 c6 cc"  // 00000000
    "17 00 00 00 01 00 cd 01 00 00 00 00 00 40 00 40"  // 00000010
    "00 c1 ca 01 00 c7 cc d9 03 00 00 01 00 c2 ca 00"  // 00000020
    "00 51 50 01 40 01 00 be 03 00 00 66 66 77 88 98"  // 00000030
    "c3 ca be 03 00 00 00 00 00 00 00 00 00 26 01 3d"  // 00000040
    "01 48 01 19 82 1d 10 62 9d 28 85 2c a2 14 b2 88"  // 00000050
    "52 ca 21 4b 28 85 2c a2 14 b2 88 52 ca 21 4b 28"  // 00000060
    "85 2c a2 14 b2 88 52 ca 21 4b 28 85 2c a2 14 b2"  // 00000070
    "88 52 ca 21 4b 28 85 2c a2 14 b2 88 52 ca 21 4b"  // 00000080
    "28 85 2c a2 14 b2 88 52 ca 21 4b 28 85 2c a2 14"  // 00000090
    "b2 88 52 ca 21 4b 28 85 2c a2 14 b0 00 20 f4 40"  // 000000A0
    "0c c1 1e 20 26 22 20 33 23 c4 23 88 86 50 f1 22"  // 000000B0
    "68 4c 91 85 10 34 4c 84 78 a2 0d 13 21 1e 29 06"  // 000000C0
    "89 90 8f 14 83 44 f4 23 c5 20 d1 3d 08 f1 48 34"  // 000000D0
    "4f 42 3c 52 0d 13 d0 8f 14 83 44 f4 23 c5 20 d1"  // 000000E0
    "3d 08 f1 48 34 4f 42 3c 52 0d 13 d0 8f 14 83 44"  // 000000F0
    "f4 23 c5 20 00 08 47 70 15 02 e0 7f e4 9d c2 51"  // 00000100
    "71 f4 99 c9 57 ff 32 87 9d 17 d6 50 6e 06 2f ac"  // 00000110
    "a0 9c 0c 5f 59 41 38 18 be b2 82 70 31 7d 65 00"  // 00000120
    "00 10 ff 9c 33 41 f1 c4 b0 3c ff a2 15 bd 7b ea"  // 00000130
    "86 9b 5f fc 78 8c f5 ed a8 68 da fd 3c 45 7a f4"  // 00000140
    "d4 34 6d 7e 9e 22 bd 7a 6a 1a 36 bf 4f 11 5e bd"  // 00000150
    "35 0d 1b 5f a7 88 af 5e 9a 86 8d af d3 c4 57 af"  // 00000160
    "4d 43 46 d7 e9 e2 20 30 00 1b 04 7f 04 31 5f c2"  // 00000170
    "94 af 05 29 5e 0a 52 bc 14 a5 78 29 25 78 29 25"  // 00000180
    "78 29 25 68 52 4a f0 52 4a f0 52 4a d0 a4 95 e0"  // 00000190
    "a4 95 e0 a4 95 a1 49 2b c1 49 2b c1 49 2b 42 92"  // 000001A0
    "57 82 92 57 82 92 56 85 24 af 05 24 af 05 24 ad"  // 000001B0
    "0a 49 5e 0a 49 5e 0a 49 5a 14 92 bc 14 92 bc 14"  // 000001C0
    "92 b4 29 25 78 29 25 78 00 02 0f 02 00 ac 13 fc"  // 000001D0
    "c0 0a 20 10 2b 27 f9 80 b0 08 aa 3d 60 8c 0b 24"  // 000001E0
);
// clang-format on

std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | (std::uint32_t{le16(b, at + 2)} << 16); }

}  // namespace

TEST(RfxPublishedCapture, MessageBlocksDecodeUpToTheCut) {
    ASSERT_EQ(CAPTURE.size(), 0x1F0u);
    marlrdp_core::ReadCursor src(CAPTURE);
    auto begin = Block::decode(src);
    ASSERT_TRUE(begin.has_value()) << begin.error().to_string();
    EXPECT_EQ(std::get<FrameBeginPdu>(begin->value), (FrameBeginPdu{0, 1}));
    auto region = Block::decode(src);
    ASSERT_TRUE(region.has_value()) << region.error().to_string();
    EXPECT_EQ(std::get<RegionPdu>(region->value).rectangles, (std::vector<RfxRectangle>{{0, 0, 64, 64}}));
    EXPECT_EQ(src.pos(), 0x25u);

    // The tile set announces 985 bytes, more than the capture keeps: refused, not read past.
    auto tile_set = Block::decode(src);
    ASSERT_FALSE(tile_set.has_value());

    // The same tile set closed at its announced length decodes; its one tile's Y data lies
    // whole inside the capture.
    Bytes whole(CAPTURE.begin() + 0x25, CAPTURE.end());
    whole.resize(le32(CAPTURE, 0x27), 0);
    marlrdp_core::ReadCursor set_src(whole);
    auto set = Block::decode(set_src);
    ASSERT_TRUE(set.has_value()) << set.error().to_string();
    const auto& ts = std::get<TileSetPdu>(set->value);
    EXPECT_EQ(ts.entropy_algorithm, EntropyAlgorithm::Rlgr3);
    ASSERT_EQ(ts.quants, (std::vector<Quant>{Quant{6, 6, 6, 6, 7, 7, 8, 8, 8, 9}}));
    ASSERT_EQ(ts.tiles.size(), 1u);
    const Tile& tile = ts.tiles[0];
    EXPECT_EQ(tile.x, 0);
    EXPECT_EQ(tile.y, 0);
    EXPECT_EQ(tile.y_data.size(), 0x126u);
    EXPECT_EQ(tile.cb_data.size(), 0x13Du);
    EXPECT_EQ(tile.cr_data.size(), 0x148u);
    EXPECT_EQ(tile.y_data.data() - whole.data() + 0x25, 0x53);
}

TEST(RfxPublishedCapture, TileDataDecodesIntoATile) {
    // Y: 294 bytes at 0x53; Cb: 317 bytes at 0x179, of which the capture keeps 119; Cr: not kept.
    const std::span<const std::uint8_t> y(CAPTURE.data() + 0x53, 0x126);
    const std::span<const std::uint8_t> cb(CAPTURE.data() + 0x179, CAPTURE.size() - 0x179);
    const Quant quant{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};

    std::array<Plane, 3> planes{};
    ASSERT_TRUE(rlgr::decode(EntropyAlgorithm::Rlgr3, y, planes[0]).has_value());
    ASSERT_TRUE(rlgr::decode(EntropyAlgorithm::Rlgr3, cb, planes[1]).has_value());

    // The Y code fills its 294 bytes up to the final zero-valued bits: its shortest prefix that
    // gives the same coefficients leaves out only the last two bytes (0x30 0x00).
    std::size_t needed = y.size();
    for (;;) {
        Plane shorter{};
        ASSERT_TRUE(rlgr::decode(EntropyAlgorithm::Rlgr3, y.first(needed - 1), shorter).has_value());
        if (shorter != planes[0]) break;
        --needed;
    }
    EXPECT_GE(needed, y.size() - 2);
    EXPECT_TRUE(std::any_of(planes[0].begin(), planes[0].end(), [](std::int16_t v) { return v != 0; }));

    Plane temp{};
    for (auto& plane : planes) {
        subband_reconstruction::decode(std::span<std::int16_t>(plane.data() + 4032, 64));
        quantization::decode(plane, quant);
        dwt::decode(plane, temp);
    }
    std::vector<std::uint8_t> pixels(64 * 64 * 4);
    const color_conversion::YCbCrBuffer input{planes[0], planes[1], planes[2]};
    ASSERT_TRUE(color_conversion::ycbcr_to_rgba(input, pixels).has_value());
}
