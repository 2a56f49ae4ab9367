// One progressive RemoteFX 64 x 64 tile: a first pass (three RLGR1 decodes, LL3 running sums,
// scaling, component dequantization, three inverse transforms, colour conversion) and an upgrade
// pass (SRL and raw bits for three components, then the same reconstruction). The content is the
// detailed tile of bench_remotefx, so the figures compare directly. Microseconds per tile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "marlrdp-graphics/dwt_extrapolate.h"
#include "marlrdp-graphics/progressive.h"
#include "marlrdp-graphics/srl.h"

using namespace marlrdp_graphics::progressive;

namespace {

// Builds the tile as 64 x 64 RGBA bytes, row by row. The generator starts from a fixed seed and
// steps once per pixel, stroke or not, so every call returns the same picture and runs stay
// comparable.
std::vector<std::uint8_t> detailed_pixels() {
  std::vector<std::uint8_t> px(64 * 64 * 4);
  std::uint32_t s = 12345;
  for (std::size_t y = 0; y < 64; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      s = s * 1664525u + 1013904223u;
      // Strokes lie in cells 3 pixels wide and 7 high, on every fifth diagonal of cells: with y
      // below 7, x = 0 to 2 and 15 to 17 qualify. Within them the top four random bits pass for 6
      // values of 16, which leaves the strokes ragged. Stroke pixels have no chroma and come out
      // as grey 20.
      const bool stroke = ((x / 3 + y / 7) % 5 == 0) && (s >> 28) < 6;
      const double luma = stroke ? 20.0 : 180.0 + 40.0 * std::sin(static_cast<double>(x + y) / 20.0);
      const double cb = stroke ? 0 : 30.0 * std::cos(static_cast<double>(y) / 9.0);
      const double cr = stroke ? 0 : -20.0 * std::sin(static_cast<double>(x) / 11.0);
      auto* p = &px[4 * (y * 64 + x)];
      p[0] = static_cast<std::uint8_t>(std::clamp(luma + 1.402 * cr, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(luma - 0.344 * cb - 0.714 * cr, 0.0, 255.0));
      // The clamp is needed: at x = 31, y = 0 luma is about 220 and cb is 30, so blue reaches
      // about 273, and converting an out-of-range double to a byte is undefined.
      p[2] = static_cast<std::uint8_t>(std::clamp(luma + 1.772 * cb, 0.0, 255.0));
      p[3] = 255;
    }
  }
  return px;
}

const Ten QUANT{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
// The bits per band that the coarse pass holds back; the upgrade goes from here to FULL, whose
// entries are zero. A band with 3 here therefore gets 3 more bits in the upgrade.
const Ten COARSE{4, 3, 3, 3, 3, 3, 3, 2, 2, 2};
const Ten FULL{};

// The streams of one tile, indexed by component: first is a complete single pass at FULL, while
// coarse and upgrade are the two steps of the progressive route. The benchmarks keep only spans
// into these vectors, so a Coded must outlive their loops.
struct Coded {
  std::array<std::vector<std::uint8_t>, 3> first;
  std::array<std::vector<std::uint8_t>, 3> coarse;
  std::array<UpgradeBytes, 3> upgrade;
};

// Prepares all the input outside the timed loops. A component whose encoding fails is left with an
// empty stream, so the failure isn't reported here.
Coded encode(bool rex) {
  const auto px = detailed_pixels();
  Coded out;
  std::array<Component, 3> planes{};
  rgba_to_ycbcr(px, planes[0], planes[1], planes[2]);
  for (int c = 0; c < 3; ++c) {
    for (auto [bits, dst] : {std::pair{&FULL, &out.first[c]}, std::pair{&COARSE, &out.coarse[c]}}) {
      // A fresh copy for each pass, because the encoder gets a mutable component and planes[c] is
      // still needed for the other pass and for the upgrade target.
      Component k = planes[c];
      // Room for the encoder to write into; the vector is cut to the returned length afterwards,
      // so the decoder sees no trailing zeros.
      dst->assign(16384, 0);
      auto n = encode_first_pass(k, *dst, QUANT, *bits, rex);
      dst->resize(n ? *n : 0);
    }
    Component target = planes[c];
    forward_transform_quantize(target, QUANT, rex);
    // The upgrade is coded against what a decoder holds after the coarse pass, so the coarse
    // stream just written is decoded again to get those coefficients and signs. This has to follow
    // the loop above and use the same COARSE and rex.
    Component held{};
    Signs signs{};
    (void)decode_first_pass_to_dwtq(out.coarse[c], COARSE, rex, held, signs);
    auto up = encode_upgrade_pass(target, held, COARSE, FULL, signs, rex);
    if (up) out.upgrade[c] = *up;
  }
  return out;
}

// Times decoding and reconstruction together, reusing one tile and one pixel buffer so that no
// allocation of theirs falls inside the loop. The argument selects rex.
void BM_ProgressiveFirstPass(benchmark::State& state) {
  const bool rex = state.range(0) != 0;
  const auto coded = encode(rex);
  auto tile = std::make_unique<TileState>();
  std::vector<std::uint8_t> pixels(64 * 64 * 4);
  const std::array<std::span<const std::uint8_t>, 3> data{coded.first[0], coded.first[1], coded.first[2]};
  for (auto _ : state) {
    if (!tile->decode_first(data, {QUANT, QUANT, QUANT}, {FULL, FULL, FULL}, {0, 0, 0}, 0xFF, rex)) {
      state.SkipWithError("decoding failed");
      return;
    }
    tile->reconstruct_to_rgba(pixels);
    benchmark::DoNotOptimize(pixels.data());
    // Makes the pixel writes count as observed, so the compiler can't drop the reconstruction
    // whose output nobody reads.
    benchmark::ClobberMemory();
  }
  // The rate is 1e-6 times the iterations over the time, then inverted, which gives microseconds
  // per iteration. For 1000 iterations in 0.05 s: 0.001 / 0.05 = 0.02, inverted 50 us.
  state.counters["us/tile"] =
      benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The reconstruction of a decoded first-pass tile alone: dequantization, three inverse transforms
// and the colour conversion.
void BM_ProgressiveReconstruct(benchmark::State& state) {
  const bool rex = state.range(0) != 0;
  const auto coded = encode(rex);
  auto tile = std::make_unique<TileState>();
  std::vector<std::uint8_t> pixels(64 * 64 * 4);
  const std::array<std::span<const std::uint8_t>, 3> data{coded.first[0], coded.first[1], coded.first[2]};
  // Decoded once ahead of the loop, which keeps the entropy decoding out of the figure.
  if (!tile->decode_first(data, {QUANT, QUANT, QUANT}, {FULL, FULL, FULL}, {0, 0, 0}, 0xFF, rex)) {
    state.SkipWithError("decoding failed");
    return;
  }
  for (auto _ : state) {
    tile->reconstruct_to_rgba(pixels);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
}

void BM_ProgressiveUpgradePass(benchmark::State& state) {
  const bool rex = state.range(0) != 0;
  const auto coded = encode(rex);
  // Holds the tile after the coarse pass and is only read from then on; every iteration starts
  // from it.
  auto start = std::make_unique<TileState>();
  const std::array<std::span<const std::uint8_t>, 3> coarse{coded.coarse[0], coded.coarse[1], coded.coarse[2]};
  if (!start->decode_first(coarse, {QUANT, QUANT, QUANT}, {COARSE, COARSE, COARSE}, {0, 0, 0}, 0, rex)) {
    state.SkipWithError("first pass failed");
    return;
  }
  auto tile = std::make_unique<TileState>();
  auto scratch = std::make_unique<TileState>();
  std::vector<std::uint8_t> pixels(64 * 64 * 4);
  const std::array<std::span<const std::uint8_t>, 3> srl{coded.upgrade[0].srl, coded.upgrade[1].srl,
                                                         coded.upgrade[2].srl};
  const std::array<std::span<const std::uint8_t>, 3> raw{coded.upgrade[0].raw, coded.upgrade[1].raw,
                                                         coded.upgrade[2].raw};
  for (auto _ : state) {
    *tile = *start;  // the coarse state again (a 50 KiB copy, included in the figure)
    // Both tiles are passed as the unique_ptrs themselves, so the call may change which object
    // each one owns. The copy above writes through tile and works for either object.
    if (!TileState::decode_upgrade(tile, scratch, srl, raw, {FULL, FULL, FULL}, 0xFF)) {
      state.SkipWithError("upgrade failed");
      return;
    }
    tile->reconstruct_to_rgba(pixels);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["us/tile"] =
      benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The SRL decoding of the upgrade pass alone: the three components' streams into one buffer each,
// a call per subband as TileState::decode_upgrade makes them (second argument 0) or one call per
// component for all its subbands (1).
void BM_ProgressiveUpgradeSrl(benchmark::State& state) {
  const bool rex = state.range(0) != 0;
  const bool at_once = state.range(1) != 0;
  const auto coded = encode(rex);
  TileState start;
  const std::array<std::span<const std::uint8_t>, 3> coarse{coded.coarse[0], coded.coarse[1], coded.coarse[2]};
  if (!start.decode_first(coarse, {QUANT, QUANT, QUANT}, {COARSE, COARSE, COARSE}, {0, 0, 0}, 0, rex)) {
    state.SkipWithError("first pass failed");
    return;
  }
  // The work list for the SRL decoder: per component, one entry for each band with its value count
  // and bit width. It depends only on the coarse state, so it is built once, untimed.
  std::array<std::vector<marlrdp_graphics::srl::SrlPiece>, 3> pieces;
  for (std::size_t k = 0; k < 3; ++k) {
    for (const auto& band : subbands(rex)) {
      // LL3 is left out, as are bands that gain no bits between the passes.
      if (band.ll3 || COARSE[band.value] == FULL[band.value]) continue;
      const auto* s = start.signs[k].data() + band.first;
      // SRL carries only the coefficients whose sign is still zero after the coarse pass; the rest
      // take raw bits. A band with 40 such zeros and a COARSE entry of 3 gives the piece {40, 3}.
      const auto zeros = static_cast<std::size_t>(std::count(s, s + band.count, std::int8_t{0}));
      pieces[k].push_back({zeros, static_cast<std::uint8_t>(COARSE[band.value] - FULL[band.value])});
    }
  }
  Component values{};
  for (auto _ : state) {
    for (std::size_t k = 0; k < 3; ++k) {
      // A new decoder per component and iteration, so each starts at the head of its stream. It is
      // kept across the bands, whose codes follow one another in that stream.
      marlrdp_graphics::srl::SrlDecoder decoder(coded.upgrade[k].srl);
      if (at_once) {
        if (!decoder.decode_pieces(values, pieces[k])) {
          state.SkipWithError("srl decoding failed");
          return;
        }
        continue;
      }
      std::size_t used = 0;
      for (const auto& p : pieces[k]) {
        // Packs the bands back to back: after pieces of 40 and 25 values the next starts at 65.
        // The next component begins at 0 again and overwrites these values.
        if (!decoder.decode_into(std::span(values).subspan(used, p.count), p.bits)) {
          state.SkipWithError("srl decoding failed");
          return;
        }
        used += p.count;
      }
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.counters["us/tile"] =
      benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The inverse extrapolating wavelet alone, on the luma plane of the detailed tile after the forward
// transform: the three levels of one component (an 8 KiB copy of the input included).
void BM_ExtrapolatingInverse(benchmark::State& state) {
  const auto px = detailed_pixels();
  std::array<Component, 3> planes{};
  rgba_to_ycbcr(px, planes[0], planes[1], planes[2]);
  std::array<std::int16_t, 4096> input{}, work{}, temp{};
  input = planes[0];
  // Runs in place, turning the luma samples into the coefficients that decode expects; temp is
  // working space for both directions.
  marlrdp_graphics::dwt_extrapolate::encode(input, temp);
  for (auto _ : state) {
    // The inverse also works in place, so without this copy the second iteration would transform
    // pixels instead of coefficients.
    work = input;
    marlrdp_graphics::dwt_extrapolate::decode(work, temp);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_ExtrapolatingInverse)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ProgressiveFirstPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgressiveReconstruct)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgressiveUpgradePass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// Four runs: each rex setting with the per-band calls and with the single call per component.
BENCHMARK(BM_ProgressiveUpgradeSrl)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
