/*
 * Feeds small hand-built pixel sources into framebuffer images and compares the bytes that land in
 * them, then does the same kind of check on palette updates and the pointer cache. Expected pixels
 * are either literals worked out by hand or the output of a second path: the colour conversion
 * functions for 15- and 16-bit words, the 24-bit path for planar bitmaps. Rectangles are inclusive
 * at both ends, and sources may run top-down or bottom-up, so many expected values depend on which
 * source row lands where. Refused or skipped input is checked as well, including that it leaves
 * earlier contents as they were.
 */
#include <gtest/gtest.h>

#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/rdp6.h"
#include "marlrdp-session/image.h"
#include "marlrdp-session/palette.h"
#include "marlrdp-session/pointer.h"
#include "marlrdp-session/tests/support/session_test_support.h"

namespace {

using namespace marlrdp_session;
using namespace marlrdp_session::test;
using image::InclusiveRectangle;
using image::PixelFormat;

// Copies one row out of the image so that it can be compared with a byte literal. The length is
// the stride, which is 8 bytes for a row of two pixels; y must be below the image height, since
// subspan does no bounds check.
Bytes row_bytes(const image::DecodedImage& img, std::size_t y) {
    auto d = img.data().subspan(y * img.stride(), img.stride());
    return {d.begin(), d.end()};
}

TEST(DecodedImage, CreatesZeroedImagesAndBoundsTheDesktopSize) {
    auto img = make_image(1024, 768);
    // 1024 * 768 pixels at 4 bytes each make 3145728 bytes.
    EXPECT_EQ(img.data().size(), 3145728u);
    EXPECT_TRUE(std::all_of(img.data().begin(), img.data().end(), [](auto b) { return b == 0; }));
    auto empty = make_image(0, 0);
    EXPECT_TRUE(empty.data().empty());
    // The inclusive rectangle {0, 0, 0, 0} names one pixel, which an image without pixels cannot
    // hold. The call still succeeds and reports a default rectangle instead of an error.
    auto r = empty.apply_rgb24(Bytes{}, {0, 0, 0, 0}, 1, false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, InclusiveRectangle{});

    // Both the side length and the area are limited. 16383 * 4096 is 67104768, just under 8192 *
    // 8192 = 67108864, while 16384 x 1 has few pixels and fails on its width alone.
    EXPECT_TRUE(image::check_desktop_size(16383, 4096).has_value());
    EXPECT_FALSE(image::check_desktop_size(16384, 1).has_value());
    EXPECT_FALSE(image::check_desktop_size(16383, 16383).has_value());  // more than 8192 * 8192 pixels
    // Creating an image applies the same limit: 16384 x 16 is a small area but too wide.
    auto big = image::DecodedImage::create(PixelFormat::BgrA32, 16384, 16);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().to_string(), "[DecodedImage] reason: desktop size 16384x16 exceeds the supported maximum");
}

TEST(DecodedImage, Rgb24AndBgr24RowOrder) {
    // Two rows of two pixels at 3 bytes each, so bytes 1 to 6 are the first source row and 7 to 12
    // the second.
    const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const InclusiveRectangle rect{0, 0, 1, 1};
    auto img = make_image(2, 2);
    // With the last argument false the first source row is the top image row. The pixel 1, 2, 3 is
    // red, green, blue and is stored as 3, 2, 1 with an opaque alpha.
    ASSERT_TRUE(img.apply_rgb24(src, rect, 2, false).has_value());
    EXPECT_EQ(row_bytes(img, 0), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
    EXPECT_EQ(row_bytes(img, 1), (Bytes{9, 8, 7, 255, 12, 11, 10, 255}));
    // With the flag true the source is bottom-up, so the top image row now comes from bytes 7 to
    // 12.
    ASSERT_TRUE(img.apply_rgb24(src, rect, 2, true).has_value());
    EXPECT_EQ(row_bytes(img, 0), (Bytes{9, 8, 7, 255, 12, 11, 10, 255}));
    // The BGR call takes no direction flag and reads bottom-up; its bytes already have the image's
    // channel order, so 7, 8, 9 stays as it is.
    ASSERT_TRUE(img.apply_bgr24_bitmap(src, rect, 2).has_value());
    EXPECT_EQ(row_bytes(img, 0), (Bytes{7, 8, 9, 255, 10, 11, 12, 255}));

    // Other byte orders put each channel at its own offset.
    auto rgba = make_image(2, 2, PixelFormat::XRgb32);
    ASSERT_TRUE(rgba.apply_rgb24(src, rect, 2, false).has_value());
    EXPECT_EQ(row_bytes(rgba, 0), (Bytes{255, 1, 2, 3, 255, 4, 5, 6}));
}

TEST(DecodedImage, WiderSourcesBoundsAndLengths) {
    auto img = make_image(4, 4);
    Bytes src(24);
    // Each byte is its offset plus one, so a pixel value tells which source byte it came from.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i + 1);
    // Source 4 pixels wide into a 2-pixel rectangle: the first two pixels of each row.
    ASSERT_TRUE(img.apply_rgb24(src, {0, 0, 1, 1}, 4, false).has_value());
    EXPECT_EQ(Bytes(img.data().begin(), img.data().begin() + 12), (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 0, 0, 0, 0}));
    // A source row is 4 * 3 = 12 bytes, so the second row starts at byte 12 with the value 13.
    // That is red, stored at index 2.
    EXPECT_EQ(pixel(img, 0, 1)[2], 13);

    // Right edge past the image, left greater than right, and bottom edge past the image. The
    // lengths are not multiples of the 3-byte row either, yet the calls succeed with an empty
    // result, so the rectangle decides before the length does.
    struct Case {
        InclusiveRectangle rect;
        std::size_t len;
    } skipped[] = {{{0, 0, 4, 0}, 5}, {{2, 0, 1, 0}, 7}, {{0, 3, 0, 4}, 1}};
    for (const auto& c : skipped) {
        auto r = img.apply_rgb24(Bytes(c.len), c.rect, 1, false);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, InclusiveRectangle{});
    }
    // Snapshot for the failing calls below, which must not leave a partly drawn rectangle behind.
    const Bytes before(img.data().begin(), img.data().end());
    // A 2 x 2 rectangle from a source two pixels wide needs 12 bytes; 11 is one short.
    auto short_src = img.apply_rgb24(Bytes(11), {0, 0, 1, 1}, 2, false);
    ASSERT_FALSE(short_src.has_value());
    EXPECT_EQ(short_src.error().to_string(), "[ApplyBitmap] invalid bitmap source length");
    EXPECT_FALSE(img.apply_rgb24(Bytes{}, {0, 0, 1, 1}, 0, false).has_value());  // no zero-width source
    EXPECT_EQ(Bytes(img.data().begin(), img.data().end()), before);
}

TEST(DecodedImage, Rgb32Rgb16Rgb15AndPalette) {
    auto img = make_image(2, 1);
    // The same eight bytes go through three source formats. In BgrX32 the fourth byte is ignored
    // and alpha becomes 255, in BgrA32 it is kept as 0 and 7, and RgbX32 also swaps red and blue.
    ASSERT_TRUE(img.apply_rgb32_bitmap(Bytes{10, 20, 30, 0, 40, 50, 60, 7}, PixelFormat::BgrX32, {0, 0, 1, 0}, 2));
    EXPECT_EQ(row_bytes(img, 0), (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
    ASSERT_TRUE(img.apply_rgb32_bitmap(Bytes{10, 20, 30, 0, 40, 50, 60, 7}, PixelFormat::BgrA32, {0, 0, 1, 0}, 2));
    EXPECT_EQ(row_bytes(img, 0), (Bytes{10, 20, 30, 0, 40, 50, 60, 7}));
    ASSERT_TRUE(img.apply_rgb32_bitmap(Bytes{10, 20, 30, 0, 40, 50, 60, 7}, PixelFormat::RgbX32, {0, 0, 1, 0}, 2));
    EXPECT_EQ(row_bytes(img, 0), (Bytes{30, 20, 10, 255, 60, 50, 40, 255}));

    // 0xF800 red, 0x07E0 green (16 bits); 0x7C00 red, 0x001F blue (15 bits).
    ASSERT_TRUE(img.apply_rgb16_bitmap(Bytes{0x00, 0xF8, 0xE0, 0x07}, {0, 0, 1, 0}, 2));
    // Words are little-endian, so 0x00, 0xF8 is 0xF800. A channel with all its bits set expands to
    // 255, not to a shifted value such as 248.
    EXPECT_EQ(row_bytes(img, 0), (Bytes{0, 0, 255, 255, 0, 255, 0, 255}));
    ASSERT_TRUE(img.apply_rgb15_bitmap(Bytes{0x00, 0x7C, 0x1F, 0x00}, {0, 0, 1, 0}, 2));
    EXPECT_EQ(row_bytes(img, 0), (Bytes{0, 0, 255, 255, 255, 0, 0, 255}));

    // No update is applied, so these are the built-in entries: 249 is red, 100 black, 255 white,
    // and 246 is red 255, green 251, blue 240, stored in blue-first order.
    palette::Palette pal;
    ASSERT_TRUE(img.apply_rgb8_with_palette(Bytes{249, 100}, {0, 0, 1, 0}, pal, 2));
    EXPECT_EQ(row_bytes(img, 0), (Bytes{0, 0, 255, 255, 0, 0, 0, 255}));
    ASSERT_TRUE(img.apply_rgb8_with_palette(Bytes{255, 246}, {0, 0, 1, 0}, pal, 2));
    EXPECT_EQ(row_bytes(img, 0), (Bytes{255, 255, 255, 255, 0xF0, 0xFB, 0xFF, 255}));
}

TEST(DecodedImage, SixteenAndFifteenBitWordsExpandLikeTheCodecs) {
    // Every word, through the framebuffer's own kernels (BgrA32) and the generic path (RgbA32).
    Bytes words(65536 * 2);
    // Little-endian words from 0 to 65535, so a 256 x 256 image holds each possible value exactly
    // once.
    for (std::size_t v = 0; v < 65536; ++v) {
        words[v * 2] = static_cast<std::uint8_t>(v);
        words[v * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    for (auto format : {PixelFormat::BgrA32, PixelFormat::RgbA32}) {
        for (bool sixteen : {true, false}) {
            auto img = make_image(256, 256, format);
            const InclusiveRectangle all{0, 0, 255, 255};
            ASSERT_TRUE(sixteen ? img.apply_rgb16_bitmap(words, all, 256) : img.apply_rgb15_bitmap(words, all, 256));
            const bool bgra = format == PixelFormat::BgrA32;
            for (std::size_t v = 0; v < 65536; ++v) {
                const auto want =
                    sixteen ? marlrdp_graphics::color_conversion::rdp_16bit_to_rgb(static_cast<std::uint16_t>(v))
                            : marlrdp_graphics::color_conversion::rdp_15bit_to_rgb(static_cast<std::uint16_t>(v));
                // Bottom-up: word v sits in image row 255 - v / 256.
                const auto* p = pixel(img, v % 256, 255 - v / 256);
                // The reference is in red, green, blue order, so red is at index 2 in BgrA32 and
                // at index 0 in RgbA32. Word 0 is found at the left of row 255 and word 65535 at
                // the right of row 0.
                ASSERT_EQ(p[bgra ? 2 : 0], want[0]) << v;
                ASSERT_EQ(p[1], want[1]) << v;
                ASSERT_EQ(p[bgra ? 0 : 2], want[2]) << v;
                ASSERT_EQ(p[3], 255);
            }
        }
    }
}

TEST(DecodedImage, SixteenAndFifteenBitRowsOfEveryWidthStayInsideTheirRectangle) {
    // Widths around the 8- and 16-word vector steps, at odd offsets, against a per-pixel reference;
    // the pixels around the rectangle keep their marker.
    namespace cc = marlrdp_graphics::color_conversion;
    for (bool sixteen : {true, false}) {
        for (std::uint16_t w : {1, 7, 8, 9, 15, 16, 17, 31, 33, 47, 63}) {
            for (std::uint16_t left : {0, 3}) {
                // Leaves two spare columns on the right and one spare row above and below the two
                // drawn rows, so that a vector step running past the end of a row hits marker
                // pixels.
                const std::uint16_t iw = static_cast<std::uint16_t>(left + w + 2), ih = 4;
                auto img = make_image(iw, ih);
                // The marker is written as BgrA32 because that format keeps the source alpha; an X
                // format would turn the fourth byte into 255.
                ASSERT_TRUE(img.apply_rgb32_bitmap(
                    Bytes(std::size_t{iw} * ih * 4, 0xAB), PixelFormat::BgrA32,
                    {0, 0, static_cast<std::uint16_t>(iw - 1), static_cast<std::uint16_t>(ih - 1)}, iw));
                Bytes words(std::size_t{w} * 2 * 2);
                for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i * 97 + w);
                // The right edge is inclusive: left 3 and width 7 cover columns 3 to 9.
                const InclusiveRectangle rect{left, 1, static_cast<std::uint16_t>(left + w - 1), 2};
                ASSERT_TRUE(sixteen ? img.apply_rgb16_bitmap(words, rect, w) : img.apply_rgb15_bitmap(words, rect, w));
                for (std::uint16_t y = 0; y < ih; ++y) {
                    for (std::uint16_t x = 0; x < iw; ++x) {
                        const auto* p = pixel(img, x, y);
                        if (y < 1 || y > 2 || x < left || x >= left + w) {
                            ASSERT_EQ(p[0], 0xAB) << w << " " << x << "," << y;
                            ASSERT_EQ(p[3], 0xAB) << w << " " << x << "," << y;
                            continue;
                        }
                        // For width 7 and left 3, the pixel at x 4, y 1 belongs to the second
                        // source row: (1 * 7 + 1) * 2 = byte 16.
                        const std::size_t i = (static_cast<std::size_t>(2 - y) * w + (x - left)) * 2;  // bottom-up
                        const auto v = static_cast<std::uint16_t>(words[i] | words[i + 1] << 8);
                        const auto want = sixteen ? cc::rdp_16bit_to_rgb(v) : cc::rdp_15bit_to_rgb(v);
                        ASSERT_EQ((Bytes{p[0], p[1], p[2], p[3]}), (Bytes{want[2], want[1], want[0], 255}))
                            << w << " " << x;
                    }
                }
            }
        }
    }
}

TEST(DecodedImage, PlanarBitmapsFromTheirPlanesMatchTheTwentyFourBitPath) {
    // Raw planes (red, green, blue; luma and chroma; subsampled chroma) of odd sizes, placed
    // directly and through the decoder's 24-bit output, in the framebuffer's order and another.
    struct Case {
        std::uint8_t header;  // no alpha plane, raw; colour loss level and subsampling
        std::uint16_t w, h, rect_w;
    } cases[] = {{0x20, 37, 3, 37}, {0x20, 16, 2, 9}, {0x20, 1, 1, 1}, {0x23, 19, 3, 19}, {0x2B, 21, 5, 20}};
    // Two of the cases draw fewer columns than the planes hold, 9 of 16 and 20 of 21, so the
    // source row length and the rectangle width must be kept apart.
    for (const auto& c : cases) {
        const bool sub = (c.header & 0x08) != 0;
        const std::size_t luma = std::size_t{c.w} * c.h;
        // Subsampled chroma halves both sides and rounds up. For 21 x 5 that is 11 * 3 = 33 bytes
        // per chroma plane beside 105 bytes of luma.
        const std::size_t chroma = sub ? std::size_t{c.w - c.w / 2u} * (c.h - c.h / 2u) : luma;
        Bytes stream{c.header};
        for (std::size_t i = 0; i < luma + 2 * chroma; ++i) stream.push_back(static_cast<std::uint8_t>(i * 131 + 7));
        // Raw planes are followed by one padding byte.
        stream.push_back(0);
        for (auto format : {PixelFormat::BgrA32, PixelFormat::XRgb32}) {
            marlrdp_graphics::rdp6::BitmapStreamDecoder decoder;
            Bytes rgb;
            ASSERT_TRUE(decoder.decode_bitmap_stream_to_rgb24(stream, rgb, c.w, c.h).has_value());
            // The rectangle starts at column 2, row 1 and the images are 4 wider and 2 higher than
            // the bitmap. Comparing whole buffers therefore also shows writes outside the
            // rectangle.
            const InclusiveRectangle rect{2, 1, static_cast<std::uint16_t>(1 + c.rect_w),
                                          static_cast<std::uint16_t>(c.h)};
            auto want = make_image(static_cast<std::uint16_t>(c.w + 4), static_cast<std::uint16_t>(c.h + 2), format);
            auto got = make_image(static_cast<std::uint16_t>(c.w + 4), static_cast<std::uint16_t>(c.h + 2), format);
            ASSERT_TRUE(want.apply_rgb24(rgb, rect, c.w, true).has_value());
            auto planes = decoder.decode_planes(stream, c.w, c.h);
            ASSERT_TRUE(planes.has_value());
            auto drawn = got.apply_planar(*planes, rect, true);
            ASSERT_TRUE(drawn.has_value());
            EXPECT_EQ(*drawn, rect);
            EXPECT_EQ(Bytes(got.data().begin(), got.data().end()), Bytes(want.data().begin(), want.data().end()))
                << int{c.header} << " " << c.w;
        }
    }
    // A plane height that is not the rectangle's is refused, as a short 24-bit source is.
    auto img = make_image(8, 8);
    marlrdp_graphics::rdp6::BitmapStreamDecoder decoder;
    // One header byte, three raw planes of 2 * 2 bytes and the padding byte.
    Bytes stream(1 + 3 * 4 + 1, 9);
    stream[0] = 0x20;
    auto planes = decoder.decode_planes(stream, 2, 2);
    ASSERT_TRUE(planes.has_value());
    // Rows 0 to 2 are three rows, but the planes hold two.
    EXPECT_FALSE(img.apply_planar(*planes, {0, 0, 1, 2}, true).has_value());
}

TEST(DecodedImage, DataForRectStaysInsideTheImage) {
    auto img = make_image(10, 10);
    auto span = img.data_for_rect({2, 3, 4, 5});
    ASSERT_TRUE(span.has_value());
    // The span starts at the rectangle's first pixel and ends after its last one, so it includes
    // the pixels between its rows: two full strides of 40 bytes plus three pixels, 92 bytes.
    EXPECT_EQ(span->data() - img.data().data(), (3 * 10 + 2) * 4);
    EXPECT_EQ(span->size(), std::size_t{2 * 10 * 4 + 3 * 4});
    // Column 10 is outside a 10-pixel row, and in the next call left is greater than right. Here
    // both are refused, not clipped.
    EXPECT_FALSE(img.data_for_rect({2, 3, 10, 5}).has_value());
    EXPECT_FALSE(img.data_for_rect({5, 3, 4, 5}).has_value());
}

TEST(Palette, UpdatesAreCheckedBeforeTheyReplaceEntries) {
    EventRecorder events;
    palette::Palette pal;
    // Builds an update: a 16-bit type of 2, two bytes of padding, a 32-bit little-endian colour
    // count, then entries filled with one value. A count of 256 becomes the bytes 0, 1, 0, 0.
    auto update = [](std::uint32_t count, std::size_t entries_bytes, std::uint8_t fill) {
        Bytes b = {2, 0, 0, 0, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), 0, 0};
        b.resize(8 + entries_bytes, fill);
        return b;
    };
    // Enough entry bytes are present, but a count other than 256 is not accepted, so entry 0 keeps
    // its zero.
    pal.process_update(update(16, 768, 7));
    EXPECT_EQ(pal.entries()[0][0], 0);
    pal.process_update(update(256, 767, 7));
    EXPECT_TRUE(events.saw("Palette data truncated: expected 768 bytes for 256 colors, got 767"));
    EXPECT_EQ(pal.entries()[0][0], 0);
    pal.process_update(update(256, 768, 7));
    EXPECT_EQ(pal.entries()[0][0], 7);
    EXPECT_EQ(pal.entries()[255][2], 7);
    pal.process_update(update(256, 768, 9));
    EXPECT_EQ(pal.entries()[249][1], 9);
    // An update whose type is 1 and one cut off inside its header are both ignored, so the entries
    // still hold 9 from the last full update.
    pal.process_update(Bytes{1, 0, 0, 0, 0, 1, 0, 0});
    pal.process_update(Bytes{2, 0});
    EXPECT_EQ(pal.entries()[1][1], 9);
}

TEST(PointerCache, InsertReplaceRemove) {
    pointer::PointerCache cache;
    EXPECT_FALSE(cache.is_cached(3));
    EXPECT_EQ(cache.get(3), nullptr);
    auto a = solid_shape(1, 1, 0, 0, 1, 1, 1, 255);
    auto b = solid_shape(1, 1, 0, 0, 2, 2, 2, 255);
    // An insert returns what the slot held before: null for the first shape, the first shape when
    // the second replaces it. Removing works the same way, with null for an empty slot.
    EXPECT_EQ(cache.insert(3, a), nullptr);
    EXPECT_EQ(cache.insert(3, b), a);
    EXPECT_EQ(cache.get(3), b);
    EXPECT_EQ(cache.remove(4), nullptr);
    EXPECT_EQ(cache.remove(3), b);
    EXPECT_FALSE(cache.is_cached(3));
}

}  // namespace
