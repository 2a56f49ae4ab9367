#pragma once

#include "Desktop/DesktopSurface.h"
#include "Desktop/PixelBuffer.h"
#include "Desktop/RDP/EngineStub.h"
#include "Platform/SerialQueue.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace corvane::rdp {

// The RDP engine's errors as a connect attempt reports them.
struct RDPError {
  enum class Kind { failed, startFailed };
  Kind kind = Kind::startFailed;
  QString text;  // failed: the engine's message

  static RDPError failed(QString text) { return {Kind::failed, std::move(text)}; }
  static RDPError startFailed() { return {Kind::startFailed, {}}; }

  // failed: the carried text; startFailed: "RDP 세션을 시작하지 못했습니다" (localized).
  QString localizedDescription() const;
  bool operator==(const RDPError&) const = default;
};

// The RDP implementation of the desktop-surface contract, over the engine's flat entry points
// (cvr_connect and the others). The engine makes its callbacks on its own thread; each is posted to
// the main thread. Engine calls other than connect run on a serial queue, in call order.
//
// Always held by a std::shared_ptr (make()): a running engine session keeps its surface alive.
class RDPSurface final : public DesktopSurface, public std::enable_shared_from_this<RDPSurface> {
 public:
  static std::shared_ptr<RDPSurface> make(DesktopSurfaceConfig config);
  explicit RDPSurface(DesktopSurfaceConfig config);
  ~RDPSurface() override;
  RDPSurface(const RDPSurface&) = delete;
  RDPSurface& operator=(const RDPSurface&) = delete;

  const DesktopSurfaceConfig& config() const { return config_; }

  void connect(ConnectCompletion completion) override;
  void disconnect() override;
  // Key and pointer input need the engine's scan-code and button translation, which arrives with the
  // engine; without a running engine session they are dropped, as the contract allows.
  void send(const PointerEvent& event) override;
  void send(const KeyEvent& event) override;
  void sendClipboard(const QString& text) override;
  void requestResize(int width, int height) override;

 private:
  struct Context;  // what the engine's callbacks get: a strong reference to the surface

  static void onEngineFrame(void* context, const uint8_t* pixels, size_t length, uint16_t imageWidth,
                            uint16_t imageHeight, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
  static void onEngineState(void* context, int32_t state, uint16_t width, uint16_t height, const char* message);
  static void onEngineClipboard(void* context, const char* text);
  static void onEngineCursor(void* context, const uint8_t* rgba, size_t length, uint16_t width, uint16_t height,
                             uint16_t hotspotX, uint16_t hotspotY);

  void start(ConnectCompletion completion);
  void emit(DesktopSurfaceState state);
  // Completes the pending connect, once.
  void resume(DesktopSurface::ConnectResult result);
  // The engine handle, read under the lock; released only on the send queue, so a call queued there
  // may use it after the lock is let go.
  rdp_engine::CvrSession* handle();
  // Takes the engine handle and queues its release.
  void releaseHandle();

  const DesktopSurfaceConfig config_;
  PixelBuffer buffer_;  // written by the engine thread's frame reports only

  std::mutex lock_;  // guards session_ and pending_
  rdp_engine::CvrSession* session_ = nullptr;
  ConnectCompletion pending_;

  // Last, so it is destroyed first: it runs what was queued while the fields above still exist.
  platform::SerialQueue sendQueue_;
};

}  // namespace corvane::rdp
