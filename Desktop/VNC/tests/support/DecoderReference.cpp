/*
 * Decodes ZRLE and Tight rectangles from a reader into a PixelBuffer, keeping the inflaters in
 * DecoderState because their streams run on from one rectangle to the next. ZRLE pulls inflated
 * bytes through a sliding window as its tiles ask for them, then drains the rectangle so that
 * stream and reader both stand at the next one. Tight works out the decoded size first, reads and
 * inflates the data as one block and converts it in a single pass, while its JPEG rectangles go
 * through libjpeg-turbo. An error returns at once and leaves reader and streams where they had got
 * to.
 */
#include "Desktop/VNC/tests/support/DecoderReference.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace corvane::vnc::reference {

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
    // Tight resizes these same vectors to its own needs, so they can arrive smaller than a chunk.
    // A larger one is kept and used in full.
    if (input_.size() < inputChunk) input_.resize(inputChunk);
    if (window_.size() < windowSize) window_.resize(windowSize);
  }

  // Valid only until the next ensure() or finish(), which can overwrite the window or reallocate
  // it.
  const uint8_t* pos() const { return window_.data() + pos_; }
  size_t available() const { return end_ - pos_; }
  // Unchecked: the caller must have had ensure() confirm at least n bytes.
  void consume(size_t n) { pos_ += n; }

  // Makes at least n bytes available; false when the data ends first.
  std::expected<bool, RFBError> ensure(size_t n) {
    if (end_ - pos_ >= n) return true;
    const size_t have = end_ - pos_;
    // Slides the unread bytes to the front to make room behind them. The two ranges can overlap,
    // hence memmove.
    std::memmove(window_.data(), window_.data() + pos_, have);
    pos_ = 0;
    end_ = have;
    // Needed only when a single request exceeds the window; a raw tile of 3-byte pixels takes
    // 12,288 bytes and fits. Afterwards the window holds at least n bytes, so the loop never asks
    // produce() for zero room.
    if (window_.size() < n) window_.resize(std::max(n, window_.size() * 2));
    while (end_ < n) {
      auto more = produce(window_.size() - end_);
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more == 0) return false;
    }
    return true;
  }

  // Inflates and drops whatever the tiles did not use, and reads the rest of the compressed bytes.
  std::expected<void, RFBError> finish() {
    // The zlib stream continues in the next rectangle, so it has to take in all of this one's data
    // even when the tiles needed less. The dropped output still counts towards limit_.
    for (;;) {
      pos_ = end_ = 0;
      auto more = produce(window_.size());
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more == 0) break;
    }
    // If the stream ended early, compressed bytes may still be unread; skipping them here keeps
    // the reader at the start of the next message part.
    while (remaining_ > 0) {
      const size_t n = std::min(remaining_, input_.size());
      if (auto r = reader_.read(n, input_.data()); !r) return r;
      remaining_ -= n;
    }
    return {};
  }

 private:
  // Inflates into the window after end_, at most `room` bytes; 0 means the data has ended.
  std::expected<size_t, RFBError> produce(size_t room) {
    // A step can take input without giving output, so this repeats until there are bytes to return
    // or the data is done.
    for (;;) {
      if (done_) return 0;
      // in_ points into input_, so a refill has to wait until every earlier byte is used, or it
      // would overwrite them.
      if (in_.empty() && remaining_ > 0) {
        const size_t n = std::min(remaining_, input_.size());
        if (auto r = reader_.read(n, input_.data()); !r) return std::unexpected(std::move(r.error()));
        remaining_ -= n;
        in_ = std::span<const uint8_t>(input_.data(), n);
      }
      // Compared after the step: one that neither takes nor gives a byte counts as the end, which
      // keeps the loop from spinning.
      const size_t before = in_.size();
      bool ended = false;
      auto got = z_.step(in_, std::span<uint8_t>(window_.data() + end_, room), ended);
      if (!got) return std::unexpected(std::move(got.error()));
      end_ += *got;
      total_ += *got;
      // Checked after each step, so at most one window of excess is inflated before the rectangle
      // is refused.
      if (total_ > limit_) return std::unexpected(RFBError::tooLarge(QStringLiteral("ZRLE")));
      // Ended: the stream's end, or every byte is in and inflated with room to spare, or no progress.
      if (ended || (in_.empty() && remaining_ == 0 && *got < room) || (*got == 0 && in_.size() == before)) done_ = true;
      if (ended) in_ = {};
      // The last piece is still returned with done_ already set; the call after it reports 0.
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

// Upper limit for a rectangle's inflated size, summed over full tiles, the right column, the
// bottom row and the corner. With 3-byte pixels, 100x70 gives 16385 + 9217 + 1537 + 865 = 28004.
// An empty rectangle gives 0, so any output at all is refused.
size_t dataBound(const RFBPixelFormat& format, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t cp = format.compactPixelBytes();
  // One type byte plus the larger of two layouts: a colour and a run byte for each pixel, or 127
  // palette colours and one index per pixel. The second wins for small tiles: a single pixel at 3
  // bytes gives 1 + max(4, 382) = 383.
  auto tile = [cp](size_t n) { return 1 + std::max(n * (cp + 1), 127 * cp + n); };
  const size_t fullCols = size_t(width) / 64, restW = size_t(width) % 64;
  const size_t fullRows = size_t(height) / 64, restH = size_t(height) % 64;
  size_t bound = fullCols * fullRows * tile(64 * 64);
  if (restW) bound += fullRows * tile(restW * 64);
  if (restH) bound += fullCols * tile(64 * restH);
  if (restW && restH) bound += tile(restW * restH);
  return bound;
}

}  // namespace

RFBDecoder::Result decodeZRLE(DecoderState& s, const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer) {
  const RFBPixelFormat& format = s.format;
  auto length = reader.u32();
  if (!length) return std::unexpected(std::move(length.error()));
  // Refused before any of the payload is read or inflated.
  if (*length > RFBDecoder::maxZRLEBytes) return std::unexpected(RFBError::tooLarge(QStringLiteral("ZRLE")));
  const bool native_ = format == RFBPixelFormat::native();
  // A negative size counts as empty: no tile is decoded, but finish() still reads the announced
  // bytes.
  const int width = std::max(r.width, 0), height = std::max(r.height, 0);
  InflatedData data(s.zrle, reader, *length, dataBound(format, width, height), s.bytes, s.window);
  const size_t cp = format.compactPixelBytes();
  // Native 3-byte pixels are assembled inline instead of through the format: bytes 30 20 10 (hex)
  // become 0xFF102030.
  const bool fast = native_ && cp == 3;
  auto colourAt = [&](const uint8_t* p) -> uint32_t {
    return fast ? 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0] : format.argbFromCompact(p);
  };
  // Filled tw pixels to a row with no gaps, so a 36-pixel-wide edge tile starts its second row at
  // index 36, not 64.
  uint32_t tile[64 * 64];
  // The largest palette is 127 colours, from type byte 255.
  uint32_t palette[128];

  // Reads a run length: 1 plus the following bytes up to and including the first that is not 255.
  auto runLength = [&]() -> std::expected<size_t, RFBError> {
    // Bytes 255, 255, 10 give 1 + 255 + 255 + 10 = 521. The result may exceed the tile, so callers
    // cut it to the pixels left.
    size_t run = 1;
    for (;;) {
      auto ok = data.ensure(1);
      if (!ok) return std::unexpected(std::move(ok.error()));
      if (!*ok) return std::unexpected(tileDataShort());
      const uint8_t b = *data.pos();
      data.consume(1);
      run += b;
      if (b != 255) return run;
    }
  };
  auto readPalette = [&](size_t k) -> RFBDecoder::Result {
    // The whole palette is requested at once, so the pointer stays good throughout the loop.
    auto ok = data.ensure(k * cp);
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (!*ok) return std::unexpected(pixelShort());
    for (size_t i = 0; i < k; ++i) palette[i] = colourAt(data.pos() + i * cp);
    data.consume(k * cp);
    return {};
  };

  for (int ty = 0; ty < height; ty += 64) {
    const int th = std::min(64, height - ty);
    for (int tx = 0; tx < width; tx += 64) {
      // Tiles at the right and bottom edges are smaller: a width of 100 gives 64 and then 36.
      const int tw = std::min(64, width - tx);
      const size_t n = size_t(tw) * size_t(th);
      const QRectF tileRect(r.x + tx, r.y + ty, tw, th);
      auto ok = data.ensure(1);
      if (!ok) return std::unexpected(std::move(ok.error()));
      if (!*ok) return std::unexpected(tileDataShort());
      const uint8_t sub = *data.pos();
      data.consume(1);
      if (sub == 0) {
        ok = data.ensure(n * cp);
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (!*ok) return std::unexpected(pixelShort());
        const uint8_t* p = data.pos();
        for (size_t i = 0; i < n; ++i, p += cp) tile[i] = colourAt(p);
        data.consume(n * cp);
        buffer.setPixels(tileRect, std::span<const uint32_t>(tile, n));
      } else if (sub == 1) {
        if (auto res = readPalette(1); !res) return res;
        buffer.fill(tileRect, palette[0]);
      } else if (sub <= 16) {
        if (auto res = readPalette(sub); !res) return res;
        // Two colours take 1 bit per index, three or four take 2, and five to sixteen take 4. Each
        // row starts on a fresh byte: 35 pixels at 2 bits are 70 bits, so 9 bytes.
        const unsigned bits = sub == 2 ? 1 : sub <= 4 ? 2 : 4;
        const size_t rowBytes = (size_t(tw) * bits + 7) / 8;
        ok = data.ensure(rowBytes * size_t(th));
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (!*ok) return std::unexpected(tileDataShort());
        const uint8_t* p = data.pos();
        const unsigned mask = (1u << bits) - 1;
        const unsigned last = sub - 1u;
        for (int y = 0; y < th; ++y) {
          const uint8_t* row = p + size_t(y) * rowBytes;
          uint32_t* out = tile + size_t(y) * size_t(tw);
          for (int x = 0; x < tw; ++x) {
            const size_t bit = size_t(x) * bits;
            // The leftmost pixel sits in the highest bits: at 2 bits, x = 1 shifts by 8 - 2 - 2 =
            // 4.
            const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
            // An index can exceed the palette, as 3 does with three colours; it then takes the
            // last colour rather than an unset entry.
            out[x] = palette[std::min(index, last)];
          }
        }
        data.consume(rowBytes * size_t(th));
        buffer.setPixels(tileRect, std::span<const uint32_t>(tile, n));
      } else if (sub == 128) {
        // Runs treat the tile as one list of n pixels, so they may continue from one row into the
        // next.
        size_t filled = 0;
        while (filled < n) {
          ok = data.ensure(cp);
          if (!ok) return std::unexpected(std::move(ok.error()));
          if (!*ok) return std::unexpected(pixelShort());
          // Converted before the run length is read, since that can move the window under pos().
          const uint32_t colour = colourAt(data.pos());
          data.consume(cp);
          auto run = runLength();
          if (!run) return std::unexpected(std::move(run.error()));
          // A run past the tile's end is cut: with 4000 of 4096 pixels filled, a run of 200 sets
          // 96.
          const size_t count = std::min(*run, n - filled);
          std::fill(tile + filled, tile + filled + count, colour);
          filled += count;
        }
        buffer.setPixels(tileRect, std::span<const uint32_t>(tile, n));
      } else if (sub >= 130) {
        const size_t k = sub - 128u;
        if (auto res = readPalette(k); !res) return res;
        size_t filled = 0;
        while (filled < n) {
          ok = data.ensure(1);
          if (!ok) return std::unexpected(std::move(ok.error()));
          if (!*ok) return std::unexpected(tileDataShort());
          const uint8_t b = *data.pos();
          data.consume(1);
          // The low seven bits choose the colour, and a set top bit means a run length follows:
          // 0x83 then 9 is ten pixels of palette[3]. Without it the byte stands for one pixel.
          const uint32_t colour = palette[std::min<size_t>(b & 0x7F, k - 1)];
          size_t count = 1;
          if (b & 0x80) {
            auto run = runLength();
            if (!run) return std::unexpected(std::move(run.error()));
            count = *run;
          }
          count = std::min(count, n - filled);
          std::fill(tile + filled, tile + filled + count, colour);
          filled += count;
        }
        buffer.setPixels(tileRect, std::span<const uint32_t>(tile, n));
      } else {
        // Reached by type bytes 17 to 127 and by 129.
        return std::unexpected(RFBError::protocolError(QStringLiteral("ZRLE subencoding %1").arg(sub)));
      }
    }
  }
  return data.finish();
}

// A failed init leaves the handle null, which decode() reports as an error on each call.
JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() {
  if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

std::expected<void, RFBError> JpegDecoder::decode(std::span<const uint8_t> jpeg, int width, int height,
                                                  std::vector<uint32_t>& out) {
  const auto fail = [] { return std::unexpected(RFBError::protocolError(QStringLiteral("JPEG"))); };
  // unsigned long is 32 bits on some platforms, so a larger size would be cut by the casts below.
  if (!handle_ || jpeg.empty() || jpeg.size() > 0xFFFFFFFFu) return fail();
  auto* tj = static_cast<tjhandle>(handle_);
  int jw = 0, jh = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &jw, &jh, &subsampling,
                          &colourspace) != 0 ||
      jw <= 0 || jh <= 0)
    return fail();
  // The image's own dimensions decide the scratch size and may differ from the rectangle's, so
  // they are limited before anything is allocated.
  if (size_t(jw) * size_t(jh) > tight::maxPixels) return std::unexpected(RFBError::tooLarge(QStringLiteral("JPEG")));
  const size_t w = size_t(std::max(width, 0)), h = size_t(std::max(height, 0));
  out.resize(w * h);
  const bool sameSize = size_t(jw) == w && size_t(jh) == h;
  // Bytes blue, green, red, unused: the little-endian word 0xXXRRGGBB.
  uint8_t* target = nullptr;
  // An image of the rectangle's size is decoded straight into the result; any other goes to
  // scratch_ first and is scaled.
  if (sameSize) {
    target = reinterpret_cast<uint8_t*>(out.data());
  } else {
    scratch_.resize(size_t(jw) * size_t(jh) * 4);
    target = scratch_.data();
  }
  // Only a fatal error fails the image; after a mere warning the decoded pixels are used as they
  // are.
  if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), target, jw, jw * 4, jh, TJPF_BGRX,
                    TJFLAG_NOREALLOC) != 0 &&
      tjGetErrorCode(tj) == TJERR_FATAL)
    return fail();
  if (sameSize) {
    // The fourth byte of BGRX carries no defined value, so alpha is set to opaque here.
    for (auto& word : out) word |= 0xFF000000u;
  } else if (w > 0 && h > 0) {
    // Scale to the rectangle, each target pixel taking the source pixel under its centre.
    const uint8_t* src = scratch_.data();
    for (size_t y = 0; y < h; ++y) {
      // Doubling both sides keeps the half-pixel centre in whole numbers: 2 source rows stretched
      // to 4 give rows 0, 0, 1, 1.
      const size_t sy = std::min(size_t(jh) - 1, (2 * y + 1) * size_t(jh) / (2 * h));
      for (size_t x = 0; x < w; ++x) {
        const size_t sx = std::min(size_t(jw) - 1, (2 * x + 1) * size_t(jw) / (2 * w));
        const uint8_t* p = src + (sy * size_t(jw) + sx) * 4;
        out[y * w + x] = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
      }
    }
  }
  return {};
}

RFBDecoder::Result decodeTight(DecoderState& s, const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer) {
  const RFBPixelFormat& format = s.format;
  auto& tightStreams = s.tightStreams;
  auto& bytes_ = s.bytes;
  auto& window_ = s.window;
  auto& words_ = s.words;
  auto& jpeg_ = s.jpeg;
  auto control = reader.u8();
  if (!control) return std::unexpected(std::move(control.error()));
  const uint8_t c = *control;
  // The low four bits restart streams before the type is looked at, so a fill or JPEG rectangle
  // can carry a reset too. Control byte 0x51 resets stream 0, then inflates through stream 1 with
  // a filter byte present.
  for (int i = 0; i < 4; ++i)
    if (c & (1 << i)) tightStreams[size_t(i)].reset();
  const unsigned type = c >> 4;
  const int width = std::max(r.width, 0), height = std::max(r.height, 0);
  const size_t pixels = size_t(width) * size_t(height);
  const size_t ps = tight::pixelBytes(format);
  const bool compact = ps == 3;

  // A single colour for the whole rectangle. It needs no pixel list and so comes before the size
  // limit.
  if (type == 8) {
    uint8_t p[4] = {0, 0, 0, 0};
    if (auto res = reader.read(std::min<size_t>(ps, 4), p); !res) return res;
    buffer.fill(r.rect(), tight::pixelColour(format, p));
    return {};
  }
  if (type > 9) return std::unexpected(RFBError::protocolError(QStringLiteral("Tight compression %1").arg(type)));
  // Holds for JPEG and basic data alike, ahead of every allocation sized by the rectangle.
  if (pixels > tight::maxPixels) return std::unexpected(RFBError::tooLarge(QStringLiteral("Tight")));

  if (type == 9) {
    auto n = tight::readLength(reader);
    if (!n) return std::unexpected(std::move(n.error()));
    bytes_.resize(*n);
    if (auto res = reader.read(*n, bytes_.data()); !res) return res;
    // decode() sizes words_ to width times height whatever the image measures, which is what the
    // span below relies on.
    if (auto res = jpeg_.decode(std::span<const uint8_t>(bytes_.data(), *n), width, height, words_); !res) return res;
    buffer.setPixels(r.rect(), std::span<const uint32_t>(words_.data(), pixels));
    return {};
  }

  // Basic compression.
  enum class Filter { copy, palette, gradient } filter = Filter::copy;
  // Without this bit no filter byte is sent and the pixels are plain copies.
  if (c & 0x40) {
    auto f = reader.u8();
    if (!f) return std::unexpected(std::move(f.error()));
    if (*f == 1) {
      filter = Filter::palette;
    } else if (*f == 2) {
      filter = Filter::gradient;
    } else if (*f != 0) {
      return std::unexpected(RFBError::protocolError(QStringLiteral("Tight filter %1").arg(*f)));
    }
  }
  uint32_t palette[256];
  size_t colours = 0;
  size_t rowBytes = size_t(width) * ps;
  if (filter == Filter::palette) {
    auto k = reader.u8();
    if (!k) return std::unexpected(std::move(k.error()));
    // Sent as one less than the count, so 0 means one colour and 255 means 256, which just fills
    // the palette.
    colours = size_t(*k) + 1;
    uint8_t raw[256 * 4];
    if (auto res = reader.read(colours * ps, raw); !res) return res;
    for (size_t i = 0; i < colours; ++i) palette[i] = tight::pixelColour(format, raw + i * ps);
    // Up to two colours pack eight pixels to a byte with each row padded, so a width of 10 takes 2
    // bytes; larger palettes use one byte per pixel.
    rowBytes = colours <= 2 ? (size_t(width) + 7) / 8 : size_t(width);
  }
  const size_t size = rowBytes * size_t(height);
  // The decoded bytes: read as they are below 12 bytes, otherwise inflated through the chosen stream.
  std::vector<uint8_t>& data = window_;
  data.resize(size);
  // Short data has no length field and leaves the zlib streams untouched. A 10x3 two-colour
  // rectangle is 6 bytes and comes this way, as does an empty one.
  if (size < 12) {
    if (auto res = reader.read(size, data.data()); !res) return res;
  } else {
    auto n = tight::readLength(reader);
    if (!n) return std::unexpected(std::move(n.error()));
    bytes_.resize(*n);
    if (auto res = reader.read(*n, bytes_.data()); !res) return res;
    // Types 0 to 7 get here, and their low two bits name the stream: type 6 uses stream 2. Its
    // state carries on from the last rectangle that used it.
    auto res = tightStreams[(type & 3)].inflateExact(std::span<const uint8_t>(bytes_.data(), *n),
                                                     std::span<uint8_t>(data.data(), size));
    if (!res) return res;
  }

  if (filter == Filter::gradient) {
    buffer.setPixels(
        r.rect(), tight::gradientFiltered(std::span<const uint8_t>(data.data(), size), width, height, compact, format));
    return {};
  }
  words_.resize(pixels);
  uint32_t* out = words_.data();
  if (filter == Filter::palette) {
    // Indexes are held to the last colour, so with a one-colour palette a set bit still gives
    // palette[0].
    const size_t last = colours - 1;
    for (size_t y = 0; y < size_t(height); ++y) {
      const uint8_t* row = data.data() + y * rowBytes;
      uint32_t* o = out + y * size_t(width);
      if (colours <= 2) {
        // The top bit of each byte is the leftmost pixel.
        for (size_t x = 0; x < size_t(width); ++x)
          o[x] = palette[std::min<size_t>((row[x / 8] >> (7 - x % 8)) & 1, last)];
      } else {
        for (size_t x = 0; x < size_t(width); ++x) o[x] = palette[std::min<size_t>(row[x], last)];
      }
    }
  } else if (compact) {
    // Compact Tight pixels arrive red first, the reverse of the byte order in the ZRLE shortcut.
    const uint8_t* p = data.data();
    for (size_t i = 0; i < pixels; ++i, p += 3)
      out[i] = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  } else {
    for (size_t i = 0; i < pixels; ++i) out[i] = format.argbFromRaw(data.data() + i * ps);
  }
  buffer.setPixels(r.rect(), std::span<const uint32_t>(words_.data(), pixels));
  return {};
}

}  // namespace corvane::vnc::reference
