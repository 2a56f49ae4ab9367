#pragma once

#include "Desktop/VNC/RFBError.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvane::vnc {

// One zlib inflation stream that keeps its state across messages (ZRLE, the four Tight streams, an
// extended-clipboard message). Errors are protocolError "zlib", "zlib <code>" or "zlib short <n>/<m>".
class ZlibInflater {
 public:
  // Largest output of a call without an expected size, unless the caller gives another limit.
  static constexpr size_t defaultLimit = 64u << 20;

  ZlibInflater();
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  bool live() const { return live_; }
  // Starts the stream afresh (the Tight reset bits); nothing happens when the stream is not live.
  void reset();

  // Inflates all of `data`. With an expected size the result is exactly that many bytes (fewer fail
  // with "zlib short", input left once they are produced is dropped). Without one the output grows
  // as needed up to `limit` bytes; more fails with tooLarge(`what`).
  [[nodiscard]] std::expected<std::vector<uint8_t>, RFBError> inflate(std::span<const uint8_t> data,
                                                                      std::optional<size_t> expected = std::nullopt,
                                                                      size_t limit = defaultLimit,
                                                                      const char* what = "zlib");
  // Inflates into exactly `out.size()` bytes ("zlib short" when the data yields fewer).
  [[nodiscard]] std::expected<void, RFBError> inflateExact(std::span<const uint8_t> data, std::span<uint8_t> out);

  // One inflate step with Z_SYNC_FLUSH: consumes from the front of `in` (advancing it) and writes
  // to the front of `out`; returns the number of bytes written. `ended` is set at the stream's end.
  [[nodiscard]] std::expected<size_t, RFBError> step(std::span<const uint8_t>& in, std::span<uint8_t> out, bool& ended);

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool live_ = false;
};

// One-shot zlib compression at the default level; empty when no stream can be made.
namespace ZlibDeflate {
std::vector<uint8_t> compress(std::span<const uint8_t> bytes);
}

}  // namespace corvane::vnc
