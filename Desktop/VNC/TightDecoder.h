#pragma once

#include "Desktop/PixelBuffer.h"
#include "Desktop/VNC/RFBError.h"
#include "Desktop/VNC/RFBPixelFormat.h"
#include "Desktop/VNC/RFBReader.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace corvane::vnc {

// Pieces of the Tight encoding that stand on their own; the rectangle decoding itself is
// RFBDecoder::decodeTight.
namespace tight {

// Largest rectangle (in pixels) whose pixels a JPEG or basic-compression rectangle may make the
// client hold at once; the same 64 MiB of 32-bit words as the Raw limit.
inline constexpr size_t maxPixels = size_t{1} << 24;

// The compact length: one to three bytes, 7 + 7 + 8 bits, least significant first (at most 4,194,303).
[[nodiscard]] std::expected<uint32_t, RFBError> readLength(RFBReader& reader);

// Bytes of a Tight pixel: 3 (red, green, blue) for 32-bit depth-24 true colour with maxima 255,
// otherwise a full pixel.
size_t pixelBytes(const RFBPixelFormat& format);
// 0xAARRGGBB of the Tight pixel at `bytes`.
uint32_t pixelColour(const RFBPixelFormat& format, const uint8_t* bytes);

// Undoes the gradient filter: width × height received pixels (3-byte Tight pixels when `compact`,
// else full pixels of `format`) → width × height words 0xAARRGGBB. `filtered` must hold them all.
std::vector<uint32_t> gradientFiltered(std::span<const uint8_t> filtered, int width, int height, bool compact,
                                       const RFBPixelFormat& format);

// Decodes JPEG images with libjpeg-turbo; one per connection, reusing its decompressor.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // width × height opaque words; an image of another size is scaled to fit (nearest pixel).
  // Fails with protocolError "JPEG" when the bytes do not decode, tooLarge "JPEG" when the image
  // itself is larger than maxPixels.
  [[nodiscard]] std::expected<std::vector<uint32_t>, RFBError> decode(std::span<const uint8_t> jpeg, int width,
                                                                      int height);
  // The same into `out` (resized to width × height), reusing its storage.
  [[nodiscard]] std::expected<void, RFBError> decode(std::span<const uint8_t> jpeg, int width, int height,
                                                     std::vector<uint32_t>& out);
  // The image drawn over the rectangle of the buffer, with the same pixels and failures as decode()
  // and setPixels. An image of the rectangle's size lying whole inside the buffer is decoded straight
  // into the buffer's rows; when such an image fails to decode once its header has been read, the
  // rectangle may be left partly written (the connection ends on the error anyway).
  [[nodiscard]] std::expected<void, RFBError> draw(std::span<const uint8_t> jpeg, const QRect& rect,
                                                   PixelBuffer& buffer);

 private:
  // The image's width and height from its header.
  [[nodiscard]] std::expected<std::pair<int, int>, RFBError> readHeader(std::span<const uint8_t> jpeg);
  [[nodiscard]] std::expected<void, RFBError> decodeSized(std::span<const uint8_t> jpeg, int jpegWidth, int jpegHeight,
                                                          int width, int height, std::vector<uint32_t>& out);

  void* handle_ = nullptr;
  std::vector<uint8_t> scratch_;
  std::vector<uint32_t> words_;  // images that do not go straight into the buffer
};

}  // namespace tight
}  // namespace corvane::vnc
