/*
 * Checks pixel access, rectangle copies and colour conversion against bytes worked out by hand.
 * The region tests copy between two buffers that each have their own rectangle, stride and format,
 * then look at the bytes outside the copied area as well as inside it. The plane tests use the
 * single-pixel YCbCr conversion, itself fixed by known values, as the reference for the bulk
 * converters. Buffers are prefilled with a marker value so that a stray or partial write shows up.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/image_processing.h"

namespace ip = marlrdp_graphics::image_processing;
namespace cc = marlrdp_graphics::color_conversion;
using ip::PixelFormat;
using ip::Rgba;
using Bytes = std::vector<std::uint8_t>;
using Rect = marlrdp_pdu::geometry::InclusiveRectangle;

TEST(PixelFormat, ReadAndWriteFollowTheByteOrder) {
    // Four different byte values make any swapped channel visible.
    const Bytes bytes = {1, 2, 3, 4};
    struct Case {
        PixelFormat format;
        Rgba color;
    };
    // An X layout reads as alpha 255 whatever its spare byte holds, while an A layout returns that
    // byte.
    const Case cases[] = {
        {PixelFormat::XRgb32, {2, 3, 4, 255}}, {PixelFormat::ARgb32, {2, 3, 4, 1}},
        {PixelFormat::XBgr32, {4, 3, 2, 255}}, {PixelFormat::ABgr32, {4, 3, 2, 1}},
        {PixelFormat::RgbX32, {1, 2, 3, 255}}, {PixelFormat::RgbA32, {1, 2, 3, 4}},
        {PixelFormat::BgrX32, {3, 2, 1, 255}}, {PixelFormat::BgrA32, {3, 2, 1, 4}},
    };
    for (const auto& c : cases) {
        auto color = ip::read_color(c.format, bytes);
        ASSERT_TRUE(color.has_value());
        EXPECT_EQ(*color, c.color) << ip::name(c.format);
        Bytes out(4, 0);
        // Alpha 7 differs from all the source bytes, so the result shows whether the writer used
        // the given alpha or forced 255.
        ASSERT_TRUE(ip::write_color(c.format, Rgba{c.color.r, c.color.g, c.color.b, 7}, out).has_value());
        // Colour bytes as read; the fourth byte (first or last) gets alpha 7, or 255 in an X layout.
        Bytes expected = bytes;
        // Format indices below 4 are the layouts whose alpha or X byte comes first.
        expected[ip::format_index(c.format) < 4 ? 0 : 3] = ip::has_alpha(c.format) ? 7 : 255;
        EXPECT_EQ(out, expected) << ip::name(c.format);
    }
    EXPECT_EQ(ip::read_color(PixelFormat::BgrA32, Bytes{1, 2, 3}).error().message,
              "input buffer is not large enough (this is a bug)");
    Bytes three(3, 9);
    auto w = ip::write_color(PixelFormat::BgrA32, Rgba{}, three);
    EXPECT_EQ(w.error().message, "output buffer is not large enough (this is a bug)");
    EXPECT_EQ(w.error().kind, marlrdp_graphics::IoErrorKind::InvalidInput);
    // A failed write must leave the short buffer as it was.
    EXPECT_EQ(three, Bytes(3, 9));
}

TEST(ImageRegion, CopiesTheTopLeftOverlapAndConverts) {
    struct Case {
        PixelFormat from, to;
        Bytes expected;  // the first copied pixel of source bytes 10, 20, 30, 40
    };
    // Two formats with the same colour order are copied byte for byte, so the spare byte survives:
    // RgbA32 to RgbX32 keeps 40 where write_color would store 255. A differing order goes through
    // a colour value, which is why XRgb32 to BgrA32 ends in 255.
    const Case cases[] = {
        {PixelFormat::XRgb32, PixelFormat::ARgb32, {10, 20, 30, 40}},  // X byte copied into alpha unchanged
        {PixelFormat::XRgb32, PixelFormat::BgrA32, {40, 30, 20, 255}},
        {PixelFormat::BgrA32, PixelFormat::RgbA32, {30, 20, 10, 40}},
        {PixelFormat::RgbA32, PixelFormat::RgbX32, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) {
        Bytes src(64 * 64 * 4);
        for (std::size_t i = 0; i < src.size(); i += 4) {
            src[i] = 10;
            src[i + 1] = 20;
            src[i + 2] = 30;
            src[i + 3] = 40;
        }
        // 64 x 64 source into a 10 x 80 destination placed at (2, 1) of a 20-pixel-wide buffer.
        Bytes dst(20 * 81 * 4, 0);
        // Rectangle bounds are inclusive, so 0 to 63 is 64 pixels, and the step is in bytes: 64 *
        // 4 = 256.
        ip::ImageRegion from{Rect{0, 0, 63, 63}, 256, c.from, src};
        ip::ImageRegionMut to{Rect{2, 1, 11, 80}, 80, c.to, dst};
        ASSERT_TRUE(from.copy_to(to).has_value());
        std::size_t written = 0;
        for (std::size_t y = 0; y < 81; ++y) {
            for (std::size_t x = 0; x < 20; ++x) {
                const Bytes px(dst.begin() + static_cast<long>((y * 20 + x) * 4),
                               dst.begin() + static_cast<long>((y * 20 + x) * 4 + 4));
                // The copy covers the smaller of the two sizes on each axis: min(64, 10) = 10
                // columns from x = 2 and min(64, 80) = 64 rows from y = 1, which leaves the last
                // 16 destination rows zero.
                const bool inside = x >= 2 && x < 12 && y >= 1 && y < 65;
                if (inside) {
                    EXPECT_EQ(px, c.expected);
                    ++written;
                } else {
                    EXPECT_EQ(px, Bytes(4, 0)) << x << "," << y;
                }
            }
        }
        // Guards against a pass where the inside branch was hardly reached.
        EXPECT_EQ(written, 10u * 64u);
    }
}

TEST(ImageRegion, RowsOutsideEitherBufferFailBeforeAnyWrite) {
    struct Case {
        const char* what;
        Rect src_rect;
        std::uint16_t src_step;
        std::size_t src_len;
        Rect dst_rect;
        std::uint16_t dst_step;
        std::size_t dst_len;
        PixelFormat to;
        std::string error;
    };
    const std::string in = "input buffer is not large enough (this is a bug)";
    const std::string out = "output buffer is not large enough (this is a bug)";
    // Four rows of 16 bytes need exactly 64. A source of 63 fails in its last row, in both the
    // plain and the converting copy. Destination row 9 would begin at 144, past the end. With left
    // = 1 the last destination row runs from 52 to 68, four bytes too far. An inverted source
    // rectangle is reported as an input error.
    const Case cases[] = {
        {"source last row short", {0, 0, 3, 3}, 16, 63, {0, 0, 3, 3}, 16, 64, PixelFormat::BgrA32, in},
        {"source short, converting", {0, 0, 3, 3}, 16, 63, {0, 0, 3, 3}, 16, 64, PixelFormat::RgbA32, in},
        {"destination offset past end", {0, 0, 3, 3}, 16, 64, {0, 9, 3, 12}, 16, 64, PixelFormat::BgrA32, out},
        {"destination row short", {0, 0, 3, 3}, 16, 64, {1, 0, 4, 3}, 16, 64, PixelFormat::RgbA32, out},
        {"inverted rectangle", {5, 0, 3, 3}, 16, 64, {0, 0, 3, 3}, 16, 64, PixelFormat::BgrA32, in},
    };
    for (const auto& c : cases) {
        Bytes src(c.src_len, 1);
        Bytes dst(c.dst_len, 0);
        ip::ImageRegion from{c.src_rect, c.src_step, PixelFormat::BgrA32, src};
        ip::ImageRegionMut to{c.dst_rect, c.dst_step, c.to, dst};
        auto r = from.copy_to(to);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().message, c.error) << c.what;
        // Earlier rows would have fitted in several of these cases, so an all-zero destination
        // shows that the bounds are checked before the first row is copied.
        EXPECT_EQ(dst, Bytes(c.dst_len, 0)) << c.what;
    }
    // Packed rows (step 0): the destination's rows are the copied width apart.
    Bytes src(2 * 2 * 4);
    std::iota(src.begin(), src.end(), std::uint8_t{1});
    Bytes dst(4 * 4, 0);
    ip::ImageRegion from{Rect{0, 0, 1, 1}, 0, PixelFormat::BgrA32, src};
    // The destination rectangle is 6 pixels wide but 2 are copied, so rows lie 8 bytes apart
    // rather than 24 and the 16-byte buffer is filled without gaps.
    ip::ImageRegionMut to{Rect{0, 0, 5, 1}, 0, PixelFormat::BgrX32, dst};
    ASSERT_TRUE(from.copy_to(to).has_value());
    EXPECT_EQ(dst, src);
    EXPECT_EQ(from.debug_string(),
              "ImageRegion { region: InclusiveRectangle { left: 0, top: 0, right: 1, bottom: 1 }, step: 0, "
              "pixel_format: BgrA32, data_len: 16 }");
}

TEST(ColorConversion, FifteenAndSixteenBitExpansion) {
    using Rgb = std::array<std::uint8_t, 3>;
    EXPECT_EQ(cc::rdp_15bit_to_rgb(0x7FFF), (Rgb{255, 255, 255}));
    // The top bit is not part of any 5-bit channel and must be ignored.
    EXPECT_EQ(cc::rdp_15bit_to_rgb(0x8000), (Rgb{0, 0, 0}));
    // Channels are scaled with rounding: 3 * 255 / 31 is about 24.7, giving 25, whereas repeating
    // the high bits would give 24.
    EXPECT_EQ(cc::rdp_15bit_to_rgb(3), (Rgb{0, 0, 25}));
    EXPECT_EQ(cc::rdp_16bit_to_rgb(0xFFFF), (Rgb{255, 255, 255}));
    EXPECT_EQ(cc::rdp_16bit_to_rgb(0xF800), (Rgb{255, 0, 0}));
    EXPECT_EQ(cc::rdp_16bit_to_rgb(0x07E0), (Rgb{0, 255, 0}));
    EXPECT_EQ(cc::rdp_16bit_to_rgb(0x001F), (Rgb{0, 0, 255}));
    // Green has 6 bits: 11 * 255 / 63 is about 44.5, giving 45, and bit repetition would give 44.
    EXPECT_EQ(cc::rdp_16bit_to_rgb(11 << 5), (Rgb{0, 45, 0}));
}

TEST(ColorConversion, YCbCrToRgb) {
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        cc::YCbCr in;
        Rgb out;
    };
    // Samples carry 5 fractional bits and luma is offset by 4096, so Y = 0 gives 4096 / 32 = 128
    // and Y = 4064 gives 8160 / 32 = 255. For Cr = 2048 the chroma is 64: red is 128 + 1.402 * 64,
    // about 217.7 and cut to 217, and green is 128 - 0.714 * 64, about 82.3 and cut to 82.
    const Case cases[] = {
        {{0, 0, 0}, {128, 128, 128}},
        {{-4096, 0, 0}, {0, 0, 0}},
        {{4064, 0, 0}, {255, 255, 255}},
        {{0, 0, 2048}, {217, 82, 128}},
        // Luma beyond the 16-bit range of Y + 4096 saturates instead of wrapping to black.
        {{32767, 0, 0}, {255, 255, 255}},
        {{-32768, 0, 0}, {0, 0, 0}},
        {{0, 32767, -32768}, {0, 255, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(cc::ycbcr_to_rgb(c.in), c.out) << c.in.y << " " << c.in.cb << " " << c.in.cr;
}

TEST(ColorConversion, PlaneConversionWritesWholePixelsOnly) {
    const std::vector<std::int16_t> y = {0, -4096}, cb = {0, 0}, cr = {0, 0};
    const cc::YCbCrBuffer planes{y, cb, cr};
    // Six bytes hold one whole pixel, so the second sample is not converted and the last two bytes
    // keep their 9.
    Bytes six(6, 9);
    ASSERT_TRUE(cc::ycbcr_to_rgba(planes, six).has_value());
    EXPECT_EQ(six, (Bytes{128, 128, 128, 255, 9, 9}));
    Bytes argb(8, 9);
    ASSERT_TRUE(cc::ycbcr_to_argb(planes, argb).has_value());
    EXPECT_EQ(argb, (Bytes{255, 128, 128, 128, 255, 0, 0, 0}));
    // A buffer without room for even one pixel is an error, not an empty success.
    Bytes three(3, 9);
    EXPECT_FALSE(cc::ycbcr_to_rgba(planes, three).has_value());
    EXPECT_EQ(three, Bytes(3, 9));
    Bytes twelve(12, 9);  // three pixels, but the planes hold two samples
    auto r = cc::ycbcr_to_rgba(planes, twelve);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, marlrdp_graphics::IoErrorKind::Other);
    EXPECT_EQ(twelve, Bytes(12, 9));

    const std::vector<std::int16_t> a(3), b(2), c(5);
    std::size_t triples = 0;
    for (auto s : cc::YCbCrBuffer{a, b, c}) {
        (void)s;
        ++triples;
    }
    // Iteration ends with the shortest plane, here b with two samples.
    EXPECT_EQ(triples, 2u);
}

TEST(ColorConversion, PlaneConversionMatchesThePerPixelTransform) {
    // Random samples mixed with the extremes of the 16-bit range and the edges of the output
    // range, over lengths that are and are not whole blocks; both byte orders.
    const std::int16_t edges[] = {-32768, -32767, -28672, -4097, -4096, -4095, -1, 0, 1, 4063, 4064, 4065, 32766, 32767};
    // The xorshift steps below map zero to zero, so the state has to start nonzero.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto sample = [&]() {
        const std::uint64_t r = next();
        // A quarter of the samples are edges, a quarter lie in -4096 to 4095 where results are
        // mostly unclamped, and half span all 16 bits. Each return must have type int16_t, or the
        // lambda's return type could not be deduced.
        switch (r % 4) {
            case 0: return edges[(r >> 8) % std::size(edges)];
            case 1: return static_cast<std::int16_t>(static_cast<std::int32_t>((r >> 8) % 8192) - 4096);
            default: return static_cast<std::int16_t>(static_cast<std::uint16_t>(r >> 16));
        }
    };
    for (const std::size_t n : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{4096},
                                std::size_t{4096 + 37}, std::size_t{65536}}) {
        std::vector<std::int16_t> y(n), cb(n), cr(n);
        for (std::size_t i = 0; i < n; ++i) y[i] = sample(), cb[i] = sample(), cr[i] = sample();
        if (n >= std::size(edges) * std::size(edges)) {
            // Every pair of edge values for chroma, with luma at each edge in turn.
            for (std::size_t i = 0; i < std::size(edges) * std::size(edges); ++i) {
                // Luma shares its index with Cb. For i = 17, both are edges[3] = -4097 and Cr is
                // edges[1] = -32767; 14 * 14 = 196 samples cover the chroma pairs.
                y[i] = edges[i % std::size(edges)];
                cb[i] = edges[i % std::size(edges)];
                cr[i] = edges[i / std::size(edges)];
            }
        }
        const cc::YCbCrBuffer planes{y, cb, cr};
        // Three spare bytes are too few for a pixel and must still be 7 afterwards.
        Bytes rgba(4 * n + 3, 7), argb(4 * n + 3, 7);
        ASSERT_TRUE(cc::ycbcr_to_rgba(planes, rgba).has_value());
        ASSERT_TRUE(cc::ycbcr_to_argb(planes, argb).has_value());
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto rgb = cc::ycbcr_to_rgb(cc::YCbCr{y[i], cb[i], cr[i]});
            const Bytes want_rgba = {rgb[0], rgb[1], rgb[2], 255};
            const Bytes want_argb = {255, rgb[0], rgb[1], rgb[2]};
            const Bytes got_rgba(rgba.begin() + static_cast<std::ptrdiff_t>(4 * i),
                                 rgba.begin() + static_cast<std::ptrdiff_t>(4 * i + 4));
            const Bytes got_argb(argb.begin() + static_cast<std::ptrdiff_t>(4 * i),
                                 argb.begin() + static_cast<std::ptrdiff_t>(4 * i + 4));
            if (got_rgba != want_rgba || got_argb != want_argb) {
                // Reports at most five samples per length, while the count checked below still
                // includes the rest.
                if (++mismatches <= 5) {
                    ADD_FAILURE() << "n " << n << " sample " << i << ": " << y[i] << " " << cb[i] << " " << cr[i];
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << "n " << n;
        EXPECT_EQ(Bytes(rgba.end() - 3, rgba.end()), Bytes(3, 7));
        EXPECT_EQ(Bytes(argb.end() - 3, argb.end()), Bytes(3, 7));
    }
}

TEST(ColorConversion, ForwardTileTransformRoundTrips) {
    // A 3 x 2 block of RgbA32 pixels into 64 x 64 planes, back through the inverse transform.
    const Bytes pixels = {255, 0, 0, 1, 0, 255, 0, 2, 0, 0, 255, 3, 0, 0, 0, 4, 255, 255, 255, 5, 90, 160, 30, 6, 77, 77};
    std::array<std::int16_t, cc::TILE_SAMPLES> y{}, cb{}, cr{};
    // A marker value, so that samples written outside the 3 x 2 block can be noticed.
    y.fill(123);
    ASSERT_TRUE(cc::to_64x64_ycbcr_tile(pixels, 3, 2, 12, PixelFormat::RgbA32, y, cb, cr).has_value());
    for (std::size_t row = 0; row < 2; ++row) {
        for (std::size_t col = 0; col < 3; ++col) {
            const std::size_t i = row * 64 + col;
            const auto rgb = cc::ycbcr_to_rgb(cc::YCbCr{y[i], cb[i], cr[i]});
            for (std::size_t k = 0; k < 3; ++k) {
                // Both directions round, so a channel may come back off by up to 2. Alpha has no
                // plane and is not compared.
                EXPECT_NEAR(rgb[k], pixels[(row * 3 + col) * 4 + k], 2) << row << "," << col << "," << k;
            }
        }
    }
    // Index 3 is the first sample to the right of the block, and 128 the first one below it.
    EXPECT_EQ(y[3], 123);   // outside the block: untouched
    EXPECT_EQ(y[128], 123);
    // The rejected inputs in turn: a block wider than the tile, a stride of 11 under the 12 bytes
    // of a row, three rows (36 bytes) from a 26-byte buffer, and a width of zero.
    EXPECT_FALSE(cc::to_64x64_ycbcr_tile(pixels, 65, 1, 260, PixelFormat::RgbA32, y, cb, cr).has_value());
    EXPECT_FALSE(cc::to_64x64_ycbcr_tile(pixels, 3, 2, 11, PixelFormat::RgbA32, y, cb, cr).has_value());
    EXPECT_FALSE(cc::to_64x64_ycbcr_tile(pixels, 3, 3, 12, PixelFormat::RgbA32, y, cb, cr).has_value());
    EXPECT_FALSE(cc::to_64x64_ycbcr_tile(pixels, 0, 2, 12, PixelFormat::RgbA32, y, cb, cr).has_value());
}
