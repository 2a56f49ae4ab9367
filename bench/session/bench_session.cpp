// Framebuffer speed of the active session: the blits against memcpy of the same framebuffer bytes,
// planar decode with and without its blit, a 1080p RemoteFX frame against the sum of its tiles,
// and a software pointer move. "allocs" counts heap allocations per iteration.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/dwt.h"
#include "marlrdp-graphics/rdp6.h"
#include "marlrdp-graphics/rlgr.h"
#include "marlrdp-graphics/subband_reconstruction.h"
#include "marlrdp-input/input.h"
#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/fast_path.h"
#include "marlrdp-session/image.h"
#include "marlrdp-session/rfx.h"
#include "marlrdp-session/tests/support/recording.h"
#include "marlrdp-session/tests/support/rfx_builder.h"

// The global allocation functions below count every allocation; GCC cannot see that the free()
// in delete pairs with the malloc() in new once both are inlined into library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Atomic because operator new may run on any thread.
std::atomic<std::size_t> g_allocations{0};
}

// Replaces the allocator for the whole program, so allocations inside the libraries linked into it
// are counted as well as those made here. Relaxed order is enough because the counter guards no
// other data.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// Compilers may call this sized form when the type is known. It must be replaced along with the
// plain one so that both release memory with free().
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace marlrdp_session;
using Bytes = std::vector<std::uint8_t>;
using image::InclusiveRectangle;
using image::PixelFormat;
namespace rb = marlrdp_session::test::rfx_builder;

constexpr std::uint16_t W = 1024;
constexpr std::uint16_t H = 768;
// The right and bottom edges are inclusive, hence the minus one; a rectangle of W by H would reach
// one pixel past the framebuffer.
const InclusiveRectangle kFull{0, 0, W - 1, H - 1};

// Framebuffers here are BgrA32, which makes Blit::Same32 the case without a format change.
image::DecodedImage make(std::uint16_t w, std::uint16_t h) {
  return std::move(image::DecodedImage::create(PixelFormat::BgrA32, w, h).value());
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  // Bytes step by 7 modulo 256, which alone would repeat every 256 bytes. The shifted term adds
  // one more every 512 bytes: index 0 gives 0, index 512 gives 3584 + 1, stored as 1.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  return b;
}

// The caller reads the counter into before once its setup is done and calls this right after the
// loop, so setup is left out. The result is the average per iteration.
void count_allocations(benchmark::State& state, std::size_t before) {
  // Assignment evaluates its right side first, so the counter is read before the map makes its new
  // entry, whose allocation therefore does not count.
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void memcpy_framebuffer(benchmark::State& state) {
  // Both buffers are written during setup, so the first touch of their pages is not timed.
  Bytes src = pattern(std::size_t{W} * H * 4), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

enum class Blit { Same32, BgrX32, Bgr24, Rgb16, Rgb15, Rgb24Planar };

void blit(benchmark::State& state, Blit kind) {
  auto img = make(W, H);
  // Bytes per source pixel: 4 for the two 32-bit forms, 3 for the two 24-bit forms and 2 for the
  // 16-bit and 15-bit forms. A new Blit value falls into the last group unless it is added here.
  const std::size_t bpp = kind == Blit::Same32 || kind == Blit::BgrX32       ? 4
                          : kind == Blit::Bgr24 || kind == Blit::Rgb24Planar ? 3
                                                                             : 2;
  const Bytes src = pattern(std::size_t{W} * H * bpp);
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    SessionResult<InclusiveRectangle> r = InclusiveRectangle{};
    switch (kind) {
      case Blit::Same32: r = img.apply_rgb32_bitmap(src, PixelFormat::BgrA32, kFull, W); break;
      case Blit::BgrX32: r = img.apply_rgb32_bitmap(src, PixelFormat::BgrX32, kFull, W); break;
      case Blit::Bgr24: r = img.apply_bgr24_bitmap(src, kFull, W); break;
      case Blit::Rgb16: r = img.apply_rgb16_bitmap(src, kFull, W); break;
      case Blit::Rgb15: r = img.apply_rgb15_bitmap(src, kFull, W); break;
      case Blit::Rgb24Planar: r = img.apply_rgb24(src, kFull, W, true); break;
    }
    // A rejected blit ends the run, so a fast failure cannot pass for a fast blit.
    if (!r) std::abort();
    benchmark::DoNotOptimize(img.data().data());
    benchmark::ClobberMemory();
  }
  count_allocations(state, before);
  // Counts framebuffer bytes written, not source bytes read, so the rates line up with
  // memcpy_framebuffer. The 16-bit blit reads 1,572,864 bytes per iteration but is credited with
  // 3,145,728.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * W * H * 4));
}

// --- planar 64 x 64 -------------------------------------------------------------------------------

Bytes planar_64(bool rle) {
  // Builds one 64 x 64 planar bitmap: a header byte, then three colour planes, either raw or
  // run-length coded. Both forms carry the same picture, so their decode times can be compared.
  constexpr std::size_t N = 64;
  Bytes planes[3];
  for (int c = 0; c < 3; ++c) {
    planes[c].resize(N * N);
    // Blocks 8 wide and 4 high take the values 0, 90 and 180, shifted by one step per plane, with
    // a diagonal 40 brighter. The largest sum is 220, so nothing wraps in a byte.
    for (std::size_t y = 0; y < N; ++y)
      for (std::size_t x = 0; x < N; ++x)
        planes[c][y * N + x] = static_cast<std::uint8_t>(((x / 8 + y / 4 + c) % 3) * 90 + (x == y ? 40 : 0));
  }
  // 0x10 announces run-length coding. 0x20 says there is no alpha plane, which matches the three
  // planes that follow.
  Bytes out{static_cast<std::uint8_t>(0x20 | (rle ? 0x10 : 0))};
  if (!rle) {
    for (auto& p : planes) out.insert(out.end(), p.begin(), p.end());
    // The raw form ends with a pad byte, which makes the stream 1 + 3 x 4096 + 1 = 12290 bytes.
    out.push_back(0);
    return out;
  }
  Bytes buf(N * N * 8);
  marlrdp_core::WriteCursor dst(buf);
  marlrdp_graphics::rdp6::RlePlaneEncoder enc;
  Bytes row(N);
  for (auto& p : planes) {
    for (std::size_t y = 0; y < N; ++y) {
      for (std::size_t x = 0; x < N; ++x) {
        // The first row holds plain values. Later rows hold the difference from the row above, so
        // the decoder needs the rows in order.
        if (y == 0) {
          row[x] = p[x];
        } else {
          // The difference is taken modulo 256 and read as signed, then folded so that the sign
          // lands in the lowest bit. From 90 to 180 gives 90, stored as 180; from 90 to 0 gives
          // -90, stored as 179. The extremes 127 and -128 become 254 and 255, so every result fits
          // a byte.
          const int d = static_cast<std::int8_t>(static_cast<std::uint8_t>(p[y * N + x] - p[(y - 1) * N + x]));
          row[x] = static_cast<std::uint8_t>(d >= 0 ? 2 * d : -2 * d - 1);
        }
      }
      // Raw runs of up to 15 bytes: a simple, valid coding.
      for (std::size_t x = 0; x < N; x += 15) {
        // A row splits into four segments of 15 and one of 4, so no segment crosses into the next
        // row. The zero passed below asks for no repeated run after the raw bytes.
        const std::size_t n = std::min<std::size_t>(15, N - x);
        if (!enc.encode_segment(std::span<const std::uint8_t>(row).subspan(x, n), 0, dst)) std::abort();
      }
    }
  }
  // buf is larger than needed; the cursor's position marks how much of it was written.
  out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(dst.pos()));
  return out;
}

enum class Planar { Decode, DecodeAndBlit, DecodeRgb24ThenBlit };

// Decode: the decoder's 24-bit output alone. DecodeAndBlit: the session's path, planes straight into
// the framebuffer. DecodeRgb24ThenBlit: the 24-bit output, then its blit.
void planar(benchmark::State& state, bool rle, Planar mode) {
  const Bytes stream = planar_64(rle);
  marlrdp_graphics::rdp6::BitmapStreamDecoder decoder;
  auto img = make(W, H);
  Bytes out;
  // Room for the whole 64 x 64 x 3 output, so growth of this vector does not show up in the
  // allocation count.
  out.reserve(64 * 64 * 3);
  // Inclusive edges again: 100 to 163 is 64 pixels each way, the size of the decoded bitmap.
  const InclusiveRectangle rect{100, 100, 163, 163};
  // A decode before the count starts checks the stream and lets the decoder make any first-use
  // allocations outside the measurement.
  if (!decoder.decode_bitmap_stream_to_rgb24(stream, out, 64, 64)) std::abort();
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    if (mode == Planar::DecodeAndBlit) {
      auto planes = decoder.decode_planes(stream, 64, 64);
      if (!planes || !img.apply_planar(*planes, rect, true)) std::abort();
    } else {
      // clear() keeps the capacity, so the vector's storage is reused in each iteration.
      out.clear();
      if (!decoder.decode_bitmap_stream_to_rgb24(stream, out, 64, 64)) std::abort();
      if (mode == Planar::DecodeRgb24ThenBlit && !img.apply_rgb24(out, rect, 64, true)) std::abort();
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(img.data().data());
    benchmark::ClobberMemory();
  }
  count_allocations(state, before);
}

// --- RemoteFX 1080p -------------------------------------------------------------------------------

constexpr std::uint16_t FW = 1920, FH = 1080;
// Rounds up to whole tiles: 1983 / 64 = 30 across and 1143 / 64 = 17 down, 510 tiles in all. 17
// rows cover 1088 lines, so the last row reaches 8 lines past the frame.
constexpr std::uint16_t TILES_X = (FW + 63) / 64, TILES_Y = (FH + 63) / 64;

// Detailed: a smooth picture over the whole frame. Flat: a window background with a frame line.
std::array<Bytes, 3> coded_tile(std::uint16_t tx, std::uint16_t ty, bool flat) {
  std::array<Bytes, 3> out;
  for (int c = 0; c < 3; ++c) {
    std::array<std::int16_t, 4096> plane;
    for (std::size_t y = 0; y < 64; ++y)
      for (std::size_t x = 0; x < 64; ++x) {
        // The tile's position enters the sine and cosine, so the detailed picture runs on smoothly
        // from one tile to the next. Flat tiles are all alike, with a line along their top and
        // left edges.
        const double v = flat ? (x == 0 || y == 0 ? 90.0 : 235.0 - 5 * c)
                              : 120 + 60 * std::sin((x + tx * 64.0) / (17.0 + c)) * std::cos((y + ty * 64.0) / 23.0);
        // Detailed values lie between 60 and 180, which gives luma from -2176 to 1664 and chroma
        // from -480 to 480.
        plane[y * 64 + x] = static_cast<std::int16_t>(c == 0 ? v * 32 - 4096 : (v - 120) * 8);
      }
    out[c].assign(16384, 0);
    // remotefx_tiles_sum decodes with this same quantizer and RLGR3; a change here has to be made
    // there too.
    auto n = marlrdp_graphics::rfx_encode_component(plane, out[c], rb::default_quant(), rb::EntropyAlgorithm::Rlgr3);
    if (!n) std::abort();
    out[c].resize(*n);
  }
  return out;
}

struct RfxFrame {
  Bytes stream;
  // The coded tiles are kept beside the finished stream so that remotefx_tiles_sum works on the
  // very bytes that remotefx_frame decodes.
  std::vector<std::array<Bytes, 3>> tiles;
};

RfxFrame make_rfx_frame(bool flat) {
  RfxFrame f;
  std::vector<rb::TileSpec> specs;
  for (std::uint16_t ty = 0; ty < TILES_Y; ++ty)
    for (std::uint16_t tx = 0; tx < TILES_X; ++tx) {
      rb::TileSpec t;
      t.x = tx;
      t.y = ty;
      t.data = coded_tile(tx, ty, flat);
      // Copied before t is moved into specs, which would leave its data empty.
      f.tiles.push_back(t.data);
      specs.push_back(std::move(t));
    }
  f.stream = rb::frame(1, {{0, 0, FW, FH}}, specs, FW, FH);
  return f;
}

const RfxFrame& rfx_frame(bool flat) {
  // The first call builds both frames, whichever is asked for, and later calls reuse them. Callers
  // fetch the frame before their timing loop, so encoding 1020 tiles is not measured.
  static const RfxFrame detailed = make_rfx_frame(false);
  static const RfxFrame plain = make_rfx_frame(true);
  return flat ? plain : detailed;
}

// Arg: 0 detailed tiles, 1 flat tiles.
void remotefx_frame(benchmark::State& state) {
  const auto& frame = rfx_frame(state.range(0) != 0);
  auto img = make(FW, FH);
  // One context serves the whole run. The count below starts before its first decode, so any
  // allocations it makes on first use are spread over the iterations.
  rfx::DecodingContext ctx;
  const InclusiveRectangle dest{0, 0, FW - 1, FH - 1};
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    // Decoding advances the cursor, so each iteration needs a new one at the start of the stream.
    marlrdp_core::ReadCursor cur(frame.stream);
    auto r = ctx.decode(img, dest, cur);
    if (!r) std::abort();
    benchmark::DoNotOptimize(img.data().data());
    benchmark::ClobberMemory();
  }
  count_allocations(state, before);
  // Dividing the frame time by this count gives a time per tile to set beside the bare pipeline.
  state.counters["tiles"] = static_cast<double>(frame.tiles.size());
}

// The tile pipeline alone for the same coded tiles, into one tile buffer.
void remotefx_tiles_sum(benchmark::State& state) {
  namespace mg = marlrdp_graphics;
  const auto& frame = rfx_frame(state.range(0) != 0);
  // The same small buffers are reused for each tile, so this measures the pipeline without writes
  // across a whole framebuffer. The gap to remotefx_frame is what parsing and placing the tiles
  // adds.
  std::array<std::array<std::int16_t, 4096>, 3> planes{};
  std::array<std::int16_t, 4096> temp{};
  Bytes pixels(64 * 64 * 4);
  for (auto _ : state) {
    for (const auto& tile : frame.tiles) {
      for (int c = 0; c < 3; ++c) {
        auto& k = planes[c];
        if (!mg::rlgr::decode(rb::EntropyAlgorithm::Rlgr3, tile[c], k)) std::abort();
        // The running sums over the last 64 values must be finished before the dequantization and
        // wavelet on the next line.
        mg::subband_reconstruction::decode(std::span<std::int16_t>(k.data() + 4032, 64));
        mg::dwt::decode_dequantized(k, temp, rb::default_quant());
      }
      const mg::color_conversion::YCbCrBuffer in{planes[0], planes[1], planes[2]};
      if (!mg::color_conversion::ycbcr_to_rgba(in, pixels)) std::abort();
      benchmark::DoNotOptimize(pixels.data());
    }
    benchmark::ClobberMemory();
  }
}

// --- pointer ---------------------------------------------------------------------------------------

void pointer_move_32(benchmark::State& state) {
  auto img = make(W, H);
  auto shape = std::make_shared<image::DecodedPointer>();
  shape->width = shape->height = 32;
  shape->bitmap_data.resize(32 * 32 * 4);
  for (std::size_t i = 0; i < shape->bitmap_data.size(); i += 4) {
    // i / 4 is the pixel index, and its remainder by 32 is the column, so the two leftmost columns
    // get the edge values. The shape thus has two kinds of pixel instead of one uniform block.
    const bool edge = (i / 4) % 32 < 2;
    shape->bitmap_data[i] = shape->bitmap_data[i + 1] = shape->bitmap_data[i + 2] = edge ? 255 : 128;
    shape->bitmap_data[i + 3] = edge ? 0 : 200;
  }
  (void)img.update_pointer(shape);
  std::uint16_t x = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    // Steps of 13 modulo 900 visit all 900 positions before repeating, since the two share no
    // factor. With y at half of x, positions stay at or below (899, 449), clear of the right and
    // bottom edges for a 32-pixel shape.
    x = static_cast<std::uint16_t>((x + 13) % 900);
    auto r = img.move_pointer(x, static_cast<std::uint16_t>(x / 2));
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  count_allocations(state, before);
}

// --- active stage ----------------------------------------------------------------------------------

// The recorded xrdp session through a fresh stage and framebuffer per iteration; "realtime_x" is
// the recorded duration over the replay time.
void replay_recorded_xrdp_session(benchmark::State& state) {
  // The framework may call this function several times while it settles the iteration count; the
  // static loads the file once.
  static const auto rec = marlrdp_session::test::load_recording(
      std::string(CORVANE_SOURCE_DIR) + "/rdp-engine/marlrdp-session/tests/fixtures/xrdp_session_32bpp.bin");
  if (!rec || rec->frames.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  // A separate sum of the replay time is needed because realtime_x is computed here from seconds.
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Processing frames changes the stage and the framebuffer, so both are rebuilt for each
    // replay. Building them is part of the measured time.
    auto stage = active_stage::ActiveStageBuilder(rec->connection_result()).build();
    auto img = make(rec->width, rec->height);
    // Frames go through in recorded order, since each one is applied to the state the earlier ones
    // left.
    for (const auto& f : rec->frames) {
      auto out = stage->process(img, f.action, f.bytes);
      if (!out) std::abort();
      benchmark::DoNotOptimize(out->data());
    }
    // Taken before the stage and the image are destroyed at the end of the scope, so seconds
    // leaves their cleanup out, while the benchmark's own time includes it.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double recorded = (rec->frames.back().at_ms - rec->frames.front().at_ms) / 1000.0;
  // A recording of 10 s replayed 50 times in 2 s gives 10 x 50 / 2 = 250 times real time.
  state.counters["realtime_x"] = recorded * static_cast<double>(state.iterations()) / seconds;
  state.counters["frames"] = static_cast<double>(rec->frames.size());
}

// One batch of input as a user makes it, through the input database and the fast-path encoder:
// a key press and release, a move, a click, a wheel notch.
void input_batch(benchmark::State& state) {
  namespace op = marlrdp_input::operation;
  marlrdp_connector::ConnectionResult r;
  r.io_channel_id = 1003;
  r.user_channel_id = 1007;
  r.desktop_size = {W, H};
  r.enable_server_pointer = true;
  r.pointer_software_rendering = true;
  auto stage = active_stage::ActiveStageBuilder(std::move(r)).build();
  auto img = make(W, H);
  // The database remembers held keys and buttons across iterations. Each batch releases the key
  // and the button it presses, so the next one starts with neither held.
  marlrdp_input::Database db;
  const auto a = marlrdp_input::Scancode::from_u8(false, 0x1E);
  std::uint16_t x = 0;
  for (auto _ : state) {
    // The pointer moves to a new place each time, so the move is a real change of position; x
    // stays below 1000, inside the 1024-pixel desktop.
    x = static_cast<std::uint16_t>((x + 7) % 1000);
    // Built inside the loop, so the time includes making the batch as well as applying and
    // encoding it.
    const std::vector<marlrdp_input::Operation> batch = {op::KeyDown{a},
                                                         op::KeyUp{a},
                                                         op::PointerMove{x, 300},
                                                         op::ButtonDown{marlrdp_input::MouseButton::Left},
                                                         op::ButtonUp{marlrdp_input::MouseButton::Left},
                                                         op::WheelTurn{true, 120}};
    // The database turns the operations into fast-path events first, and the stage then encodes
    // those events.
    const auto events = db.apply(batch);
    auto out = stage->process_fastpath_input(img, events);
    if (!out) std::abort();
    benchmark::DoNotOptimize(out->data());
  }
}

}  // namespace

// The baseline for the blits that follow, which report the same number of bytes per iteration.
BENCHMARK(memcpy_framebuffer);
BENCHMARK_CAPTURE(blit, rgb32_same_format, Blit::Same32);
BENCHMARK_CAPTURE(blit, rgb32_from_BgrX32, Blit::BgrX32);
BENCHMARK_CAPTURE(blit, bgr24_bottom_up, Blit::Bgr24);
BENCHMARK_CAPTURE(blit, rgb24_bottom_up_planar_output, Blit::Rgb24Planar);
BENCHMARK_CAPTURE(blit, rgb16, Blit::Rgb16);
BENCHMARK_CAPTURE(blit, rgb15, Blit::Rgb15);
// The three modes run on the run-length coded stream and then on the raw one. Decode against the
// rgb24 variant shows the cost of the separate blit, and decode_and_blit shows what going straight
// to the framebuffer costs.
BENCHMARK_CAPTURE(planar, rle_64x64_decode, true, Planar::Decode);
BENCHMARK_CAPTURE(planar, rle_64x64_decode_and_blit, true, Planar::DecodeAndBlit);
BENCHMARK_CAPTURE(planar, rle_64x64_decode_rgb24_then_blit, true, Planar::DecodeRgb24ThenBlit);
BENCHMARK_CAPTURE(planar, raw_64x64_decode, false, Planar::Decode);
BENCHMARK_CAPTURE(planar, raw_64x64_decode_and_blit, false, Planar::DecodeAndBlit);
BENCHMARK_CAPTURE(planar, raw_64x64_decode_rgb24_then_blit, false, Planar::DecodeRgb24ThenBlit);
// This and the next benchmark take the same arguments and unit, so their results can be compared
// row by row.
BENCHMARK(remotefx_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(remotefx_tiles_sum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pointer_move_32);
BENCHMARK(replay_recorded_xrdp_session)->Unit(benchmark::kMillisecond);
BENCHMARK(input_batch);
