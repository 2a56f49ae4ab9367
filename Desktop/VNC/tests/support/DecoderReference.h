// The ZRLE and Tight rectangle decoders as they were before their tile and row loops were rebuilt
// (and JPEG images before they were decoded straight into the buffer), kept as the reference for the
// differential tests.
#pragma once

#include "Desktop/VNC/RFBDecoder.h"

namespace corvane::vnc::reference {

// The JPEG decoder as it was when its images still went through a list of words.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  [[nodiscard]] std::expected<void, RFBError> decode(std::span<const uint8_t> jpeg, int width, int height,
                                                     std::vector<uint32_t>& out);

 private:
  void* handle_ = nullptr;
  std::vector<uint8_t> scratch_;
};

// The state a connection's decoder keeps for these two encodings.
struct DecoderState {
  explicit DecoderState(RFBPixelFormat f = RFBPixelFormat::native()) : format(f) {}

  RFBPixelFormat format;
  ZlibInflater zrle;
  std::array<ZlibInflater, 4> tightStreams;
  JpegDecoder jpeg;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> window;
  std::vector<uint32_t> words;
};

RFBDecoder::Result decodeZRLE(DecoderState& s, const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);
RFBDecoder::Result decodeTight(DecoderState& s, const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);

}  // namespace corvane::vnc::reference
