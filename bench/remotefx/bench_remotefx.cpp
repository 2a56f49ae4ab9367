// One RemoteFX 64 x 64 tile: three RLGR decodes, LL3 running sums, dequantization, three inverse
// wavelet transforms and the colour conversion to 32-bit pixels. Reported in microseconds per tile.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/dwt.h"
#include "marlrdp-graphics/rfx_encode.h"
#include "marlrdp-graphics/rlgr.h"
#include "marlrdp-graphics/subband_reconstruction.h"

using namespace marlrdp_graphics;
using marlrdp_pdu::codecs::rfx::EntropyAlgorithm;
using marlrdp_pdu::codecs::rfx::Quant;
using Plane = std::array<std::int16_t, 4096>;

namespace {

// A flat window background with a one-pixel frame and a title bar, in RemoteFX component values.
std::array<Plane, 3> flat_tile() {
    std::array<Plane, 3> p{};
    for (std::size_t y = 0; y < 64; ++y) {
        for (std::size_t x = 0; x < 64; ++x) {
            const bool frame = x == 0 || y == 0 || x == 63 || y == 63;
            const bool title = y >= 1 && y < 12;
            // The frame wins over the title bar. Component values are the 0 to 255 level times 32,
            // less 4096 to centre them on level 128: 240 becomes 3584, 200 becomes 2304 and 90
            // becomes -1216.
            const int luma = frame ? 90 : title ? 200 : 240;
            p[0][y * 64 + x] = static_cast<std::int16_t>(luma * 32 - 4096);
            p[1][y * 64 + x] = static_cast<std::int16_t>(title ? 12 * 32 : 0);
            p[2][y * 64 + x] = static_cast<std::int16_t>(title ? -8 * 32 : 0);
        }
    }
    return p;
}

// A detailed tile: a gradient with text-like strokes, in RemoteFX component values. Other seeds
// and shifts give other tiles of the same kind.
std::array<Plane, 3> synthetic_tile(std::uint32_t seed = 12345, int shift = 0) {
  // The same seed and shift give the same tile on every run, so timings of different builds
  // compare like with like.
  std::array<Plane, 3> p{};
  std::uint32_t s = seed;
  for (std::size_t y = 0; y < 64; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      s = s * 1664525u + 1013904223u;
      // The top four bits of s run from 0 to 15 and six of those values pass, so about 3 in 8
      // pixels of a stroke cell are drawn. This breaks the strokes up and leaves the entropy coder
      // irregular detail.
      const bool stroke = ((x / 3 + y / 7) % 5 == 0) && (s >> 28) < 6;
      // Outside strokes the luma stays between 140 and 220, so after scaling it lies between 384
      // and 2944, well within 16 bits.
      const double luma = stroke ? 20.0 : 180.0 + 40.0 * std::sin(static_cast<double>(x + y + shift) / 20.0);
      p[0][y * 64 + x] = static_cast<std::int16_t>(luma * 32 - 4096);
      p[1][y * 64 + x] = static_cast<std::int16_t>(stroke ? 0 : 30.0 * std::cos(static_cast<double>(y) / 9.0) * 32);
      p[2][y * 64 + x] = static_cast<std::int16_t>(stroke ? 0 : -20.0 * std::sin(static_cast<double>(x) / 11.0) * 32);
    }
  }
  return p;
}

// Args: the entropy coder (1 or 3) and the content (0 detailed, 1 flat).
void BM_RemoteFxTile(benchmark::State& state) {
    // Any argument other than 1 selects RLGR3.
    const auto mode = state.range(0) == 1 ? EntropyAlgorithm::Rlgr1 : EntropyAlgorithm::Rlgr3;
    // The same quantizer goes to the encoder and to decode_dequantized; if they differed, the
    // coefficients would be scaled back wrongly.
    const Quant quant{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    auto planes = state.range(1) ? flat_tile() : synthetic_tile();
    std::array<std::vector<std::uint8_t>, 3> coded;
    std::size_t coded_bytes = 0;
    for (int c = 0; c < 3; ++c) {
        // The encoder writes into a buffer of fixed size, here 4 bytes for each of the 4096
        // coefficients, and returns the length used. The resize below trims the rest so the
        // decoder is given just the coded bytes.
        coded[c].assign(16384, 0);
        auto n = rfx_encode_component(planes[c], coded[c], quant, mode);
        if (!n) {
            state.SkipWithError("encoding failed");
            return;
        }
        coded[c].resize(*n);
        coded_bytes += *n;
    }

    // The buffers are allocated outside the loop, so the timing covers decoding and not
    // allocation.
    std::array<Plane, 3> coefficients{};
    Plane temp{};
    std::vector<std::uint8_t> pixels(64 * 64 * 4);
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c) {
            Plane& k = coefficients[c];
            if (!rlgr::decode(mode, coded[c], k)) {
                state.SkipWithError("decoding failed");
                return;
            }
            // The last 64 of the 4096 coefficients are the LL3 band, after 3 x (1024 + 256 + 64) =
            // 4032 detail values. They are coded as differences, so the running sums must come
            // before dequantization and the wavelet.
            subband_reconstruction::decode(std::span<std::int16_t>(k.data() + 4032, 64));
            // Works in place on k with temp as scratch; the next RLGR decode refills k from the
            // coded bytes, so iterations do not build on each other.
            dwt::decode_dequantized(k, temp, quant);
        }
        const color_conversion::YCbCrBuffer input{coefficients[0], coefficients[1], coefficients[2]};
        if (!color_conversion::ycbcr_to_rgba(input, pixels)) {
            state.SkipWithError("colour conversion failed");
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    // The rate is value x iterations / seconds, and kInvert turns it over. With 1000 iterations in
    // 0.05 s, 1e-6 x 1000 / 0.05 = 0.02, which inverts to 50 microseconds per tile.
    state.counters["us/tile"] = benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["coded_bytes"] = static_cast<double>(coded_bytes);
}

// The stages alone, for one tile (three components): 0 RLGR, 1 dequantization and inverse
// wavelet, 2 colour conversion.
void BM_RemoteFxStage(benchmark::State& state) {
    const auto mode = EntropyAlgorithm::Rlgr3;
    const Quant quant{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    auto planes = synthetic_tile();
    std::array<std::vector<std::uint8_t>, 3> coded;
    for (int c = 0; c < 3; ++c) {
        coded[c].assign(16384, 0);
        auto n = rfx_encode_component(planes[c], coded[c], quant, mode);
        coded[c].resize(*n);
    }
    std::array<Plane, 3> coefficients{};
    for (int c = 0; c < 3; ++c) (void)rlgr::decode(mode, coded[c], coefficients[c]);
    // Keeps the entropy decoder's output untouched, as the starting point for each pass of stage
    // 1.
    const auto decoded = coefficients;
    Plane temp{};
    std::vector<std::uint8_t> pixels(64 * 64 * 4);
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                for (int c = 0; c < 3; ++c) (void)rlgr::decode(mode, coded[c], coefficients[c]);
                break;
            case 1:
                // The sums and the wavelet overwrite their input, so each iteration starts from a
                // fresh copy. The copy, 3 x 4096 x 2 = 24576 bytes, is part of the time reported
                // for this stage.
                coefficients = decoded;
                for (int c = 0; c < 3; ++c) {
                    subband_reconstruction::decode(std::span<std::int16_t>(coefficients[c].data() + 4032, 64));
                    dwt::decode_dequantized(coefficients[c], temp, quant);
                }
                break;
            default: {
                // Takes its input straight from planes, so this stage needs no output from the
                // other two.
                const color_conversion::YCbCrBuffer input{planes[0], planes[1], planes[2]};
                (void)color_conversion::ycbcr_to_rgba(input, pixels);
            }
        }
        benchmark::DoNotOptimize(coefficients.data());
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

// RLGR alone (three components) over 32 different detailed tiles, per tile. One tile decoded over
// and over lets the branch predictor learn its codes; a frame's tiles differ. Arg: the entropy
// coder (1 or 3).
void BM_RemoteFxRlgrVariedTiles(benchmark::State& state) {
  const auto mode = state.range(0) == 1 ? EntropyAlgorithm::Rlgr1 : EntropyAlgorithm::Rlgr3;
  const Quant quant{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
  constexpr int TILES = 32;
  std::vector<std::vector<std::uint8_t>> coded;
  for (int t = 0; t < TILES; ++t) {
    // Seeds run from 1000 to 3387 and shifts from 0 to 403, so both the noise and the gradient's
    // phase differ from tile to tile.
    auto planes = synthetic_tile(1000 + 77 * static_cast<std::uint32_t>(t), 13 * t);
    for (auto& plane : planes) {
      std::vector<std::uint8_t> code(16384, 0);
      auto n = rfx_encode_component(plane, code, quant, mode);
      if (!n) {
        state.SkipWithError("encoding failed");
        return;
      }
      code.resize(*n);
      // Ends up with 32 x 3 = 96 streams, decoded below in the order they were made.
      coded.push_back(std::move(code));
    }
  }
  // One output plane serves all the streams, so memory traffic stays small beside the decoding.
  Plane coefficients{};
  for (auto _ : state) {
    for (const auto& code : coded) {
      if (!rlgr::decode(mode, code, coefficients)) {
        state.SkipWithError("decoding failed");
        return;
      }
      benchmark::DoNotOptimize(coefficients.data());
    }
    benchmark::ClobberMemory();
  }
  // One iteration decodes 32 tiles, hence the factor: 1000 iterations in 1.6 s give 32e-6 x 1000 /
  // 1.6 = 0.02, inverted to 50 microseconds per tile.
  state.counters["us/tile"] =
      benchmark::Counter(1e-6 * TILES, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// Each pair is the entropy coder, then the content, so both coders run on the detailed and on the
// flat tile.
BENCHMARK(BM_RemoteFxTile)->Args({1, 0})->Args({3, 0})->Args({1, 1})->Args({3, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteFxStage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteFxRlgrVariedTiles)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
