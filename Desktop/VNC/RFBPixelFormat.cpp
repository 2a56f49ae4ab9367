/*
 * Converts between the 16-byte wire description of a pixel format and its fields, and turns pixels
 * in that format into opaque 0xAARRGGBB words. Pixel bytes are first assembled into one number by
 * byte order, and the channels are then cut out by shift and maximum. Compact 3-byte pixels are
 * moved back to their full 32-bit position and join the same path.
 */
#include "Desktop/VNC/RFBPixelFormat.h"

namespace corvane::vnc {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Spreads a channel over 0 to 255 with rounding: 16 of 31 gives (4080 + 15) / 31 = 132. A shift of
// 32 or more would be undefined in C++, and a maximum of 0 must not reach the division.
uint32_t scaleChannel(uint32_t value, unsigned shift, uint32_t max) {
  if (shift >= 32) return 0;
  uint32_t c = (value >> shift) & max;
  if (max == 0 || max == 255) return c;
  return (c * 255 + max / 2) / max;
}

// These tests take a channel as 8 bits wide: a shift of 16 fills bits 16 to 23, the top of the low
// three bytes.
bool fitsLow(const RFBPixelFormat& f) { return f.redShift <= 16 && f.greenShift <= 16 && f.blueShift <= 16; }
bool fitsHigh(const RFBPixelFormat& f) { return f.redShift >= 8 && f.greenShift >= 8 && f.blueShift >= 8; }

}  // namespace

std::expected<RFBPixelFormat, RFBError> RFBPixelFormat::parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < wireSize) return std::unexpected(RFBError::protocolError(QStringLiteral("pixel format")));
  const uint8_t* p = bytes.data();
  // Other widths are refused here, so a parsed format has pixels of 1, 2 or 4 bytes.
  if (p[0] != 8 && p[0] != 16 && p[0] != 32)
    return std::unexpected(RFBError::protocolError(QStringLiteral("bpp %1").arg(p[0])));
  RFBPixelFormat f;
  f.bitsPerPixel = p[0];
  f.depth = p[1];
  f.bigEndian = p[2] != 0;
  f.trueColour = p[3] != 0;
  f.redMax = be16(p + 4);
  f.greenMax = be16(p + 6);
  f.blueMax = be16(p + 8);
  f.redShift = p[10];
  f.greenShift = p[11];
  f.blueShift = p[12];
  return f;
}

std::array<uint8_t, RFBPixelFormat::wireSize> RFBPixelFormat::encoded() const {
  return {bitsPerPixel,
          depth,
          static_cast<uint8_t>(bigEndian ? 1 : 0),
          static_cast<uint8_t>(trueColour ? 1 : 0),
          static_cast<uint8_t>(redMax >> 8),
          static_cast<uint8_t>(redMax & 0xFF),
          static_cast<uint8_t>(greenMax >> 8),
          static_cast<uint8_t>(greenMax & 0xFF),
          static_cast<uint8_t>(blueMax >> 8),
          static_cast<uint8_t>(blueMax & 0xFF),
          redShift,
          greenShift,
          blueShift,
          0,
          0,
          0};
}

size_t RFBPixelFormat::compactPixelBytes() const {
  // One byte can be dropped only when all three channels lie together in the low or the high three
  // bytes.
  if (trueColour && bitsPerPixel == 32 && depth <= 24 && (fitsLow(*this) || fitsHigh(*this))) return 3;
  return pixelBytes();
}

// A little-endian format prefers the low three bytes, a big-endian one the high three (the first
// three on the wire); each falls back to the other end when its channels do not fit there.
bool RFBPixelFormat::compactCarriesHighBytes() const { return bigEndian ? fitsHigh(*this) : !fitsLow(*this); }

uint32_t RFBPixelFormat::rawValue(const uint8_t* p) const {
  switch (bitsPerPixel) {
    case 8:
      return p[0];
    case 16:
      return bigEndian ? static_cast<uint32_t>((p[0] << 8) | p[1]) : static_cast<uint32_t>(p[0] | (p[1] << 8));
    case 32:
      return bigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                       : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    default: {
      // Other widths only come from a hand-made format: assemble whole bytes, nothing below 8 bits.
      const unsigned n = bitsPerPixel / 8u;
      uint32_t v = 0;
      for (unsigned i = 0; i < n && i < 4; ++i)
        v = bigEndian ? (v << 8) | p[i] : v | (uint32_t{p[i]} << (8 * i));
      return v;
    }
  }
}

uint32_t RFBPixelFormat::argbFromRaw(const uint8_t* bytes) const { return argbFromValue(rawValue(bytes)); }

uint32_t RFBPixelFormat::argbFromCompact(const uint8_t* p) const {
  if (compactPixelBytes() != 3) return argbFromRaw(p);
  const uint32_t v = bigEndian ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                               : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
  // High-byte pixels are shifted back so that the normal channel shifts apply: little-endian 10 20
  // 30 becomes 0x30201000, and a red shift of 24 finds 0x30.
  return argbFromValue(compactCarriesHighBytes() ? v << 8 : v);
}

uint32_t RFBPixelFormat::argbFromValue(uint32_t value) const {
  // Without true colour the low byte is shown as a grey level and no palette is consulted: 0x80
  // becomes 0xFF808080.
  if (!trueColour) {
    const uint32_t v = value & 0xFF;
    return 0xFF000000u + v * 0x010101u;
  }
  const uint32_t r = scaleChannel(value, redShift, redMax);
  const uint32_t g = scaleChannel(value, greenShift, greenMax);
  const uint32_t b = scaleChannel(value, blueShift, blueMax);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

}  // namespace corvane::vnc
