#pragma once

#include "Desktop/VNC/RFBError.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace corvane::vnc {

// How the server lays out one pixel on the wire (the 16-byte PIXEL_FORMAT of RFB), and the
// conversions of its pixels to the pixel buffer's 0xAARRGGBB words. Every converted pixel is opaque.
struct RFBPixelFormat {
  uint8_t bitsPerPixel = 32;
  uint8_t depth = 24;
  bool bigEndian = false;
  bool trueColour = true;
  uint16_t redMax = 255;
  uint16_t greenMax = 255;
  uint16_t blueMax = 255;
  uint8_t redShift = 16;
  uint8_t greenShift = 8;
  uint8_t blueShift = 0;

  // The client's own format: 32 bits, depth 24, little-endian, true colour, maxima 255, shifts 16/8/0.
  // A native pixel is the bytes blue, green, red, unused.
  static constexpr RFBPixelFormat native() { return RFBPixelFormat{}; }

  static constexpr size_t wireSize = 16;

  // Reads the first 16 bytes; fails with protocolError "pixel format" when fewer are given and
  // "bpp N" when bits per pixel is not 8, 16 or 32.
  [[nodiscard]] static std::expected<RFBPixelFormat, RFBError> parse(std::span<const uint8_t> bytes);
  // The 16-byte wire form (flags 1 or 0, zero padding).
  std::array<uint8_t, wireSize> encoded() const;

  // Bytes of a full pixel.
  size_t pixelBytes() const { return bitsPerPixel / 8u; }
  // Bytes of a compact pixel (ZRLE CPIXEL): 3 or a full pixel.
  size_t compactPixelBytes() const;

  // 0xAARRGGBB of the full pixel at `offset`; the caller guarantees the bytes are present.
  uint32_t argbFromRaw(const uint8_t* bytes) const;
  uint32_t argbFromRaw(std::span<const uint8_t> bytes, size_t offset) const { return argbFromRaw(bytes.data() + offset); }
  // 0xAARRGGBB of the compact pixel at `offset`; the caller guarantees the bytes are present.
  uint32_t argbFromCompact(const uint8_t* bytes) const;
  uint32_t argbFromCompact(std::span<const uint8_t> bytes, size_t offset) const {
    return argbFromCompact(bytes.data() + offset);
  }
  // 0xAARRGGBB of a pixel value; colour-mapped formats show the low byte as grey.
  uint32_t argbFromValue(uint32_t value) const;

  // The full pixel at `bytes` assembled in the format's byte order (0 below 8 bits per pixel).
  uint32_t rawValue(const uint8_t* bytes) const;

  bool operator==(const RFBPixelFormat&) const = default;

 private:
  // Whether a 3-byte compact pixel carries the value's most significant bytes.
  bool compactCarriesHighBytes() const;
};

}  // namespace corvane::vnc
