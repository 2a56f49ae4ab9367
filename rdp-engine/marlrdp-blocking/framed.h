// Whole RDP frames from a blocking byte stream.
//
//   Framed<TcpStream> framed(std::move(tcp));
//   auto frame = framed.read_by_hint(marlrdp_pdu::X224_HINT);   // one whole TPKT frame
//   auto [action, pdu] = *framed.read_pdu();                    // fast-path or X.224, by header
//   auto [stream, leftover] = std::move(framed).into_inner();
//
// A frame is handed out only once all its bytes are buffered; bytes after it stay buffered for
// the next call. After any error (a read time-out, for instance) the buffered bytes are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "marlrdp-blocking/io_error.h"
#include "marlrdp-pdu/find_size.h"

namespace marlrdp_blocking {

// Milliseconds since a process-wide monotonic epoch fixed by the first call.
std::uint64_t monotonic_now();

// What Framed needs of a stream: one blocking read (0 = closed by the peer) and a write-all.
template <typename S>
concept ByteStream = requires(S& s, std::span<std::uint8_t> in, std::span<const std::uint8_t> out) {
    { s.read(in) } -> std::same_as<IoResult<std::size_t>>;
    { s.write_all(out) } -> std::same_as<IoResult<void>>;
};

// The error of bytes whose frame header does not decode: "frame header", caused by the decoding error.
IoError decoding_error(const marlrdp_core::DecodeError& e);

template <ByteStream S>
class Framed {
public:
    static constexpr std::size_t kReadChunk = 1024;

    explicit Framed(S stream) : stream_(std::move(stream)) {}

    S& stream() { return stream_; }
    const std::vector<std::uint8_t>& buffered() const { return buffer_; }
    std::optional<std::uint64_t> last_read_time() const { return last_read_time_; }

    std::pair<S, std::vector<std::uint8_t>> into_inner() && { return {std::move(stream_), std::move(buffer_)}; }

    // One read of at most 1024 bytes appended to the buffer; 0 means the peer closed the stream.
    IoResult<std::size_t> read() {
        std::uint8_t scratch[kReadChunk] = {};
        MARLRDP_TRY_ASSIGN(const std::size_t n, stream_.read(std::span<std::uint8_t>(scratch, sizeof scratch)));
        last_read_time_ = monotonic_now();
        buffer_.insert(buffer_.end(), scratch, scratch + n);
        return n;
    }

    IoResult<std::pair<marlrdp_pdu::PduFrameAction, std::vector<std::uint8_t>>> read_pdu() {
        for (;;) {
            MARLRDP_TRY_MAP(const auto info, marlrdp_pdu::find_size(buffer_), decoding_error);
            if (info) {
                MARLRDP_TRY_ASSIGN(auto frame, read_exact(info->length));
                return std::pair{info->action, std::move(frame)};
            }
            MARLRDP_TRY_ASSIGN(const std::size_t n, read());
            if (n == 0) return std::unexpected(end_of_stream());
        }
    }

    IoResult<std::vector<std::uint8_t>> read_by_hint(const marlrdp_pdu::PduHint& hint) {
        for (;;) {
            MARLRDP_TRY_MAP(const auto match, hint.find_size(buffer_), decoding_error);
            if (match) {
                MARLRDP_TRY_ASSIGN(auto frame, read_exact(match->length));
                if (match->matches) return frame;
                continue;  // a frame of another kind: dropped
            }
            MARLRDP_TRY_ASSIGN(const std::size_t n, read());
            if (n == 0) return std::unexpected(end_of_stream());
        }
    }

private:
    IoResult<std::vector<std::uint8_t>> read_exact(std::size_t length) {
        while (buffer_.size() < length) {
            buffer_.reserve(length);
            MARLRDP_TRY_ASSIGN(const std::size_t n, read());
            if (n == 0) return std::unexpected(end_of_stream());
        }
        std::vector<std::uint8_t> frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
        return frame;
    }

    S stream_;
    std::vector<std::uint8_t> buffer_;
    std::optional<std::uint64_t> last_read_time_;
};

}  // namespace marlrdp_blocking
