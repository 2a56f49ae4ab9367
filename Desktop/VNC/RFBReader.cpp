/*
 * Serves exact-length reads out of one growable buffer, where head_ to tail_ marks the bytes
 * received but not yet handed out. Each call drains that range first; when it runs short, fill()
 * adds what a single transport read gives, while large remainders bypass the buffer. The integer
 * readers sit on top of these two and combine bytes most significant first. A transport read of
 * zero bytes ends the call as closed by the peer.
 */
#include "Desktop/VNC/RFBReader.h"

#include <algorithm>
#include <cstring>

namespace corvane::vnc {

RFBReader::RFBReader(RFBTransport& transport, size_t capacity)
    : transport_(transport), buffer_(std::max<size_t>(capacity, 16), 0) {}

std::expected<void, RFBError> RFBReader::fill() {
  if (head_ == tail_) head_ = tail_ = 0;
  if (tail_ == buffer_.size()) {
    // Unread bytes fill the end of the buffer: move them to the front, and grow when they fill it all.
    std::memmove(buffer_.data(), buffer_.data() + head_, tail_ - head_);
    // With capacity 16, head_ 10 and tail_ 16, the 6 unread bytes move to 0..5 and 10 bytes become
    // free. With head_ 0 nothing is freed, so the buffer doubles; otherwise the transport would be
    // given an empty span.
    tail_ -= head_;
    head_ = 0;
    if (tail_ == buffer_.size()) buffer_.resize(buffer_.size() * 2, 0);
  }
  auto got = transport_.read(std::span<uint8_t>(buffer_.data() + tail_, buffer_.size() - tail_));
  if (!got) return std::unexpected(std::move(got.error()));
  // A read that places nothing would make every caller wait forever: treat it as the end of the stream.
  if (*got == 0) return std::unexpected(RFBError::closedByPeer());
  // A transport never returns more than it was given room for; stay inside the buffer regardless.
  tail_ += std::min(*got, buffer_.size() - tail_);
  return {};
}

std::expected<void, RFBError> RFBReader::read(size_t count, uint8_t* into) {
  if (count == 0) return {};
  size_t placed = std::min(count, tail_ - head_);
  if (placed > 0) {
    std::memcpy(into, buffer_.data() + head_, placed);
    head_ += placed;
  }
  while (placed < count) {
    const size_t need = count - placed;
    // The buffered bytes are used up here, so fetching straight into the destination keeps the
    // order. With the default capacity of 65536, 30000 missing bytes go through the buffer and
    // 40000 go direct.
    if (need < buffer_.size() / 2) {
      if (auto r = fill(); !r) return r;
      const size_t n = std::min(need, tail_ - head_);
      std::memcpy(into + placed, buffer_.data() + head_, n);
      head_ += n;
      placed += n;
    } else {
      auto got = transport_.read(std::span<uint8_t>(into + placed, need));
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) return std::unexpected(RFBError::closedByPeer());
      placed += std::min(*got, need);
    }
  }
  return {};
}

std::expected<std::vector<uint8_t>, RFBError> RFBReader::readData(size_t count) {
  std::vector<uint8_t> data(count);
  if (auto r = read(count, data.data()); !r) return std::unexpected(std::move(r.error()));
  return data;
}

std::expected<uint8_t, RFBError> RFBReader::u8() {
  if (head_ == tail_) {
    if (auto r = fill(); !r) return std::unexpected(std::move(r.error()));
  }
  return buffer_[head_++];
}

std::expected<uint16_t, RFBError> RFBReader::u16() {
  if (tail_ - head_ >= 2) {
    const uint16_t v = static_cast<uint16_t>((buffer_[head_] << 8) | buffer_[head_ + 1]);
    head_ += 2;
    return v;
  }
  // Fewer than two bytes are buffered: read() takes what is there and waits for the rest.
  uint8_t b[2];
  if (auto r = read(2, b); !r) return std::unexpected(std::move(r.error()));
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

std::expected<uint32_t, RFBError> RFBReader::u32() {
  uint8_t b[4];
  if (tail_ - head_ >= 4) {
    std::memcpy(b, buffer_.data() + head_, 4);
    head_ += 4;
  } else if (auto r = read(4, b); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

std::expected<int32_t, RFBError> RFBReader::s32() {
  auto v = u32();
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<int32_t>(*v);
}

}  // namespace corvane::vnc
