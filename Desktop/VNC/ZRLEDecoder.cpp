// ZRLE: 64 × 64 tiles of run-length and palette encoded pixels inside the connection's one zlib
// stream. The compressed data is read and inflated a window at a time as the tiles need it, so what
// a rectangle makes the client hold stays small whatever its size; the inflated total is capped at
// what a well-formed rectangle of its size can carry.

#include "Desktop/VNC/PixelRows.h"
#include "Desktop/VNC/RFBDecoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace corvane::vnc {

namespace {

constexpr size_t inputChunk = 64u << 10;
constexpr size_t windowSize = 64u << 10;

RFBError tileDataShort() { return RFBError::protocolError(QStringLiteral("tile data short")); }
RFBError pixelShort() { return RFBError::protocolError(QStringLiteral("pixel short")); }

// The inflated bytes of one rectangle, produced on demand from the compressed bytes still in the reader.
class InflatedData {
 public:
  InflatedData(ZlibInflater& z, RFBReader& reader, size_t compressed, size_t limit, std::vector<uint8_t>& input,
               std::vector<uint8_t>& window)
      : z_(z), reader_(reader), remaining_(compressed), limit_(limit), input_(input), window_(window) {
    if (input_.size() < inputChunk) input_.resize(inputChunk);
    if (window_.size() < windowSize) window_.resize(windowSize);
  }

  const uint8_t* pos() const { return window_.data() + pos_; }
  const uint8_t* end() const { return window_.data() + end_; }

  // The tile loops read through a pointer p into the available bytes, up to end(). When fewer than
  // n are left from p on, this makes at least n available there, moving what is left to the front
  // of the window and inflating more, and points p and end at them. Fails with `shortOf()` when the
  // data ends first.
  [[gnu::noinline]] std::optional<RFBError> take(const uint8_t*& p, const uint8_t*& end, size_t n,
                                                 RFBError (*shortOf)()) {
    pos_ = size_t(p - window_.data());
    auto ok = ensure(n);
    p = pos();
    end = this->end();
    if (!ok) return std::move(ok.error());
    if (!*ok) return shortOf();
    return std::nullopt;
  }

  // Inflates and drops whatever the tiles did not use, and reads the rest of the compressed bytes.
  std::expected<void, RFBError> finish() {
    for (;;) {
      pos_ = end_ = 0;
      auto more = produce(window_.size());
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more == 0) break;
    }
    while (remaining_ > 0) {
      const size_t n = std::min(remaining_, input_.size());
      if (auto r = reader_.read(n, input_.data()); !r) return r;
      remaining_ -= n;
    }
    return {};
  }

 private:
  // Makes at least n bytes available from pos_ on; false when the data ends first.
  std::expected<bool, RFBError> ensure(size_t n) {
    if (end_ - pos_ >= n) return true;
    const size_t have = end_ - pos_;
    std::memmove(window_.data(), window_.data() + pos_, have);
    pos_ = 0;
    end_ = have;
    if (window_.size() < n) window_.resize(std::max(n, window_.size() * 2));
    while (end_ < n) {
      auto more = produce(window_.size() - end_);
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more == 0) return false;
    }
    return true;
  }

  // Inflates into the window after end_, at most `room` bytes; 0 means the data has ended.
  std::expected<size_t, RFBError> produce(size_t room) {
    for (;;) {
      if (done_) return 0;
      if (in_.empty() && remaining_ > 0) {
        const size_t n = std::min(remaining_, input_.size());
        if (auto r = reader_.read(n, input_.data()); !r) return std::unexpected(std::move(r.error()));
        remaining_ -= n;
        in_ = std::span<const uint8_t>(input_.data(), n);
      }
      const size_t before = in_.size();
      bool ended = false;
      auto got = z_.step(in_, std::span<uint8_t>(window_.data() + end_, room), ended);
      if (!got) return std::unexpected(std::move(got.error()));
      end_ += *got;
      total_ += *got;
      if (total_ > limit_) return std::unexpected(RFBError::tooLarge(QStringLiteral("ZRLE")));
      // Ended: the stream's end, or every byte is in and inflated with room to spare, or no progress.
      if (ended || (in_.empty() && remaining_ == 0 && *got < room) || (*got == 0 && in_.size() == before))
        done_ = true;
      if (ended) in_ = {};
      if (*got > 0) return *got;
    }
  }

  ZlibInflater& z_;
  RFBReader& reader_;
  size_t remaining_;
  size_t limit_;
  std::vector<uint8_t>& input_;
  std::vector<uint8_t>& window_;
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t total_ = 0;
  bool done_ = false;
};

// Runs are written in whole groups of this many words: the words past a run's end are written
// again by the runs that follow, or lie in the room past the tile.
constexpr size_t runGroup = 8;

inline void fillRun(uint32_t* at, size_t count, uint32_t colour) {
  for (size_t k = 0; k < count; k += runGroup) {
#pragma GCC unroll 8
    for (size_t j = 0; j < runGroup; ++j) at[k + j] = colour;
  }
}

}  // namespace

size_t RFBDecoder::zrleDataBound(int width, int height) const {
  if (width <= 0 || height <= 0) return 0;
  const size_t cp = format.compactPixelBytes();
  // The largest well-formed tile of n pixels: raw or plain RLE of single pixels (n × (cp + 1)), or a
  // full 127-colour palette with single-pixel runs (127 × cp + n); one sub-encoding byte ahead.
  auto tile = [cp](size_t n) { return 1 + std::max(n * (cp + 1), 127 * cp + n); };
  const size_t fullCols = size_t(width) / 64, restW = size_t(width) % 64;
  const size_t fullRows = size_t(height) / 64, restH = size_t(height) % 64;
  size_t bound = fullCols * fullRows * tile(64 * 64);
  if (restW) bound += fullRows * tile(restW * 64);
  if (restH) bound += fullCols * tile(64 * restH);
  if (restW && restH) bound += tile(restW * restH);
  return bound;
}

RFBDecoder::Result RFBDecoder::decodeZRLE(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer) {
  auto length = reader.u32();
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length > maxZRLEBytes) return std::unexpected(RFBError::tooLarge(QStringLiteral("ZRLE")));
  native_ = format == RFBPixelFormat::native();
  const int width = std::max(r.width, 0), height = std::max(r.height, 0);
  InflatedData data(zrle, reader, *length, zrleDataBound(width, height), bytes_, window_);
  const size_t cp = format.compactPixelBytes();
  const bool fast = native_ && cp == 3;
  auto colourAt = [&](const uint8_t* p) -> uint32_t {
    return fast ? 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0] : format.argbFromCompact(p);
  };
  // The tile's words, with room for the last group of a run past the tile's end.
  uint32_t tile[64 * 64 + runGroup];
  // The palette, its last entry repeated up to `size` entries so that any index in range of the
  // sub-encoding's index bits reads the last colour when it is beyond the palette.
  uint32_t palette[128];
  auto setPalette = [&](const uint8_t* p, size_t k, size_t size) {
    for (size_t i = 0; i < k; ++i, p += cp) palette[i] = colourAt(p);
    std::fill(palette + k, palette + size, palette[k - 1]);
  };

  // The tile loops read from p up to end, and ask `data` for more (the same amounts as the
  // sub-encoding's fields) only when fewer bytes are left.
  const uint8_t* p = data.pos();
  const uint8_t* end = data.end();
  auto need = [&](size_t n, RFBError (*shortOf)()) -> std::optional<RFBError> {
    if (size_t(end - p) >= n) [[likely]]
      return std::nullopt;
    return data.take(p, end, n, shortOf);
  };
  // A run length: 1 plus the following bytes up to and including the first that is not 255.
  auto runLength = [&](size_t& run) -> std::optional<RFBError> {
    run = 1;
    for (;;) {
      if (auto e = need(1, tileDataShort)) return e;
      const uint8_t b = *p++;
      run += b;
      if (b != 255) return std::nullopt;
    }
  };

  for (int ty = 0; ty < height; ty += 64) {
    const int th = std::min(64, height - ty);
    for (int tx = 0; tx < width; tx += 64) {
      const int tw = std::min(64, width - tx);
      const size_t n = size_t(tw) * size_t(th);
      const QRectF tileRect(r.x + tx, r.y + ty, tw, th);
      if (auto e = need(1, tileDataShort)) return std::unexpected(std::move(*e));
      const uint8_t sub = *p++;
      if (sub == 0) {
        if (auto e = need(n * cp, pixelShort)) return std::unexpected(std::move(*e));
        if (fast) {
          rows::fromBGR(p, n, tile);
        } else {
          for (size_t i = 0; i < n; ++i) tile[i] = format.argbFromCompact(p + i * cp);
        }
        p += n * cp;
        buffer.setPixels(tileRect, std::span<const uint32_t>(tile, n));
      } else if (sub == 1) {
        if (auto e = need(cp, pixelShort)) return std::unexpected(std::move(*e));
        const uint32_t colour = colourAt(p);
        p += cp;
        buffer.fill(tileRect, colour);
      } else if (sub <= 16) {
        if (auto e = need(sub * cp, pixelShort)) return std::unexpected(std::move(*e));
        setPalette(p, sub, 16);
        p += sub * cp;
        const unsigned bits = sub == 2 ? 1 : sub <= 4 ? 2 : 4;
        const size_t rowBytes = (size_t(tw) * bits + 7) / 8;
        if (auto e = need(rowBytes * size_t(th), tileDataShort)) return std::unexpected(std::move(*e));
        const rows::Planes planes = rows::planesOf(palette);
        uint32_t* out = tile;
        for (int y = 0; y < th; ++y, p += rowBytes, out += tw) {
          if (bits == 1) {
            rows::fromIndices<1>(p, size_t(tw), palette, planes, out);
          } else if (bits == 2) {
            rows::fromIndices<2>(p, size_t(tw), palette, planes, out);
          } else {
            rows::fromIndices<4>(p, size_t(tw), palette, planes, out);
          }
        }
        buffer.setPixels(tileRect, std::span<const uint32_t>(tile, n));
      } else if (sub == 128) {
        size_t filled = 0;
        while (filled < n) {
          if (auto e = need(cp, pixelShort)) return std::unexpected(std::move(*e));
          const uint32_t colour = colourAt(p);
          p += cp;
          size_t run = 0;
          if (auto e = runLength(run)) return std::unexpected(std::move(*e));
          const size_t count = std::min(run, n - filled);
          fillRun(tile + filled, count, colour);
          filled += count;
        }
        buffer.setPixels(tileRect, std::span<const uint32_t>(tile, n));
      } else if (sub >= 130) {
        const size_t k = sub - 128u;
        if (auto e = need(k * cp, pixelShort)) return std::unexpected(std::move(*e));
        setPalette(p, k, 128);
        p += k * cp;
        size_t filled = 0;
        while (filled < n) {
          if (auto e = need(1, tileDataShort)) return std::unexpected(std::move(*e));
          const uint8_t b = *p++;
          const uint32_t colour = palette[b & 0x7F];
          size_t count = 1;
          if (b & 0x80) {
            if (auto e = runLength(count)) return std::unexpected(std::move(*e));
            count = std::min(count, n - filled);
            fillRun(tile + filled, count, colour);
          } else {
            tile[filled] = colour;
          }
          filled += count;
        }
        buffer.setPixels(tileRect, std::span<const uint32_t>(tile, n));
      } else {
        return std::unexpected(RFBError::protocolError(QStringLiteral("ZRLE subencoding %1").arg(sub)));
      }
    }
  }
  return data.finish();
}

}  // namespace corvane::vnc
