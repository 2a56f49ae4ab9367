/*
 * Hand-built server payloads run through the rectangle decoders, the zlib inflater and the cursor
 * reader, and the resulting pixels are compared with values worked out by hand. A decoder test
 * builds the bytes, passes them with a rectangle and an encoding to a harness, then looks at its
 * buffer, the error or the number of bytes consumed. That count matters as much as the pixels,
 * since a byte too many or too few would put the next rectangle out of step. The ZRLE fixture
 * compresses with one deflater, which has to stay in step with the decoder's inflater through a
 * whole test.
 */
#include "Desktop/VNC/RFBDecoder.h"
#include "Desktop/VNC/tests/support/DecoderHarness.h"
#include "Desktop/VNC/tests/support/RectangleBuilder.h"

#include <gtest/gtest.h>

namespace corvane::vnc {
namespace {

using testing::Bytes;
using testing::Deflater;
using testing::DecoderHarness;

// All carry 0xFF in the top byte, so black stays distinct from 0, the value of a pixel that
// nothing has drawn.
constexpr uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu, red = 0xFFFF0000u, green = 0xFF00FF00u,
                   blue = 0xFF0000FFu;

// Every pixel of the buffer, row by row, as one character per pixel from a legend ('.' = 0).
std::string picture(const PixelBuffer& b, std::initializer_list<std::pair<uint32_t, char>> legend, QRect area) {
  std::string s;
  // QRect's bottom() and right() are the last row and column inside the area, hence the inclusive
  // comparisons.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      // A colour missing from the legend stays '?', so an unexpected pixel shows up in the
      // comparison instead of passing for an untouched one.
      char c = '?';
      const uint32_t p = b.pixel(x, y);
      if (p == 0) c = '.';
      for (auto [argb, ch] : legend)
        if (argb == p) c = ch;
      s += c;
    }
    s += '\n';
  }
  return s;
}

// --- Raw ---

TEST(RawDecoder, NativePixelsKeepTheirFourthByte) {
  DecoderHarness h(4, 4);
  Bytes b;
  b.add({0x11, 0x22, 0x33, 0x44}).add({0x01, 0x02, 0x03, 0x04});
  ASSERT_TRUE(h.run(encoding::raw, {1, 2, 2, 1}, b.v));
  // The first byte sent is the lowest: 11 22 33 44 becomes 0x44332211, and the top byte is kept as
  // sent instead of being forced to 0xFF.
  EXPECT_EQ(h.buffer.pixel(1, 2), 0x44332211u);
  EXPECT_EQ(h.buffer.pixel(2, 2), 0x04030201u);
  EXPECT_EQ(h.consumed, 8u);
}

TEST(RawDecoder, LargeRectangleReadInBandsAndClippedToTheBuffer) {
  DecoderHarness h(100, 100);
  const int w = 300, height = 400;  // larger than one band, hanging over the buffer's edges
  Bytes b;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < w; ++x) b.pixel(0x00800000u | uint32_t((x & 0xFF) << 8) | uint32_t(y & 0xFF));
  ASSERT_TRUE(h.run(encoding::raw, {50, 50, w, height}, b.v, 7000));
  // All 300 × 400 × 4 = 480000 bytes must be read although only 50 × 50 pixels land in the buffer.
  EXPECT_EQ(h.consumed, b.v.size());
  EXPECT_EQ(h.buffer.pixel(50, 50), 0x00800000u);
  // Offset 49 (0x31) in both directions: the pixel holds x in its second byte and y in its lowest.
  EXPECT_EQ(h.buffer.pixel(99, 99), 0x00803131u);
  EXPECT_EQ(h.buffer.pixel(49, 49), 0u);
}

TEST(RawDecoder, EmptyAndOversize) {
  DecoderHarness h;
  // A rectangle without pixels has no payload, so the three bytes on offer stay unread.
  ASSERT_TRUE(h.run(encoding::raw, {0, 0, 0, 0}, {1, 2, 3}));
  EXPECT_EQ(h.consumed, 0u);
  // The size is refused before anything is read; 4096 × 4096 × 4 bytes below is the largest
  // product that passes.
  EXPECT_EQ(h.run(encoding::raw, {0, 0, 65535, 65535}, {}).error(), RFBError::tooLarge("Raw"));
  EXPECT_EQ(h.consumed, 0u);
  // Exactly 64 MiB is allowed: it only fails for want of data.
  EXPECT_EQ(h.run(encoding::raw, {0, 0, 4096, 4096}, {}).error(), RFBError::closedByPeer());
}

TEST(RawDecoder, OtherFormatIsConverted) {
  DecoderHarness h(2, 1);
  h.decoder.format = RFBPixelFormat{16, 16, true, true, 31, 63, 31, 11, 5, 0};
  // Big-endian 5-6-5 words: 0xF800 has red at its maximum of 31 and 0x07E0 has green at 63, and
  // both must scale to a full 255.
  ASSERT_TRUE(h.run(encoding::raw, {0, 0, 2, 1}, {0xF8, 0x00, 0x07, 0xE0}));
  EXPECT_EQ(h.buffer.pixel(0, 0), red);
  EXPECT_EQ(h.buffer.pixel(1, 0), green);
}

// --- CopyRect ---

TEST(CopyRectDecoder, CopiesFromTheSourcePosition) {
  DecoderHarness h(8, 8);
  h.buffer.fill(QRectF(0, 0, 2, 2), red);
  // The payload is just the source position, two 16-bit numbers; the rectangle itself gives the
  // destination and the size.
  ASSERT_TRUE(h.run(encoding::copyRect, {5, 6, 2, 2}, Bytes().u16(0).u16(0).v));
  EXPECT_EQ(h.buffer.pixel(5, 6), red);
  EXPECT_EQ(h.buffer.pixel(6, 7), red);
  EXPECT_EQ(h.consumed, 4u);
}

// --- RRE ---

TEST(RREDecoder, BackgroundAndSubrectanglesBeyondTheRectangle) {
  DecoderHarness h(8, 4);
  Bytes b;
  b.u32(2).pixel(blue);
  b.pixel(red).u16(0).u16(0).u16(1).u16(1);
  // Positions are relative to the rectangle: 1 + 3 = column 4, 1 + 1 = row 2. The width of 10 is
  // cut at the buffer's edge, so columns 4 to 7 turn green, three of them outside the rectangle.
  b.pixel(green).u16(3).u16(1).u16(10).u16(1);  // reaches past the RRE rectangle and the buffer
  ASSERT_TRUE(h.run(encoding::rre, {1, 1, 4, 2}, b.v));
  EXPECT_EQ(picture(h.buffer, {{blue, 'b'}, {red, 'r'}, {green, 'g'}}, QRect(0, 0, 8, 4)),
            "........\n"
            ".rbbb...\n"
            ".bbbgggg\n"
            "........\n");
}

TEST(RREDecoder, NoSubrectanglesAndTooMany) {
  DecoderHarness h(4, 4);
  ASSERT_TRUE(h.run(encoding::rre, {0, 0, 2, 2}, Bytes().u32(0).pixel(red).v));
  EXPECT_EQ(h.buffer.pixel(1, 1), red);
  EXPECT_EQ(h.buffer.pixel(2, 2), 0u);
  // One million is the largest count accepted. The call still fails because no subrectangles
  // follow, so the test can only rule out the size error; one more is refused for its count.
  EXPECT_TRUE(h.run(encoding::rre, {0, 0, 2, 2}, Bytes().u32(1'000'000).pixel(red).v).error() !=
              RFBError::tooLarge("RRE"));
  EXPECT_EQ(h.run(encoding::rre, {0, 0, 2, 2}, Bytes().u32(1'000'001).pixel(red).v).error(),
            RFBError::tooLarge("RRE"));
}

// --- Hextile ---

TEST(HextileDecoder, SubEncodings) {
  struct Case {
    const char* name;
    Bytes payload;
    std::string expected;  // the 4 × 2 rectangle
  };
  std::vector<Case> cases;
  cases.push_back({"plain tile is the first tile's black background", Bytes().u8(0), "kkkk\nkkkk\n"});
  // The position byte 0x10 holds x = 1, y = 0. The size byte holds width and height less one, so
  // 0x10 means 2 × 1.
  cases.push_back({"subrects in the initial white foreground",
                   Bytes().u8(8).u8(1).u8(0x10).u8(0x10), "kwwk\nkkkk\n"});
  // Position 0x01 is column 0 of row 1, and size 0x30 is 4 × 1: the whole bottom row.
  cases.push_back({"background and foreground given",
                   Bytes().u8(2 | 4 | 8).pixel(blue).pixel(red).u8(1).u8(0x01).u8(0x30), "bbbb\nrrrr\n"});
  // With bit 16 each subrectangle brings its own colour ahead of its position and size; 0x31 is
  // the last pixel of row 1.
  cases.push_back({"coloured subrects", Bytes().u8(8 | 16).u8(2).pixel(red).u8(0x00).u8(0x00).pixel(green).u8(0x31).u8(0x00),
                   "rkkk\nkkkg\n"});
  // The raw bit overrides the background bit: exactly eight pixels follow for eight positions, so
  // reading a background first would shift the colours and run short.
  cases.push_back({"raw tile", Bytes().u8(1 | 2).pixel(red).pixel(red).pixel(green).pixel(blue).pixel(white)
                                   .pixel(white).pixel(white).pixel(white),
                   "rrgb\nwwww\n"});
  for (auto& c : cases) {
    DecoderHarness h(4, 2);
    ASSERT_TRUE(h.run(encoding::hextile, {0, 0, 4, 2}, c.payload.v)) << c.name;
    EXPECT_EQ(h.consumed, c.payload.v.size()) << c.name;
    EXPECT_EQ(picture(h.buffer, {{black, 'k'}, {white, 'w'}, {red, 'r'}, {green, 'g'}, {blue, 'b'}}, QRect(0, 0, 4, 2)),
              c.expected)
        << c.name;
  }
}

TEST(HextileDecoder, ColoursCarryAcrossTilesAndTilesAreSixteenPixels) {
  // 17 × 17: tiles 16×16, 1×16, 16×1, 1×1.
  DecoderHarness h(20, 20);
  Bytes b;
  b.u8(2).pixel(red);       // red background
  // No bits set makes a solid tile, filled with the background last given.
  b.u8(0);                  // keeps red
  b.u8(4 | 8).pixel(blue).u8(1).u8(0x00).u8(0x00);  // red tile, one blue pixel
  // This 1 × 1 tile sends no colour, so it is blue only if the foreground has outlived the tile
  // that set it.
  b.u8(8).u8(1).u8(0).u8(0);                       // foreground still blue
  ASSERT_TRUE(h.run(encoding::hextile, {0, 0, 17, 17}, b.v));
  EXPECT_EQ(h.consumed, b.v.size());
  EXPECT_EQ(h.buffer.pixel(15, 15), red);
  EXPECT_EQ(h.buffer.pixel(16, 0), red);
  EXPECT_EQ(h.buffer.pixel(0, 16), blue);
  EXPECT_EQ(h.buffer.pixel(1, 16), red);
  EXPECT_EQ(h.buffer.pixel(16, 16), blue);
  EXPECT_EQ(h.buffer.pixel(17, 17), 0u);
}

TEST(HextileDecoder, SubrectangleBeyondTheTileDrawsIntoTheBuffer) {
  DecoderHarness h(8, 4);
  // A 2 × 2 tile whose subrectangle is 4 wide.
  ASSERT_TRUE(h.run(encoding::hextile, {0, 0, 2, 2}, Bytes().u8(8).u8(1).u8(0x00).u8(0x30).v));
  EXPECT_EQ(picture(h.buffer, {{black, 'k'}, {white, 'w'}}, QRect(0, 0, 5, 2)), "wwww.\nkk...\n");
}

// --- ZRLE ---

struct ZRLEFixture : ::testing::Test {
  DecoderHarness h{130, 130};
  // Lives as long as the harness's decoder, so successive messages in one test continue a single
  // zlib stream.
  Deflater deflater;

  RFBDecoder::Result run(RFBRectangle r, const Bytes& tiles) {
    auto z = deflater.compress(tiles.v);
    Bytes msg;
    msg.u32(uint32_t(z.size())).add(z);
    auto result = h.run(encoding::zrle, r, msg.v);
    // The count is checked only on success, since a failed decode may stop partway through the
    // message.
    if (result) {
      EXPECT_EQ(h.consumed, msg.v.size());
    }
    return result;
  }
};

TEST_F(ZRLEFixture, TilesOfSixtyFourInRowOrder) {
  // 65 × 65: 64×64, 1×64, 64×1, 1×1.
  Bytes t;
  t.u8(1).cpixel(red).u8(1).cpixel(green).u8(1).cpixel(blue).u8(1).cpixel(white);
  ASSERT_TRUE(run({1, 1, 65, 65}, t));
  // The rectangle starts at (1, 1), so its first tile covers columns and rows 1 to 64 and the next
  // ones begin at 65.
  EXPECT_EQ(h.buffer.pixel(64, 64), red);
  EXPECT_EQ(h.buffer.pixel(65, 1), green);
  EXPECT_EQ(h.buffer.pixel(65, 64), green);
  EXPECT_EQ(h.buffer.pixel(1, 65), blue);
  EXPECT_EQ(h.buffer.pixel(65, 65), white);
  EXPECT_EQ(h.buffer.pixel(66, 66), 0u);
}

TEST_F(ZRLEFixture, RawPackedPaletteAndRuns) {
  struct Case {
    const char* name;
    int w, hgt;
    Bytes tile;
    std::string expected;
  };
  // Packed rows start on a fresh byte. In "packed 5" the bytes 0x43 0x90 give indices 4, 3 and 9
  // and four bits of padding; 9 is beyond the five entries and takes the last, black.
  std::vector<Case> cases;
  cases.push_back({"raw", 2, 2, Bytes().u8(0).cpixel(red).cpixel(green).cpixel(blue).cpixel(white), "rg\nbw\n"});
  // Two colours, 5 pixels a row: one byte per row, most significant bit first.
  cases.push_back({"packed 2", 5, 2, Bytes().u8(2).cpixel(red).cpixel(green).u8(0b10100000).u8(0b01011000),
                   "grgrr\nrgrgg\n"});
  // Three colours at 2 bits; index 3 is beyond the palette and takes the last entry.
  cases.push_back({"packed 3", 4, 1, Bytes().u8(3).cpixel(red).cpixel(green).cpixel(blue).u8(0b00011011), "rgbb\n"});
  // Five colours at 4 bits.
  cases.push_back({"packed 5", 3, 1, Bytes().u8(5).cpixel(red).cpixel(green).cpixel(blue).cpixel(white).cpixel(black)
                                         .u8(0x43).u8(0x90),
                   "kwk\n"});
  // A run's length is one more than its length byte: 1 + 2 red and 1 + 4 blue fill the eight
  // pixels, crossing the end of the row.
  cases.push_back({"plain rle", 4, 2, Bytes().u8(128).cpixel(red).u8(2).cpixel(blue).u8(4), "rrrb\nbbbb\n"});
  // Runs: red × 2, green, index 127 (beyond the palette: green), green × 3, red.
  cases.push_back({"palette rle", 4, 2, Bytes().u8(130).cpixel(red).cpixel(green).u8(0x80).u8(1).u8(0x01).u8(0x7F)
                                            .u8(0x81).u8(2).u8(0x00),
                   "rrgg\ngggr\n"});
  for (auto& c : cases) {
    DecoderHarness fresh(8, 3);
    // A new buffer keeps pixels of the previous case from satisfying this one. The decoder and
    // deflater are kept, so the cases share one zlib stream.
    h.buffer = fresh.buffer;
    auto result = run({0, 0, c.w, c.hgt}, c.tile);
    ASSERT_TRUE(result) << c.name << " " << result.error().localizedDescription().toStdString();
    EXPECT_EQ(picture(h.buffer, {{black, 'k'}, {white, 'w'}, {red, 'r'}, {green, 'g'}, {blue, 'b'}},
                      QRect(0, 0, c.w, c.hgt)),
              c.expected)
        << c.name;
  }
}

TEST_F(ZRLEFixture, LongRunStopsAtTheTileEnd) {
  // 300 = 1 + 255 + 44 in a 16 × 16 tile.
  Bytes t;
  t.u8(128).cpixel(red).u8(255).u8(44);
  // The tile holds 256 pixels, so the last 44 of the run are dropped without an error and without
  // spilling over.
  ASSERT_TRUE(run({0, 0, 16, 16}, t));
  EXPECT_EQ(h.buffer.pixel(15, 15), red);
  EXPECT_EQ(h.buffer.pixel(16, 0), 0u);
  EXPECT_EQ(h.buffer.pixel(0, 16), 0u);
}

TEST_F(ZRLEFixture, StreamContinuesAcrossRectangles) {
  ASSERT_TRUE(run({0, 0, 2, 1}, Bytes().u8(1).cpixel(red)));
  // This message continues the first one's zlib stream, so it can only be inflated with the state
  // kept from there.
  ASSERT_TRUE(run({0, 1, 2, 1}, Bytes().u8(1).cpixel(blue)));
  EXPECT_EQ(h.buffer.pixel(1, 0), red);
  EXPECT_EQ(h.buffer.pixel(1, 1), blue);
}

TEST(ZRLEDecoder, LargeIncompressibleRectangleStreamsThroughTheWindow) {
  // 200 × 200 raw tiles of noise: well over one input chunk and one inflate window, read in small pieces.
  DecoderHarness h(200, 200);
  uint32_t seed = 12345;
  Bytes t;
  std::vector<std::vector<uint32_t>> rows(200, std::vector<uint32_t>(200));
  for (auto& row : rows)
    for (auto& p : row) {
      seed = seed * 1103515245u + 12345u;
      // A compact pixel carries three bytes, so the top one cannot be sent; the decoder is
      // expected to fill in 0xFF.
      p = 0xFF000000u | (seed >> 8);
    }
  // 200 = 3 × 64 + 8, so the last tile of a row or column is 8 pixels across, and 16 tiles are
  // written in all.
  for (int ty = 0; ty < 200; ty += 64)
    for (int tx = 0; tx < 200; tx += 64) {
      t.u8(0);
      for (int y = ty; y < std::min(200, ty + 64); ++y)
        for (int x = tx; x < std::min(200, tx + 64); ++x) t.cpixel(rows[size_t(y)][size_t(x)]);
    }
  // Level 0 stores the data uncompressed, so about 120000 bytes really arrive and the size check
  // below holds.
  Deflater level0(0);
  auto z = level0.compress(t.v);
  ASSERT_GT(z.size(), 65536u);
  auto result = h.run(encoding::zrle, {0, 0, 200, 200}, Bytes().u32(uint32_t(z.size())).add(z).v, 1000);
  ASSERT_TRUE(result) << result.error().localizedDescription().toStdString();
  // ASSERT stops at the first wrong pixel instead of reporting up to 40000 of them.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(h.buffer.pixel(x, y), rows[size_t(y)][size_t(x)]) << x << "," << y;
}

TEST_F(ZRLEFixture, MalformedTiles) {
  struct Case {
    const char* name;
    Bytes tile;
    RFBError error;
  };
  // The error tells where the data ran out: inside a colour it is "pixel short", while a missing
  // tile byte, run length or index is "tile data short". In "run short" the 255 calls for another
  // length byte; "index short" has one of four row bytes; 140 announces 12 palette entries and
  // brings one.
  const Case cases[] = {
      {"reserved 129", Bytes().u8(129), RFBError::protocolError("ZRLE subencoding 129")},
      {"reserved 17", Bytes().u8(17), RFBError::protocolError("ZRLE subencoding 17")},
      {"no tile byte", Bytes(), RFBError::protocolError("tile data short")},
      {"raw short", Bytes().u8(0).cpixel(red), RFBError::protocolError("pixel short")},
      {"run short", Bytes().u8(128).cpixel(red).u8(255), RFBError::protocolError("tile data short")},
      {"index short", Bytes().u8(2).cpixel(red).cpixel(blue).u8(0), RFBError::protocolError("tile data short")},
      {"palette short", Bytes().u8(140).cpixel(red), RFBError::protocolError("pixel short")},
  };
  for (const auto& c : cases) {
    // A failed tile can leave a stream partway, so each case gets its own deflater and decoder.
    Deflater fresh;
    auto z = fresh.compress(c.tile.v);
    DecoderHarness d(8, 8);
    auto result = d.run(encoding::zrle, {0, 0, 4, 4}, Bytes().u32(uint32_t(z.size())).add(z).v);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  DecoderHarness d;
  // These bytes are no zlib header, and -3 is zlib's Z_DATA_ERROR.
  EXPECT_EQ(d.run(encoding::zrle, {0, 0, 4, 4}, Bytes().u32(4).add({1, 2, 3, 4}).v).error(),
            RFBError::protocolError("zlib -3"));
  // The announced length alone is refused: none of the data follows.
  EXPECT_EQ(d.run(encoding::zrle, {0, 0, 4, 4}, Bytes().u32((64u << 20) + 1).v).error(), RFBError::tooLarge("ZRLE"));
}

TEST_F(ZRLEFixture, InflationIsBoundedByWhatTheRectangleCanHold) {
  // A solid 64 × 64 tile followed by 16 MiB of zeros: a decompression bomb of a few kilobytes.
  Bytes t;
  t.u8(1).cpixel(red);
  t.v.resize(t.v.size() + (16u << 20), 0);
  auto result = run({0, 0, 64, 64}, t);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RFBError::tooLarge("ZRLE"));
  // Trailing bytes within the bound are inflated and ignored.
  Bytes ok;
  ok.u8(1).cpixel(green).add({9, 9, 9});
  // The failed message left the two ends of the stream at different points, so both have to start
  // afresh together.
  h.decoder.zrle.reset();
  deflater.reset();
  ASSERT_TRUE(run({0, 0, 64, 64}, ok));
  EXPECT_EQ(h.buffer.pixel(63, 63), green);
  // The largest well-formed tile fits its bound: plain RLE of single pixels.
  Bytes worst;
  worst.u8(128);
  for (int i = 0; i < 64 * 64; ++i) worst.cpixel(i % 2 ? red : blue).u8(0);
  ASSERT_TRUE(run({0, 0, 64, 64}, worst));
  // The bound is exact: one tile byte and, for each of 4096 pixels, three colour bytes and a run
  // length, 16385 in all. A smaller bound would reject this valid tile.
  EXPECT_EQ(h.decoder.zrleDataBound(64, 64), worst.v.size());
}

// --- zlib ---

TEST(ZlibInflater, GrowsWithoutExpectedSizeAndChecksExpectedSizes) {
  Deflater d;
  std::vector<uint8_t> big(100000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i % 7);
  ZlibInflater z;
  auto out = z.inflate(d.compress(big));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, big);

  std::vector<uint8_t> ten(10, 5);
  // Same stream as before: ten bytes come out where 40 were asked for, and the error carries both
  // numbers.
  EXPECT_EQ(z.inflate(d.compress(ten), 40).error(), RFBError::protocolError("zlib short 10/40"));
  ZlibInflater limited;
  Deflater d2;
  // The limit is one byte below the 100000 that the data yields, and the error takes the caller's
  // name for it.
  EXPECT_EQ(limited.inflate(d2.compress(big), std::nullopt, 99999, "clipboard").error(),
            RFBError::tooLarge("clipboard"));
  ZlibInflater exact;
  Deflater d3;
  // Output that fills the limit to its last byte is still accepted.
  EXPECT_TRUE(exact.inflate(d3.compress(big), std::nullopt, 100000));
}

// --- cursor ---

TEST(Cursor, ComposeShowsMaskedPixelsOnly) {
  // 3 × 2: mask rows 101 and 010.
  Bytes px;
  for (uint32_t c : {red, green, blue, white, black, red}) px.pixel(c);
  // Each mask row starts on a new byte, highest bit first, so the low bits here are padding.
  const std::vector<uint8_t> mask{0b10100000, 0b01000000};
  auto words = RFBCursor::compose(3, 2, px.v, mask, RFBPixelFormat::native());
  // A pixel masked out becomes 0 whatever its colour, while masked-in black keeps its 0xFF top
  // byte and stays visible.
  EXPECT_EQ(words, (std::vector<uint32_t>{red, 0, blue, 0, black, 0}));
  // Short pixel or mask data leaves everything transparent.
  EXPECT_EQ(RFBCursor::compose(3, 2, px.v, std::vector<uint8_t>{0xFF}, RFBPixelFormat::native()),
            std::vector<uint32_t>(6, 0));
}

TEST(Cursor, ReadShapeSizesAndLimits) {
  Bytes b;
  // Two pixels come first, then one mask byte, whose second bit shows only the green one.
  b.pixel(red).pixel(green).u8(0b01000000);
  testing::MemoryTransport t(b.v);
  RFBReader reader(t);
  auto shape = RFBCursor::read({5, 6, 2, 1}, reader, RFBPixelFormat::native());
  ASSERT_TRUE(shape);
  ASSERT_TRUE(shape->has_value());
  // A cursor rectangle's x and y are the hot spot within the image, not a place in the buffer.
  EXPECT_EQ((*shape)->hotSpot, QPoint(5, 6));
  EXPECT_EQ((*shape)->image.pixel(0, 0), 0u);
  EXPECT_EQ((*shape)->image.pixel(1, 0), green);
  EXPECT_EQ(reader.buffered(), 0u);

  testing::MemoryTransport empty(std::vector<uint8_t>{});
  RFBReader r2(empty);
  auto none = RFBCursor::read({0, 0, 0, 0}, r2, RFBPixelFormat::native());
  ASSERT_TRUE(none);
  // An empty cursor is a success without a shape, which callers must tell apart from an error.
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(RFBCursor::read({0, 0, 257, 1}, r2, RFBPixelFormat::native()).error(), RFBError::tooLarge("cursor"));
  // Neither the empty nor the oversize cursor touched the transport.
  EXPECT_EQ(empty.reads, 0u);
}

TEST(Decoder, UnknownEncodingReadsNothing) {
  DecoderHarness h;
  auto handled = [&] {
    testing::MemoryTransport t(std::vector<uint8_t>{1, 2, 3});
    RFBReader reader(t);
    auto r = h.decoder.decode(99, {0, 0, 1, 1}, reader, h.buffer);
    EXPECT_EQ(t.reads, 0u);
    return r;
  }();
  ASSERT_TRUE(handled);
  // An unknown encoding is a successful result holding false, not an error, and the unread bytes
  // leave the decision to the caller.
  EXPECT_FALSE(*handled);
}

}  // namespace
}  // namespace corvane::vnc
