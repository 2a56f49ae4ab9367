/*
 * Turns each call on the surface into a job on queue_, and those jobs alone touch the buffer, the
 * pointer state, the strip text and the clock. A job repaints the backdrop under the damaged area,
 * draws over it, and posts an image with that area to the main thread. Two counters, each under
 * its own lock, let a caller overtake work already queued: connectAttempt_ ends a connect wait and
 * resizeGeneration_ drops outdated resizes. The clock's thread paints nothing; it only queues
 * ticks.
 */
#include "Desktop/PlaceholderSurface.h"

#include "Platform/AppInfo.h"
#include "Platform/KeyCodes.h"
#include "Platform/Localization.h"
#include "Platform/MainQueue.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTime>

#include <cmath>
#include <thread>

namespace corvane {

namespace {

constexpr uint32_t gridColor = 0xFF3A5678;
constexpr uint32_t dotHeldColor = 0xFFE05A3C;
constexpr uint32_t dotColor = 0xFFF0C040;
constexpr int gradientBands = 24;

// Grapheme clusters, which is what a reader counts as characters.
qsizetype characterCount(const QString& text) {
  // Each boundary found after the start closes one cluster, so "ab" gives 2, an "e" followed by a
  // combining accent gives 1, and empty text gives 0.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) {
    ++count;
  }
  return count;
}

QFont captionFont(int size) {
  // A free bold sans face; the Korean captions come from the Korean family behind it.
  QFont font;
  font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("NanumGothic")});
  font.setBold(true);
  // Sized in pixels, not points, so the text keeps its fit in the fixed-height strip and clock box
  // whatever the screen's resolution.
  font.setPixelSize(size);
  return font;
}

}  // namespace

// The clock's heartbeat: fires at once, then every interval on a monotonic schedule, until destroyed.
class PlaceholderSurface::Clock {
 public:
  Clock(std::chrono::milliseconds interval, std::function<void()> fire)
      : thread_([this, interval, fire = std::move(fire)] {
          auto next = std::chrono::steady_clock::now();
          std::unique_lock lock(mutex_);
          while (!stopped_) {
            // Fires unlocked, so the destructor can set stopped_ while a beat is running.
            lock.unlock();
            fire();
            lock.lock();
            // Counts from the previous due time, not from now, so time spent in fire does not add
            // up: with 1000 ms and a 30 ms fire, beats stay due at 0, 1000 and 2000.
            next += interval;
            wake_.wait_until(lock, next, [this] { return stopped_; });
          }
        }) {}
  ~Clock() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    // No beat fires once this returns. It must not run on the clock's own thread, which would then
    // join itself.
    thread_.join();
  }
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;  // last: starts once the fields it uses exist
};

PlaceholderSurface::PlaceholderSurface(DesktopSurfaceConfig config) : PlaceholderSurface(std::move(config), Timing{}) {}

PlaceholderSurface::PlaceholderSurface(DesktopSurfaceConfig config, Timing timing)
    : config_(std::move(config)),
      timing_(timing),
      buffer_(config_.width, config_.height),
      queue_((platform::appIdentifier() + QStringLiteral(".placeholder")).toStdString()) {}

PlaceholderSurface::~PlaceholderSurface() {
  {
    std::lock_guard lock(waitLock_);
    ++connectAttempt_;  // ends a connect wait at once
  }
  waitWake_.notify_all();
  // The clock has to stop before the members go: queue_ is destroyed first, and a beat after that
  // would post to a queue that no longer exists. On the queue itself the clock is stopped directly
  // instead of through a queued job.
  if (queue_.isCurrent()) {
    clock_.reset();
  } else {
    queue_.async([this] { clock_.reset(); });
    queue_.drain();
  }
}

void PlaceholderSurface::report(DesktopSurfaceState state) {
  // Captures the callback and the state, not this, so the posted report can still run after the
  // surface is gone.
  platform::postToMain([callback = onStateChange, state = std::move(state)] {
    if (callback) {
      callback(state);
    }
  });
}

bool PlaceholderSurface::waitToConnect(uint64_t attempt) {
  std::unique_lock lock(waitLock_);
  const auto deadline = std::chrono::steady_clock::now() + timing_.connectDelay;
  // wait_until returns the predicate's value, which is false when the delay runs out with the
  // attempt still current; hence the negation. The wait occupies queue_, so jobs queued meanwhile
  // run after it.
  return !waitWake_.wait_until(lock, deadline, [&] { return connectAttempt_ != attempt; });
}

void PlaceholderSurface::connect(ConnectCompletion completion) {
  report(DesktopSurfaceState::connecting());
  uint64_t attempt;
  {
    std::lock_guard lock(waitLock_);
    // Read here rather than in the job, so a disconnect() that comes before the job starts counts
    // too: the job holds 0, the counter is 1, and the wait ends at once.
    attempt = connectAttempt_;
  }
  queue_.async([this, attempt, completion = std::move(completion)]() mutable {
    // disconnect() during the wait ends the attempt quietly: connect() returns and the disconnection
    // report follows, rather than a connection the user no longer wants.
    if (waitToConnect(attempt)) {
      paintBackdrop(std::nullopt);
      report(DesktopSurfaceState::connected(buffer_.width(), buffer_.height()));
      publish(QRectF(0, 0, buffer_.width(), buffer_.height()));
      // The first beat can fire before clock_ is assigned, but its tick is queued behind this job
      // and so finds the clock set.
      clock_ = std::make_unique<Clock>(timing_.clockInterval, [this] { queue_.async([this] { tick(); }); });
    }
    // Runs whether the wait finished or was ended, so the caller gets its completion either way.
    platform::postToMain([completion = std::move(completion)] {
      if (completion) {
        completion({});
      }
    });
  });
}

void PlaceholderSurface::disconnect() {
  {
    std::lock_guard lock(waitLock_);
    // Must come before the drain: a connect job still waiting on queue_ would otherwise hold it up
    // for the rest of the delay.
    ++connectAttempt_;
  }
  waitWake_.notify_all();
  queue_.async([this] { clock_.reset(); });
  queue_.drain();
  report(DesktopSurfaceState::disconnected());
}

void PlaceholderSurface::send(const PointerEvent& event) {
  if (config_.viewOnly) {
    return;
  }
  queue_.async([this, event] { echoPointer(event); });
}

void PlaceholderSurface::send(const KeyEvent& event) {
  // Only presses are echoed; a release would just repeat the same text.
  if (config_.viewOnly || !event.isDown) {
    return;
  }
  queue_.async([this, event] {
    lastKey_ = keyEchoText(event);
    paintStrip();
  });
}

void PlaceholderSurface::sendClipboard(const QString& text) {
  queue_.async([this, text] {
    lastKey_ = platform::tr("클립보드 %1자", static_cast<qlonglong>(characterCount(text)));
    paintStrip();
  });
}

void PlaceholderSurface::requestResize(int width, int height) {
  if (config_.sizing != DesktopSizing::fitWindow) {
    return;
  }
  int64_t generation;
  {
    std::lock_guard lock(resizeLock_);
    // Numbers the requests so that a burst costs one repaint: with 1, 2 and 3 queued, jobs 1 and 2
    // find the counter at 3 and return.
    generation = ++resizeGeneration_;
  }
  queue_.async([this, generation, width, height] {
    {
      std::lock_guard lock(resizeLock_);
      if (resizeGeneration_ != generation) {
        return;  // a newer request is queued behind this one
      }
    }
    if (buffer_.width() == width && buffer_.height() == height) {
      return;
    }
    if (!buffer_.resize(width, height)) {
      return;  // larger than any buffer is allowed to be
    }
    // The resize zeroed the pixels, so everything is painted again; the new size is reported
    // before the first frame that has it.
    paintBackdrop(std::nullopt);
    report(DesktopSurfaceState::connected(buffer_.width(), buffer_.height()));
    publish(QRectF(0, 0, buffer_.width(), buffer_.height()));
  });
}

QString PlaceholderSurface::keyEchoText(const KeyEvent& event) {
  QString text;
  if (event.modifiers.contains(KeyModifier::control)) {
    text += QStringLiteral("⌃");
  }
  if (event.modifiers.contains(KeyModifier::option)) {
    text += QStringLiteral("⌥");
  }
  if (event.modifiers.contains(KeyModifier::shift)) {
    text += QStringLiteral("⇧");
  }
  if (event.modifiers.contains(KeyModifier::command)) {
    text += QStringLiteral("⌘");
  }
  namespace vk = platform::vk;
  // Tested before the characters, so these keys show their symbol whatever characters the event
  // carries: Shift and Command with the left arrow give "⇧⌘←".
  switch (event.keyCode) {
    case vk::Return: return text + QStringLiteral("⏎");
    case vk::Tab: return text + QStringLiteral("⇥");
    case vk::Space: return text + QStringLiteral("Space");
    case vk::Delete: return text + QStringLiteral("⌫");
    case vk::Escape: return text + QStringLiteral("⎋");
    case vk::LeftArrow: return text + QStringLiteral("←");
    case vk::RightArrow: return text + QStringLiteral("→");
    case vk::DownArrow: return text + QStringLiteral("↓");
    case vk::UpArrow: return text + QStringLiteral("↑");
    default: break;
  }
  if (event.characters.has_value() && !event.characters->isEmpty()) {
    return text + *event.characters;
  }
  return text + QStringLiteral("key ") + QString::number(event.keyCode);
}

// Rebuilds the gradient, grid and pointer dot inside the limit, which erases whatever was drawn
// there. Without a limit it covers the whole buffer and adds the captions.
void PlaceholderSurface::paintBackdrop(std::optional<QRectF> limit) {
  const int width = buffer_.width();
  const int height = buffer_.height();
  const QRectF clip = limit.value_or(QRectF(0, 0, width, height));

  const double band = static_cast<double>(height) / gradientBands;
  for (int i = 0; i < gradientBands; ++i) {
    // One row taller than the band, so rounding leaves no gap; the next band paints over the extra
    // row. At height 600 a band is 25 rows and each fill 26.
    const QRectF area = QRectF(0, i * band, width, band + 1).intersected(clip);
    if (area.isEmpty()) {
      continue;
    }
    // Runs from 1 at the top band to 0 at the last, so the colour goes from (43, 74, 107) down to
    // (30, 53, 80).
    const double t = 1.0 - static_cast<double>(i) / (gradientBands - 1);
    const auto red = static_cast<uint32_t>(std::floor(13 * t + 30));
    const auto green = static_cast<uint32_t>(std::floor(21 * t + 53));
    const auto blue = static_cast<uint32_t>(std::floor(27 * t + 80));
    buffer_.fill(area, 0xFF000000u | (red << 16) | (green << 8) | blue);
  }
  for (int x = 0; x < width; x += 100) {
    const QRectF line = QRectF(x, 0, 1, height).intersected(clip);
    if (!line.isEmpty()) {
      buffer_.fill(line, gridColor);
    }
  }
  for (int y = 0; y < height; y += 100) {
    const QRectF line = QRectF(0, y, width, 1).intersected(clip);
    if (!line.isEmpty()) {
      buffer_.fill(line, gridColor);
    }
  }
  if (!limit.has_value()) {
    drawText(QStringLiteral("Corvane · ") + title(config_.kind) + QStringLiteral(" · ") + config_.host +
                 QStringLiteral(":") + QString::number(config_.port),
             QPointF(20, 44), 26, clip);
    drawText(QString::number(width) + QStringLiteral(" × ") + QString::number(height), QPointF(20, 76), 16, clip);
    drawText(platform::tr("엔진 없음 — 자리 표시 표면. 클릭하면 점이, 키를 누르면 아래에 글자가 찍힙니다."),
             QPointF(20, 104), 14, clip);
  }
  if (pointer_.x() >= 0) {
    buffer_.fill(QRectF(pointer_.x() - 5, pointer_.y() - 5, 10, 10), isDown_ ? dotHeldColor : dotColor);
  }
}

void PlaceholderSurface::drawText(const QString& text, QPointF baseline, int size, const QRectF& area) {
  buffer_.paint(area, [&](QPainter& painter) {
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(captionFont(size));
    // The alpha comes to 235, so a little of the backdrop shows through the text.
    painter.setPen(QColor(255, 255, 255, static_cast<int>(std::lround(0.92 * 255))));
    painter.drawText(baseline, text);
  });
}

void PlaceholderSurface::publish(const QRectF& dirty) {
  QImage image = buffer_.makeImage();
  if (image.isNull()) {
    return;
  }
  platform::postToMain([callback = onFrame, frame = DesktopFrame{std::move(image), dirty}] {
    if (callback) {
      callback(frame);
    }
  });
}

void PlaceholderSurface::echoPointer(const PointerEvent& event) {
  // Other kinds of event leave isDown_ alone, so the dot keeps its held colour during a drag.
  if (std::holds_alternative<PointerEvent::Down>(event.kind)) {
    isDown_ = true;
  } else if (std::holds_alternative<PointerEvent::Up>(event.kind)) {
    isDown_ = false;
  }
  const QPointF old = pointer_;
  pointer_ = QPointF(event.x, event.y);
  // One pixel wider than the dot on each side, which covers the widening to whole pixels: at x
  // 100.5 the dot fills 95 to 106 and this spans 94.5 to 106.5.
  QRectF dirty(event.x - 6, event.y - 6, 12, 12);
  if (old.x() >= 0) {
    // The bounding box of both places, so one repaint also erases the old dot. From (10, 10) to
    // (110, 60) it is 112 × 62 pixels.
    dirty = dirty.united(QRectF(old.x() - 6, old.y() - 6, 12, 12));
  }
  paintBackdrop(dirty);
  buffer_.fill(QRectF(pointer_.x() - 5, pointer_.y() - 5, 10, 10), isDown_ ? dotHeldColor : dotColor);
  publish(dirty);
}

void PlaceholderSurface::paintStrip() {
  // The bottom 40 rows: at height 768 the strip starts at 728 and the text's baseline is at 754.
  const QRectF strip(0, buffer_.height() - 40, buffer_.width(), 40);
  paintBackdrop(strip);
  drawText(lastKey_, QPointF(8, buffer_.height() - 40 + 26), 18, strip);
  publish(strip);
}

void PlaceholderSurface::tick() {
  if (!clock_) {
    return;  // a beat that was already on its way when the clock stopped
  }
  const QRectF box(buffer_.width() - 130, 0, 130, 34);
  // Clears the previous time first; the text is blended on, so digits would otherwise pile up.
  paintBackdrop(box);
  drawText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), QPointF(box.left() + 10, box.top() + 24), 16,
           box);
  publish(box);
}

}  // namespace corvane
