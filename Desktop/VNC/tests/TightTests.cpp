/*
 * Feeds hand-built Tight rectangles to the decoder and checks the pixels it paints or the error it
 * returns. The decoder tests assemble a payload with Bytes, pass it through runTight, and then
 * look at the harness's buffer. Deflater objects play the server's end of the zlib streams. Their
 * state has to advance in step with the streams inside the harness, so a test that sends several
 * rectangles keeps both alive and in order. Length parsing and parts of the gradient filter are
 * also called directly, without a rectangle.
 */
#include "Desktop/VNC/RFBDecoder.h"
#include "Desktop/VNC/tests/support/DecoderHarness.h"
#include "Desktop/VNC/tests/support/RectangleBuilder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

namespace corvane::vnc {
namespace {

using testing::Bytes;
using testing::Deflater;
using testing::DecoderHarness;

// Painted pixels are opaque, with 0xFF in the top byte, while an untouched buffer pixel reads 0.
// Painted black can therefore be told from a pixel never painted.
constexpr uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu, black = 0xFF000000u;

RFBDecoder::Result runTight(DecoderHarness& h, RFBRectangle r, const Bytes& b) {
  auto result = h.run(encoding::tight, r, b.v);
  // The byte count is checked only on success, because a failed decode may stop anywhere. A
  // successful one that left or overran bytes would misalign whatever follows in the stream.
  if (result) {
    EXPECT_EQ(h.consumed, b.v.size());
  }
  return result;
}

// Each of the first two bytes gives seven bits, lowest first, with the top bit saying that another
// follows. The third gives all eight: FF FF FF is 127 + (127 << 7) + (255 << 14) = 4194303.
TEST(TightLength, CompactForms) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t value;
  };
  const Case cases[] = {{{0x05}, 5}, {{0x80, 0x01}, 128}, {{0x80, 0x80, 0x01}, 16384}, {{0xFF, 0xFF, 0xFF}, 4194303}};
  for (const auto& c : cases) {
    testing::MemoryTransport t(c.bytes);
    RFBReader r(t);
    EXPECT_EQ(tight::readLength(r).value(), c.value);
    // Nothing may remain, and the set top bit of a third byte must not ask for a fourth.
    EXPECT_EQ(r.buffered(), 0u);
  }
}

TEST(TightDecoder, FillPaintsTheTightPixel) {
  DecoderHarness h(4, 4);
  ASSERT_TRUE(runTight(h, {1, 1, 2, 2}, Bytes().u8(0x80).add({0xFF, 0x00, 0x00})));
  // The rectangle covers columns and rows 1 to 2, so (2, 2) is its last pixel and (3, 3) lies just
  // outside.
  EXPECT_EQ(h.buffer.pixel(2, 2), red);
  EXPECT_EQ(h.buffer.pixel(3, 3), 0u);
}

// The high four bits select the compression: 0xA0 gives 10, one past JPEG's 9. In 0x40 the filter
// bit is set, so a filter byte follows, and 3 is one past the gradient's 2.
TEST(TightDecoder, InvalidControlAndFilter) {
  DecoderHarness h;
  EXPECT_EQ(runTight(h, {0, 0, 2, 2}, Bytes().u8(0xA0)).error(), RFBError::protocolError("Tight compression 10"));
  EXPECT_EQ(runTight(h, {0, 0, 2, 2}, Bytes().u8(0x40).u8(3)).error(), RFBError::protocolError("Tight filter 3"));
}

TEST(TightDecoder, SmallCopyRectanglesSkipZlib) {
  DecoderHarness h(4, 4);
  // 1 × 3 native pixels are 9 bytes, sent as they are; stream 0 is untouched.
  ASSERT_TRUE(runTight(h, {0, 0, 1, 3}, Bytes().u8(0x00).tpixel(red).tpixel(green).tpixel(blue)));
  EXPECT_EQ(h.buffer.pixel(0, 2), blue);
  // 2 × 2 pixels are 12 bytes: compressed through stream 0, which must still be at its start.
  Deflater d;
  Bytes pixels;
  pixels.tpixel(red).tpixel(green).tpixel(blue).tpixel(red);
  auto z = d.compress(pixels.v);
  ASSERT_TRUE(runTight(h, {2, 2, 2, 2}, Bytes().u8(0x00).tightLength(uint32_t(z.size())).add(z)));
  // The rectangle starts at (2, 2) and pixels come row by row, so the second lands at (3, 2) and
  // the third at (2, 3).
  EXPECT_EQ(h.buffer.pixel(3, 2), green);
  EXPECT_EQ(h.buffer.pixel(2, 3), blue);
}

TEST(TightDecoder, StreamsPersistAndResetOnRequest) {
  DecoderHarness h(8, 8);
  // One compressor per stream lives through both rounds, so the second round continues the stream
  // and does not open a new one.
  Deflater streams[4];
  Bytes px;
  // Four 3-byte pixels make 12 bytes, the smallest size that goes through zlib.
  for (int i = 0; i < 4; ++i) px.tpixel(green);
  // Rectangles on each stream in turn; their deflate streams continue.
  for (int round = 0; round < 2; ++round) {
    for (unsigned s = 0; s < 4; ++s) {
      auto z = streams[s].compress(px.v);
      // Bits 4 and 5 choose the stream, giving the control bytes 0x00, 0x10, 0x20 and 0x30.
      ASSERT_TRUE(runTight(h, {0, 0, 2, 2}, Bytes().u8(s << 4).tightLength(uint32_t(z.size())).add(z)))
          << round << " " << s;
    }
  }
  // Control byte 0x0F resets all four before a copy rectangle on stream 0 from a fresh deflate stream.
  Deflater fresh;
  auto z = fresh.compress(px.v);
  ASSERT_TRUE(runTight(h, {0, 0, 2, 2}, Bytes().u8(0x0F).tightLength(uint32_t(z.size())).add(z)));
  // Without the reset a fresh stream's header is rejected.
  Deflater again;
  auto z2 = again.compress(px.v);
  // Stream 0 already holds the state of the previous rectangle.
  EXPECT_FALSE(runTight(h, {0, 0, 2, 2}, Bytes().u8(0x00).tightLength(uint32_t(z2.size())).add(z2)));
}

TEST(TightDecoder, PaletteFilter) {
  struct Case {
    const char* name;
    int w, hgt;
    Bytes payload;  // after the control and filter bytes
    std::vector<uint32_t> expected;
  };
  // The first payload byte is the number of colours less one. With two colours each pixel is one
  // bit, highest first, and rows start on a byte: 0x80 0x80 is blue, seven reds, then blue as the
  // ninth pixel, with the other seven bits as padding.
  std::vector<Case> cases;
  // Two colours, 9 pixels wide: two bytes a row (raw: 2 rows × 2 = 4 bytes < 12).
  cases.push_back({"two colours", 9, 2, Bytes().u8(1).tpixel(red).tpixel(blue).add({0b10000000, 0b10000000, 0xFF, 0x00}),
                   {blue, red, red, red, red, red, red, red, blue, blue, blue, blue, blue, blue, blue, blue, blue, red}});
  // A single colour still carries one bit a pixel, so the row's byte has to be consumed even
  // though it changes nothing.
  cases.push_back({"one colour ignores the bits", 3, 1, Bytes().u8(0).tpixel(green).u8(0b10100000),
                   {green, green, green}});
  // From three colours on each index is a whole byte. Index 5 lies past the palette and paints
  // blue, its last entry, without reading beyond it.
  cases.push_back({"index beyond the palette", 3, 1, Bytes().u8(2).tpixel(red).tpixel(green).tpixel(blue).add({0, 5, 1}),
                   {red, blue, green}});
  for (auto& c : cases) {
    DecoderHarness h(c.w, c.hgt);
    Bytes b;
    b.u8(0x40).u8(1).add(c.payload.v);
    ASSERT_TRUE(runTight(h, {0, 0, c.w, c.hgt}, b)) << c.name;
    std::vector<uint32_t> got;
    for (int y = 0; y < c.hgt; ++y)
      for (int x = 0; x < c.w; ++x) got.push_back(h.buffer.pixel(x, y));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(TightDecoder, CompressedPaletteOnAStreamOtherThanZero) {
  DecoderHarness h(16, 16);
  Deflater d;
  std::vector<uint8_t> indices(16 * 16);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i % 3);
  auto z = d.compress(indices);
  Bytes b;
  // 0x40 announces a filter byte and 0x20 selects stream 2. The palette travels uncompressed ahead
  // of the length; only the 256 index bytes are deflated.
  b.u8(0x40 | 0x20).u8(1).u8(2).tpixel(red).tpixel(green).tpixel(blue).tightLength(uint32_t(z.size())).add(z);
  ASSERT_TRUE(runTight(h, {0, 0, 16, 16}, b));
  EXPECT_EQ(h.buffer.pixel(0, 0), red);
  EXPECT_EQ(h.buffer.pixel(1, 0), green);
  EXPECT_EQ(h.buffer.pixel(2, 0), blue);
  EXPECT_EQ(h.buffer.pixel(15, 15), red);
}

// The gradient filter as a server applies it, for 3-byte pixels.
std::vector<uint8_t> gradientEncode(const std::vector<uint32_t>& px, int w, int hgt) {
  // Each component is sent as its difference from left + above - upper left, with neighbours
  // outside the rectangle counted as 0.
  std::vector<uint8_t> out;
  auto comp = [&](int x, int y, int c) -> int {
    if (x < 0 || y < 0) return 0;
    return int((px[size_t(y * w + x)] >> (16 - 8 * c)) & 0xFF);
  };
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The prediction is clamped before the subtraction: 200 + 100 - 0 gives 255, not 300. The
        // decoder must clamp alike, or errors would spread to later pixels.
        const int predicted = std::clamp(comp(x - 1, y, c) + comp(x, y - 1, c) - comp(x - 1, y - 1, c), 0, 255);
        // The difference wraps modulo 256, so 10 predicted as 20 is sent as 246.
        out.push_back(uint8_t((comp(x, y, c) - predicted) & 0xFF));
      }
  return out;
}

TEST(TightDecoder, GradientFilter) {
  const int w = 7, hgt = 5;
  std::vector<uint32_t> px;
  // The largest components are 240, 200 and 216, so none spills into the neighbouring byte of the
  // pixel.
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) px.push_back(0xFF000000u | uint32_t((x * 40) << 16) | uint32_t((y * 50) << 8) | uint32_t(x * y * 9));
  Deflater d;
  auto z = d.compress(gradientEncode(px, w, hgt));
  DecoderHarness h(w, hgt);
  ASSERT_TRUE(runTight(h, {0, 0, w, hgt}, Bytes().u8(0x40).u8(2).tightLength(uint32_t(z.size())).add(z)));
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(h.buffer.pixel(x, y), px[size_t(y * w + x)]) << x << "," << y;

  // All-zero received bytes reconstruct black everywhere.
  auto zeros = tight::gradientFiltered(std::vector<uint8_t>(3 * 4 * 4, 0), 4, 4, true, RFBPixelFormat::native());
  EXPECT_EQ(zeros, std::vector<uint32_t>(16, black));
  // Full pixels of a 16-bit format: components wrap at their own maxima.
  RFBPixelFormat f565{16, 16, false, true, 31, 63, 31, 11, 5, 0};
  // Read as little-endian words these are 0xF800 and 0x0800. The second pixel's red is predicted
  // as 31 from its left neighbour, and 31 + 1 = 32 wraps to 0 in five bits.
  const std::vector<uint8_t> two{0x00, 0xF8, 0x00, 0x08};  // red 31, then red +1 → wraps to 0
  auto words = tight::gradientFiltered(two, 2, 1, false, f565);
  EXPECT_EQ(words, (std::vector<uint32_t>{red, black}));
}

// Quality 95 without chroma subsampling keeps the loss small enough for the tolerances below. The
// result is empty if compression fails.
std::vector<uint8_t> encodeJpeg(const std::vector<uint32_t>& px, int w, int hgt) {
  tjhandle tj = tjInitCompress();
  // A null output pointer lets the library allocate the buffer, which must then go back through
  // tjFree, so the bytes are copied out first.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, reinterpret_cast<const unsigned char*>(px.data()), w, w * 4, hgt, TJPF_BGRX, &out,
                             &size, TJSAMP_444, 95, 0);
  std::vector<uint8_t> jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16, 24})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

TEST(TightDecoder, JpegDecodesWithinTolerance) {
  const int w = 16, hgt = 8;
  std::vector<uint32_t> px;
  // The colour changes at x = 8, on the border between two 8 × 8 JPEG blocks.
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) px.push_back(x < 8 ? 0xFFE03020u : 0xFF2040C0u);
  auto jpeg = encodeJpeg(px, w, hgt);
  ASSERT_FALSE(jpeg.empty());
  DecoderHarness h(w, hgt);
  ASSERT_TRUE(runTight(h, {0, 0, w, hgt}, Bytes().u8(0x90).tightLength(uint32_t(jpeg.size())).add(jpeg)));
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) {
      if (x == 7 || x == 8) continue;  // the edge between the halves rings a little
      EXPECT_TRUE(near(h.buffer.pixel(x, y), px[size_t(y * w + x)], 12)) << x << "," << y << " " << std::hex
                                                                         << h.buffer.pixel(x, y);
    }
  // JPEG carries no alpha, so the decoder has to supply the opaque top byte itself.
  EXPECT_EQ(h.buffer.pixel(0, 0) >> 24, 0xFFu);
}

TEST(TightDecoder, JpegOfAnotherSizeIsScaledAndBadJpegFails) {
  std::vector<uint32_t> px(8 * 8, 0xFF30C060u);
  auto jpeg = encodeJpeg(px, 8, 8);
  DecoderHarness h(16, 4);
  // The image is stretched to double width and squeezed to half height. Its single colour survives
  // scaling, and opposite corners show that the whole rectangle was covered.
  ASSERT_TRUE(runTight(h, {0, 0, 16, 4}, Bytes().u8(0x90).tightLength(uint32_t(jpeg.size())).add(jpeg)));
  EXPECT_TRUE(near(h.buffer.pixel(15, 3), 0xFF30C060u, 8));
  EXPECT_TRUE(near(h.buffer.pixel(0, 0), 0xFF30C060u, 8));
  EXPECT_EQ(runTight(h, {0, 0, 4, 4}, Bytes().u8(0x90).tightLength(4).add({1, 2, 3, 4})).error(),
            RFBError::protocolError("JPEG"));
}

TEST(TightDecoder, SizesAreBounded) {
  DecoderHarness h;
  // A fill of any size needs no memory.
  EXPECT_TRUE(runTight(h, {0, 0, 65535, 65535}, Bytes().u8(0x80).tpixel(red)));
  // Pixel-carrying rectangles above 16 Mi pixels are refused before their data is read.
  EXPECT_EQ(runTight(h, {0, 0, 4097, 4096}, Bytes().u8(0x00)).error(), RFBError::tooLarge("Tight"));
  EXPECT_EQ(runTight(h, {0, 0, 65535, 65535}, Bytes().u8(0x90)).error(), RFBError::tooLarge("Tight"));
  // Inflated data never exceeds the rectangle: the extra input is dropped.
  Deflater d;
  auto z = d.compress(std::vector<uint8_t>(1 << 20, 7));
  // The rectangle needs 4 × 4 × 3 = 48 bytes of the inflated mebibyte. runTight still expects all
  // the compressed input to be consumed, so the next message would start in the right place.
  EXPECT_TRUE(runTight(h, {0, 0, 4, 4}, Bytes().u8(0x00).tightLength(uint32_t(z.size())).add(z)));
  EXPECT_EQ(h.buffer.pixel(3, 3), 0xFF070707u);
}

}  // namespace
}  // namespace corvane::vnc
