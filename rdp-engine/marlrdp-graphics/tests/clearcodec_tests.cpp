/*
 * Pins the ClearCodec decoder, its caches, the NSCodec planes and the encoder to small hand-built
 * streams with known pixels, cursors and error texts. The helpers build a column, a band or a
 * subcodec region, and bitmap() joins the layers into a stream. Where a test reuses a decoder,
 * glyphs, V-bars and cursors carry over between decodes, so the order of its statements matters.
 * Pixels are read back as three colour bytes and an alpha of 0xFF, or as four zeros where nothing
 * was drawn.
 */
#include <gtest/gtest.h>

#include <vector>

#include "marlrdp-graphics/clearcodec.h"
#include "marlrdp-graphics/tests/support/clearcodec_streams.h"

using namespace marlrdp_graphics::clearcodec;
namespace cc = marlrdp_pdu::codecs::clearcodec;
using Bytes = std::vector<std::uint8_t>;
using marlrdp_graphics::clearcodec_streams::bitmap;
using marlrdp_graphics::clearcodec_streams::u16;
using marlrdp_graphics::clearcodec_streams::u32;

namespace {

// All four bounds are inclusive, so y0 0 and y1 7 make a band 8 rows high. They are written
// unchecked, which lets a test pass reversed ones. The fixed colour is what rows outside a
// column's own pixels must show.
Bytes band(std::uint16_t x0, std::uint16_t x1, std::uint16_t y0, std::uint16_t y1, const Bytes& entries) {
    Bytes b;
    u16(b, x0);
    u16(b, x1);
    u16(b, y0);
    u16(b, y1);
    b.insert(b.end(), {0x10, 0x20, 0x30});
    b.insert(b.end(), entries.begin(), entries.end());
    return b;
}

// Expects whole 3-byte pixels and derives yOff from their number: 9 bytes at yOn 2 give yOff 5 and
// the code 0x0502. yOff has to stay below 64, since the top two bits of the code mark cache hits.
Bytes short_miss(std::uint8_t y_on, const Bytes& bgr) {
    const auto y_off = static_cast<std::uint8_t>(y_on + bgr.size() / 3);
    Bytes b;
    u16(b, static_cast<std::uint16_t>((y_off << 8) | y_on));
    b.insert(b.end(), bgr.begin(), bgr.end());
    return b;
}

// The length field follows the data, so a payload with too few pixels for w x h still forms a
// consistent stream and reaches the subcodec's own check.
Bytes region(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t id, const Bytes& data) {
    Bytes b;
    u16(b, x);
    u16(b, y);
    u16(b, w);
    u16(b, h);
    u32(b, static_cast<std::uint32_t>(data.size()));
    b.push_back(id);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes pixel(const Bytes& image, std::size_t i) { return Bytes(image.begin() + 4 * i, image.begin() + 4 * i + 4); }

// Returns ok on success, so a search for an error text also fails when the decode unexpectedly
// succeeds.
std::string error_of(ClearCodecDecoder& d, const Bytes& b, std::uint16_t w, std::uint16_t h) {
    auto r = d.decode(b, w, h);
    return r ? "ok" : r.error().to_string();
}

}  // namespace

TEST(ClearCodec, PublishedExamples) {
    ClearCodecDecoder d;
    EXPECT_NE(error_of(d, Bytes{0x03, 0xC3, 0x11, 0x00}, 8, 9).find("glyph cache miss on hit"), std::string::npos);

    const Bytes example2{
        0x00, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x4e, 0x00, 0x11, 0x00, 0x75, 0x00, 0x00, 0x00, 0x02, 0x0e, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0xdb, 0xff,
        0xff, 0x00, 0x3a, 0x90, 0xff, 0xb6, 0x66, 0x66, 0xb6, 0xff, 0xb6, 0x66, 0x00, 0x90, 0xdb, 0xff, 0x00, 0x00,
        0x3a, 0xdb, 0x90, 0x3a, 0x3a, 0x90, 0xdb, 0x66, 0x00, 0x00, 0xff, 0xff, 0xb6, 0x64, 0x64, 0x64, 0x11, 0x04,
        0x11, 0x4c, 0x11, 0x4c, 0x11, 0x4c, 0x11, 0x4c, 0x11, 0x4c, 0x00, 0x47, 0x13, 0x00, 0x01, 0x01, 0x04, 0x00,
        0x01, 0x00, 0x00, 0x47, 0x16, 0x00, 0x11, 0x02, 0x00, 0x47, 0x29, 0x00, 0x11, 0x01, 0x00, 0x49, 0x0a, 0x00,
        0x01, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x4a, 0x0a, 0x00, 0x09, 0x00, 0x01, 0x00, 0x00, 0x47, 0x05, 0x00,
        0x01, 0x01, 0x1c, 0x00, 0x01, 0x00, 0x11, 0x4c, 0x11, 0x4c, 0x11, 0x4c, 0x00, 0x47, 0x0d, 0x4d, 0x00, 0x4d};
    auto out = d.decode(example2, 78, 17);
    ASSERT_TRUE(out) << out.error().to_string();
    // RLEX: four runs of palette 0 (white), then the suite 0, 1 (white, black).
    EXPECT_EQ(pixel(*out, 0), (Bytes{0xff, 0xff, 0xff, 0xff}));
    EXPECT_EQ(pixel(*out, 4), (Bytes{0xff, 0xff, 0xff, 0xff}));
    EXPECT_EQ(pixel(*out, 5), (Bytes{0x00, 0x00, 0x00, 0xff}));

    const Bytes residual3{0xfe, 0xfe, 0xfe, 0xff, 0x80, 0x05, 0xff, 0xff, 0xff, 0x40, 0xfe, 0xfe, 0xfe, 0x40};
    auto runs = cc::residual::decode_residual_layer(residual3);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 3u);
    // The three runs hold 1408, 64 and 64 pixels, which is 1536, exactly the 64 x 24 of the
    // bitmap.
    EXPECT_EQ(runs->front(), (cc::residual::RgbRunSegment{1408, 0xfe, 0xfe, 0xfe}));
    EXPECT_EQ(cc::residual::encode_residual_layer(*runs), residual3);
    // Its bands start with a full V-bar cache hit, which a fresh decoder cannot serve.
    Bytes bands3;
    // One column, rows 3 to 11, whose code 0xD0C5 has the top bit set: a full hit on slot 0x50C5,
    // or 20677.
    u16(bands3, 0);
    u16(bands3, 0);
    u16(bands3, 3);
    u16(bands3, 11);
    bands3.insert(bands3.end(), {0xfe, 0xfe, 0xfe, 0xc5, 0xd0});
    ClearCodecDecoder fresh;
    EXPECT_NE(error_of(fresh, bitmap(0, {}, residual3, bands3, {}), 64, 24).find("V-bar cache miss on hit"),
              std::string::npos);
}

TEST(ClearCodec, GlyphsAndCacheReset) {
    ClearCodecDecoder d;
    const Bytes quad{1, 2, 3, 1};  // one run of 4 pixels
    auto stored = d.decode(bitmap(cc::FLAG_GLYPH_INDEX, 7, quad, {}, {}), 2, 2);
    ASSERT_TRUE(stored);
    // The glyph was stored as 2 x 2 and is asked for as 1 x 4. Only the area has to match, 4
    // pixels in both; the 3 x 2 below wants 6 and is refused.
    auto hit = d.decode(Bytes{0x03, 0x00, 0x07, 0x00}, 1, 4);  // same pixel count
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, *stored);
    EXPECT_NE(error_of(d, Bytes{0x03, 0x00, 0x07, 0x00}, 3, 2).find("cached glyph area does not match destination"),
              std::string::npos);
    EXPECT_NE(error_of(d, Bytes{0x02, 0x00}, 1, 1).find("GLYPH_HIT without GLYPH_INDEX"), std::string::npos);
    EXPECT_NE(error_of(d, Bytes{0x01, 0x00, 0xA0, 0x0F}, 1, 1).find("glyph index out of range 0-3999"),
              std::string::npos);
    // 32 x 33 is too large to be a glyph.
    ASSERT_TRUE(d.decode(bitmap(cc::FLAG_GLYPH_INDEX, 9, quad, {}, {}), 32, 33));
    // The bitmap of 1056 pixels decoded but was not kept, so slot 9 is still empty.
    EXPECT_NE(error_of(d, Bytes{0x03, 0x00, 0x09, 0x00}, 32, 33).find("glyph cache miss on hit"), std::string::npos);
    EXPECT_NE(error_of(d, Bytes{0x00, 0x00}, 8193, 1).find("8192-pixel"), std::string::npos);

    // A V-bar, then a cache reset: the next V-bar lands in slot 0 again.
    ASSERT_TRUE(d.decode(bitmap(0, {}, {}, band(0, 0, 0, 0, short_miss(0, {9, 9, 9})), {}), 1, 1));
    EXPECT_EQ(d.vbar_cache().vbar_cursor(), 1);
    auto reset = d.decode(Bytes{0x04, 0x00}, 2, 1);
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, Bytes(8, 0));
    EXPECT_EQ(d.vbar_cache().vbar_cursor(), 0);
    EXPECT_EQ(d.vbar_cache().short_vbar_cursor(), 0);
}

TEST(ClearCodec, ResidualAndBands) {
    ClearCodecDecoder d;
    // Runs cover 3 of 4 pixels; a run past the end is ignored.
    auto partial = d.decode(bitmap(0, {}, Bytes{1, 2, 3, 3}, {}, {}), 2, 2);
    ASSERT_TRUE(partial);
    EXPECT_EQ(pixel(*partial, 2), (Bytes{1, 2, 3, 0xff}));
    EXPECT_EQ(pixel(*partial, 3), (Bytes{0, 0, 0, 0}));
    ASSERT_TRUE(d.decode(bitmap(0, {}, Bytes{1, 2, 3, 200}, {}, {}), 2, 2));

    // A short V-bar miss with yOn 2 and 3 pixels in a band of height 8.
    ClearCodecDecoder v;
    const Bytes px{0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3, 0xC1, 0xC2, 0xC3};
    auto col = v.decode(bitmap(0, {}, {}, band(0, 0, 0, 7, short_miss(2, px)), {}), 1, 8);
    ASSERT_TRUE(col) << col.error().to_string();
    // Rows 2 to 4 come from the short V-bar (yOn 2, three pixels); rows 0, 1 and 5 to 7 take the
    // band's background.
    const Bytes bg{0x10, 0x20, 0x30, 0xff};
    EXPECT_EQ(pixel(*col, 1), bg);
    EXPECT_EQ(pixel(*col, 2), (Bytes{0xA1, 0xA2, 0xA3, 0xff}));
    EXPECT_EQ(pixel(*col, 4), (Bytes{0xC1, 0xC2, 0xC3, 0xff}));
    EXPECT_EQ(pixel(*col, 5), bg);
    EXPECT_EQ(pixel(*col, 7), bg);
    ASSERT_TRUE(v.vbar_cache().short_vbar(0));
    ASSERT_TRUE(v.vbar_cache().vbar(0));
    EXPECT_EQ(v.vbar_cache().vbar(0)->pixels.size(), 8u * 3);
    // A short hit at yOn 0 rebuilds and stores a second V-bar; a full hit reuses the first.
    Bytes hits;
    // 0x4000 with index 0 is a short hit, followed by its own yOn byte; 0x8000 with index 0 is a
    // full hit and has nothing after it.
    u16(hits, 0x4000);
    hits.push_back(0);
    u16(hits, 0x8000);
    auto two = v.decode(bitmap(0, {}, {}, band(0, 1, 0, 7, hits), {}), 2, 8);
    ASSERT_TRUE(two) << two.error().to_string();
    EXPECT_EQ(pixel(*two, 0), (Bytes{0xA1, 0xA2, 0xA3, 0xff}));
    // Row 2 of column 1 in a bitmap 2 wide. The full hit brings back the first V-bar, whose pixels
    // start at row 2, while column 0 has them from row 0.
    EXPECT_EQ(pixel(*two, 2 * 2 + 1), (Bytes{0xA1, 0xA2, 0xA3, 0xff}));
    EXPECT_EQ(v.vbar_cache().vbar_cursor(), 2);
    // A column past the bitmap's width is resolved and cached (the cursors keep step with the
    // server's) but not drawn.
    auto clipped = v.decode(bitmap(0, {}, {},
                                   band(0, 1, 0, 7,
                                        [&] {
                                            auto e = short_miss(0, px);
                                            auto f = short_miss(0, px);
                                            e.insert(e.end(), f.begin(), f.end());
                                            return e;
                                        }()),
                                   {}),
                            1, 8);
    ASSERT_TRUE(clipped);
    // Two misses move the full cursor from 2 to 4 and the short one from 1 to 3; the short hit
    // before had advanced only the full cursor.
    EXPECT_EQ(v.vbar_cache().vbar_cursor(), 4);
    EXPECT_EQ(v.vbar_cache().short_vbar_cursor(), 3);

    struct Case {
        const char* name;
        Bytes bands;
        std::string text;
    };
    Bytes short_hit_too_tall;
    u16(short_hit_too_tall, 0x4000);
    short_hit_too_tall.push_back(6);  // 6 + 3 > 8
    Bytes empty_full;
    u16(empty_full, 0x8000 | 500);
    // These run on v as it stands: short slot 0 still holds the 3 pixels the tall hit needs, and
    // only 4 full slots are filled, so slot 500 is empty. Bounds 0 to 52 make 53 rows, one too
    // many; yOff 3 exceeds a band of 2 rows.
    const Case cases[] = {
        {"yEnd < yStart", band(0, 0, 5, 4, {}), "yEnd < yStart"},
        {"too tall", band(0, 0, 0, 52, {}), "band height exceeds 52"},
        {"xEnd < xStart", band(1, 0, 0, 0, {}), "xEnd < xStart"},
        {"yOff beyond band", band(0, 0, 0, 1, short_miss(0, px)), "yOff exceeds band height"},
        {"short hit too tall", band(0, 0, 0, 7, short_hit_too_tall), "y_on + pixel_count exceeds band height"},
        {"empty full slot", band(0, 0, 0, 7, empty_full), "V-bar cache miss on hit"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(error_of(v, bitmap(0, {}, {}, c.bands, {}), 1, 8).find(c.text), std::string::npos) << c.name;
    }
}

TEST(ClearCodec, VBarCursorWraps) {
    auto cache = std::make_unique<VBarCache>();
    // VBAR_SLOTS stores fill the cache once and bring the cursor back to 0, so the next store
    // replaces the oldest entry.
    for (std::size_t i = 0; i < VBAR_SLOTS; ++i) (void)cache->store_vbar(FullVBar{{1, 2, 3}});
    EXPECT_EQ(cache->store_vbar(FullVBar{{7, 8, 9}}), 0);
    EXPECT_EQ(cache->vbar(0)->pixels, (Bytes{7, 8, 9}));
}

TEST(ClearCodec, Subcodecs) {
    ClearCodecDecoder d;
    const Bytes raw{1, 2, 3, 4, 5, 6};
    // The region covers columns 1 and 2, so pixel 2 is its second raw pixel. Moved to x 2 below,
    // it would end at 4 in a bitmap 3 wide.
    auto ok = d.decode(bitmap(0, {}, {}, {}, region(1, 0, 2, 1, 0, raw)), 3, 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pixel(*ok, 2), (Bytes{4, 5, 6, 0xff}));
    EXPECT_NE(
        error_of(d, bitmap(0, {}, {}, {}, region(2, 0, 2, 1, 0, raw)), 3, 1).find("region exceeds surface bounds"),
        std::string::npos);
    EXPECT_NE(error_of(d, bitmap(0, {}, {}, {}, region(0, 0, 2, 1, 0, Bytes{1, 2, 3})), 3, 1)
                  .find("raw subcodec data too short"),
              std::string::npos);
    // RLEX: two colours; 3 runs of colour 0 then the suite 0..1 is 5 pixels, the region holds 4.
    const Bytes rlex{2, 10, 10, 10, 20, 20, 20, 0x03, 3};  // stop 1, depth 1: start 0
    auto r = d.decode(bitmap(0, {}, {}, {}, region(0, 0, 2, 2, 2, rlex)), 2, 2);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(pixel(*r, 3), (Bytes{10, 10, 10, 0xff}));
    // 0x02 keeps depth 1 but gives stop 0, so the suite would start at -1.
    EXPECT_NE(error_of(d, bitmap(0, {}, {}, {}, region(0, 0, 2, 2, 2, Bytes{2, 1, 1, 1, 2, 2, 2, 0x02, 0})), 2, 2)
                  .find("suite depth"),
              std::string::npos);
}

TEST(ClearCodec, NsCodecPlanes) {
    // A 2 x 1 region, no subsampling, colour loss 1: luma 100, Co 10, Cg 0.
    const Bytes planes{100, 100, 10, 10, 0, 0};
    Bytes ns;
    // Luma, Co, Cg and alpha byte counts. The three colour planes have their raw size of 2 and so
    // are not run-length coded; the alpha plane is absent and reads as 0xFF.
    for (std::uint32_t n : {2u, 2u, 2u, 0u}) u32(ns, n);
    ns.insert(ns.end(), {1, 0, 0, 0});
    ns.insert(ns.end(), planes.begin(), planes.end());
    auto px = nscodec::decode(ns, 2, 1);
    ASSERT_TRUE(px) << px.error().to_string();
    // Blue is 100 - 10 - 0 = 90, green 100 + 0 = 100 and red 100 + 10 - 0 = 110, in that order.
    EXPECT_EQ(pixel(*px, 1), (Bytes{90, 100, 110, 0xff}));
    // A plane one byte longer than its raw size.
    EXPECT_FALSE(nscodec::decode_plane(Bytes{1, 2, 3}, 2, "lumaPlaneByteCount"));
    // A plane of its raw size is taken as it is; a shorter one is run-length coded: 7 7 and a
    // length of 2 + 2, then the four raw EndData bytes.
    auto same = nscodec::decode_plane(Bytes{7, 7, 1, 9}, 4, "lumaPlaneByteCount");
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, (Bytes{7, 7, 1, 9}));
    auto rle = nscodec::decode_plane(Bytes{7, 7, 2, 9, 9, 9, 9}, 8, "lumaPlaneByteCount");
    ASSERT_TRUE(rle) << rle.error().to_string();
    // The run gives four 7s and the four trailing bytes bring the plane to 8. Asked for 9 below,
    // the same data falls one short and is refused.
    EXPECT_EQ(*rle, (Bytes{7, 7, 7, 7, 9, 9, 9, 9}));
    EXPECT_FALSE(nscodec::decode_plane(Bytes{7, 7, 2, 9, 9, 9, 9}, 9, "lumaPlaneByteCount"));
    // Byte counts whose 32-bit sum wraps to the stream length are refused.
    Bytes wrap;
    // The sum is 0x100000006, which 32 bits cut to 6, just the number of plane bytes that follow
    // the 4 header bytes.
    for (std::uint32_t n : {0xFFFFFFFFu, 2u, 2u, 3u}) u32(wrap, n);
    wrap.insert(wrap.end(), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(nscodec::decode(wrap, 2, 1));
}

TEST(ClearCodec, EncoderRoundTrips) {
    ClearCodecEncoder enc;
    ClearCodecDecoder dec;
    Bytes image(64 * 40 * 4);
    for (std::size_t i = 0; i < image.size() / 4; ++i) {
        const auto v = static_cast<std::uint8_t>((i / 37) * 5);
        image[4 * i] = v;
        image[4 * i + 1] = static_cast<std::uint8_t>(v + 1);
        image[4 * i + 2] = 3;
        image[4 * i + 3] = 0xff;
    }
    auto big = dec.decode(enc.encode(image, 64, 40), 64, 40);
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, image);
    // Small bitmaps become glyphs; the same pixels again are sent as a glyph hit.
    const Bytes small(Bytes(image.begin(), image.begin() + 16 * 4 * 4));
    const auto first = enc.encode(small, 16, 4);
    EXPECT_EQ(first[0], cc::FLAG_GLYPH_INDEX);
    auto a = dec.decode(first, 16, 4);
    ASSERT_TRUE(a);
    const auto second = enc.encode(small, 16, 4);
    // Flags, one more byte and a 16-bit index are all a hit needs. It decodes only because dec has
    // already taken in first, so the two must stay in this order.
    ASSERT_EQ(second.size(), 4u);
    auto b = dec.decode(second, 16, 4);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, small);
    EXPECT_EQ(enc.encode_cache_reset()[0], 0x04);
}
