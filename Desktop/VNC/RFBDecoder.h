#pragma once

#include "Desktop/PixelBuffer.h"
#include "Desktop/VNC/RFBError.h"
#include "Desktop/VNC/RFBPixelFormat.h"
#include "Desktop/VNC/RFBReader.h"
#include "Desktop/VNC/TightDecoder.h"
#include "Desktop/VNC/ZlibInflater.h"

#include <QImage>
#include <QPoint>
#include <QRectF>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace corvane::vnc {

// One rectangle of a FramebufferUpdate as its header gives it.
struct RFBRectangle {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  QRectF rect() const { return QRectF(x, y, width, height); }
  bool operator==(const RFBRectangle&) const = default;
};

// Rectangle encodings the decoders handle (pseudo-encodings stay with the message loop).
namespace encoding {
inline constexpr int32_t raw = 0;
inline constexpr int32_t copyRect = 1;
inline constexpr int32_t rre = 2;
inline constexpr int32_t hextile = 5;
inline constexpr int32_t tight = 7;
inline constexpr int32_t zrle = 16;
inline constexpr int32_t cursor = -239;
}  // namespace encoding

// Turns rectangle payloads into pixels of the connection's pixel buffer. One per connection: it
// owns the persistent zlib streams (ZRLE's, never reset, and Tight's four). Each decode reads exactly
// the rectangle's payload from the reader and draws into the buffer, clipped to it; a failure is the
// connection's end and leaves whatever was drawn so far.
class RFBDecoder {
 public:
  using Result = std::expected<void, RFBError>;

  // Largest Raw payload and ZRLE compressed length.
  static constexpr size_t maxRawBytes = 64u << 20;
  static constexpr size_t maxZRLEBytes = 64u << 20;
  static constexpr uint32_t maxRRESubrects = 1'000'000;

  explicit RFBDecoder(RFBPixelFormat format = RFBPixelFormat::native());

  // Decodes the payload of `encoding` (one of the encodings above except cursor). Returns false in
  // the value when the encoding is not one of them, having read nothing.
  [[nodiscard]] std::expected<bool, RFBError> decode(int32_t encoding, const RFBRectangle& r, RFBReader& reader,
                                                     PixelBuffer& buffer);

  Result decodeRaw(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);
  // Reads the source position and copies the area within the buffer.
  Result decodeCopyRect(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);
  Result decodeRRE(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);
  Result decodeHextile(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);
  Result decodeZRLE(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);
  Result decodeTight(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);

  // One full pixel from the stream as 0xAARRGGBB.
  [[nodiscard]] std::expected<uint32_t, RFBError> readPixel(RFBReader& reader);

  // Upper bound of the inflated data a well-formed ZRLE rectangle of this size can carry.
  size_t zrleDataBound(int width, int height) const;

  RFBPixelFormat format;
  ZlibInflater zrle;
  std::array<ZlibInflater, 4> tightStreams;

 private:
  bool native_ = true;
  tight::JpegDecoder jpeg_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> window_;
  std::vector<uint32_t> words_;
};

// The cursor pseudo-encoding: x and y are the hot spot, width and height the shape's size.
struct RFBCursorShape {
  QImage image;
  QPoint hotSpot;
};

struct RFBCursor {
  static constexpr int maxSide = 256;

  // Reads the payload (pixels, then the mask) and builds the shape; absent for an empty cursor or
  // one whose image cannot be made. A side above 256 fails with tooLarge "cursor" before any read.
  [[nodiscard]] static std::expected<std::optional<RFBCursorShape>, RFBError> read(const RFBRectangle& r,
                                                                                   RFBReader& reader,
                                                                                   const RFBPixelFormat& format);
  // width × height words: the pixel's colour where the mask bit is set, transparent elsewhere (all
  // transparent when the pixels or the mask are short).
  static std::vector<uint32_t> compose(int width, int height, std::span<const uint8_t> pixels,
                                       std::span<const uint8_t> mask, const RFBPixelFormat& format);
  // A premultiplied 0xAARRGGBB image of the words; absent for an empty size or too few words.
  static std::optional<QImage> image(int width, int height, std::span<const uint32_t> argb);
};

}  // namespace corvane::vnc
