#pragma once

#include "Desktop/DesktopSurface.h"
#include "Desktop/PixelBuffer.h"
#include "Desktop/VNC/RFBClient.h"
#include "Desktop/VNC/RFBError.h"
#include "Desktop/VNC/RFBSocketTransport.h"
#include "Platform/SerialQueue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::vnc {

// The VNC engine behind the desktop-surface contract. Each connect() starts a connection thread
// ("<app>.vnc.<host>") that connects the transport (15 s), runs the handshake and the session, reports
// connected and then runs the message loop, decoding into the surface's pixel buffer and publishing
// frames from there. Messages sent on the user's behalf travel on a serial send queue.
//
// Always held by a std::shared_ptr (make()): a connection thread keeps its surface alive until it ends.
class VNCSurface final : public DesktopSurface, public std::enable_shared_from_this<VNCSurface> {
 public:
  static constexpr double connectTimeout = 15.0;

  static std::shared_ptr<VNCSurface> make(DesktopSurfaceConfig config);
  explicit VNCSurface(DesktopSurfaceConfig config);
  ~VNCSurface() override;
  VNCSurface(const VNCSurface&) = delete;
  VNCSurface& operator=(const VNCSurface&) = delete;

  const DesktopSurfaceConfig& config() const { return config_; }

  void connect(ConnectCompletion completion) override;
  void disconnect() override;
  void send(const PointerEvent& event) override;
  void send(const KeyEvent& event) override;
  // Key-up events for the keys sent down and not yet up, and a pointer event without buttons when
  // any is held; disconnect() sends them too, before it closes the connection.
  void releaseInput() override;
  void sendClipboard(const QString& text) override;
  void requestResize(int width, int height) override;

  // Handed to every client before its session starts; change only while no attempt runs.
  // The period of the client's pre-request timer (absent: none).
  std::optional<double> preRequestInterval = 0.045;
  // The SetEncodings list (tests choose one encoding at a time).
  std::vector<int32_t> encodings{RFBEncoding::preferred.begin(), RFBEncoding::preferred.end()};

 private:
  friend struct VNCSurfaceTestAccess;

  // One connection attempt. Its fields are guarded by the surface's lock.
  struct Attempt {
    uint64_t number = 0;
    std::shared_ptr<RFBSocketTransport> transport;  // from the start, so disconnect() can close it
    std::shared_ptr<RFBClient> client;              // once the handshake succeeded
    bool live = false;                              // client and transport usable for sending
    bool closing = false;                           // disconnect() asked for the end
    bool superseded = false;                        // a newer connect() took over: report nothing
    ConnectCompletion completion;                   // until the attempt resumes connect()
  };

  void runAttempt(const std::shared_ptr<Attempt>& attempt, std::optional<QString> password);
  [[nodiscard]] std::expected<std::pair<int, int>, RFBError> establish(const std::shared_ptr<Attempt>& attempt,
                                                                       const std::optional<QString>& password);
  // A fresh transport for the attempt, the old one closed; false when the attempt is closing.
  bool renewTransport(const std::shared_ptr<Attempt>& attempt);
  void wire(RFBClient& client, const std::shared_ptr<Attempt>& attempt);
  // Posts a state report (call with lock_ held when it must be ordered against disconnect()).
  void emit(DesktopSurfaceState state);
  // Posts a connected report unless the attempt is closing or superseded; false when it was not posted.
  bool emitConnected(const Attempt& attempt, int width, int height);
  void publish(const QRectF& dirty);
  static void complete(ConnectCompletion completion, DesktopSurface::ConnectResult result);
  std::shared_ptr<RFBClient> liveClient();
  // Send queue only: key-ups for the keys held and a pointer event without the buttons held.
  void releaseHeld(RFBClient& client);

  const DesktopSurfaceConfig config_;
  // Written only by the connection thread of the attempt that holds attemptLock_.
  PixelBuffer buffer_;
  // Held by a connection thread for its whole life: attempts touch the buffer one after another.
  std::mutex attemptLock_;

  // At most one frame is on its way to the main thread: the latest image and the union of the
  // rectangles changed since the last one delivered. Later updates replace its image, so the buffer
  // needs no more storages than the frame shown, the one on its way and the one being decoded.
  std::mutex frameLock_;
  DesktopFrame pendingFrame_;
  bool framePosted_ = false;

  std::mutex lock_;  // guards current_ and the fields of every Attempt, and resizeGeneration_
  std::shared_ptr<Attempt> current_;
  uint64_t attempts_ = 0;
  int64_t resizeGeneration_ = 0;

  // Send queue only: the buttons held, where the pointer last was, and the key symbol each key sent
  // down with (its release carries the same one, whatever Shift does meanwhile).
  uint8_t buttonMask_ = 0;
  std::pair<int, int> pointer_{0, 0};
  std::map<uint16_t, uint32_t> keysDown_;

  // Last, so it is destroyed first: it runs what was queued while the fields above still exist.
  platform::SerialQueue sendQueue_;
};

}  // namespace corvane::vnc
