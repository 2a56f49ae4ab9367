#pragma once

// Shared body of the decoder fuzz targets. Input: one mode byte (bit 7 set: the transport hands out
// at most (low 7 bits + 1) bytes per read), then rectangles, each a header of x, y, width and height
// (one byte each) followed by its payload, decoded one after the other by one decoder (so the zlib
// streams carry over) until one fails or the bytes run out.

#include "Desktop/VNC/RFBDecoder.h"
#include "Desktop/VNC/tests/support/MemoryTransport.h"

#include <optional>

namespace corvane::vnc::fuzzing {

struct Outcome {
  int rectangles = 0;
  // Absent when the input ended cleanly before a rectangle header.
  std::optional<RFBError> error;
};

inline Outcome run(const uint8_t* data, size_t size, int32_t enc) {
  Outcome outcome;
  if (size < 1) return outcome;
  const size_t chunk = (data[0] & 0x80) ? size_t(data[0] & 0x7F) + 1 : SIZE_MAX;
  testing::MemoryTransport transport(data + 1, size - 1, chunk);
  // A small buffer so that reads straight into their destination happen too.
  RFBReader reader(transport, 4096);
  RFBDecoder decoder;
  PixelBuffer buffer(96, 80);
  for (int i = 0; i < 32; ++i) {
    if (transport.consumed() == size - 1 && reader.buffered() == 0) break;
    uint8_t header[4];
    if (auto h = reader.read(4, header); !h) {
      outcome.error = h.error();
      break;
    }
    const RFBRectangle r{header[0], header[1], header[2], header[3]};
    if (enc == encoding::cursor) {
      auto shape = RFBCursor::read(r, reader, decoder.format);
      if (!shape) {
        outcome.error = shape.error();
        break;
      }
    } else {
      auto result = decoder.decode(enc, r, reader, buffer);
      if (!result) {
        outcome.error = result.error();
        break;
      }
    }
    ++outcome.rectangles;
  }
  return outcome;
}

}  // namespace corvane::vnc::fuzzing
