#pragma once

#include "Desktop/DesktopSurface.h"
#include "Desktop/PixelBuffer.h"
#include "Platform/SerialQueue.h"

#include <QPointF>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// A complete desktop surface without any network engine: it paints a synthetic desktop (a dark blue
// gradient with a 100-pixel grid, a caption naming the site, a clock in the top right corner, a dot
// following the pointer and a strip echoing the last key or clipboard text) and reports states and
// frames exactly as an engine would. All painting happens on its own serial queue.
class PlaceholderSurface : public DesktopSurface {
 public:
  struct Timing {
    std::chrono::milliseconds connectDelay{600};   // how long "connecting" takes
    std::chrono::milliseconds clockInterval{1000};  // between clock repaints
  };

  explicit PlaceholderSurface(DesktopSurfaceConfig config);
  PlaceholderSurface(DesktopSurfaceConfig config, Timing timing);
  ~PlaceholderSurface() override;
  PlaceholderSurface(const PlaceholderSurface&) = delete;
  PlaceholderSurface& operator=(const PlaceholderSurface&) = delete;

  const DesktopSurfaceConfig& config() const { return config_; }

  void connect(ConnectCompletion completion) override;
  void disconnect() override;
  void send(const PointerEvent& event) override;
  void send(const KeyEvent& event) override;
  // Holds nothing down: nothing to release.
  void releaseInput() override {}
  // Shows the text's length in the strip, whether or not the clipboard is shared.
  void sendClipboard(const QString& text) override;
  void requestResize(int width, int height) override;

  // The strip's text for a key press: modifier symbols, then the key's name.
  static QString keyEchoText(const KeyEvent& event);

 private:
  friend struct PlaceholderSurfaceTestAccess;
  class Clock;

  // Everything below runs on queue_.
  void paintBackdrop(std::optional<QRectF> limit);
  // Draws one line of text into the buffer, changing nothing outside the area.
  void drawText(const QString& text, QPointF baseline, int size, const QRectF& area);
  void publish(const QRectF& dirty);
  void echoPointer(const PointerEvent& event);
  void paintStrip();
  void tick();

  // Posts a state report to the main thread.
  void report(DesktopSurfaceState state);
  // Waits the connect delay unless disconnect() or destruction ends it first; true when not ended.
  bool waitToConnect(uint64_t attempt);

  const DesktopSurfaceConfig config_;
  const Timing timing_;

  // Touched only on queue_.
  PixelBuffer buffer_;
  std::unique_ptr<Clock> clock_;  // running while connected
  QString lastKey_;
  QPointF pointer_{-1, -1};  // negative x: no position known yet, no dot
  bool isDown_ = false;

  std::mutex resizeLock_;
  int64_t resizeGeneration_ = 0;  // guarded by resizeLock_

  std::mutex waitLock_;
  std::condition_variable waitWake_;
  uint64_t connectAttempt_ = 0;  // guarded by waitLock_; advanced to end a pending connect wait

  // Last, so it is destroyed first: it runs what was queued while the fields above still exist.
  platform::SerialQueue queue_;
};

}  // namespace corvane
