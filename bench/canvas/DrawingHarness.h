#pragma once

// The drawing path of one session, measured: a surface's frames reach a real Session and a real
// DesktopCanvas on screen (the offscreen platform), and what the process spends on the way is read
// per thread from /proc/self/task.
//
// Any engine plugs in through `makeSurface`: the harness installs it as the application's surface
// factory, opens a session on a site of the given kind, connects it and shows it on a canvas of the
// given size; `finished` says when the recorded session is over (its server side has sent
// everything), and `serverBytes` how much it has sent so far.

#include "Desktop/DesktopSurface.h"

#include <QSize>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvane::bench {

// Counters the benchmark binary keeps (allocation and copy hooks; see bench_canvas.cpp).
struct ProcessCounters {
  uint64_t allocations = 0;  // operator new calls
  uint64_t frameCopies = 0;  // memcpy and memmove calls of at least a whole frame, in the project's code
  uint64_t images = 0;       // frame images made from an engine's pixel buffer (one per update)
  uint64_t copiedBytes = 0;  // by memcpy and memmove in the project's code
};
ProcessCounters processCounters();
// The byte size of one whole frame, from which a copy counts as a whole-frame copy.
void setFrameBytes(uint64_t bytes);

struct DrawingFigures {
  double seconds = 0;        // from the first frame shown to the end
  uint64_t updates = 0;      // frames the engine published (images made)
  uint64_t framesShown = 0;  // frames the session received on the main thread
  uint64_t paints = 0;       // paint events of the canvas
  uint64_t serverBytes = 0;  // sent by the server side meanwhile
  // CPU seconds per kind of thread: "main", "session" (the engine's connection thread), "qt pool"
  // (Qt's pooled workers), "other" (the engine's queues and everything else of the application).
  std::map<std::string, double> cpu;
  uint64_t allocations = 0;
  uint64_t frameCopies = 0;
  uint64_t copiedBytes = 0;
  bool connected = false;
};

struct DrawingRun {
  SiteKind kind = SiteKind::vnc;
  QString host = QStringLiteral("127.0.0.1");
  int port = 0;
  QSize desktop{1920, 1080};  // the remote desktop's size (a fixed-size site)
  QSize canvas{1920, 1080};   // the canvas, in points
  // The account, when the server asks for one: the password is the site's stored one.
  std::optional<QString> username;
  std::optional<QString> password;
  std::function<std::shared_ptr<DesktopSurface>(const DesktopSurfaceConfig&)> makeSurface;
  std::function<bool()> finished;
  std::function<uint64_t()> serverBytes;
  // Which thread names are the engine's session thread (the rest of the engine counts as "other").
  std::function<bool(const std::string& threadName)> isSessionThread;
  double timeoutSeconds = 60;
};

// Runs the session to its end on the calling (main) thread's event loop and returns its figures.
DrawingFigures measureDrawing(const DrawingRun& run);

}  // namespace corvane::bench
