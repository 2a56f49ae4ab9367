// What a busy session costs to draw, per update and per megabyte of server data, by thread: a
// recorded 1920 × 1080 desktop (a scrolling gradient, moving bars and scrolling text at 60 frames a
// second) replayed on loopback to the real engine, shown by the real session and canvas on the
// offscreen platform, at 1:1, in a canvas a pixel taller than the fitted picture, and scaled down.
// Both protocols: Tight from Xvnc to the VNC engine, and xrdp's planar bitmaps after CredSSP to the
// RDP engine (bench/rdp_session/busy_rdp_session.h), each at its recorded pace.
//
// The VNC recording is made on the fly from Xvnc when the file named by CORVANE_BENCH_VNC_RECORDING
// (default: vnc-busy.rec in the working folder) does not hold one yet, and kept there, so that
// builds of different trees measure the same stream; the RDP one likewise in the folder named by
// CORVANE_BENCH_RDP_RECORDING.
//
// Counters, per update (a frame the engine published): "cpu_ms" of the whole application, and by
// thread "main_ms", "session_ms" (the engine's session thread), "pool_ms" (Qt's pooled workers),
// "other_ms"; "allocs" (operator new), "frame_copies" (memcpy or memmove of a whole frame or more in
// the project's code), "copied_MB" (all memcpy and memmove in the project's code); and "cpu_ms/MB"
// of server data, "paints/s" and "updates/s".
#include "bench/canvas/DrawingHarness.h"
#include "bench/canvas/VncReplay.h"

#include "Desktop/PixelBuffer.h"
#include "Desktop/RDP/RDPSurface.h"
#include "Desktop/VNC/VNCSurface.h"
#include "bench/rdp_session/busy_rdp_session.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The global allocation functions below count every allocation; GCC cannot see that the free()
// in delete pairs with the malloc() in new once both are inlined into library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> frameCopies{0};
std::atomic<uint64_t> copiedBytes{0};
std::atomic<uint64_t> images{0};
std::atomic<uint64_t> frameBytes{1920ull * 1080 * 4};
}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// The linker sends the project's calls of these here (--wrap, see CMakeLists.txt).
extern "C" {
void* __real_memcpy(void* to, const void* from, size_t n);
void* __real_memmove(void* to, const void* from, size_t n);
void* __wrap_memcpy(void* to, const void* from, size_t n) {
  copiedBytes.fetch_add(n, std::memory_order_relaxed);
  if (n >= frameBytes.load(std::memory_order_relaxed)) frameCopies.fetch_add(1, std::memory_order_relaxed);
  return __real_memcpy(to, from, n);
}
void* __wrap_memmove(void* to, const void* from, size_t n) {
  copiedBytes.fetch_add(n, std::memory_order_relaxed);
  if (n >= frameBytes.load(std::memory_order_relaxed)) frameCopies.fetch_add(1, std::memory_order_relaxed);
  return __real_memmove(to, from, n);
}
// corvane::PixelBuffer::makeImage() const: one call per published frame.
QImage __real__ZNK7corvane11PixelBuffer9makeImageEv(const corvane::PixelBuffer* buffer);
QImage __wrap__ZNK7corvane11PixelBuffer9makeImageEv(const corvane::PixelBuffer* buffer) {
  images.fetch_add(1, std::memory_order_relaxed);
  return __real__ZNK7corvane11PixelBuffer9makeImageEv(buffer);
}
}

namespace corvane::bench {

ProcessCounters processCounters() {
  return {allocations.load(), frameCopies.load(), images.load(), copiedBytes.load()};
}
void setFrameBytes(uint64_t bytes) { frameBytes = bytes; }

namespace {

ServerRecording& vncRecording() {
  static ServerRecording recording;
  return recording;
}

void report(benchmark::State& state, const DrawingFigures& f) {
  if (!f.connected || f.updates == 0) {
    state.SkipWithError("the session showed no frames");
    return;
  }
  double total = 0;
  for (const auto& [kind, seconds] : f.cpu) total += seconds;
  const double perUpdate = 1000.0 / static_cast<double>(f.updates);
  auto at = [&](const char* kind) {
    const auto found = f.cpu.find(kind);
    return found != f.cpu.end() ? found->second : 0.0;
  };
  state.counters["updates"] = static_cast<double>(f.updates);
  state.counters["shown"] = static_cast<double>(f.framesShown);
  state.counters["MB"] = static_cast<double>(f.serverBytes) / 1e6;
  state.counters["cpu_ms"] = total * perUpdate;
  state.counters["main_ms"] = at("main") * perUpdate;
  state.counters["session_ms"] = at("session") * perUpdate;
  state.counters["pool_ms"] = at("qt pool") * perUpdate;
  state.counters["other_ms"] = at("other") * perUpdate;
  state.counters["cpu_ms/MB"] = f.serverBytes > 0 ? total * 1000.0 / (static_cast<double>(f.serverBytes) / 1e6) : 0;
  state.counters["allocs"] = static_cast<double>(f.allocations) / static_cast<double>(f.updates);
  state.counters["frame_copies"] = static_cast<double>(f.frameCopies) / static_cast<double>(f.updates);
  state.counters["copied_MB"] = static_cast<double>(f.copiedBytes) / 1e6 / static_cast<double>(f.updates);
  state.counters["paints/s"] = static_cast<double>(f.paints) / f.seconds;
  state.counters["updates/s"] = static_cast<double>(f.updates) / f.seconds;
}

void vncBusyDesktop(benchmark::State& state, QSize canvas) {
  DrawingFigures figures;
  for (auto _ : state) {
    ReplayServer server(vncRecording());
    DrawingRun run;
    run.kind = SiteKind::vnc;
    run.port = server.port();
    run.canvas = canvas;
    run.makeSurface = [](const DesktopSurfaceConfig& config) -> std::shared_ptr<DesktopSurface> {
      return vnc::VNCSurface::make(config);
    };
    run.finished = [&server] { return server.finished(); };
    run.serverBytes = [&server] { return server.bytesSent(); };
    run.isSessionThread = [](const std::string& name) {
      return name.find(".vnc.") != std::string::npos && name.find("send") == std::string::npos &&
             name.find("prereq") == std::string::npos;
    };
    figures = measureDrawing(run);
    state.SetIterationTime(figures.seconds);
  }
  report(state, figures);
}

void rdpBusySession(benchmark::State& state, QSize canvas) {
  const auto& busy = corvane_bench::BusyRdpSession::recorded();
  if (!busy.skip_reason().empty()) {
    state.SkipWithError(busy.skip_reason().c_str());
    return;
  }
  DrawingFigures figures;
  for (auto _ : state) {
    const std::unique_ptr<corvane_peers::ReplayFront> replay = busy.start_replay();
    if (!replay->skip_reason().empty()) {
      state.SkipWithError(replay->skip_reason().c_str());
      return;
    }
    auto played = [&replay] {
      const auto connections = replay->connections();
      return connections.empty() ? corvane_peers::ReplayedConnection{} : connections.front();
    };
    DrawingRun run;
    run.kind = SiteKind::rdp;
    run.port = replay->port();
    run.canvas = canvas;
    run.desktop = {corvane_bench::BusyRdpSession::kWidth, corvane_bench::BusyRdpSession::kHeight};
    run.username = QString::fromStdString(busy.user());
    run.password = QString::fromStdString(busy.password());
    run.makeSurface = [](const DesktopSurfaceConfig& config) -> std::shared_ptr<DesktopSurface> {
      return rdp::RDPSurface::make(config);
    };
    run.finished = [&played] {
      const corvane_peers::ReplayedConnection connection = played();
      return connection.finished || !connection.failure.empty();
    };
    run.serverBytes = [&played] { return static_cast<uint64_t>(played().active_bytes); };
    // The engine names its session thread after the application, ending in ".rdp"; its call queue
    // ends in ".rdp.send".
    run.isSessionThread = [](const std::string& name) { return name.ends_with(".rdp"); };
    figures = measureDrawing(run);
    if (const corvane_peers::ReplayedConnection connection = played(); !connection.finished) {
      const std::string why = "the replay did not finish: " + connection.failure;
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(figures.seconds);
  }
  report(state, figures);
}

}  // namespace

}  // namespace corvane::bench

int main(int argc, char** argv) {
  // Folders of its own for the user defaults and data the session touches.
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + QStringLiteral("/settings"));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path() + QStringLiteral("/settings"));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  using namespace corvane::bench;
  const QByteArray named = qgetenv("CORVANE_BENCH_VNC_RECORDING");
  const std::string path = named.isEmpty() ? std::string("vnc-busy.rec") : named.toStdString();
  if (!ServerRecording::load(path, vncRecording())) {
    std::string error;
    std::fprintf(stderr, "recording a busy VNC session into %s ...\n", path.c_str());
    if (!recordBusyVncSession(CORVANE_BUSY_DESKTOP, 6.0, vncRecording(), error)) {
      std::fprintf(stderr, "no VNC recording: %s\n", error.c_str());
      return 1;
    }
    vncRecording().save(path);
  }
  std::fprintf(stderr, "VNC recording: %zu pieces, %.1f MB\n", vncRecording().pieces.size(),
               static_cast<double>(vncRecording().byteCount()) / 1e6);

  struct Case {
    const char* name;
    QSize canvas;
  };
  for (const Case& c :
       {Case{"vnc_tight_busy/one_to_one", {1920, 1080}}, Case{"vnc_tight_busy/a_pixel_taller", {1920, 1101}},
        Case{"vnc_tight_busy/scaled_1280x720", {1280, 720}}}) {
    benchmark::RegisterBenchmark(c.name,
                                 [canvas = c.canvas](benchmark::State& state) { vncBusyDesktop(state, canvas); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const Case& c :
       {Case{"rdp_planar_busy/one_to_one", {1920, 1080}}, Case{"rdp_planar_busy/a_pixel_taller", {1920, 1101}},
        Case{"rdp_planar_busy/scaled_1280x720", {1280, 720}}}) {
    benchmark::RegisterBenchmark(c.name,
                                 [canvas = c.canvas](benchmark::State& state) { rdpBusySession(state, canvas); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
