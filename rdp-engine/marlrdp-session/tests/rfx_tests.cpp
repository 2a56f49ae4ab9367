#include <gtest/gtest.h>

#include "marlrdp-session/rfx.h"
#include "marlrdp-session/tests/support/rfx_builder.h"
#include "marlrdp-session/tests/support/session_test_support.h"

namespace {

using namespace marlrdp_session;
using namespace marlrdp_session::test;
namespace rb = marlrdp_session::test::rfx_builder;
using image::InclusiveRectangle;

struct Fixture {
    image::DecodedImage img = make_image(256, 128);
    rfx::DecodingContext ctx;
    SessionResult<std::pair<std::uint32_t, InclusiveRectangle>> run(const Bytes& payload,
                                                                    InclusiveRectangle dest = {0, 0, 255, 127}) {
        marlrdp_core::ReadCursor cur(payload);
        return ctx.decode(img, dest, cur);
    }
};

rb::TileSpec red_tile(std::uint16_t x, std::uint16_t y, std::uint8_t q = 0) {
    rb::TileSpec t;
    t.x = x;
    t.y = y;
    t.qy = t.qcb = t.qcr = q;
    t.data = rb::coded_flat_tile(250, 10, 10, rb::default_quant());
    return t;
}

TEST(RemoteFx, DecodesOneFrameThroughItsClippingRectangles) {
    Fixture f;
    auto r = f.run(rb::frame(7, {{0, 0, 64, 64}}, {red_tile(0, 0)}, 256, 128));
    ASSERT_TRUE(r.has_value()) << report(r.error());
    EXPECT_EQ(r->first, 7u);
    EXPECT_EQ(r->second, (InclusiveRectangle{0, 0, 63, 63}));
    const auto* p = pixel(f.img, 10, 10);  // BgrA32
    EXPECT_NEAR(p[2], 250, 4);
    EXPECT_NEAR(p[1], 10, 4);
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(pixel(f.img, 64, 10)[3], 0);

    // A clip that cuts the second tile in half, relative to the destination; no header group
    // this time: the context keeps the earlier one.
    auto r2 = f.run(rb::frame(8, {{64, 0, 32, 16}}, {red_tile(1, 0)}, 256, 128, false), {0, 64, 255, 127});
    ASSERT_TRUE(r2.has_value()) << report(r2.error());
    EXPECT_EQ(r2->second, (InclusiveRectangle{64, 64, 95, 79}));
    EXPECT_EQ(pixel(f.img, 95, 79)[3], 255);
    EXPECT_EQ(pixel(f.img, 96, 79)[3], 0);
    EXPECT_EQ(pixel(f.img, 95, 80)[3], 0);
}

TEST(RemoteFx, ClippingAndEmptyRegions) {
    const InclusiveRectangle dest{0, 0, 99, 99};
    auto clip = rfx::clipping_rectangles({{90, 10, 40, 5}, {200, 200, 5, 5}}, dest, 100, 50);
    ASSERT_EQ(clip.rectangles.size(), 2u);
    EXPECT_EQ(clip.extents, (InclusiveRectangle{90, 10, 99, 49}));

    Fixture f;
    auto empty_region = f.run(rb::frame(1, {}, {red_tile(3, 1)}, 256, 128));
    ASSERT_TRUE(empty_region.has_value());
    EXPECT_EQ(empty_region->second, (InclusiveRectangle{0, 0, 255, 127}));
    // Tiles outside the region draw nothing and the extents are still reported.
    Fixture g;
    auto outside = g.run(rb::frame(2, {{0, 0, 10, 10}}, {red_tile(2, 1)}, 256, 128));
    ASSERT_TRUE(outside.has_value());
    EXPECT_EQ(outside->second, (InclusiveRectangle{0, 0, 9, 9}));
    EXPECT_EQ(pixel(g.img, 150, 100)[3], 0);
}

TEST(RemoteFx, HeaderOrderAndProtocolErrors) {
    {
        Fixture f;
        Bytes b = rb::sync();
        rb::append(b, rb::context());
        rb::append(b, rb::codec_versions());
        rb::append(b, rb::channels(256, 128));
        Bytes rest = rb::frame(3, {{0, 0, 8, 8}}, {red_tile(0, 0)}, 256, 128, false);
        rb::append(b, rest);
        EXPECT_TRUE(f.run(b).has_value());

        // Two Channels and no Context: refused, the earlier channels stay.
        Bytes bad = rb::sync();
        rb::append(bad, rb::channels(16, 16));
        rb::append(bad, rb::channels(16, 16));
        rb::append(bad, rb::codec_versions());
        auto e = f.run(bad);
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().to_string(), "[context header is missing] general error");
        EXPECT_EQ(f.ctx.channels().front().width, 256);
    }
    struct Case {
        Bytes payload;
        std::string text;
    };
    Bytes begin_end = rb::headers(64, 64);
    rb::append(begin_end, rb::frame_begin(1));
    rb::append(begin_end, rb::frame_end());
    Bytes zero_channels = rb::sync();
    rb::append(zero_channels, rb::codec_versions());
    rb::append(zero_channels, rb::block(0xCCC2, Bytes{0}));
    rb::append(zero_channels, rb::context());
    rb::TileSpec bad_quant = red_tile(0, 0, 1);  // one quantizer only
    const Case cases[] = {
        {rb::frame_begin(1), "[no RFX channel found] general error"},
        {rb::frame_end(), "[rfx::DecodingContext] reason: unexpected RFX block type: FrameEnd"},
        {begin_end, "[unexpected block type] general error"},
        {zero_channels, "[no RFX channel announced] general error"},
        {rb::frame(1, {{0, 0, 8, 8}}, {bad_quant}, 64, 64),
         "[rfx::DecodingContext] reason: tile quantizer index out of range: 1 quantizers in the tile set"},
        {Bytes{0xC0, 0xCC, 0x01}, "[decode block] custom error"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto r = f.run(c.payload);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().to_string(), c.text);
    }
    // The refused quantizer index drew nothing.
    Fixture f;
    ASSERT_FALSE(f.run(rb::frame(1, {{0, 0, 64, 64}}, {red_tile(0, 0), bad_quant}, 64, 64)).has_value());
    EXPECT_EQ(pixel(f.img, 1, 1)[3], 0);
}

}  // namespace
