#pragma once

#include "Desktop/DesktopSurface.h"
#include "Desktop/PixelBuffer.h"
#include "Native/rdp/corvane_rdp.h"
#include "Platform/SerialQueue.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane::rdp {

// The RDP engine's errors as a connect attempt reports them.
struct RDPError {
  enum class Kind { failed, startFailed, passwordRequired };
  Kind kind = Kind::startFailed;
  QString text;  // failed: the engine's message

  static RDPError failed(QString text) { return {Kind::failed, std::move(text)}; }
  static RDPError startFailed() { return {Kind::startFailed, {}}; }
  static RDPError passwordRequired() { return {Kind::passwordRequired, {}}; }

  // failed: the carried text; startFailed: "RDP 세션을 시작하지 못했습니다"; passwordRequired: "이 서버는
  // 패스워드가 필요합니다" (both localized).
  QString localizedDescription() const;
  bool operator==(const RDPError&) const = default;
};

// The RDP implementation of the desktop-surface contract, over the engine's flat C interface
// (cvr_connect and the other cvr_ functions).
//
// Each connect() is one attempt with its own engine session. The engine makes its callbacks on the
// session's own thread; each result is posted to the main thread. Every engine call except
// cvr_connect runs on one serial queue ("<app>.rdp.send") in the order issued, cvr_disconnect
// included, so a handle is released after every call queued for it and never on the main thread or
// the session thread.
//
// Always held by a std::shared_ptr (make()): a running engine session keeps its surface alive until
// its final state report, and hands that reference to the queued release of its handle.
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
  void send(const PointerEvent& event) override;
  void send(const KeyEvent& event) override;
  // The engine lets go of what its input database holds down.
  void releaseInput() override;
  void sendClipboard(const QString& text) override;
  void requestResize(int width, int height) override;

  // A cursor image over a copy of width × height pixels of red, green, blue and alpha bytes (not
  // premultiplied); null when the sizes or the length do not fit.
  static QImage cursorImage(const uint8_t* rgba, size_t length, int width, int height);
  // Whether the engine's failure text says that network-level authentication refused the logon
  // (MS-CSSP; the server's errorCode when it sent one): a typed password is then asked for again.
  static bool isLogonRefusal(const QString& message);

 private:
  // One connect() and the engine session it started. Fields other than superseded are guarded by lock_.
  struct Attempt {
    CvrSession* session = nullptr;   // from cvr_connect's return until someone takes it for release
    ConnectCompletion continuation;  // until the attempt resumes connect()
    bool didResumeConnect = false;
    bool finished = false;                 // the final state report came (or the engine never started)
    bool cancelled = false;                // disconnect() (or a newer connect()) stopped the attempt
    bool typed = false;                    // the password was typed at connect time, not stored
    std::atomic<bool> superseded = false;  // a newer connect() took over: this one reports nothing
  };
  // The context the engine's callbacks get: the engine's reference on the surface, and its attempt.
  struct EngineContext {
    std::shared_ptr<RDPSurface> surface;
    std::shared_ptr<Attempt> attempt;
  };

  static void frameCallback(void* context, const uint8_t* pixels, size_t len, uint16_t imageWidth, uint16_t imageHeight,
                            uint16_t x, uint16_t y, uint16_t width, uint16_t height);
  static void stateCallback(void* context, int32_t state, uint16_t width, uint16_t height, const char* message);
  static void clipboardCallback(void* context, const char* text);
  static void cursorCallback(void* context, const uint8_t* rgba, size_t len, uint16_t width, uint16_t height,
                             uint16_t hotspotX, uint16_t hotspotY);

  // The attempt's engine session: the password (stored, or asked for), then cvr_connect.
  void start(const std::shared_ptr<Attempt>& attempt, PasswordRequest::Reason reason);
  // Acts on a state report of the attempt; true for its final report. Gives back the handle to release.
  bool handleState(const std::shared_ptr<Attempt>& attempt, int32_t state, int width, int height,
                   const std::optional<QString>& message, CvrSession*& release);
  // With lock_ held: the attempt's continuation if it has not been completed yet, marked completed.
  static ConnectCompletion resumeConnect(Attempt& attempt);
  static void complete(ConnectCompletion continuation, DesktopSurface::ConnectResult result);
  void emit(DesktopSurfaceState state);
  // Queues an engine call that finds the current handle under the lock when it runs.
  template <typename Call>
  void withSession(Call call);
  void queueRelease(CvrSession* session);
  void postPendingFrame();

  const DesktopSurfaceConfig config_;

  // Written by the session threads' frame reports only, one at a time (bufferLock_).
  std::mutex bufferLock_;
  PixelBuffer buffer_;

  std::mutex lock_;  // guards current_, every Attempt's fields, pendingFrame_ and framePosted_
  std::shared_ptr<Attempt> current_;
  // At most one frame is on its way to the main thread: the latest image and the union of the
  // rectangles changed since the last one delivered.
  DesktopFrame pendingFrame_;
  bool framePosted_ = false;

  // Last, so it is destroyed first: it runs what was queued while the fields above still exist.
  platform::SerialQueue sendQueue_;
};

}  // namespace corvane::rdp
