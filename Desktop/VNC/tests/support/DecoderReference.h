// The ZRLE and Tight rectangle decoders as they were before their tile and row loops were rebuilt,
// kept as the reference for the differential tests.
#pragma once

#include "Desktop/VNC/RFBDecoder.h"

namespace corvane::vnc::reference {

// The state a connection's decoder keeps for these two encodings.
struct DecoderState {
  explicit DecoderState(RFBPixelFormat f = RFBPixelFormat::native()) : format(f) {}

  RFBPixelFormat format;
  ZlibInflater zrle;
  std::array<ZlibInflater, 4> tightStreams;
  tight::JpegDecoder jpeg;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> window;
  std::vector<uint32_t> words;
};

RFBDecoder::Result decodeZRLE(DecoderState& s, const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);
RFBDecoder::Result decodeTight(DecoderState& s, const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer);

}  // namespace corvane::vnc::reference
