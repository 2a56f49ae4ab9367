// ClearCodec decoding of a 1920 x 1080 bitmap, in milliseconds per bitmap:
//   BM_ClearCodecResidual  a residual layer of runs 1 to 64 pixels long over the whole bitmap;
//   BM_ClearCodecBands     the same residual under 21 bands of 52 rows that cover every column
//                          with V-bars (short misses, then short and full cache hits).
#include <benchmark/benchmark.h>

#include <vector>

#include "marlrdp-graphics/clearcodec.h"

using namespace marlrdp_graphics::clearcodec;
namespace cc = marlrdp_pdu::codecs::clearcodec;

namespace {

constexpr std::uint16_t W = 1920, H = 1080;

void u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  u16(b, static_cast<std::uint16_t>(v));
  u16(b, static_cast<std::uint16_t>(v >> 16));
}

std::vector<std::uint8_t> residual() {
  std::vector<cc::residual::RgbRunSegment> runs;
  std::uint32_t s = 1, left = std::uint32_t{W} * H;
  while (left > 0) {
    s = s * 1664525u + 1013904223u;
    const auto n = std::min(left, (s >> 26) + 1);
    runs.push_back({n, static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s >> 16), 0x40});
    left -= n;
  }
  return cc::residual::encode_residual_layer(runs);
}

std::vector<std::uint8_t> bands(bool with_hits) {
  std::vector<std::uint8_t> b;
  for (std::uint16_t y = 0; y + 52 <= H; y += 52) {
    u16(b, 0);
    u16(b, W - 1);
    u16(b, y);
    u16(b, static_cast<std::uint16_t>(y + 51));
    b.insert(b.end(), {0xF0, 0xF0, 0xF0});
    for (std::uint16_t x = 0; x < W; ++x) {
      if (with_hits && x % 3 == 1) {
        u16(b, static_cast<std::uint16_t>(0x4000 | ((x - 1) % 16384)));  // short hit
        b.push_back(4);
      } else if (with_hits && x % 3 == 2) {
        u16(b, static_cast<std::uint16_t>(0x8000 | (x % 32768)));  // full hit
      } else {
        const std::uint8_t y_on = 10, y_off = 40;  // 30 pixels of text-like colour
        u16(b, static_cast<std::uint16_t>((y_off << 8) | y_on));
        for (int i = 0; i < 30; ++i)
          b.insert(b.end(), {static_cast<std::uint8_t>(x), 0x20, static_cast<std::uint8_t>(i)});
      }
    }
  }
  return b;
}

std::vector<std::uint8_t> bitmap(const std::vector<std::uint8_t>& res, const std::vector<std::uint8_t>& bnd) {
  std::vector<std::uint8_t> b{0x00, 0x00};
  u32(b, static_cast<std::uint32_t>(res.size()));
  u32(b, static_cast<std::uint32_t>(bnd.size()));
  u32(b, 0);
  b.insert(b.end(), res.begin(), res.end());
  b.insert(b.end(), bnd.begin(), bnd.end());
  return b;
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>* warm) {
  auto decoder = std::make_unique<ClearCodecDecoder>();
  if (warm && !decoder->decode(*warm, W, H)) {
    state.SkipWithError("warm-up failed");
    return;
  }
  std::vector<std::uint8_t> out;  // one frame buffer, as a compositor keeps
  for (auto _ : state) {
    if (!decoder->decode_into(data, W, H, out)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ms/bitmap"] =
      benchmark::Counter(1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ClearCodecResidual(benchmark::State& state) {
  static const auto data = bitmap(residual(), {});
  run(state, data, nullptr);
}

void BM_ClearCodecBands(benchmark::State& state) {
  static const auto warm = bitmap({}, bands(false));  // fills the caches the hits refer to
  static const auto data = bitmap(residual(), bands(true));
  run(state, data, &warm);
}

}  // namespace

BENCHMARK(BM_ClearCodecResidual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearCodecBands)->Unit(benchmark::kMillisecond);
