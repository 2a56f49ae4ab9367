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
#include "support/rfx_capture.h"

using namespace marlrdp_graphics;
using namespace marlrdp_pdu::codecs::rfx;
using Bytes = std::vector<std::uint8_t>;
using Plane = std::array<std::int16_t, 4096>;

namespace {

const Bytes& CAPTURE = rfx_published_capture();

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
