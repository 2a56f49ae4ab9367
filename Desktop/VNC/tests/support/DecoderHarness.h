#pragma once

// Runs one rectangle through an RFBDecoder over in-memory bytes.

#include "Desktop/VNC/RFBDecoder.h"
#include "Desktop/VNC/tests/support/MemoryTransport.h"

namespace corvane::vnc::testing {

struct DecoderHarness {
  explicit DecoderHarness(int width = 64, int height = 64) : buffer(width, height) {}

  // Decodes one rectangle of `enc` from `bytes`; `consumed` tells how much of them it read.
  RFBDecoder::Result run(int32_t enc, RFBRectangle r, const std::vector<uint8_t>& bytes, size_t chunk = SIZE_MAX) {
    MemoryTransport transport(bytes, chunk);
    RFBReader reader(transport);
    auto result = decoder.decode(enc, r, reader, buffer);
    consumed = transport.consumed() - reader.buffered();
    if (!result) return std::unexpected(result.error());
    return {};
  }

  RFBDecoder decoder;
  PixelBuffer buffer;
  size_t consumed = 0;
};

}  // namespace corvane::vnc::testing
