// One input batch as the session sends it: operations through the input database, then the
// fast-path input PDU encoded.
#include <benchmark/benchmark.h>

#include "marlrdp-core/encode.h"
#include "marlrdp-input/input.h"

namespace {

using namespace marlrdp_input;
using namespace marlrdp_input::operation;

// The database outlives the loop, so each batch is applied on top of the state the previous one
// left. The button and the key are released within the batch, so the next round can press them
// again.
void BM_InputBatch(benchmark::State& state) {
  Database db;
  std::uint16_t x = 0;
  for (auto _ : state) {
    // Steps before use and wraps through the mask: 1, 2, up to 1023, then 0. Consecutive batches
    // thus differ in x, while y = x / 2 changes every second step.
    x = static_cast<std::uint16_t>((x + 1) & 1023);
    const Operation ops[] = {PointerMove{x, static_cast<std::uint16_t>(x / 2)},
                             ButtonDown{MouseButton::Left},
                             ButtonUp{MouseButton::Left},
                             KeyDown{Scancode::from_u8(false, 0x1E)},
                             KeyUp{Scancode::from_u8(false, 0x1E)},
                             WheelTurn{true, 120}};
    auto events = db.apply(ops);
    auto pdu = marlrdp_pdu::input::fast_path::FastPathInput::create(std::move(events));
    auto bytes = marlrdp_core::encode_vec(*pdu);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_InputBatch);

// One move per PDU; set against BM_InputBatch, it shows what the other five operations add.
void BM_PointerMoveOnly(benchmark::State& state) {
  Database db;
  std::uint16_t x = 0;
  for (auto _ : state) {
    x = static_cast<std::uint16_t>((x + 1) & 1023);
    const Operation ops[] = {PointerMove{x, x}};
    auto events = db.apply(ops);
    auto pdu = marlrdp_pdu::input::fast_path::FastPathInput::create(std::move(events));
    auto bytes = marlrdp_core::encode_vec(*pdu);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PointerMoveOnly);

}  // namespace
