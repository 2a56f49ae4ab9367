#pragma once

#include "Desktop/VNC/RFBError.h"
#include "Desktop/VNC/RFBTransport.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace corvane::vnc {

// Buffered big-endian reader over the server's byte stream: turns the transport's "whatever has
// arrived" reads into exact-length reads. Used on the connection thread only; no lock.
// Every failure is the transport's; bytes already placed in a destination stay there.
class RFBReader {
 public:
  static constexpr size_t defaultCapacity = 65536;

  explicit RFBReader(RFBTransport& transport, size_t capacity = defaultCapacity);

  // Places exactly `count` bytes at `into`. Reads of half the buffer or more go straight from the
  // transport into the destination once the buffered bytes are used up.
  [[nodiscard]] std::expected<void, RFBError> read(size_t count, uint8_t* into);
  [[nodiscard]] std::expected<void, RFBError> read(std::span<uint8_t> into) { return read(into.size(), into.data()); }
  // Exactly `count` bytes as a new byte vector.
  [[nodiscard]] std::expected<std::vector<uint8_t>, RFBError> readData(size_t count);

  [[nodiscard]] std::expected<uint8_t, RFBError> u8();
  [[nodiscard]] std::expected<uint16_t, RFBError> u16();
  [[nodiscard]] std::expected<uint32_t, RFBError> u32();
  [[nodiscard]] std::expected<int32_t, RFBError> s32();

  // Unread bytes currently buffered.
  size_t buffered() const { return tail_ - head_; }
  size_t capacity() const { return buffer_.size(); }

 private:
  // One transport read into the free space after the buffered bytes.
  [[nodiscard]] std::expected<void, RFBError> fill();

  RFBTransport& transport_;
  std::vector<uint8_t> buffer_;
  size_t head_ = 0;
  size_t tail_ = 0;
};

// Builds outgoing messages: bytes appended in order, integers most significant byte first.
struct RFBWriter {
  std::vector<uint8_t> bytes;

  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  void u32(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 24));
    bytes.push_back(static_cast<uint8_t>((v >> 16) & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  void s32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void append(std::span<const uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
};

}  // namespace corvane::vnc
