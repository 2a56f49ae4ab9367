/*
 * Measures what drawing a remote desktop costs: it opens a session on a canvas, lets the event
 * loop run until the server side has finished or time is up, and reports differences between two
 * sets of counters. The first set is taken when the first frame arrives, the second after a short
 * settling time. Thread times are sampled throughout and sorted into kinds by thread name. The
 * surface factory and the password lookup are process-wide, so they are set before the session is
 * made and cleared after it is released.
 */
#include "bench/canvas/DrawingHarness.h"

#include "Core/Session.h"
#include "Desktop/PasswordLookup.h"
#include "UI/Workspace/DesktopCanvas.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace corvane::bench {

namespace {

struct ThreadTime {
  std::string name;
  double seconds = 0;
};

// CPU time of every thread of the process, by thread id: the scheduler's nanoseconds where the
// kernel keeps them, else the clock ticks of /proc/self/task/*/stat.
std::map<int, ThreadTime> threadTimes() {
  std::map<int, ThreadTime> times;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return times;
  static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const int tid = std::atoi(entry->d_name);
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream stat(base + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('(');
    // The name stands in parentheses and may contain some itself, so it ends at the last one: "7
    // (a) b) S" gives "a) b".
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ThreadTime time;
    time.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Reading resumes after ") ", at the third field of the line, hence the start at 3. Fields 14
    // and 15 are the user and system time in clock ticks.
    for (int index = 3; fields >> field; ++index) {
      if (index == 14) utime = std::stoull(field);
      if (index == 15) {
        stime = std::stoull(field);
        break;
      }
    }
    time.seconds = static_cast<double>(utime + stime) / tick;
    std::ifstream schedstat(base + "/schedstat");
    unsigned long long onCpu = 0;
    // The first number is the time spent on the CPU in nanoseconds. If it can't be read, the value
    // from the ticks stays.
    if (schedstat >> onCpu) time.seconds = static_cast<double>(onCpu) * 1e-9;
    times[tid] = time;
  }
  ::closedir(tasks);
  return times;
}

// Counts the paint events of the object it is installed on; returning false lets each event go on
// to that object.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  uint64_t paints = 0;
};

// Waits while events keep being handled, which a plain sleep would prevent: frames and paints
// arrive through this loop.
void spin(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

DrawingFigures measureDrawing(const DrawingRun& run) {
  DrawingFigures figures;
  DesktopSurfaceRegistry::factory = run.makeSurface;
  Site site;
  site.name = QStringLiteral("bench");
  site.host = run.host;
  site.kind = run.kind;
  ResolvedSettings settings;
  settings.port = run.port;
  settings.sizing = DesktopSizing::fixed;
  settings.fixedWidth = run.desktop.width();
  settings.fixedHeight = run.desktop.height();
  settings.username = run.username;
  if (run.password) {
    // The site's stored password, as the keychain-backed lookup of the application gives it.
    const QUuid node = QUuid::createUuid();
    settings.passwordSourceID = node;
    // Answers for this run's id alone; any other id finds no password.
    installPasswordLookup([node, password = *run.password](const QUuid& id) -> std::optional<QString> {
      if (id == node) return password;
      return std::nullopt;
    });
  }
  std::shared_ptr<Session> session = Session::make(site, settings);
  // The recording's end closes the connection: that is the end of the run, not a loss to retry.
  session->setAutoReconnect(false);
  PaintCounter paints;
  uint64_t paintsBefore = 0;
  uint64_t shown = 0;
  bool started = false;
  QElapsedTimer clock;
  std::map<int, ThreadTime> before;
  ProcessCounters countersBefore;
  uint64_t bytesBefore = 0;
  // The lambda holds references to the locals above, so the session has to be gone before they
  // are. The first frame sets the baseline and is not counted itself: 11 signals give 10 frames
  // shown.
  QObject::connect(session.get(), &Session::frameChanged, [&] {
    ++shown;
    if (!started) {
      // The measure starts with the first frame on screen: connecting is not drawing.
      started = true;
      shown = 0;
      clock.start();
      before = threadTimes();
      countersBefore = processCounters();
      bytesBefore = run.serverBytes();
      paintsBefore = paints.paints;
    }
  });
  auto canvas = std::make_unique<DesktopCanvas>(session);
  canvas->installEventFilter(&paints);
  canvas->resize(run.canvas);
  canvas->show();
  session->connect();

  // The threads' times as last seen: a thread that ends with the connection (the RDP engine's
  // session thread) keeps what it had spent at the last look.
  std::map<int, ThreadTime> seen;
  auto look = [&seen] {
    // Overwrites the entries of living threads and leaves those of ended ones in place.
    for (const auto& [tid, time] : threadTimes()) seen[tid] = time;
  };
  QElapsedTimer limit;
  limit.start();
  // A run that times out still reports its figures, provided a frame has arrived.
  while (!run.finished() && limit.elapsed() < run.timeoutSeconds * 1000) {
    spin(0.02);
    look();
  }
  for (int i = 0; i < 10; ++i) {  // the last frames reach the screen
    spin(0.02);
    look();
  }
  // Without a first frame there is no baseline, and the figures go back as they were constructed.
  if (started) {
    const std::map<int, ThreadTime>& after = seen;
    const ProcessCounters countersAfter = processCounters();
    figures.connected = true;
    figures.seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
    figures.framesShown = shown;
    figures.paints = paints.paints - paintsBefore;
    figures.serverBytes = run.serverBytes() - bytesBefore;
    figures.updates = countersAfter.images - countersBefore.images;
    figures.allocations = countersAfter.allocations - countersBefore.allocations;
    figures.frameCopies = countersAfter.frameCopies - countersBefore.frameCopies;
    figures.copiedBytes = countersAfter.copiedBytes - countersBefore.copiedBytes;
    // On Linux the main thread's id equals the process id.
    const int mainThread = static_cast<int>(::getpid());
    for (const auto& [tid, time] : after) {
      const auto earlier = before.find(tid);
      // A thread missing from the baseline started after the first frame, so its whole time
      // counts. One that went from 0.5 to 0.8 seconds adds 0.3.
      const double spent = time.seconds - (earlier != before.end() ? earlier->second.seconds : 0);
      std::string kind = "other";
      if (tid == mainThread) {
        kind = "main";
      } else if (time.name.starts_with("bench.") || time.name == "replay-front") {
        continue;  // the benchmark's own server side
      } else if (time.name.find("pooled") != std::string::npos) {
        kind = "qt pool";
      } else if (run.isSessionThread && run.isSessionThread(time.name)) {
        kind = "session";
      }
      figures.cpu[kind] += spent;
    }
  }
  // The canvas goes first, as it was given the session. The waits let events posted by the
  // disconnect and the release run while the factory and the password lookup are still in place.
  canvas.reset();
  session->disconnect();
  spin(0.3);
  session.reset();
  spin(0.1);
  DesktopSurfaceRegistry::factory = nullptr;
  if (run.password) installPasswordLookup(nullptr);
  return figures;
}

}  // namespace corvane::bench
