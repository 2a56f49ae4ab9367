// The active session's frame reader: whole frames from the TLS stream after the connection sequence,
// handed out as views into one receive buffer instead of copies.
//
//   FrameReader<TlsStream> reader(std::move(stream), std::move(leftover));
//   auto frame = reader.next();          // (action, bytes) valid until the next call
//   auto owned = reader.read_pdu();      // the same frame as owned bytes, with its read time
//
// Each read asks the stream for as much as fits in the buffer's free space (at least 16 KiB, one
// TLS record), so a stream that has more to give needs fewer reads. The bytes after a frame stay
// buffered; after any error (a read time-out, for instance) nothing buffered is lost, and the next
// call goes on with it. Errors are those of marlrdp_blocking::Framed::read_pdu.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "marlrdp-blocking/framed.h"
#include "marlrdp-blocking/io_error.h"
#include "marlrdp-pdu/find_size.h"

namespace corvane_rdp {

struct FrameView {
  marlrdp_pdu::PduFrameAction action = marlrdp_pdu::PduFrameAction::FastPath;
  std::span<const std::uint8_t> bytes;
};

template <marlrdp_blocking::ByteStream S>
class FrameReader {
 public:
  static constexpr std::size_t kMinRead = 16 * 1024;
  static constexpr std::size_t kInitialCapacity = 64 * 1024;

  FrameReader(S stream, std::vector<std::uint8_t> buffered) : stream_(std::move(stream)) {
    buffer_.resize(std::max(kInitialCapacity, buffered.size() + kMinRead));
    std::copy(buffered.begin(), buffered.end(), buffer_.begin());
    end_ = buffered.size();
  }

  S& stream() { return stream_; }
  // Bytes received and not yet handed out (the frame handed out last is no longer among them).
  std::span<const std::uint8_t> buffered() const {
    return std::span(buffer_).subspan(begin_ + handed_, end_ - begin_ - handed_);
  }
  // When read_pdu last received bytes.
  std::optional<std::uint64_t> last_read_time() const { return last_read_time_; }

  // The next whole frame; its bytes stay valid until the next call of next() or read_pdu().
  marlrdp_blocking::IoResult<FrameView> next() {
    begin_ += std::exchange(handed_, 0);
    for (;;) {
      const auto held = std::span<const std::uint8_t>(buffer_).subspan(begin_, end_ - begin_);
      auto info = marlrdp_pdu::find_size(held);
      if (!info) return std::unexpected(marlrdp_blocking::decoding_error(info.error()));
      if (*info && held.size() >= (*info)->length) {
        handed_ = (*info)->length;
        return FrameView{(*info)->action, held.first(handed_)};
      }
      const std::size_t wanted = *info ? (*info)->length : 0;
      auto n = read_more(wanted);
      if (!n) return std::unexpected(std::move(n).error());
      if (*n == 0) return std::unexpected(marlrdp_blocking::end_of_stream());
    }
  }

  // The next whole frame as owned bytes, noting the time of each read.
  marlrdp_blocking::IoResult<std::pair<marlrdp_pdu::PduFrameAction, std::vector<std::uint8_t>>> read_pdu() {
    timed_ = true;
    auto frame = next();
    timed_ = false;
    if (!frame) return std::unexpected(std::move(frame).error());
    return std::pair{frame->action, std::vector<std::uint8_t>(frame->bytes.begin(), frame->bytes.end())};
  }

 private:
  // One read into the free space behind the buffered bytes, made room for a frame of `wanted`
  // bytes (0: not known yet).
  marlrdp_blocking::IoResult<std::size_t> read_more(std::size_t wanted) {
    const std::size_t held = end_ - begin_;
    if (buffer_.size() - end_ < kMinRead || begin_ + std::max(wanted, held) > buffer_.size()) {
      // Only the bytes of one unfinished frame move to the front.
      if (held > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, held);
      begin_ = 0;
      end_ = held;
      if (buffer_.size() < std::max(wanted, held) + kMinRead) buffer_.resize(std::max(wanted, held) + kMinRead);
    }
    auto n = stream_.read(std::span(buffer_).subspan(end_));
    if (!n) return n;
    if (timed_) last_read_time_ = marlrdp_blocking::monotonic_now();
    end_ += *n;
    return n;
  }

  S stream_;
  std::vector<std::uint8_t> buffer_;  // [begin_, end_) received and not yet consumed
  std::size_t begin_ = 0, end_ = 0;
  std::size_t handed_ = 0;  // length of the frame handed out last, at begin_
  bool timed_ = false;
  std::optional<std::uint64_t> last_read_time_;
};

}  // namespace corvane_rdp
