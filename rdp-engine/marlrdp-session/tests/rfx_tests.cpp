/*
 * Drives RemoteFX decoding from hand-built payloads and checks the pixels, the reported changed
 * rectangle and the error texts. Payloads come from the rb helpers, pass through a ReadCursor into
 * DecodingContext::decode, and land in a DecodedImage that may have a pointer drawn on it. The
 * context keeps headers between payloads, so a frame without a header group needs an earlier
 * payload that carried one. One test decodes the same tiles a second way, step by step through the
 * graphics library, and demands identical bytes. Fresh images hold zeros, so a fourth byte of 0 in
 * a BgrA32 image marks a pixel that was not drawn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/dwt.h"
#include "marlrdp-graphics/quantization.h"
#include "marlrdp-graphics/rfx_encode.h"
#include "marlrdp-graphics/rlgr.h"
#include "marlrdp-graphics/simd.h"
#include "marlrdp-graphics/subband_reconstruction.h"
#include "marlrdp-session/rfx.h"
#include "marlrdp-session/tests/support/rfx_builder.h"
#include "marlrdp-session/tests/support/session_test_support.h"

namespace {

using namespace marlrdp_session;
using namespace marlrdp_session::test;
namespace rb = marlrdp_session::test::rfx_builder;
using image::InclusiveRectangle;

// Pairs one image with one decoding context. Both live across calls of run, so a second payload
// meets the headers and pixels the first one left. Tests that need a clean start make a new
// Fixture. At 256 x 128 the image holds 4 x 2 tiles of 64 pixels.
struct Fixture {
    image::DecodedImage img = make_image(256, 128);
    rfx::DecodingContext ctx;
    // On success the pair holds the frame index and the changed rectangle in image coordinates.
    // dest is inclusive, and its top left corner is the origin for the payload's tiles and region.
    SessionResult<std::pair<std::uint32_t, InclusiveRectangle>> run(const Bytes& payload,
                                                                    InclusiveRectangle dest = {0, 0, 255, 127}) {
        marlrdp_core::ReadCursor cur(payload);
        return ctx.decode(img, dest, cur);
    }
};

// x and y count tiles, not pixels: red_tile(1, 0) starts at pixel column 64. q changes only the
// quantizer indices; the data is coded with the default quantizer whatever q is, so a nonzero q
// serves to name an index the tile set lacks.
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
    // Region rectangles are x, y, width, height while the results are inclusive, so {0, 0, 64, 64}
    // comes back as {0, 0, 63, 63}.
    auto r = f.run(rb::frame(7, {{0, 0, 64, 64}}, {red_tile(0, 0)}, 256, 128));
    ASSERT_TRUE(r.has_value()) << report(r.error());
    EXPECT_EQ(r->first, 7u);
    EXPECT_EQ(r->second, (InclusiveRectangle{0, 0, 63, 63}));
    const auto* p = pixel(f.img, 10, 10);  // BgrA32
    // Quantization and the colour conversion round, so colours are compared within 4 levels; the
    // fourth byte is exact.
    EXPECT_NEAR(p[2], 250, 4);
    EXPECT_NEAR(p[1], 10, 4);
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(pixel(f.img, 64, 10)[3], 0);

    // A clip that cuts the second tile in half, relative to the destination; no header group
    // this time: the context keeps the earlier one.
    auto r2 = f.run(rb::frame(8, {{64, 0, 32, 16}}, {red_tile(1, 0)}, 256, 128, false), {0, 64, 255, 127});
    ASSERT_TRUE(r2.has_value()) << report(r2.error());
    // The clip starts at x 64 and is 32 wide, giving columns 64 to 95; its 16 rows start at the
    // destination's top, giving 64 to 79. The checks below take the last pixel inside and its
    // neighbours to the right and below.
    EXPECT_EQ(r2->second, (InclusiveRectangle{64, 64, 95, 79}));
    EXPECT_EQ(pixel(f.img, 95, 79)[3], 255);
    EXPECT_EQ(pixel(f.img, 96, 79)[3], 0);
    EXPECT_EQ(pixel(f.img, 95, 80)[3], 0);
}

// A tile of stripes and a gradient, different for each position, coded with the default quantizer.
rb::TileSpec textured_tile(std::uint16_t x, std::uint16_t y) {
    rb::TileSpec t;
    t.x = x;
    t.y = y;
    // Each component gets its own wave length through c. The tile's x shifts the wave and its y
    // shifts the stripes, so a tile drawn at the wrong place does not match.
    for (int c = 0; c < 3; ++c) {
        std::array<std::int16_t, 4096> plane;
        for (std::size_t i = 0; i < 4096; ++i) {
            // i % 64 is the column and i / 64 the row. Two rows in every nine are raised by 90,
            // which gives hard edges beside the smooth wave.
            const double v =
                40 * std::sin(static_cast<double>(i % 64 + x * 7) / (5.0 + c)) + ((i / 64 + y) % 9 < 2 ? 90 : 0);
            // v lies between -40 and 130, so component 0 spans about -2176 to 3264 and the others
            // -640 to 2080, well inside 16 bits.
            plane[i] = static_cast<std::int16_t>(c == 0 ? (v + 100) * 32 - 4096 : v * 16);
        }
        t.data[c].assign(16384, 0);
        auto n =
            marlrdp_graphics::rfx_encode_component(plane, t.data[c], rb::default_quant(), rb::EntropyAlgorithm::Rlgr3);
        // Cuts the buffer to the bytes written. A failed encode leaves it empty, which the RLGR
        // decoder refuses, so the failure shows up in the test that uses the tile.
        t.data[c].resize(n ? *n : 0);
    }
    return t;
}

// What a frame draws when each tile is decoded into a tile buffer and placed with apply_tile.
InclusiveRectangle place_with_apply_tile(image::DecodedImage& img, const std::vector<rb::Rect>& rects,
                                         const std::vector<rb::TileSpec>& tiles, const InclusiveRectangle& dest,
                                         std::uint16_t channel_w, std::uint16_t channel_h) {
    namespace mg = marlrdp_graphics;
    std::vector<rfx::RfxRectangle> region;
    for (const auto& r : rects) region.push_back({r.x, r.y, r.w, r.h});
    // A frame without rectangles means the whole channel, so the reference has to make the same
    // substitution as the decoder.
    if (region.empty()) region.push_back({0, 0, channel_w, channel_h});
    const auto clip = rfx::clipping_rectangles(region, dest, channel_w, channel_h);
    // The region's extents as far as they lie in the image.
    const InclusiveRectangle all{0, 0, static_cast<std::uint16_t>(img.width() - 1),
                                 static_cast<std::uint16_t>(img.height() - 1)};
    // The changed area starts from the extents, not from the tiles, because a region is reported
    // even where no tile falls on it. With no overlap it starts as the zero rectangle.
    InclusiveRectangle changed = clip.extents.intersect(all).value_or(InclusiveRectangle{});
    std::array<std::array<std::int16_t, 4096>, 3> planes{};
    std::array<std::int16_t, 4096> temp{};
    std::vector<std::uint8_t> pixels(64 * 64 * 4);
    for (const auto& t : tiles) {
        for (int c = 0; c < 3; ++c) {
            // The steps undo the encoder in reverse and work in place, so their order is fixed:
            // entropy decoding, the differences in the lowest band, quantization, then the wavelet
            // transform.
            EXPECT_TRUE(mg::rlgr::decode(rb::EntropyAlgorithm::Rlgr3, t.data[c], planes[c]));
            // The lowest band is the last 64 of the 4096 coefficients, hence the offset 4032. It
            // is coded as differences and must be summed up before it is scaled.
            mg::subband_reconstruction::decode(std::span<std::int16_t>(planes[c].data() + 4032, 64));
            mg::quantization::decode(planes[c], rb::default_quant());
            mg::dwt::decode(planes[c], temp);
        }
        EXPECT_TRUE(mg::color_conversion::ycbcr_to_rgba({planes[0], planes[1], planes[2]}, pixels));
        // The tile position is moved by the destination and may pass the image edge: tile (3, 2)
        // at destination (30, 20) starts at (222, 148), right of a 200 wide image. The clip has to
        // cut it.
        const auto left = static_cast<std::uint16_t>(t.x * 64 + dest.left);
        const auto top = static_cast<std::uint16_t>(t.y * 64 + dest.top);
        auto r =
            img.apply_tile(pixels, image::PixelFormat::RgbA32, clip,
                           {left, top, static_cast<std::uint16_t>(left + 63), static_cast<std::uint16_t>(top + 63)});
        // ASSERT macros return without a value and do not compile in a function that returns one,
        // so this helper uses EXPECT and tests r before reading it.
        EXPECT_TRUE(r.has_value());
        if (r) changed = changed.union_with(*r);
    }
    return changed;
}

TEST(RemoteFx, FramesDrawWhatTileBuffersPlacedOneByOneDraw) {
    // A 200 x 150 image, where the tiles on the right and bottom are cut, and one large enough to be
    // written past the caches.
    std::vector<rb::TileSpec> tiles;
    // Four by three tiles cover 256 x 192, so they overhang the 200 x 150 image by 56 columns and
    // 42 rows.
    for (std::uint16_t y = 0; y < 3; ++y)
        for (std::uint16_t x = 0; x < 4; ++x) tiles.push_back(textured_tile(x, y));
    struct Case {
        const char* name;
        std::vector<rb::Rect> rects;
        InclusiveRectangle dest;
        std::uint16_t channel_w, channel_h;
        int pointer_x, pointer_y;  // -1: no pointer
    };
    // The pointer is 20 x 20 with its hot spot at (2, 2), so position (180, 128) covers 178 to 197
    // by 126 to 145. In the second case the extents are 3 to 189 by 5 to 139, and the pointer
    // straddles their corner. With the offset destination the region ends at (159, 119), so the
    // same pointer lies clear of it, while (75, 42) puts it inside.
    const Case cases[] = {
        {"whole image", {{0, 0, 200, 150}}, {0, 0, 199, 149}, 200, 150, -1, -1},
        {"pieces of tiles, pointer across the extents",
         {{10, 5, 70, 40}, {100, 60, 90, 80}, {3, 100, 20, 2}},
         {0, 0, 199, 149},
         200,
         150,
         180,
         128},
        {"offset destination, pointer inside", {{0, 0, 130, 100}}, {30, 20, 199, 149}, 200, 150, 75, 42},
        {"offset destination, pointer apart", {{0, 0, 130, 100}}, {30, 20, 199, 149}, 200, 150, 180, 128},
        {"no rectangles: the channel", {}, {0, 0, 199, 149}, 200, 150, 75, 42},
        {"region past the image: nothing drawn", {{0, 0, 256, 192}}, {0, 0, 199, 149}, 256, 192, 75, 42},
    };
    struct Size {
        std::uint16_t w, h;
    };
    for (const auto path : {marlrdp_graphics::simd::Path::Scalar, marlrdp_graphics::simd::Path::Avx2}) {
        if (!marlrdp_graphics::simd::supported(path)) continue;
        // The limit stays in force after this loop, so the end of the test sets it back to Avx2
        // for the tests that follow.
        marlrdp_graphics::simd::limit(path);
        for (const auto [w, h] : {Size{200, 150}, Size{800, 700}}) {
            for (const auto format :
                 {image::PixelFormat::BgrA32, image::PixelFormat::BgrX32, image::PixelFormat::RgbA32}) {
                // The large image runs with BgrA32 only, which makes 24 combinations for each
                // path: six cases in three formats, and six more at 800 x 700.
                if (w > 200 && format != image::PixelFormat::BgrA32) continue;
                for (const auto& c : cases) {
                    SCOPED_TRACE(c.name);
                    image::DecodedImage expected = make_image(w, h, format);
                    image::DecodedImage actual = make_image(w, h, format);
                    for (auto* img : {&expected, &actual}) {
                        // Something under the tiles, and the pointer where the clip cuts a tile.
                        std::vector<std::uint8_t> under(std::size_t{w} * h * 4);
                        // The pattern repeats every 251 bytes, which is no multiple of the 4 byte
                        // pixel, so neighbouring pixels and rows differ and a misplaced or missing
                        // write shows.
                        for (std::size_t i = 0; i < under.size(); ++i)
                            under[i] = static_cast<std::uint8_t>(i * 7 % 251);
                        ASSERT_TRUE(img->apply_rgba32(
                            under, {0, 0, static_cast<std::uint16_t>(w - 1), static_cast<std::uint16_t>(h - 1)},
                            false));
                        // Alpha 200 lets the background through, so the pixels under the pointer
                        // match only if it is blended over the finished tiles in both images.
                        if (c.pointer_x >= 0) {
                            (void)img->update_pointer(solid_shape(20, 20, 2, 2, 40, 200, 40, 200));
                            (void)img->move_pointer(static_cast<std::uint16_t>(c.pointer_x),
                                                    static_cast<std::uint16_t>(c.pointer_y));
                            ASSERT_TRUE(img->pointer_drawn());
                        }
                    }
                    const InclusiveRectangle want =
                        place_with_apply_tile(expected, c.rects, tiles, c.dest, c.channel_w, c.channel_h);
                    // A new context for each case: nothing carries over, and the payload has to
                    // bring its own headers.
                    rfx::DecodingContext ctx;
                    const Bytes payload = rb::frame(5, c.rects, tiles, static_cast<std::int16_t>(c.channel_w),
                                                    static_cast<std::int16_t>(c.channel_h));
                    marlrdp_core::ReadCursor cur(payload);
                    auto r = ctx.decode(actual, c.dest, cur);
                    ASSERT_TRUE(r.has_value()) << report(r.error());
                    EXPECT_EQ(r->second, want);
                    ASSERT_TRUE(std::ranges::equal(actual.data(), expected.data()));
                    EXPECT_EQ(actual.pointer_drawn(), expected.pointer_drawn());
                    // The pixels kept under the pointer are the new ones.
                    (void)expected.hide_pointer();
                    (void)actual.hide_pointer();
                    ASSERT_TRUE(std::ranges::equal(actual.data(), expected.data()));
                }
            }
        }
    }
    marlrdp_graphics::simd::limit(marlrdp_graphics::simd::Path::Avx2);
}

// The broken tile comes last, so two tiles are already drawn when decoding stops. They stay in the
// image, and the pointer taken off for drawing must be put back on the error path too.
TEST(RemoteFx, AFailedTileLeavesThePointerDrawn) {
    Fixture f;
    (void)f.img.update_pointer(solid_shape(8, 8, 0, 0, 255, 255, 255, 255));
    (void)f.img.move_pointer(70, 10);
    ASSERT_TRUE(f.img.pointer_drawn());
    rb::TileSpec broken = red_tile(1, 0);
    broken.data[1].clear();  // an empty component: the RLGR decoder refuses it
    auto r = f.run(rb::frame(1, {{0, 0, 256, 128}}, {red_tile(0, 0), red_tile(1, 0), broken}, 256, 128));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(f.img.pointer_drawn());
    // Byte 0 is blue: the red tile has about 10 there and the white pointer 255. The pointer
    // covers columns 70 to 77 and rows 10 to 17.
    EXPECT_EQ(pixel(f.img, 75, 15)[0], 255);  // the pointer over the first two tiles
    EXPECT_NEAR(pixel(f.img, 10, 10)[2], 250, 4);
}

TEST(RemoteFx, ClippingAndEmptyRegions) {
    const InclusiveRectangle dest{0, 0, 99, 99};
    auto clip = rfx::clipping_rectangles({{90, 10, 40, 5}, {200, 200, 5, 5}}, dest, 100, 50);
    ASSERT_EQ(clip.rectangles.size(), 2u);
    // The bounds are the smaller of destination and channel, here 100 x 50. The second rectangle
    // lies wholly outside them but still counts: it stretches the extents down to row 49, where
    // the first alone would end at row 14.
    EXPECT_EQ(clip.extents, (InclusiveRectangle{90, 10, 99, 49}));

    Fixture f;
    auto empty_region = f.run(rb::frame(1, {}, {red_tile(3, 1)}, 256, 128));
    ASSERT_TRUE(empty_region.has_value());
    EXPECT_EQ(empty_region->second, (InclusiveRectangle{0, 0, 255, 127}));
    // Tiles outside the region draw nothing and the extents are still reported.
    Fixture g;
    // Tile (2, 1) covers 128 to 191 by 64 to 127, far from the 10 x 10 region, so pixel (150, 100)
    // must stay untouched.
    auto outside = g.run(rb::frame(2, {{0, 0, 10, 10}}, {red_tile(2, 1)}, 256, 128));
    ASSERT_TRUE(outside.has_value());
    EXPECT_EQ(outside->second, (InclusiveRectangle{0, 0, 9, 9}));
    EXPECT_EQ(pixel(g.img, 150, 100)[3], 0);
}

// A channel larger than the image lets the region reach past its edges: the changed area stays in
// the image and covers the region's part inside it (the zero rectangle when none is inside).
TEST(RemoteFx, ChangedAreaStaysInTheImage) {
    struct Case {
        const char* name;
        std::vector<rb::Rect> region;
        InclusiveRectangle dest;
        std::vector<rb::TileSpec> tiles;
        std::optional<InclusiveRectangle> inside;  // the region's part in the image
    };
    for (const Case& k : {
             Case{
                 "past the right edge", {{200, 10, 200, 20}}, {0, 0, 255, 127}, {red_tile(3, 0)}, {{200, 10, 255, 29}}},
             Case{"past both edges, no tile", {{0, 100, 1000, 100}}, {0, 0, 255, 127}, {}, {{0, 100, 255, 127}}},
             Case{"wholly outside", {{967, 119, 1, 1}}, {0, 0, 199, 119}, {red_tile(0, 0)}, std::nullopt},
             Case{"destination offset",
                  {{0, 0, 64, 64}},
                  {230, 100, 255, 127},
                  {red_tile(0, 0)},
                  {{230, 100, 255, 127}}},
         }) {
        SCOPED_TRACE(k.name);
        Fixture f;
        // The channel is announced as 1024 x 768 over a 256 x 128 image, so the channel bounds do
        // not cut these regions to the image. {200, 10, 200, 20} reaches column 399 and must be
        // reported no further than 255.
        auto r = f.run(rb::frame(1, k.region, k.tiles, 1024, 768), k.dest);
        ASSERT_TRUE(r.has_value()) << report(r.error());
        EXPECT_TRUE(f.img.contains(r->second));
        if (k.inside) {
            // The union equals r->second only if the expected part already lies within it. The
            // result may be larger, since it can also take in tile areas.
            EXPECT_EQ(r->second.union_with(*k.inside), r->second);
        } else {
            EXPECT_EQ(r->second, InclusiveRectangle{});
        }
    }
}

TEST(RemoteFx, HeaderOrderAndProtocolErrors) {
    {
        Fixture f;
        Bytes b = rb::sync();
        rb::append(b, rb::context());
        rb::append(b, rb::codec_versions());
        rb::append(b, rb::channels(256, 128));
        // The last argument leaves out the header group, because b already holds one.
        Bytes rest = rb::frame(3, {{0, 0, 8, 8}}, {red_tile(0, 0)}, 256, 128, false);
        rb::append(b, rest);
        EXPECT_TRUE(f.run(b).has_value());

        // Two Channels and no Context: refused, the earlier channels stay.
        Bytes bad = rb::sync();
        // The group has three blocks after Sync, as a complete one does, so counting blocks is not
        // enough to accept it. Refusal must also be all or nothing: the width stays 256 and does
        // not become 16.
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
    // The headers are complete here, so the error comes from FrameEnd following FrameBegin
    // directly, with no region or tile set between them.
    Bytes begin_end = rb::headers(64, 64);
    rb::append(begin_end, rb::frame_begin(1));
    rb::append(begin_end, rb::frame_end());
    Bytes zero_channels = rb::sync();
    rb::append(zero_channels, rb::codec_versions());
    rb::append(zero_channels, rb::block(0xCCC2, Bytes{0}));
    rb::append(zero_channels, rb::context());
    rb::TileSpec bad_quant = red_tile(0, 0, 1);  // one quantizer only
    // The texts are compared in full, so rewording an error in the decoder means changing it here.
    // The last payload has three bytes, fewer than the six of a RemoteFX block header.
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
    // The valid tile comes first and still leaves no pixel, so quantizer indices are checked for
    // the whole tile set before drawing starts. This differs from a tile whose data fails to
    // decode, where earlier tiles remain.
    ASSERT_FALSE(f.run(rb::frame(1, {{0, 0, 64, 64}}, {red_tile(0, 0), bad_quant}, 64, 64)).has_value());
    EXPECT_EQ(pixel(f.img, 1, 1)[3], 0);
}

}  // namespace
