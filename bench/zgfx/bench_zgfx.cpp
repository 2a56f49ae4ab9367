// ZGFX throughput in megabytes of decompressed (or compressed-from) data per second:
//   BM_ZgfxDecompressMix   the packet mix of bench_bulk's BM_Mppc64K (32 x 16,000 bytes of
//                          bitmap-like and text-like payloads), compressed by our compressor;
//   BM_ZgfxDecompressRaw   uncompressed 65,535-byte segments;
//   BM_ZgfxDecompressLong  segments made of long matches (65,535-byte copies 300 KB back);
//   BM_ZgfxCompress        the compressor on the mix, after 3 MB have already passed.
#include <benchmark/benchmark.h>

#include <vector>

#include "marlrdp-bulk/tests/support/sample_data.h"
#include "marlrdp-graphics/zgfx.h"

using namespace marlrdp_graphics::zgfx;
namespace samples = marlrdp_bulk::samples;

namespace {

std::vector<std::vector<std::uint8_t>> mix() {
  std::vector<std::vector<std::uint8_t>> plain;
  for (std::uint32_t i = 0; i < 32; ++i) {
    plain.push_back(i % 2 ? samples::text_like(16000, i) : samples::bitmap_like(16000, i));
  }
  return plain;
}

void run(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& messages, std::size_t bytes) {
  auto d = std::make_unique<Decompressor>();
  std::vector<std::uint8_t> out;
  out.reserve(1 << 22);
  std::uint64_t check = 0;
  for (auto _ : state) {
    for (const auto& m : messages) {
      out.clear();
      auto r = d->decompress(m, out);
      if (!r) {
        state.SkipWithError("decompression failed");
        return;
      }
      check += out[out.size() / 2];
    }
  }
  benchmark::DoNotOptimize(check);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ZgfxDecompressMix(benchmark::State& state) {
  Compressor c;
  std::vector<std::vector<std::uint8_t>> wire;
  std::size_t bytes = 0;
  std::size_t wire_bytes = 0;
  for (const auto& m : mix()) {
    wire.push_back(wrap_compressed(c.compress(m)));
    bytes += m.size();
    wire_bytes += wire.back().size();
  }
  run(state, wire, bytes);
  state.counters["ratio"] = static_cast<double>(wire_bytes) / static_cast<double>(bytes);
}

void BM_ZgfxDecompressRaw(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> wire;
  for (std::uint32_t i = 0; i < 16; ++i) wire.push_back(wrap_uncompressed(samples::random_bytes(65535, i)));
  run(state, wire, 16 * 65535);
}

void BM_ZgfxDecompressLong(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> wire;
  // First fill 300 KB of history, then messages of 60 matches of 65,535 bytes each.
  wire.push_back(wrap_uncompressed(samples::random_bytes(300'000, 1)));
  BitWriter w;
  const auto& t = token_table();
  for (int i = 0; i < 60; ++i) {
    // distance 300,000: token base 54,944 (18 bits) does not reach; base 317,088 is too far; use 22176+.
    std::size_t k = 33;  // base 54,944, 18 bits: up to 317,087
    w.write_bits(t[k].prefix, t[k].prefix_length);
    w.write_bits(300'000 - t[k].distance_base, t[k].distance_bits);
    // length 65,535 = 2^15 + 32,767: fourteen ones, a zero, fifteen value bits.
    w.write_bits((1u << 14) - 1, 14);
    w.write_bits(0, 1);
    w.write_bits(32'767, 15);
  }
  auto body = w.finish();
  for (int i = 0; i < 4; ++i) wire.push_back(wrap_compressed(body));
  run(state, wire, 300'000 + 4 * 60 * 65535);
}

void BM_ZgfxCompress(benchmark::State& state) {
  Compressor c;
  const auto messages = mix();
  for (int round = 0; round < 6; ++round) {
    for (const auto& m : messages) benchmark::DoNotOptimize(c.compress(m).size());
  }
  std::size_t bytes = 0;
  for (const auto& m : messages) bytes += m.size();
  for (auto _ : state) {
    for (const auto& m : messages) benchmark::DoNotOptimize(c.compress(m).size());
  }
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_ZgfxDecompressMix);
BENCHMARK(BM_ZgfxDecompressRaw);
BENCHMARK(BM_ZgfxDecompressLong);
BENCHMARK(BM_ZgfxCompress);
