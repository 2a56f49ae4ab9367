#pragma once

// What a desktop surface reports, recorded on the main thread, and bounded waits that run the Qt
// event loop meanwhile.

#include "Desktop/DesktopSurface.h"
#include "Platform/MainQueue.h"
#include "marlrdp-core/tests/support/timeout_scale.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace corvane::vnc::testing {

// The process's application object (offscreen), made on first use.
inline void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "corvane-vnc-tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(argc, argv);
}

// Runs the event loop until `done` holds or `timeout` passes (20 s scaled for slow builds by
// default); returns `done()`.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = marlrdp_core::test::scaled(std::chrono::seconds(20))) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs the event loop for a while (to see that nothing more arrives).
inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300)) {
  waitUntil([] { return false; }, time);
}

struct SurfaceRecorder {
  std::vector<DesktopSurfaceState> states;
  std::vector<DesktopFrame> frames;
  std::vector<QString> clipboard;
  std::vector<std::optional<RemoteCursor>> cursors;
  std::vector<DesktopSurface::ConnectResult> completions;
  bool offMainThread = false;

  void attach(DesktopSurface& surface) {
    surface.onStateChange = [this](const DesktopSurfaceState& s) {
      check();
      states.push_back(s);
    };
    surface.onFrame = [this](const DesktopFrame& f) {
      check();
      frames.push_back(f);
    };
    surface.onRemoteClipboard = [this](const QString& t) {
      check();
      clipboard.push_back(t);
    };
    surface.onRemoteCursor = [this](const std::optional<RemoteCursor>& c) {
      check();
      cursors.push_back(c);
    };
  }
  DesktopSurface::ConnectCompletion completion() {
    return [this](DesktopSurface::ConnectResult r) {
      check();
      completions.push_back(std::move(r));
    };
  }
  void check() {
    if (!platform::isMainThread()) offMainThread = true;
  }

  int count(auto predicate) const {
    int n = 0;
    for (const auto& s : states) n += predicate(s) ? 1 : 0;
    return n;
  }
  int connectedCount() const {
    return count([](const DesktopSurfaceState& s) { return s.is<DesktopSurfaceState::Connected>(); });
  }
  int disconnectedCount() const {
    return count([](const DesktopSurfaceState& s) { return s.is<DesktopSurfaceState::Disconnected>(); });
  }
  std::optional<DesktopSurfaceState> last() const {
    if (states.empty()) return std::nullopt;
    return states.back();
  }
};

}  // namespace corvane::vnc::testing
