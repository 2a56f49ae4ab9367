// Throughput of the VNC rectangle decoders on synthesised desktop content, in megapixels per second,
// beside the libraries they stand on (zlib inflate and libjpeg-turbo decoding of the same data, and a
// plain copy of the pixels) as the limits.

#include "Desktop/VNC/RFBDecoder.h"
#include "Desktop/VNC/tests/support/RectangleBuilder.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

namespace corvane::vnc {
namespace {

using testing::Bytes;
using testing::Deflater;

// Both sides are multiples of 16 and 64, so the screen splits into whole tiles: 64 x 48 for
// Hextile, 16 x 12 for ZRLE. encodeHextile relies on this, since it reads 16 rows and columns
// without clamping.
constexpr int W = 1024, H = 768;

// Reads the same bytes again and again without copying them.
class ReplayTransport final : public RFBTransport {
 public:
  explicit ReplayTransport(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  void rewind() { offset_ = 0; }
  // Hands out at most what is left. A decoder that asks for more than the payload holds gets a
  // closed-connection error, so a wrong length ends the benchmark and does not hang it.
  std::expected<size_t, RFBError> read(std::span<uint8_t> into) override {
    if (offset_ >= bytes_.size()) return std::unexpected(RFBError::closedByPeer());
    const size_t n = std::min(into.size(), bytes_.size() - offset_);
    std::memcpy(into.data(), bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  std::expected<void, RFBError> write(std::span<const uint8_t>) override { return {}; }
  void beginBulkReads() override {}
  std::expected<void, RFBError> startTLS(const QString&) override { return {}; }
  std::expected<std::optional<CertificateFingerprint>, RFBError> peerCertificateFingerprint() override {
    return std::nullopt;
  }
  void close() override {}

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
};

// A desktop: a flat background, two windows with title-bar gradients and lines of "text", and a photo.
struct Desktop {
  std::vector<uint32_t> px = std::vector<uint32_t>(size_t(W) * H);
  QRect photo{560, 300, 400, 400};

  Desktop() {
    // The fixed seed gives the same strokes and noise on each run, and so the same payload sizes.
    // Adding or moving a draw changes everything drawn after it.
    std::mt19937 rng(7);
    for (auto& p : px) p = 0xFF2E5A88u;
    // QRect's right() and bottom() are inclusive, hence the <= in the loops. Drawing order matters
    // where the areas overlap: the second window covers a corner of the first, and the photo,
    // drawn last, covers parts of both.
    auto window = [&](QRect r) {
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
          uint32_t c = 0xFFF4F4F4u;
          if (y - r.top() < 24) {
            // Grey rises from left to right: in a window 600 wide it goes from 180 at offset 0 to
            // 180 + 599 * 60 / 600 = 239, so it always fits its byte.
            const uint32_t v = uint32_t(180 + (x - r.left()) * 60 / r.width());
            c = 0xFF000000u | (v << 16) | (v << 8) | 0xF0u;
          }
          px[size_t(y) * W + x] = c;
        }
      // Lines of glyph-like strokes.
      for (int line = r.top() + 36; line + 12 < r.bottom(); line += 16)
        for (int x = r.left() + 10; x < r.right() - 10; ++x) {
          if ((rng() % 7) == 0) continue;
          // One draw describes a whole column of a stroke: bits 0 to 9 choose which of its ten
          // rows are inked, bit 11 chooses between the two ink colours.
          const uint32_t bits = rng();
          for (int k = 0; k < 10; ++k)
            if (bits & (1u << k)) px[size_t(line + k) * W + x] = (bits & 0x800) ? 0xFF202020u : 0xFF3050A0u;
        }
    };
    window(QRect(40, 40, 600, 500));
    window(QRect(300, 420, 500, 320));
    for (int y = photo.top(); y <= photo.bottom(); ++y)
      for (int x = photo.left(); x <= photo.right(); ++x) {
        const double fx = x * 0.03, fy = y * 0.02;
        auto ch = [&](double phase) {
          // The wave spans 128 +/- 90 and the noise adds -6 to 6. The cast to int comes before the
          // subtraction because rng() is unsigned and would wrap below zero.
          return uint32_t(std::clamp(128 + 90 * std::sin(fx + phase) * std::cos(fy - phase) + int(rng() % 13) - 6, 0.0, 255.0));
        };
        px[size_t(y) * W + x] = 0xFF000000u | (ch(0) << 16) | (ch(1.3) << 8) | ch(2.1);
      }
  }
  uint32_t at(int x, int y) const { return px[size_t(y) * W + x]; }
};

const Desktop& desktop() {
  // Built on the first call and shared afterwards. The benchmarks reach it before their timed
  // loops start, so drawing is not measured.
  static const Desktop d;
  return d;
}

// --- encoders, as a server might write the rectangles ---

std::vector<uint8_t> encodeRaw(const Desktop& d) {
  Bytes b;
  for (uint32_t p : d.px) b.pixel(p);
  return b.v;
}

std::vector<uint8_t> encodeHextile(const Desktop& d) {
  Bytes b;
  for (int ty = 0; ty < H; ty += 16)
    for (int tx = 0; tx < W; tx += 16) {
      std::map<uint32_t, int> count;
      for (int y = ty; y < ty + 16; ++y)
        for (int x = tx; x < tx + 16; ++x) ++count[d.at(x, y)];
      // A tile of one colour needs only the background bit (2) and that colour.
      if (count.size() == 1) {
        b.u8(2).pixel(count.begin()->first);
        continue;
      }
      uint32_t bg = count.begin()->first;
      // The most frequent colour becomes the background, which leaves the fewest pixels for
      // subrectangles. On a tie the numerically smallest wins, as the map is sorted and the
      // comparison is strict.
      for (auto [c, n] : count)
        if (n > count[bg]) bg = c;
      // Horizontal runs of non-background pixels as coloured subrectangles, if they are few enough.
      Bytes subs;
      int nsubs = 0;
      // The subrectangle count travels in one byte, so the scan stops after the row that passes
      // 255, and the tile is then sent raw.
      for (int y = 0; y < 16 && nsubs <= 255; ++y)
        for (int x = 0; x < 16;) {
          const uint32_t c = d.at(tx + x, ty + y);
          int run = 1;
          while (x + run < 16 && d.at(tx + x + run, ty + y) == c) ++run;
          if (c != bg) {
            // Position is packed as x and y nibbles, size as width - 1 and height - 1 nibbles, the
            // height always being one row. A run of 5 pixels at x = 3, y = 2 gives 0x32, 0x40.
            subs.pixel(c).u8(uint8_t(x << 4 | y)).u8(uint8_t((run - 1) << 4));
            ++nsubs;
          }
          x += run;
        }
      // Subrectangles are used only while they take less room than the 1024 bytes of a raw tile.
      if (nsubs <= 255 && subs.v.size() < 16 * 16 * 4) {
        // The bits say that a background, subrectangles and a colour for each of them follow. The
        // background is sent again in each such tile, so none depends on what an earlier tile left
        // behind.
        b.u8(2 | 8 | 16).pixel(bg).u8(uint8_t(nsubs)).add(subs.v);
      } else {
        b.u8(1);
        for (int y = ty; y < ty + 16; ++y)
          for (int x = tx; x < tx + 16; ++x) b.pixel(d.at(x, y));
      }
    }
  return b.v;
}

// The ZRLE tile data of the rectangle, before compression.
std::vector<uint8_t> zrleTiles(const Desktop& d) {
  Bytes b;
  for (int ty = 0; ty < H; ty += 64)
    for (int tx = 0; tx < W; tx += 64) {
      const int th = std::min(64, H - ty);
      std::vector<uint32_t> palette;
      std::map<uint32_t, int> index;
      int runs = 0;
      uint32_t last = 0;
      for (int y = ty; y < ty + th; ++y)
        for (int x = tx; x < tx + 64; ++x) {
          const uint32_t c = d.at(x, y);
          // The palette may grow to 128 entries and then stops. A size of 128 therefore means "too
          // many colours", because 127 is the largest palette the run-length form can express.
          if (index.size() <= 127 && !index.count(c)) {
            index[c] = int(palette.size());
            palette.push_back(c);
          }
          // The first pixel has to start a run whatever its colour, since `last` then holds no
          // real pixel. Runs go on across row ends, just as the run-length branch below writes
          // them.
          if ((x == tx && y == ty) || c != last) ++runs;
          last = c;
        }
      if (palette.size() == 1) {
        b.u8(1).cpixel(palette[0]);
      } else if (palette.size() <= 16 && runs > 64 * th / 4) {
        b.u8(uint8_t(palette.size()));
        for (uint32_t c : palette) b.cpixel(c);
        const int bits = palette.size() == 2 ? 1 : palette.size() <= 4 ? 2 : 4;
        for (int y = ty; y < ty + th; ++y) {
          // Reset for each row because packed rows start on a byte boundary. Index widths of 1, 2
          // and 4 bits divide 8, so `n` reaches exactly 8 and no index straddles two bytes.
          unsigned acc = 0, n = 0;
          for (int x = tx; x < tx + 64; ++x) {
            acc = (acc << bits) | unsigned(index[d.at(x, y)]);
            n += bits;
            if (n == 8) {
              b.u8(acc);
              acc = n = 0;
            }
          }
          if (n) b.u8(acc << (8 - n));
        }
      } else if (palette.size() <= 127) {
        b.u8(uint8_t(128 + palette.size()));
        for (uint32_t c : palette) b.cpixel(c);
        for (int i = 0; i < 64 * th;) {
          const uint32_t c = d.at(tx + i % 64, ty + i / 64);
          int run = 1;
          while (i + run < 64 * th && d.at(tx + (i + run) % 64, ty + (i + run) / 64) == c) ++run;
          if (run == 1) {
            b.u8(uint8_t(index[c]));
          } else {
            // The top bit announces a run length. Indices stay at or below 126, so they never
            // collide with it.
            b.u8(uint8_t(0x80 | index[c]));
            // The length is stored as run - 1, in bytes of 255 closed by one smaller byte. A run
            // of 600 gives 255, 255, 89; a run of 256 gives 255, 0, and that closing zero is
            // required.
            int rest = run - 1;
            while (rest >= 255) {
              b.u8(255);
              rest -= 255;
            }
            b.u8(uint8_t(rest));
          }
          i += run;
        }
      } else {
        b.u8(0);
        for (int y = ty; y < ty + th; ++y)
          for (int x = tx; x < tx + 64; ++x) b.cpixel(d.at(x, y));
      }
    }
  return b.v;
}

// The rectangle is first copied into a packed array, so the pitch is just width * 4. A 0xFFRRGGBB
// value lies in little-endian memory as B, G, R, X, which is the format named here. TurboJPEG
// allocates `out` because it starts null, hence tjFree.
std::vector<uint8_t> encodeJpeg(const Desktop& d, QRect r) {
  std::vector<uint32_t> px;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) px.push_back(d.at(x, y));
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, reinterpret_cast<const unsigned char*>(px.data()), r.width(), r.width() * 4, r.height(), TJPF_BGRX,
              &out, &size, TJSAMP_420, 80, 0);
  std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// Holds each message as the decoder reads it and, for the zlib and JPEG encodings, the bare
// compressed data too, so that a decoder and its limit work on identical bytes.
struct Payloads {
  std::vector<uint8_t> raw, hextile, zrle, zrleCompressed, tightCopy, tightCopyCompressed, tightPalette,
      tightPaletteCompressed, tightJpeg, jpeg;
  // Starts 36 rows below the window's top, past the 24-row title bar, and ends at x = 295, y =
  // 415, before the second window begins at 300, 420. This keeps gradient and photo colours out of
  // the palette.
  QRect textArea{40, 76, 256, 340};  // text in the first window: three colours
  Payloads() {
    const auto& d = desktop();
    raw = encodeRaw(d);
    hextile = encodeHextile(d);
    {
      Deflater z;
      zrleCompressed = z.compress(zrleTiles(d));
      zrle = Bytes().u32(uint32_t(zrleCompressed.size())).add(zrleCompressed).v;
    }
    {
      Bytes px;
      for (uint32_t p : d.px) px.tpixel(p);
      Deflater z(1);
      tightCopyCompressed = z.compress(px.v);
      // Control byte 0x01 selects basic compression on stream 0 without a filter, and its low bit
      // resets that stream. Without the reset, replaying the message to the same decoder would
      // continue the previous pass's zlib stream.
      tightCopy = Bytes().u8(0x01).tightLength(uint32_t(tightCopyCompressed.size())).add(tightCopyCompressed).v;
    }
    {
      // The text area with its three colours: one byte per pixel of indices.
      std::map<uint32_t, uint8_t> index;
      Bytes idx;
      Bytes pal;
      for (int y = textArea.top(); y <= textArea.bottom(); ++y)
        for (int x = textArea.left(); x <= textArea.right(); ++x) {
          const uint32_t c = d.at(x, y);
          if (!index.count(c)) {
            // The right side of an assignment is evaluated first, so size() does not yet count the
            // new colour: the first gets index 0, matching its place in `pal`.
            index[c] = uint8_t(index.size());
            pal.tpixel(c);
          }
          idx.u8(index[c]);
        }
      Deflater z(6);
      tightPaletteCompressed = z.compress(idx.v);
      // The control byte resets stream 1 (0x02), selects it (0x10) and announces a filter byte
      // (0x40). Filter 1 is the palette, whose size is sent minus one: three colours give 2.
      tightPalette = Bytes().u8(0x02 | 0x40 | 0x10).u8(1).u8(uint8_t(index.size() - 1)).add(pal.v)
                         .tightLength(uint32_t(tightPaletteCompressed.size())).add(tightPaletteCompressed).v;
    }
    jpeg = encodeJpeg(d, d.photo);
    tightJpeg = Bytes().u8(0x90).tightLength(uint32_t(jpeg.size())).add(jpeg).v;
  }
};

const Payloads& payloads() {
  static const Payloads p;
  return p;
}

// `pixels` and `bytes` are per iteration; the library scales them by iterations and time. `bytes`
// is the encoded size, so the byte rate measures input consumed, not pixels produced.
void report(benchmark::State& state, double pixels, size_t bytes) {
  state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// One decoder serves all iterations, so its stream state outlives a pass. `before` runs ahead of
// each decode for payloads that cannot reset that state themselves.
void decodeLoop(benchmark::State& state, int32_t enc, const std::vector<uint8_t>& payload, RFBRectangle r,
                void (*before)(RFBDecoder&) = nullptr) {
  ReplayTransport transport(payload);
  RFBDecoder decoder;
  PixelBuffer buffer(W, H);
  for (auto _ : state) {
    transport.rewind();
    RFBReader reader(transport);
    if (before) before(decoder);
    auto result = decoder.decode(enc, r, reader, buffer);
    // Both an error and a false result end the run, so no rate is reported for a failed decode.
    if (!result || !*result) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.bytes().data());
  }
  report(state, double(r.width) * r.height, payload.size());
}

void inflateLoop(benchmark::State& state, const std::vector<uint8_t>& compressed, double pixels) {
  z_stream z{};
  inflateInit(&z);
  std::vector<uint8_t> out(size_t(W) * H * 4 + 1024);
  for (auto _ : state) {
    // Returns the stream to its start but keeps zlib's allocations, so setup cost stays out of the
    // loop.
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = uInt(compressed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  report(state, pixels, compressed.size());
}

const RFBRectangle full{0, 0, W, H};

void BM_Raw(benchmark::State& s) { decodeLoop(s, encoding::raw, payloads().raw, full); }
void BM_Raw_Limit_Memcpy(benchmark::State& s) {
  const auto& src = payloads().raw;
  std::vector<uint8_t> dst(src.size());
  for (auto _ : s) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  report(s, double(W) * H, src.size());
}
void BM_Hextile(benchmark::State& s) { decodeLoop(s, encoding::hextile, payloads().hextile, full); }
void BM_ZRLE(benchmark::State& s) {
  // A ZRLE message has no reset flag, yet each replay begins a new zlib stream, so the decoder's
  // stream must be reset by hand. The Tight payloads do this through their control byte.
  decodeLoop(s, encoding::zrle, payloads().zrle, full, [](RFBDecoder& d) { d.zrle.reset(); });
}
void BM_ZRLE_Limit_Inflate(benchmark::State& s) { inflateLoop(s, payloads().zrleCompressed, double(W) * H); }
// What BM_ZRLE cannot do without beyond the inflate: the same inflate with the compressed bytes
// read off the transport in the decoder's chunks, and every pixel of the rectangle written once into
// the buffer. The distance between this and BM_ZRLE_Limit_Inflate bounds BM_ZRLE's ratio to it.
void BM_ZRLE_Limit_InflateReadWrite(benchmark::State& s) {
  const auto& compressed = payloads().zrleCompressed;
  ReplayTransport transport(compressed);
  z_stream z{};
  inflateInit(&z);
  std::vector<uint8_t> in(64u << 10), out(size_t(W) * H * 4 + 1024);
  PixelBuffer buffer(W, H);
  uint32_t colour = 0xFF000000u;
  for (auto _ : s) {
    transport.rewind();
    inflateReset(&z);
    // Set once per pass, outside the chunk loop, so each chunk's output follows the previous
    // one's.
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (size_t left = compressed.size(); left > 0;) {
      const size_t n = std::min(left, in.size());
      // `n` never exceeds what the transport still holds, so the read is never short and `left`
      // stays in step with it.
      if (!transport.read(std::span<uint8_t>(in.data(), n))) break;
      z.next_in = in.data();
      z.avail_in = uInt(n);
      inflate(&z, Z_SYNC_FLUSH);
      left -= n;
    }
    buffer.fill(QRectF(0, 0, W, H), colour++);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(buffer.bytes().data());
  }
  inflateEnd(&z);
  report(s, double(W) * H, compressed.size());
}
void BM_TightCopy(benchmark::State& s) { decodeLoop(s, encoding::tight, payloads().tightCopy, full); }
void BM_TightCopy_Limit_Inflate(benchmark::State& s) { inflateLoop(s, payloads().tightCopyCompressed, double(W) * H); }
void BM_TightPalette(benchmark::State& s) {
  const auto& p = payloads();
  decodeLoop(s, encoding::tight, p.tightPalette,
             {p.textArea.x(), p.textArea.y(), p.textArea.width(), p.textArea.height()});
}
void BM_TightPalette_Limit_Inflate(benchmark::State& s) {
  const auto& p = payloads();
  inflateLoop(s, p.tightPaletteCompressed, double(p.textArea.width()) * p.textArea.height());
}
void BM_TightJpeg(benchmark::State& s) {
  const auto& r = desktop().photo;
  decodeLoop(s, encoding::tight, payloads().tightJpeg, {r.x(), r.y(), r.width(), r.height()});
}
void BM_TightJpeg_Limit_TurboJpeg(benchmark::State& s) {
  const auto& r = desktop().photo;
  const auto& jpeg = payloads().jpeg;
  tjhandle tj = tjInitDecompress();
  std::vector<uint8_t> out(size_t(r.width()) * r.height() * 4);
  for (auto _ : s) {
    tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), r.width(), r.width() * 4, r.height(), TJPF_BGRX, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
  report(s, double(r.width()) * r.height(), jpeg.size());
}

// Apart from Hextile, which has no limit here, each decoder is followed by its limit, and their
// MP/s figures compare directly because both count the same pixels.
BENCHMARK(BM_Raw);
BENCHMARK(BM_Raw_Limit_Memcpy);
BENCHMARK(BM_Hextile);
BENCHMARK(BM_ZRLE);
BENCHMARK(BM_ZRLE_Limit_Inflate);
BENCHMARK(BM_ZRLE_Limit_InflateReadWrite);
BENCHMARK(BM_TightCopy);
BENCHMARK(BM_TightCopy_Limit_Inflate);
BENCHMARK(BM_TightPalette);
BENCHMARK(BM_TightPalette_Limit_Inflate);
BENCHMARK(BM_TightJpeg);
BENCHMARK(BM_TightJpeg_Limit_TurboJpeg);

}  // namespace
}  // namespace corvane::vnc
