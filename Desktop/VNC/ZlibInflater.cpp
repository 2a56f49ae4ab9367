/*
 * Inflates zlib data through one long-lived stream, and compresses single buffers. step() makes
 * one zlib call and moves the caller's input span forward; inflateExact() and inflate() loop over
 * it until the output is complete or nothing more comes. The stream's history carries over from
 * call to call, so pieces must arrive in order until reset() starts a new stream. Compression is
 * separate and keeps no state.
 */
#include "Desktop/VNC/ZlibInflater.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace corvane::vnc {

struct ZlibInflater::State {
  // Zeroed because inflateInit() reads the allocator and input fields; null allocators select
  // zlib's own.
  z_stream stream{};
};

ZlibInflater::ZlibInflater() : state_(std::make_unique<State>()) {
  // If this fails, the inflating calls return an error and the destructor has nothing to end.
  live_ = inflateInit(&state_->stream) == Z_OK;
}

ZlibInflater::~ZlibInflater() {
  if (live_) inflateEnd(&state_->stream);
}

void ZlibInflater::reset() {
  // Forgets the history but keeps the allocations; the next input must begin with a zlib header.
  if (live_) inflateReset(&state_->stream);
}

// Returns the bytes written. Zero is not an error, so a looping caller must itself detect a step
// that neither consumed nor produced anything.
std::expected<size_t, RFBError> ZlibInflater::step(std::span<const uint8_t>& in, std::span<uint8_t> out, bool& ended) {
  if (!live_) return std::unexpected(RFBError::protocolError(QStringLiteral("zlib")));
  z_stream& z = state_->stream;
  // zlib counts in 32-bit units; larger spans are handled over several steps.
  const auto inCount = static_cast<uInt>(std::min<size_t>(in.size(), UINT_MAX));
  const auto outCount = static_cast<uInt>(std::min<size_t>(out.size(), UINT_MAX));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = inCount;
  z.next_out = out.data();
  z.avail_out = outCount;
  const int rc = ::inflate(&z, Z_SYNC_FLUSH);
  const size_t consumed = inCount - z.avail_in;
  const size_t produced = outCount - z.avail_out;
  z.next_in = nullptr;
  z.next_out = nullptr;
  in = in.subspan(consumed);
  ended = rc == Z_STREAM_END;
  // Z_BUF_ERROR only says that no progress was possible with these spans; the stream can go on
  // with more input or room.
  if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
    return std::unexpected(RFBError::protocolError(QStringLiteral("zlib %1").arg(rc)));
  return produced;
}

// Succeeds as soon as out is full, without looking at input left over; an empty out succeeds at
// once.
std::expected<void, RFBError> ZlibInflater::inflateExact(std::span<const uint8_t> data, std::span<uint8_t> out) {
  if (!live_) return std::unexpected(RFBError::protocolError(QStringLiteral("zlib")));
  size_t produced = 0;
  while (produced < out.size()) {
    bool ended = false;
    const size_t before = data.size();
    auto n = step(data, out.subspan(produced), ended);
    if (!n) return std::unexpected(std::move(n.error()));
    produced += *n;
    // Stop at the end of the stream, when the input is used up with room left, or when a step
    // made no progress at all.
    if (ended || (data.empty() && produced < out.size()) || (*n == 0 && data.size() == before)) break;
  }
  if (produced < out.size())
    return std::unexpected(RFBError::protocolError(QStringLiteral("zlib short %1/%2").arg(produced).arg(out.size())));
  return {};
}

// With `expected` the result has exactly that size and `limit` is not consulted; otherwise the
// output grows as needed, up to the limit.
std::expected<std::vector<uint8_t>, RFBError> ZlibInflater::inflate(std::span<const uint8_t> data,
                                                                    std::optional<size_t> expected, size_t limit,
                                                                    const char* what) {
  if (!live_) return std::unexpected(RFBError::protocolError(QStringLiteral("zlib")));
  if (expected) {
    std::vector<uint8_t> out(*expected);
    if (auto r = inflateExact(data, out); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
  // One byte beyond the limit tells a stream that stops exactly at it from one that goes on.
  const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  // 100 bytes of input start with 1024 bytes of output and 1000 with 4000, unless the cap is
  // smaller.
  std::vector<uint8_t> out(std::min(cap, 4 * std::max<size_t>(data.size(), 256)));
  size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= cap) return std::unexpected(RFBError::tooLarge(QString::fromLatin1(what)));
      out.resize(std::min(cap, out.size() * 2));
    }
    bool ended = false;
    const size_t before = data.size();
    auto n = step(data, std::span<uint8_t>(out).subspan(produced), ended);
    if (!n) return std::unexpected(std::move(n.error()));
    produced += *n;
    if (ended || (data.empty() && produced < out.size()) || (*n == 0 && data.size() == before)) break;
  }
  // Needed when the stream ends just as the extra byte is written: the loop then stops before its
  // own check for a full buffer.
  if (produced > limit) return std::unexpected(RFBError::tooLarge(QString::fromLatin1(what)));
  out.resize(produced);
  return out;
}

std::vector<uint8_t> ZlibDeflate::compress(std::span<const uint8_t> bytes) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return {};
  // deflateBound() gives the worst-case size, so one deflate() call with Z_FINISH can complete the
  // stream.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  const size_t produced = out.size() - z.avail_out;
  deflateEnd(&z);
  // An empty result means failure, since even empty input compresses to a few bytes.
  if (result != Z_STREAM_END) return {};
  out.resize(produced);
  return out;
}

}  // namespace corvane::vnc
