/*
 * Pins how RFBPixelFormat turns wire bytes into opaque ARGB words. The cases start from the
 * 16-byte form in which a format is sent, then cover raw and compact pixel bytes and the scaling
 * of channels. Formats are built as aggregates: bits per pixel, depth, big-endian flag,
 * true-colour flag, then the red, green and blue maxima and the three shifts in the same order.
 */
#include "Desktop/VNC/RFBPixelFormat.h"

#include <gtest/gtest.h>

namespace corvane::vnc {
namespace {

TEST(RFBPixelFormat, NativeWireFormRoundTrips) {
  const auto native = RFBPixelFormat::native();
  const std::array<uint8_t, 16> wire{0x20, 0x18, 0x00, 0x01, 0x00, 0xFF, 0x00, 0xFF,
                                     0x00, 0xFF, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(native.encoded(), wire);
  EXPECT_EQ(RFBPixelFormat::parse(wire).value(), native);
  EXPECT_EQ(native.compactPixelBytes(), 3u);
}

TEST(RFBPixelFormat, ParseErrors) {
  std::array<uint8_t, 16> wire = RFBPixelFormat::native().encoded();
  EXPECT_EQ(RFBPixelFormat::parse(std::span(wire).first(15)).error(), RFBError::protocolError("pixel format"));
  wire[0] = 24;
  EXPECT_EQ(RFBPixelFormat::parse(wire).error(), RFBError::protocolError("bpp 24"));
  wire[0] = 16;
  wire[2] = 7;  // any non-zero flag is true
  auto f = RFBPixelFormat::parse(wire);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->bigEndian);
}

TEST(RFBPixelFormat, NativeRawAndCompactPixels) {
  const auto native = RFBPixelFormat::native();
  const uint8_t raw[] = {0x11, 0x22, 0x33, 0x00};
  // Little-endian bytes give the value 0x00332211, so red at shift 16 reads 0x33; the fourth byte
  // is padding and alpha is set to 0xFF.
  EXPECT_EQ(native.argbFromRaw(raw), 0xFF332211u);
  EXPECT_EQ(native.argbFromCompact(raw), 0xFF332211u);
}

TEST(RFBPixelFormat, ChannelScaling) {
  // RGB565, little-endian.
  RFBPixelFormat f{16, 16, false, true, 31, 63, 31, 11, 5, 0};
  struct Case {
    uint32_t value;
    uint32_t argb;
  };
  // Each channel scales from its own maximum to 255. 16 * 255 / 31 is 131.6, so 132 (0x84) pins
  // rounding to nearest.
  const Case cases[] = {
      {31u << 11, 0xFFFF0000u},
      {16u << 11, 0xFF840000u},  // 16 of 31 → 132
      {63u << 5, 0xFF00FF00u},
      {0xFFFF, 0xFFFFFFFFu},
      {0, 0xFF000000u},
  };
  for (const auto& c : cases) EXPECT_EQ(f.argbFromValue(c.value), c.argb) << c.value;
  const uint8_t le[] = {0x00, 0xF8};
  EXPECT_EQ(f.argbFromRaw(le), 0xFFFF0000u);
  f.bigEndian = true;
  const uint8_t be[] = {0xF8, 0x00};
  EXPECT_EQ(f.argbFromRaw(be), 0xFFFF0000u);
  EXPECT_EQ(f.compactPixelBytes(), 2u);
}

TEST(RFBPixelFormat, ColourMapShowsGreyAndShiftBeyondWordIsZero) {
  RFBPixelFormat f = RFBPixelFormat::native();
  f.trueColour = false;
  // Only the low byte counts without true colour: 0x1280 gives 0x80 in all three channels.
  EXPECT_EQ(f.argbFromValue(0x1280), 0xFF808080u);
  RFBPixelFormat g = RFBPixelFormat::native();
  // Shifting a 32-bit word by 40 is undefined in C++, so red has to come out as 0 without that
  // shift being done.
  g.redShift = 40;
  EXPECT_EQ(g.argbFromValue(0xFFFFFFFF), 0xFF00FFFFu);
}

TEST(RFBPixelFormat, CompactPixelPlacement) {
  // Little-endian with shifts 24/16/8: the compact pixel carries the three high bytes.
  RFBPixelFormat high{32, 24, false, true, 255, 255, 255, 24, 16, 8};
  ASSERT_EQ(high.compactPixelBytes(), 3u);
  const uint8_t c[] = {0x33, 0x22, 0x11};  // value 0x112233 << 8
  EXPECT_EQ(high.argbFromCompact(c), 0xFF112233u);
  // Big-endian native layout: the channels fit the low bytes only.
  RFBPixelFormat beLow{32, 24, true, true, 255, 255, 255, 16, 8, 0};
  ASSERT_EQ(beLow.compactPixelBytes(), 3u);
  const uint8_t d[] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(beLow.argbFromCompact(d), 0xFFAABBCCu);
  // Big-endian with channels at 8..16 fits both ends and takes the high bytes, the first on the wire.
  RFBPixelFormat beBoth{32, 24, true, true, 255, 255, 255, 16, 8, 8};
  // As the high bytes, the value is 0xAABBCC00 and red at shift 16 reads 0xBB; as the low bytes it
  // would read 0xAA.
  EXPECT_EQ(beBoth.argbFromCompact(d), beBoth.argbFromValue(0xAABBCC00u));
  // Depth above 24 or colour maps keep full pixels.
  RFBPixelFormat deep = RFBPixelFormat::native();
  deep.depth = 32;
  EXPECT_EQ(deep.compactPixelBytes(), 4u);
  const uint8_t full[] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(deep.argbFromCompact(full), 0xFF332211u);
}

}  // namespace
}  // namespace corvane::vnc
