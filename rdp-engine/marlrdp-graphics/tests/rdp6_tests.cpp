/*
 * Covers the RDP 6.0 planar codec from the inside out: run-length scanlines, whole planes with row
 * deltas, complete bitmaps, and the encoder. A control byte holds a raw count in its high half and
 * a run in its low half, and low halves 1 and 2 instead mean runs of 16 or 32 plus the high half.
 * Raw bytes come first, then copies of the last value. Bitmap inputs are assembled by stream, and
 * encoder output is checked by decoding it again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-graphics/rdp6.h"

namespace rdp6 = marlrdp_graphics::rdp6;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Bits of the header byte. Its low bits, which the tests set with | 1 or | 3, hold the colour
// level, and level 0 means plain RGB planes.
constexpr std::uint8_t RLE = 0x10;
constexpr std::uint8_t NO_ALPHA = 0x20;
constexpr std::uint8_t SUBSAMPLE = 0x08;

// Header, planes, and the padding byte of a raw stream.
Bytes stream(std::uint8_t header, std::initializer_list<Bytes> planes) {
    // The planes are joined in the order given, so with alpha present the first one listed is the
    // alpha plane.
    Bytes out{header};
    for (const auto& p : planes) out.insert(out.end(), p.begin(), p.end());
    if (!(header & RLE)) out.push_back(0);
    return out;
}

// Gives an empty string on success, so an input wrongly accepted cannot match an expected message.
// The width and the destination size are separate so that either limit can be hit alone.
std::string scanline_error(const Bytes& src, std::size_t width, std::size_t dst_len) {
    Bytes dst(dst_len);
    rdp6::RlePlaneDecoder decoder(width, 1);
    auto r = decoder.decode_scanline(src, dst);
    return r ? std::string() : r.error().to_string();
}

}  // namespace

TEST(PlanarScanline, ControlBytesExpand) {
    struct Case {
        Bytes src;
        Bytes expected;
    };
    const Case cases[] = {
        {{0x13, 9, 0x01}, [] { return Bytes(20, 9); }()},                 // raw 9 + 3 copies, then 16 + 0 copies
        {{0x02}, Bytes(32, 0)},                                           // run of 32 of the initial 0
        {{0xF2}, Bytes(47, 0)},                                           // run of 32 + 15
        {{0x05}, Bytes(5, 0)},                                            // repeat value starts at 0
        {{0x30, 1, 2, 3, 0x03}, Bytes{1, 2, 3, 3, 3, 3}},                 // a raw-only segment sets the repeat value
    };
    for (const auto& c : cases) {
        // The filler 0xEE differs from every expected value, so a position left unwritten shows
        // up.
        Bytes dst(c.expected.size(), 0xEE);
        rdp6::RlePlaneDecoder decoder(c.expected.size(), 1);
        auto used = decoder.decode_scanline(c.src, dst);
        ASSERT_TRUE(used.has_value()) << used.error().to_string();
        // The caller finds the next scanline by this count, so it must cover control bytes as well
        // as raw values.
        EXPECT_EQ(*used, c.src.size());
        EXPECT_EQ(dst, c.expected);
    }
}

TEST(PlanarScanline, MalformedSegmentsFail) {
    // A run of 6 does not fit a line of 5.
    EXPECT_EQ(scanline_error({0x06}, 5, 5), "decoded scanline segments length exceeds scanline length");
    // Three of five pixels are filled when the input ends. The line after this one fails earlier,
    // with two of its three raw bytes present.
    EXPECT_EQ(scanline_error({0x03}, 5, 5), "failed to read RLE-compressed data");
    EXPECT_EQ(scanline_error({0x30, 1, 2}, 5, 5), "failed to read RLE-compressed data");
    // A segment with no raw bytes and no run would make no progress.
    EXPECT_EQ(scanline_error({0x00}, 5, 5), "invalid RLE segment header");
    // The run suits the line width of 5 but not the 3 bytes of destination.
    EXPECT_EQ(scanline_error({0x05}, 5, 3), "failed to write decompressed data");
    auto err = rdp6::RleDecodeError::read_compressed_data();
    ASSERT_TRUE(err.source().has_value());
    EXPECT_EQ(err.source()->message, "failed to fill whole buffer");
    EXPECT_EQ(err.source()->kind, marlrdp_graphics::IoErrorKind::UnexpectedEof);
}

TEST(PlanarPlane, LaterRowsAreSignMagnitudeDeltas) {
    // Row 0 is literal. In row 1 an odd byte b means -(b + 1) / 2 and an even one b / 2, so 1
    // gives 10 - 1 = 9, 2 gives 11, and 255 gives 10 - 128 = -118, stored as 138.
    const Bytes src = {0x40, 10, 10, 10, 10, 0x40, 0, 1, 2, 255};
    Bytes dst(8);
    auto used = rdp6::decompress_8bpp_plane(src, dst, 4, 2);
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(*used, src.size());
    EXPECT_EQ(dst, (Bytes{10, 10, 10, 10, 10, 9, 11, 138}));
    // A destination short of the rows fails instead of writing past it.
    Bytes short_dst(6);
    auto r = rdp6::decompress_8bpp_plane(src, short_dst, 4, 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, rdp6::RleDecodeError::Kind::WriteDecompressedData);
}

TEST(PlanarBitmap, ColourFormatsDecodeToRgb) {
    struct Case {
        const char* what;
        Bytes input;
        std::size_t w, h;
        Bytes expected;
    };
    // With a colour level the planes hold luma and two chroma values, a and b: red is luma - b +
    // a, green luma + b, blue luma - b - a. Level 3 first shifts chroma left by 2, so 0x30 becomes
    // 0xC0, read as -64, and red is 100 - 64 = 36. In the clamped case red is 250 - 16 + 127 =
    // 361, held at 255, and blue is 234 - 127 = 107.
    const Case cases[] = {
        {"raw rgb", stream(NO_ALPHA, {{1, 2}, {3, 4}, {5, 6}}), 2, 1, {1, 3, 5, 2, 4, 6}},
        {"rle rgb with alpha", stream(RLE, {{0x20, 9, 9}, {0x20, 1, 2}, {0x20, 3, 4}, {0x20, 5, 6}}), 2, 1,
         {1, 3, 5, 2, 4, 6}},
        {"raw rgb with alpha", stream(0, {{9, 9}, {1, 2}, {3, 4}, {5, 6}}), 2, 1, {1, 3, 5, 2, 4, 6}},
        {"level 3 shifts chroma", stream(NO_ALPHA | 3, {{100}, {0x30}, {0}}), 1, 1, {36, 100, 164}},
        {"grey", stream(NO_ALPHA | 1, {{100}, {0}, {0}}), 1, 1, {100, 100, 100}},
        {"clamped", stream(NO_ALPHA | 1, {{250}, {0x7F}, {0x10}}), 1, 1, {255, 255, 107}},
        {"trailing bytes", stream(NO_ALPHA, {{7}, {8}, {9}, {1, 1, 1}}), 1, 1, {7, 8, 9}},
    };
    // One decoder serves all the cases, so planes left from one format must not leak into the
    // next.
    rdp6::BitmapStreamDecoder decoder;
    for (const auto& c : cases) {
        // The marker byte proves that the pixels are appended and that existing content is kept.
        Bytes dst = {0xAA};
        auto r = decoder.decode_bitmap_stream_to_rgb24(c.input, dst, c.w, c.h);
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().to_string();
        Bytes expected = {0xAA};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(dst, expected) << c.what;
    }
}

TEST(PlanarBitmap, AlphaPlaneFailuresName) {
    struct Case {
        Bytes alpha;
        const char* debug;
    };
    // Both alpha planes are wrong for a width of 2: the first has a run of 3, the second an empty
    // segment.
    const Case cases[] = {
        {{0x03}, "Rle(SegmentDoNotFitScanline)"},
        {{0x00}, "Rle(InvalidSegmentHeader)"},
    };
    rdp6::BitmapStreamDecoder decoder;
    for (const auto& c : cases) {
        auto r = decoder.decode_planes(stream(RLE, {c.alpha, {0x20, 1, 2}, {0x20, 3, 4}, {0x20, 5, 6}}), 2, 1);
        ASSERT_FALSE(r.has_value()) << c.debug;
        EXPECT_EQ(r.error().debug_string(), c.debug);
    }
    // A whole alpha plane of two scanlines is passed over and the colour planes follow it.
    Bytes dst;
    // Alpha has to be walked to its end. Stopping after one scanline would take its second, 0x20 0
    // 0, for the first colour row. The zero deltas make row 1 repeat row 0.
    ASSERT_TRUE(decoder
                    .decode_bitmap_stream_to_rgb24(stream(RLE, {{0x20, 9, 9, 0x20, 0, 0},
                                                                {0x20, 1, 2, 0x20, 0, 0},
                                                                {0x20, 3, 4, 0x20, 0, 0},
                                                                {0x20, 5, 6, 0x20, 0, 0}}),
                                                   dst, 2, 2)
                    .has_value());
    EXPECT_EQ(dst, (Bytes{1, 3, 5, 2, 4, 6, 1, 3, 5, 2, 4, 6}));
}

TEST(PlanarBitmap, SubsampledChromaOfThreeByThree) {
    // 2 x 2 chroma planes; pixel (row 2, column 2) uses chroma index 3, (row 2, column 1) index 2.
    const Bytes input = stream(NO_ALPHA | SUBSAMPLE | 1, {Bytes(9, 100), {0, 0, 0, 10}, {0, 0, 0, 0}});
    rdp6::BitmapStreamDecoder decoder;
    Bytes dst;
    ASSERT_TRUE(decoder.decode_bitmap_stream_to_rgb24(input, dst, 3, 3).has_value());
    ASSERT_EQ(dst.size(), 27u);
    // Pixel (2, 2) starts at byte 3 x (2 x 3 + 2) = 24. Its left neighbour at 21 belongs to
    // another chroma sample and stays grey.
    EXPECT_EQ(Bytes(dst.begin() + 24, dst.end()), (Bytes{110, 100, 90}));
    EXPECT_EQ(Bytes(dst.begin() + 21, dst.begin() + 24), (Bytes{100, 100, 100}));
}

TEST(PlanarBitmap, FailuresAppendNothing) {
    struct Case {
        const char* what;
        Bytes input;
        std::size_t w, h;
        std::string error;
    };
    const std::string too_small = "color plane data size provided in PDU is not sufficient to reconstruct the bitmap";
    // In the case one byte short, 4 planes of 2 bytes need 8. The 7 bytes and the padding byte
    // also make 8, so this shows that padding does not count as plane data. The case of width
    // 40000 has no plane data either, yet reports its dimensions, so these are checked first.
    const Case cases[] = {
        {"empty", {}, 1, 1, "failed to decode RDP6 bitmap stream PDU"},
        {"no padding", {NO_ALPHA}, 1, 1, "failed to decode RDP6 bitmap stream PDU"},
        {"raw one byte short", stream(0, {{1, 2, 3, 4, 5, 6, 7}}), 2, 1, too_small},
        {"rle truncated", stream(RLE | NO_ALPHA, {{0x20, 1, 2}, {0x20, 3}}), 2, 1,
         "failed to perform RLE decompression of RDP6 bitmap stream"},
        {"too large", stream(NO_ALPHA, {}), 40000, 1, "bitmap dimensions exceed the supported maximum"},
        // 8192 x 8192 from a few bytes: refused before the plane buffer or the output is sized.
        {"rle bomb", stream(RLE | NO_ALPHA, {{0x02, 0x02, 0x02}}), 8192, 8192,
         "failed to perform RLE decompression of RDP6 bitmap stream"},
        {"raw bomb", stream(NO_ALPHA, {{1, 2, 3}}), 8192, 8192, too_small},
        // The alpha plane is checked as strictly as the colour planes, though it is not shown.
        {"rle alpha segment too long", stream(RLE, {{0x03}, {0x20, 1, 2}, {0x20, 3, 4}, {0x20, 5, 6}}), 2, 1,
         "failed to perform RLE decompression of RDP6 bitmap stream"},
        {"rle alpha invalid header", stream(RLE, {{0x00, 0x02}, {0x20, 1, 2}, {0x20, 3, 4}, {0x20, 5, 6}}), 2, 1,
         "failed to perform RLE decompression of RDP6 bitmap stream"},
    };
    rdp6::BitmapStreamDecoder decoder;
    for (const auto& c : cases) {
        Bytes dst;
        auto r = decoder.decode_bitmap_stream_to_rgb24(c.input, dst, c.w, c.h);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().to_string(), c.error) << c.what;
        // Capacity and not just size: nothing may have been reserved for a bitmap that is then
        // refused.
        EXPECT_EQ(dst.capacity(), 0u) << c.what;
    }
}

TEST(PlanarEncoder, SegmentsOfTheEdgeCases) {
    rdp6::RlePlaneEncoder encoder;
    {
        Bytes raw(20);
        // Rising values without repeats, so no stretch of them could be taken for a run.
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i + 1);
        Bytes out(64);
        marlrdp_core::WriteCursor dst(out);
        // A control byte can count 15 raw bytes at most, so 20 are split into 15 and 5, and the
        // two control bytes bring the total to 22. The second one stands at index 16.
        auto n = encoder.encode_segment(raw, 0, dst);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(*n, 22u);
        EXPECT_EQ(out[0], 0xF0);
        EXPECT_EQ(out[16], 0x50);
        EXPECT_EQ(out[21], 20);
    }
    {
        Bytes out(64);
        marlrdp_core::WriteCursor dst(out);
        // The short form holds a run of 15 at most. 0x1F 7 gives 1 + 15 values and 0x14 7 gives 1
        // + 4, together the raw byte and its 20 copies.
        auto n = encoder.encode_segment(Bytes{7}, 20, dst);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(*n)), (Bytes{0x1F, 7, 0x14, 7}));
    }
    Bytes out(1);
    marlrdp_core::WriteCursor dst(out);
    // A run repeats the last raw byte, so without one there is nothing to repeat. The second call
    // needs 3 bytes and has 1.
    EXPECT_EQ(encoder.encode_segment(Bytes{}, 3, dst).error().to_string(), "not enough data to compress");
    EXPECT_EQ(encoder.encode_segment(Bytes{1, 2}, 0, dst).error().to_string(), "destination buffer is too small");
}

TEST(PlanarEncoder, SegmentsRoundTripThroughTheScanlineDecoder) {
    std::mt19937 rng(7);
    rdp6::RlePlaneEncoder encoder;
    for (int iter = 0; iter < 500; ++iter) {
        // At least one raw byte, as the encoder requires. The ranges go past the limits of 15 raw
        // bytes and of 47 in a single run, so splitting is exercised often.
        const std::size_t raw_len = 1 + rng() % 40;
        // Includes runs of 1 and 2, which have no short form because those low halves stand for
        // long runs.
        const std::size_t run = rng() % 120;
        Bytes raw(raw_len);
        for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
        Bytes encoded(512);
        marlrdp_core::WriteCursor dst(encoded);
        auto n = encoder.encode_segment(raw, run, dst);
        ASSERT_TRUE(n.has_value());

        Bytes expected = raw;
        // The copies repeat the last raw byte, not the first.
        expected.insert(expected.end(), run, raw.back());
        Bytes decoded(expected.size());
        // The line width equals the expanded length, so the segment must fill one scanline
        // exactly.
        rdp6::RlePlaneDecoder decoder(expected.size(), 1);
        auto used = decoder.decode_scanline(std::span<const std::uint8_t>(encoded).first(*n), decoded);
        ASSERT_TRUE(used.has_value()) << "raw " << raw_len << " run " << run;
        EXPECT_EQ(*used, *n);
        EXPECT_EQ(decoded, expected) << "raw " << raw_len << " run " << run;
    }
}

TEST(PlanarPlane, WholePlanesMatchTheScanlineDecoderWithDeltas) {
    // Random planes of random segments (short and long raw parts, runs of every length), decoded
    // whole and, as a reference, scanline by scanline with the deltas added one byte at a time.
    // Nothing after the plane is written; a stream cut short fails as the scanlines do.
    std::mt19937 rng(11);
    rdp6::RlePlaneEncoder encoder;
    // The sign is in the lowest bit: 1 gives -1, 2 gives 1, and 255 gives -128. The narrowing
    // keeps the sum modulo 256.
    auto delta = [](std::uint8_t b) { return static_cast<std::uint8_t>((b & 1) ? -((b + 1) / 2) : b / 2); };
    for (const std::size_t width : {1u, 5u, 15u, 16u, 17u, 33u, 64u, 100u}) {
        for (const std::size_t height : {1u, 2u, 7u}) {
            // Room for the worst encoding; the vector is cut to the bytes written before use.
            Bytes src(width * height * 4 + 64);
            marlrdp_core::WriteCursor cursor(src);
            std::size_t written = 0;
            for (std::size_t row = 0; row < height; ++row) {
                for (std::size_t filled = 0; filled < width;) {
                    // One raw byte at least, so the loop moves on and the encoder accepts the
                    // segment. Both lengths are limited to what is left of the row, because a
                    // segment may not cross into the next one.
                    const std::size_t raw_len = std::min<std::size_t>(width - filled, 1 + rng() % (rng() % 2 ? 3 : 20));
                    const std::size_t run = std::min<std::size_t>(width - filled - raw_len, rng() % 60);
                    Bytes raw(raw_len);
                    for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
                    auto n = encoder.encode_segment(raw, run, cursor);
                    ASSERT_TRUE(n.has_value());
                    written += *n;
                    filled += raw_len + run;
                }
            }
            src.resize(written);

            Bytes expected(width * height);
            std::size_t at = 0;
            for (std::size_t row = 0; row < height; ++row) {
                // Every row gets its own decoder, whose repeat value starts at 0, and at moves on
                // by the bytes that the row used.
                rdp6::RlePlaneDecoder decoder(width, height);
                auto line = std::span<std::uint8_t>(expected).subspan(row * width, width);
                auto used = decoder.decode_scanline(std::span<const std::uint8_t>(src).subspan(at), line);
                ASSERT_TRUE(used.has_value());
                at += *used;
                // Rows are resolved from top to bottom, since the row above must already hold
                // final values and not deltas.
                if (row > 0)
                    for (std::size_t x = 0; x < width; ++x)
                        line[x] = static_cast<std::uint8_t>(expected[(row - 1) * width + x] + delta(line[x]));
            }

            // The 64 extra bytes are a guard that shows any write beyond the plane.
            Bytes dst(width * height + 64, 0xEE);
            auto used = rdp6::decompress_8bpp_plane(src, dst, width, height);
            ASSERT_TRUE(used.has_value()) << width << "x" << height << ": " << used.error().to_string();
            EXPECT_EQ(*used, src.size());
            EXPECT_EQ(Bytes(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(width * height)), expected)
                << width << "x" << height;
            EXPECT_EQ(Bytes(dst.begin() + static_cast<std::ptrdiff_t>(width * height), dst.end()), Bytes(64, 0xEE));

            // Without its last byte the final segment lacks data, so the error must be a failed
            // read and not a bad header or a short destination.
            const Bytes cut(src.begin(), src.end() - 1);
            auto r = rdp6::decompress_8bpp_plane(cut, dst, width, height);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, rdp6::RleDecodeError::Kind::ReadCompressedData);
        }
    }
}

TEST(PlanarPlane, PublishedRleDecodingExample) {
    // MS-RDPEGDI's RDP 6.0 RLE decoding example: a colour plane of 6 x 3 pixels. The page shows
    // the first scanline (0x13: one raw value and a run of three; 0x20: two raw values); the two
    // delta rows after it (0x60: six raw values each) are decoded here by hand from the
    // sign-magnitude rule.
    const Bytes src = {0x13, 0xFF, 0x20, 0xFE, 0xFD, 0x60, 0x01, 0x7D, 0xF5, 0xC2,
                       0x9A, 0x38, 0x60, 0x01, 0x67, 0x8B, 0xA3, 0x78, 0xAF};
    Bytes dst(18);
    auto used = rdp6::decompress_8bpp_plane(src, dst, 6, 3);
    ASSERT_TRUE(used.has_value()) << used.error().to_string();
    EXPECT_EQ(*used, src.size());
    // Row 1 starts 255 - 1 = 254, then 0x7D gives 255 - 63 = 192, and 0xC2 gives 255 + 97 = 352,
    // which wraps to 96. Row 2 builds on those results: 0x67 gives 192 - 52 = 140, and 0xAF gives
    // 25 - 88 = -63, stored as 193.
    EXPECT_EQ(dst, (Bytes{255, 255, 255, 255, 254, 253,  //
                          254, 192, 132, 96, 75, 25,     //
                          253, 140, 62, 14, 135, 193}));
}
