// The ZRLE and Tight decoders against the reference copy of their earlier form, over random and
// malformed rectangles: every rectangle must leave the same pixels, read the same bytes and end in
// the same result (the same error text when it fails). A JPEG rectangle that fails may leave its own
// area partly written, so there only the pixels outside it are compared.

#include "Desktop/VNC/RFBDecoder.h"
#include "Desktop/VNC/tests/support/DecoderReference.h"
#include "Desktop/VNC/tests/support/MemoryTransport.h"
#include "Desktop/VNC/tests/support/RFBErrorPrinting.h"
#include "Desktop/VNC/tests/support/RectangleBuilder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <deque>
#include <memory>
#include <random>

namespace corvane::vnc {
namespace {

using testing::Bytes;
using testing::Deflater;

constexpr int bufferWidth = 160, bufferHeight = 150;

// Pixel formats with each compact and Tight pixel size the decoders know.
const RFBPixelFormat formats[] = {
    RFBPixelFormat::native(),
    RFBPixelFormat{32, 24, true, true, 255, 255, 255, 16, 8, 0},    // big-endian, compact low bytes
    RFBPixelFormat{32, 24, false, true, 255, 255, 255, 24, 16, 8},  // compact high bytes
    RFBPixelFormat{32, 32, false, true, 1023, 1023, 1023, 20, 10, 0},
    RFBPixelFormat{16, 16, false, true, 31, 63, 31, 11, 5, 0},
    RFBPixelFormat{8, 8, false, true, 7, 7, 3, 0, 3, 6},
    RFBPixelFormat{8, 8, false, false, 0, 0, 0, 0, 0, 0},
};

// One rectangle as the server sends it: its header and its payload.
struct Rectangle {
  RFBRectangle r;
  std::vector<uint8_t> payload;
  bool jpeg = false;
};

bool sameOutside(const PixelBuffer& a, const PixelBuffer& b, const RFBRectangle& r) {
  const QRect inside(r.x, r.y, r.width, r.height);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (!inside.contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

// Feeds the same rectangles to the decoder and the reference, each over its own transport and
// reader, and compares them rectangle by rectangle until the first failure. Each rectangle's result
// is shown for the next two (an image holds it), so that writes go to storages that lack earlier ones.
void compare(int32_t enc, const RFBPixelFormat& format, const std::vector<Rectangle>& rects, size_t chunk,
             size_t capacity, const std::string& what) {
  std::vector<uint8_t> stream;
  for (const auto& rect : rects) stream.insert(stream.end(), rect.payload.begin(), rect.payload.end());
  RFBDecoder decoder(format);
  auto reference = std::make_unique<reference::DecoderState>(format);
  PixelBuffer mine(bufferWidth, bufferHeight), theirs(bufferWidth, bufferHeight);
  testing::MemoryTransport mineIn(stream, chunk), theirsIn(stream, chunk);
  RFBReader mineReader(mineIn, capacity), theirsReader(theirsIn, capacity);
  std::deque<QImage> shown;
  for (size_t i = 0; i < rects.size(); ++i) {
    const RFBRectangle& r = rects[i].r;
    const auto a =
        enc == encoding::zrle ? decoder.decodeZRLE(r, mineReader, mine) : decoder.decodeTight(r, mineReader, mine);
    const auto b = enc == encoding::zrle ? reference::decodeZRLE(*reference, r, theirsReader, theirs)
                                         : reference::decodeTight(*reference, r, theirsReader, theirs);
    const std::string at = what + " rectangle " + std::to_string(i) + " (" + std::to_string(r.x) + "," +
                           std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) + ")";
    ASSERT_EQ(a.has_value(), b.has_value())
        << at << (a ? std::string() : " mine: " + a.error().localizedDescription().toStdString())
        << (b ? std::string() : " reference: " + b.error().localizedDescription().toStdString());
    if (!a) {
      EXPECT_EQ(a.error(), b.error()) << at;
    }
    EXPECT_EQ(mineIn.consumed() - mineReader.buffered(), theirsIn.consumed() - theirsReader.buffered()) << at;
    if (!a && rects[i].jpeg) {
      ASSERT_TRUE(sameOutside(mine, theirs, r)) << at;
      return;
    }
    ASSERT_TRUE(std::equal(mine.bytes().begin(), mine.bytes().end(), theirs.bytes().begin())) << at;
    if (!a) return;
    shown.push_back(mine.makeImage());
    if (shown.size() > 2) shown.pop_front();
  }
}

// --- ZRLE ---

// Writes random tiles of every sub-encoding for a rectangle, well-formed or now and then not.
class ZRLETiles {
 public:
  ZRLETiles(std::mt19937& rng, size_t cp) : rng_(rng), cp_(cp) {}

  Bytes tiles(int width, int height, bool hostile) {
    Bytes b;
    for (int ty = 0; ty < height; ty += 64)
      for (int tx = 0; tx < width; tx += 64)
        tile(b, std::min(64, width - tx) * std::min(64, height - ty), std::min(64, width - tx), hostile);
    return b;
  }

 private:
  unsigned pick(unsigned n) { return unsigned(rng_() % n); }
  bool chance(unsigned percent) { return pick(100) < percent; }

  void cpixel(Bytes& b) {
    // Mostly a few colours, so that runs and palettes repeat them; sometimes any bytes.
    const unsigned c = chance(70) ? pick(4) * 0x3F5A17u : unsigned(rng_());
    for (size_t i = 0; i < cp_; ++i) b.u8((c >> (8 * i)) & 0xFF);
  }
  void runLength(Bytes& b, size_t left, bool hostile) {
    size_t run = 1 + (chance(20) ? pick(unsigned(left) + 300) : pick(8));
    if (hostile && chance(10)) run = 255 * (1 + pick(40));  // runs far past the tile's end
    size_t rest = run - 1;
    while (rest >= 255) {
      b.u8(255);
      rest -= 255;
    }
    b.u8(unsigned(rest));
  }

  void tile(Bytes& b, int n, int tw, bool hostile) {
    const unsigned kind = pick(hostile ? 7 : 6);
    if (kind == 0) {
      b.u8(0);
      for (int i = 0; i < n; ++i) cpixel(b);
    } else if (kind == 1) {
      b.u8(1);
      cpixel(b);
    } else if (kind == 2) {
      const unsigned k = 2 + pick(15);
      b.u8(k);
      for (unsigned i = 0; i < k; ++i) cpixel(b);
      const unsigned bits = k == 2 ? 1 : k <= 4 ? 2 : 4;
      const size_t rowBytes = (size_t(tw) * bits + 7) / 8;
      for (size_t i = 0; i < rowBytes * size_t(n / tw); ++i) b.u8(pick(256));
    } else if (kind == 3) {
      b.u8(128);
      for (int filled = 0; filled < n;) {
        cpixel(b);
        const size_t before = b.v.size();
        runLength(b, size_t(n - filled), hostile);
        size_t run = 1;
        for (size_t i = before; i < b.v.size(); ++i) run += b.v[i];
        filled += int(std::min<size_t>(run, size_t(n - filled)));
      }
    } else if (kind == 4 || kind == 5) {
      const unsigned k = 2 + pick(126);
      b.u8(128 + k);
      for (unsigned i = 0; i < k; ++i) cpixel(b);
      for (int filled = 0; filled < n;) {
        const unsigned index = chance(90) ? pick(k) : pick(128);
        if (chance(50)) {
          b.u8(index);
          ++filled;
          continue;
        }
        b.u8(0x80 | index);
        const size_t before = b.v.size();
        runLength(b, size_t(n - filled), hostile);
        size_t run = 1;
        for (size_t i = before; i < b.v.size(); ++i) run += b.v[i];
        filled += int(std::min<size_t>(run, size_t(n - filled)));
      }
    } else {
      b.u8(chance(50) ? 129 : 17 + pick(111));  // reserved
    }
  }

  std::mt19937& rng_;
  size_t cp_;
};

TEST(ZRLEDifferential, RandomRectanglesMatchTheReference) {
  std::mt19937 rng(20261227);
  const int sides[] = {0, 1, 2, 3, 5, 8, 17, 31, 63, 64, 65, 100, 127, 128, 129, 150};
  for (int round = 0; round < 160; ++round) {
    const RFBPixelFormat& format = formats[round % std::size(formats)];
    ZRLETiles gen(rng, format.compactPixelBytes());
    Deflater deflater(int(rng() % 10));
    std::vector<Rectangle> rects;
    for (int i = 0, count = 1 + int(rng() % 6); i < count; ++i) {
      const bool hostile = rng() % 4 == 0;
      const int w = sides[rng() % std::size(sides)], h = sides[rng() % std::size(sides)];
      Bytes tiles = gen.tiles(w, h, hostile);
      const unsigned damage = hostile ? unsigned(rng() % 5) : 4;
      if (damage == 0 && !tiles.v.empty()) tiles.v.resize(rng() % tiles.v.size());     // cut short
      if (damage == 1) tiles.v.resize(tiles.v.size() + rng() % 3000, uint8_t(rng()));  // trailing, maybe too much
      auto z = deflater.compress(tiles.v);
      if (damage == 2 && !z.empty()) z[rng() % z.size()] ^= uint8_t(1 + rng() % 255);  // corrupt
      Bytes msg;
      msg.u32(uint32_t(z.size())).add(z);
      rects.push_back({{int(rng() % bufferWidth), int(rng() % bufferHeight), w, h}, msg.v});
    }
    const size_t chunks[] = {SIZE_MAX, 1, 7, 1000, 4096};
    const size_t capacities[] = {RFBReader::defaultCapacity, 4096, 16};
    compare(encoding::zrle, format, rects, chunks[rng() % std::size(chunks)], capacities[rng() % std::size(capacities)],
            "round " + std::to_string(round));
  }
}

TEST(ZRLEDifferential, LargeRectanglesStreamThroughTheWindowAlike) {
  // Rectangles whose inflated data is many times the inflate window, stored (so that every input
  // chunk becomes one refill) and compressed, whole and cut short.
  std::mt19937 rng(7);
  for (int level : {0, 1, 6}) {
    for (bool cut : {false, true}) {
      ZRLETiles gen(rng, 3);
      Bytes tiles = gen.tiles(640, 480, false);
      if (cut) tiles.v.resize(tiles.v.size() * 3 / 4);
      Deflater deflater(level);
      auto z = deflater.compress(tiles.v);
      compare(encoding::zrle, RFBPixelFormat::native(), {{{0, 0, 640, 480}, Bytes().u32(uint32_t(z.size())).add(z).v}},
              level == 0 ? 3000 : SIZE_MAX, RFBReader::defaultCapacity, "level " + std::to_string(level));
    }
  }
}

// --- Tight ---

TEST(TightDifferential, RandomRectanglesMatchTheReference) {
  std::mt19937 rng(1227);
  const int sides[] = {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 63, 64, 65, 150};
  const unsigned paletteSizes[] = {1, 2, 3, 4, 5, 15, 16, 17, 100, 255, 256};
  for (int round = 0; round < 160; ++round) {
    const RFBPixelFormat& format = formats[round % std::size(formats)];
    const size_t ps = tight::pixelBytes(format);
    std::array<std::unique_ptr<Deflater>, 4> deflaters;
    for (auto& d : deflaters) d = std::make_unique<Deflater>(int(rng() % 10));
    std::vector<Rectangle> rects;
    for (int i = 0, count = 1 + int(rng() % 6); i < count; ++i) {
      const bool hostile = rng() % 4 == 0;
      const int w = sides[rng() % std::size(sides)], h = sides[rng() % std::size(sides)];
      const unsigned stream = rng() % 4;
      unsigned resets = rng() % 5 == 0 ? unsigned(rng() % 16) : 0;
      Bytes msg;
      const unsigned kind = unsigned(rng() % (hostile ? 6 : 5));
      if (kind == 5) {
        msg.u8(0xA0 + (rng() % 6) * 0x10);  // invalid compression
        rects.push_back({{0, 0, w, h}, msg.v});
        continue;
      }
      if (kind == 4) {
        msg.u8(0x80 | resets);
        for (size_t k = 0; k < ps; ++k) msg.u8(rng() % 256);
        rects.push_back({{int(rng() % bufferWidth), int(rng() % bufferHeight), w, h}, msg.v});
        for (unsigned s = 0; s < 4; ++s)
          if (resets & (1u << s)) deflaters[s]->reset();
        continue;
      }
      // Basic compression: 0 copy without a filter byte, 1 copy, 2 palette, 3 gradient.
      const bool filterByte = kind != 0;
      msg.u8((stream << 4) | (filterByte ? 0x40 : 0) | resets);
      for (unsigned s = 0; s < 4; ++s)
        if (resets & (1u << s)) deflaters[s]->reset();
      size_t rowBytes = size_t(w) * ps;
      if (filterByte) msg.u8(hostile && rng() % 8 == 0 ? 3 + rng() % 253 : kind - 1);
      Bytes data;
      if (kind == 2) {
        const unsigned colours = paletteSizes[rng() % std::size(paletteSizes)];
        msg.u8(colours - 1);
        for (size_t k = 0; k < colours * ps; ++k) msg.u8(rng() % 256);
        rowBytes = colours <= 2 ? (size_t(w) + 7) / 8 : size_t(w);
        for (size_t k = 0; k < rowBytes * size_t(h); ++k)
          data.u8(colours > 2 && rng() % 10 != 0 ? rng() % colours : rng() % 256);
      } else {
        for (size_t k = 0; k < rowBytes * size_t(h); ++k) data.u8(rng() % 4 == 0 ? 0 : rng() % 256);
      }
      if (data.v.size() < 12) {
        msg.add(data.v);
      } else {
        if (hostile && rng() % 3 == 0) data.v.resize(rng() % data.v.size());  // inflates short
        auto z = deflaters[stream]->compress(data.v);
        if (hostile && rng() % 3 == 0 && !z.empty()) z[rng() % z.size()] ^= uint8_t(1 + rng() % 255);
        msg.tightLength(uint32_t(z.size())).add(z);
      }
      rects.push_back({{int(rng() % bufferWidth), int(rng() % bufferHeight), w, h}, msg.v});
    }
    const size_t chunks[] = {SIZE_MAX, 1, 7, 1000};
    compare(encoding::tight, format, rects, chunks[rng() % std::size(chunks)], RFBReader::defaultCapacity,
            "round " + std::to_string(round));
  }
}

// A JPEG image of the given size: smooth colours with some noise, in one of the usual subsamplings.
std::vector<uint8_t> jpegImage(std::mt19937& rng, int w, int h) {
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  const unsigned base = unsigned(rng());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * size_t(w) + size_t(x)] =
          0xFF000000u | ((base + unsigned(x * 3 + y) * 0x010307u + (rng() % 4 == 0 ? unsigned(rng()) : 0)) & 0xFFFFFFu);
  const int subsamplings[] = {TJSAMP_444, TJSAMP_422, TJSAMP_420, TJSAMP_GRAY, TJSAMP_440, TJSAMP_411};
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> jpeg;
  if (tjCompress2(tj, reinterpret_cast<const unsigned char*>(px.data()), w, w * 4, h, TJPF_BGRX, &out, &size,
                  subsamplings[rng() % std::size(subsamplings)], 5 + int(rng() % 96),
                  rng() % 5 == 0 ? TJFLAG_PROGRESSIVE : 0) == 0)
    jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

TEST(TightDifferential, JpegRectanglesMatchTheReference) {
  // Images of the rectangle's size and of another one, inside the buffer and hanging over its edges,
  // whole and damaged: bytes changed, cut short, followed by garbage, or none at all.
  std::mt19937 rng(927);
  const int sides[] = {1, 2, 7, 8, 9, 16, 17, 33, 64, 65, 150};
  for (int round = 0; round < 120; ++round) {
    std::vector<Rectangle> rects;
    for (int i = 0, count = 1 + int(rng() % 5); i < count; ++i) {
      const int w = sides[rng() % std::size(sides)], h = sides[rng() % std::size(sides)];
      const RFBRectangle r{int(rng() % bufferWidth), int(rng() % bufferHeight), w, h};
      if (rng() % 4 == 0) {  // a fill under the next images
        rects.push_back({r, Bytes().u8(0x80).u8(rng() % 256).u8(rng() % 256).u8(rng() % 256).v});
        continue;
      }
      int jw = w, jh = h;
      if (rng() % 5 == 0) {  // an image of another size, scaled to the rectangle
        jw = 1 + int(rng() % 40);
        jh = 1 + int(rng() % 40);
      }
      std::vector<uint8_t> jpeg = jpegImage(rng, jw, jh);
      ASSERT_FALSE(jpeg.empty());
      switch (rng() % 8) {
        case 0:
          for (unsigned k = 0, n = 1 + unsigned(rng() % 4); k < n; ++k)
            jpeg[rng() % jpeg.size()] ^= uint8_t(1 + rng() % 255);
          break;
        case 1: jpeg.resize(rng() % jpeg.size()); break;
        case 2:
          for (unsigned k = 0, n = 1 + unsigned(rng() % 40); k < n; ++k) jpeg.push_back(uint8_t(rng()));
          break;
        case 3:  // a change past the image's data, in its last marker
          jpeg[jpeg.size() - 1 - rng() % 2] ^= uint8_t(1 + rng() % 255);
          break;
        default: break;
      }
      rects.push_back({r, Bytes().u8(0x90 | (rng() % 16)).tightLength(uint32_t(jpeg.size())).add(jpeg).v, true});
    }
    const size_t chunks[] = {SIZE_MAX, 1, 7, 1000};
    compare(encoding::tight, RFBPixelFormat::native(), rects, chunks[rng() % std::size(chunks)],
            RFBReader::defaultCapacity, "round " + std::to_string(round));
  }
}

TEST(TightDifferential, LargeRectanglesSpanManyBands) {
  // Wide and tall rectangles, larger than the buffer, in every filter that is converted in bands.
  std::mt19937 rng(99);
  for (int w : {1, 5000, 700}) {
    const int h = w == 1 ? 9000 : w == 5000 ? 3 : 300;
    for (unsigned colours : {2u, 3u, 0u}) {
      Bytes msg, data;
      msg.u8(0x40).u8(colours ? 1 : 0);
      size_t rowBytes = size_t(w) * 3;
      if (colours) {
        msg.u8(colours - 1);
        for (unsigned k = 0; k < colours * 3; ++k) msg.u8(rng() % 256);
        rowBytes = colours <= 2 ? (size_t(w) + 7) / 8 : size_t(w);
      }
      for (size_t k = 0; k < rowBytes * size_t(h); ++k) data.u8(rng() % 256);
      Deflater d;
      auto z = d.compress(data.v);
      msg.tightLength(uint32_t(z.size())).add(z);
      compare(encoding::tight, RFBPixelFormat::native(), {{{3, 2, w, h}, msg.v}}, SIZE_MAX, RFBReader::defaultCapacity,
              std::to_string(w) + "x" + std::to_string(h) + " colours " + std::to_string(colours));
    }
  }
}

}  // namespace
}  // namespace corvane::vnc
