// ClearCodec decoding of a 1920 x 1080 bitmap, in milliseconds per bitmap:
//   BM_ClearCodecResidual  a residual layer of runs 1 to 64 pixels long over the whole bitmap;
//   BM_ClearCodecBands     the same residual under 20 bands of 52 rows that cover every column
//                          with V-bars (short misses, then short and full cache hits).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "marlrdp-graphics/clearcodec.h"
#include "marlrdp-graphics/tests/support/clearcodec_streams.h"

using namespace marlrdp_graphics::clearcodec;
namespace streams = marlrdp_graphics::clearcodec_streams;

namespace {

constexpr std::uint16_t W = streams::WIDTH, H = streams::HEIGHT;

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
  static const auto data = streams::bitmap(streams::residual_layer(), {});
  run(state, data, nullptr);
}

void BM_ClearCodecBands(benchmark::State& state) {
  static const auto warm = streams::bitmap({}, streams::bands_layer(false));  // fills the caches the hits refer to
  static const auto data = streams::bitmap(streams::residual_layer(), streams::bands_layer(true));
  run(state, data, &warm);
}

}  // namespace

BENCHMARK(BM_ClearCodecResidual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearCodecBands)->Unit(benchmark::kMillisecond);
