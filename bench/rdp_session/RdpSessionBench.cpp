// The RDP engine's session thread on a busy session: a recording of xrdp's 32-bit planar bitmaps of
// an animated 1920x1080 desktop (bench/rdp_session/busy_rdp_session.h), played back over TLS after
// CredSSP to the real engine (cvr_connect). Each iteration is one whole playback.
//
// Counters: "session_ms/MB" CPU of the session thread from the connected report to the final one,
// per MB (10^6 bytes) of server data after the connection sequence; "other_ms/MB" the same for the
// process's other threads except the replay front's; "allocs/frame" heap allocations (operator new)
// made on the session thread per frame report, "allocs/PDU" per server frame; "frames/s" frame
// reports a second; "MB/s" server data a second.
//
// Arguments: copy 0 takes the frame reports as they come, copy 1 copies each report's dirty
// rectangle into a framebuffer of its own (what the application's surface does on that thread);
// speed 1 plays at the recorded pace, 0 as fast as the engine reads.
//
// CORVANE_BENCH_RDP_SECONDS sets the length of the recording (default 6 s of the busy desktop).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Native/rdp/corvane_rdp.h"
#include "bench/rdp_session/busy_rdp_session.h"

// The global allocation functions count each thread's allocations; GCC cannot see that the free()
// in delete pairs with the malloc() in new once both are inlined into library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local std::size_t t_allocations = 0;
}

void* operator new(std::size_t n) {
  ++t_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  ++t_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;
using corvane_bench::BusyRdpSession;

std::uint64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// One playback as the session thread sees it; the counts are written on that thread and read
// after its final report.
struct Run {
  bool copy = false;
  std::vector<std::uint8_t> framebuffer;
  std::uint16_t fb_width = 0;

  int tid = 0;
  std::uint64_t cpu_connected = 0, cpu_end = 0;
  std::size_t allocs_connected = 0, allocs_end = 0;
  std::size_t frames = 0;
  std::chrono::steady_clock::time_point connected_at, ended_at;
  std::string failure;

  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

void on_frame(void* context, const uint8_t* pixels, size_t len, uint16_t image_width, uint16_t image_height, uint16_t x,
              uint16_t y, uint16_t width, uint16_t height) {
  auto& run = *static_cast<Run*>(context);
  ++run.frames;
  if (!run.copy || !pixels) return;
  if (run.framebuffer.size() != len) {
    run.framebuffer.assign(len, 0);
    run.fb_width = image_width;
  }
  if (x >= image_width || y >= image_height) return;
  const std::size_t w = std::min<std::size_t>(width, image_width - x);
  const std::size_t h = std::min<std::size_t>(height, image_height - y);
  const std::size_t stride = std::size_t{image_width} * 4;
  for (std::size_t row = y; row < y + h; ++row)
    std::memcpy(run.framebuffer.data() + row * stride + std::size_t{x} * 4, pixels + row * stride + std::size_t{x} * 4,
                w * 4);
  benchmark::DoNotOptimize(run.framebuffer.data());
}

void on_state(void* context, int32_t state, uint16_t, uint16_t, const char* message) {
  auto& run = *static_cast<Run*>(context);
  if (state == CVR_STATE_CONNECTED) {
    run.tid = static_cast<int>(gettid());
    run.cpu_connected = thread_cpu_ns();
    run.allocs_connected = t_allocations;
    run.frames = 0;
    run.connected_at = std::chrono::steady_clock::now();
  }
  if (state == CVR_STATE_CONNECTING || state == CVR_STATE_CONNECTED) return;
  run.cpu_end = thread_cpu_ns();
  run.allocs_end = t_allocations;
  run.ended_at = std::chrono::steady_clock::now();
  if (state == CVR_STATE_FAILED) run.failure = message ? message : "connection failed";
  if (state == CVR_STATE_ENDED && message) run.failure = message;  // the replay ends with a plain close
  std::lock_guard lock(run.mutex);
  run.ended = true;
  run.changed.notify_all();
}

void on_clipboard(void*, const char*) {}
void on_cursor(void*, const uint8_t*, size_t, uint16_t, uint16_t, uint16_t, uint16_t) {}

std::uint64_t other_threads_ns(int session_tid) {
  std::uint64_t n = 0;
  for (const auto& t : corvane_bench::thread_times())
    if (t.tid != session_tid && t.name != "replay-front") n += t.cpu_ns;
  return n;
}

void busy_session(benchmark::State& state) {
  const auto& busy = BusyRdpSession::recorded();
  if (!busy.skip_reason().empty()) {
    state.SkipWithError(busy.skip_reason().c_str());
    return;
  }
  const bool copy = state.range(0) != 0;
  const double speed = static_cast<double>(state.range(1));
  double session_s = 0, other_s = 0, wall_s = 0, mb = 0;
  std::size_t allocs = 0, frames = 0, pdus = 0;
  for (auto _ : state) {
    auto replay = busy.start_replay(speed);
    if (!replay->skip_reason().empty()) {
      state.SkipWithError(replay->skip_reason().c_str());
      return;
    }
    Run run;
    run.copy = copy;
    const std::uint64_t others_before = other_threads_ns(-1);
    const CvrConfig config{"127.0.0.1", replay->port(),         busy.user().c_str(),    busy.password().c_str(),
                           nullptr,     BusyRdpSession::kWidth, BusyRdpSession::kHeight};
    CvrSession* session = cvr_connect(&config, &run, on_frame, on_state, on_clipboard, on_cursor);
    {
      std::unique_lock lock(run.mutex);
      run.changed.wait_for(lock, 600s, [&] { return run.ended; });
    }
    cvr_disconnect(session);
    const auto played = replay->connections();
    if (!run.failure.empty() || played.empty() || !played.front().finished) {
      const std::string why = "engine: " + (run.failure.empty() ? std::string("ended") : run.failure) + "; replay: " +
                              (played.empty()                   ? std::string("no connection")
                               : played.front().failure.empty() ? std::string("did not finish")
                                                                : played.front().failure);
      state.SkipWithError(why.c_str());
      return;
    }
    session_s += static_cast<double>(run.cpu_end - run.cpu_connected) / 1e9;
    other_s += static_cast<double>(other_threads_ns(run.tid) - others_before) / 1e9;
    wall_s += std::chrono::duration<double>(run.ended_at - run.connected_at).count();
    mb += static_cast<double>(played.front().active_bytes) / 1e6;
    allocs += run.allocs_end - run.allocs_connected;
    frames += run.frames;
    pdus += busy.active_frames();
  }
  state.counters["session_ms/MB"] = session_s * 1000 / mb;
  state.counters["other_ms/MB"] = other_s * 1000 / mb;
  state.counters["allocs/frame"] = static_cast<double>(allocs) / static_cast<double>(std::max<std::size_t>(frames, 1));
  state.counters["allocs/PDU"] = static_cast<double>(allocs) / static_cast<double>(std::max<std::size_t>(pdus, 1));
  state.counters["frames/s"] = static_cast<double>(frames) / wall_s;
  state.counters["MB/s"] = mb / wall_s;
  state.counters["MB"] = mb / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(busy_session)
    ->ArgNames({"copy", "speed"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
