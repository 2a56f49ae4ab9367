// The vector row conversions against the plain ones, over every row length up to a few vectors and
// random bytes; each source row is allocated at exactly the size it needs, so that a read past it
// shows under AddressSanitizer.

#include "Desktop/VNC/PixelRows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace corvane::vnc::rows {
namespace {

// One row of the comparison table: both functions get the same source row, width and palette, and
// the vector form also takes the palette as Planes.
struct Conversion {
  const char* name;
  size_t (*bytesFor)(size_t width);
  void (*plain)(const uint8_t*, size_t, const uint32_t*, uint32_t*);
  void (*vector)(const uint8_t*, size_t, const uint32_t*, const Planes&, uint32_t*);
};

size_t threeBytes(size_t n) { return 3 * n; }
// Rounds up to whole bytes: 9 pixels of one bit need 2 bytes.
size_t bitsBytes1(size_t n) { return (n + 7) / 8; }
size_t bitsBytes2(size_t n) { return (n * 2 + 7) / 8; }
size_t bitsBytes4(size_t n) { return (n * 4 + 7) / 8; }
size_t oneByte(size_t n) { return n; }

// The three-byte conversions use no palette, so captureless lambdas drop the extra arguments to
// fit the shared function pointer types.
const Conversion conversions[] = {
    {"packed 1", bitsBytes1, scalar::fromIndices<1>, ssse3::fromPacked1},
    {"packed 2", bitsBytes2, scalar::fromIndices<2>, ssse3::fromPacked2},
    {"packed 4", bitsBytes4, scalar::fromIndices<4>, ssse3::fromPacked4},
    {"small indices", oneByte, scalar::fromSmallIndices, ssse3::fromSmallIndices},
    {"bgr", threeBytes, [](const uint8_t* p, size_t n, const uint32_t*, uint32_t* out) { scalar::fromBGR(p, n, out); },
     [](const uint8_t* p, size_t n, const uint32_t*, const Planes&, uint32_t* out) { ssse3::fromBGR(p, n, out); }},
    {"rgb", threeBytes, [](const uint8_t* p, size_t n, const uint32_t*, uint32_t* out) { scalar::fromRGB(p, n, out); },
     [](const uint8_t* p, size_t n, const uint32_t*, const Planes&, uint32_t* out) { ssse3::fromRGB(p, n, out); }},
};

TEST(PixelRows, PlainFormsGiveTheExpectedWords) {
  const uint32_t palette[16] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u, 0xFF000005u, 0xFF000006u,
                                0xFF000007u, 0xFF000008u, 0xFF000009u, 0xFF00000Au, 0xFF00000Bu, 0xFF00000Cu,
                                0xFF00000Du, 0xFF00000Eu, 0xFF00000Fu, 0xFF000010u};
  // Indices are packed from the high bits down: 10 01 00 11, then 01, gives 2, 1, 0, 3, 1. The
  // fifth pixel starts a second byte whose remaining bits go unused.
  const uint8_t packed[] = {0b10010011, 0b01000000};
  uint32_t out[10] = {};
  scalar::fromIndices<2>(packed, 5, palette, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 5),
            (std::vector<uint32_t>{0xFF000003u, 0xFF000002u, 0xFF000001u, 0xFF000004u, 0xFF000002u}));
  // Indices above 15 are held at the last palette entry, so 16 and 255 both give the same word as
  // 15.
  const uint8_t indices[] = {0, 15, 16, 255};
  scalar::fromSmallIndices(indices, 4, palette, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 4),
            (std::vector<uint32_t>{0xFF000001u, 0xFF000010u, 0xFF000010u, 0xFF000010u}));
  const uint8_t three[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  scalar::fromBGR(three, 2, out);
  EXPECT_EQ(out[0], 0xFF332211u);
  EXPECT_EQ(out[1], 0xFF665544u);
  scalar::fromRGB(three, 2, out);
  EXPECT_EQ(out[0], 0xFF112233u);
  EXPECT_EQ(out[1], 0xFF445566u);
}

TEST(PixelRows, VectorFormsMatchThePlainOnes) {
  if (!vectorRows()) GTEST_SKIP() << "no SSSE3";
  // The fixed seed makes a failing width repeat with the same bytes on the next run.
  std::mt19937 rng(5);
  for (const auto& c : conversions) {
    for (size_t width = 0; width <= 160; ++width) {
      uint32_t palette[16];
      // The palette words are random in the top byte too, so a vector form that forced alpha to
      // 0xFF would differ from the plain one.
      for (auto& p : palette) p = uint32_t(rng());
      const Planes planes = planesOf(palette);
      std::vector<uint8_t> row(c.bytesFor(width));
      for (auto& b : row) b = uint8_t(rng());
      // The extra word past the width holds the same marker in both rows, so a vector store that
      // runs beyond the row shows as a mismatch. It also keeps data() usable at width 0.
      std::vector<uint32_t> plain(width + 1, 0x12345678u), vector(width + 1, 0x12345678u);
      c.plain(row.data(), width, palette, plain.data());
      c.vector(row.data(), width, palette, planes, vector.data());
      ASSERT_EQ(plain, vector) << c.name << " width " << width;
    }
  }
}

}  // namespace
}  // namespace corvane::vnc::rows
