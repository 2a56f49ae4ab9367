#pragma once

// The one interface between a session and a remote-desktop engine, and the values that cross it.

#include "Desktop/DesktopKinds.h"
#include "Desktop/FlagSet.h"
#include "Desktop/PasswordLookup.h"

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace corvane {

// What an engine is given to connect with. It never carries the password: an engine that needs one
// looks it up with passwordSourceID (lookUpPassword, Desktop/PasswordLookup.h).
struct DesktopSurfaceConfig {
  SiteKind kind = SiteKind::rdp;
  QString host;
  int64_t port = 0;
  std::optional<QString> username;
  std::optional<QString> domain;
  std::optional<QUuid> passwordSourceID;  // absent: no stored password applies
  DesktopSizing sizing = DesktopSizing::fitWindow;
  int64_t width = 0;   // initial desktop size in pixels, whatever the sizing
  int64_t height = 0;
  ColorDepth colorDepth = ColorDepth::bpp32;
  bool sharesClipboard = true;
  bool viewOnly = false;

  bool operator==(const DesktopSurfaceConfig&) const = default;
};

// What an engine reports through onStateChange. Compared by case and payload only.
struct DesktopSurfaceState {
  // First thing connect() does, before any network work.
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  // The remote desktop is usable; reported again with the new size whenever it changes.
  struct Connected {
    int width = 0;
    int height = 0;
    bool operator==(const Connected&) const = default;
  };
  // An established connection ended or disconnect() stopped the engine. No reason after
  // disconnect() or an orderly end; a text for the user otherwise. A lost connection (a reason, not
  // announced) is retried by the session; an end the server announced (its reason is information)
  // is not.
  struct Disconnected {
    std::optional<QString> reason;
    bool announced = false;
    bool operator==(const Disconnected&) const = default;
  };
  // The engine could not connect; the message is shown to the user as it is.
  struct Failed {
    QString message;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Connecting, Connected, Disconnected, Failed> value;

  static DesktopSurfaceState connecting() { return {Connecting{}}; }
  static DesktopSurfaceState connected(int width, int height) { return {Connected{width, height}}; }
  static DesktopSurfaceState disconnected() { return {Disconnected{}}; }
  static DesktopSurfaceState disconnected(std::optional<QString> reason) {
    DesktopSurfaceState state{Disconnected{}};
    if (reason.has_value()) {
      std::get<Disconnected>(state.value).reason = std::move(*reason);
    }
    return state;
  }
  // The server ended the session and said why (a logoff, an administrator, a shutdown).
  static DesktopSurfaceState endedByServer(std::optional<QString> reason) {
    return {Disconnected{std::move(reason), true}};
  }
  static DesktopSurfaceState failed(QString message) { return {Failed{std::move(message)}}; }

  template <typename Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  template <typename Case>
  bool is() const {
    return std::holds_alternative<Case>(value);
  }

  bool operator==(const DesktopSurfaceState&) const = default;
};

// One published frame: an immutable image of the whole remote desktop (Format_RGB32 over a snapshot
// of the engine's pixel buffer) and the rectangle, in remote pixels, that changed since the last one.
// Engines never change an image once published.
struct DesktopFrame {
  QImage image;
  QRectF dirty;
};

// The remote pointer shape; the hot spot is in image pixels.
struct RemoteCursor {
  QImage image;
  QPoint hotSpot;
};

enum class KeyModifier : uint8_t {
  shift = 1,
  control = 2,
  option = 4,   // Alt
  command = 8,  // the "super" key here
};

struct KeyEvent {
  using Modifiers = FlagSet<KeyModifier>;

  uint16_t keyCode = 0;                 // a platform::vk code (Platform/KeyCodes.h)
  std::optional<QString> characters;    // the text the key produced, if any
  bool isDown = true;                   // press (true) or release (false)
  Modifiers modifiers;

  bool operator==(const KeyEvent&) const = default;
};

struct PointerEvent {
  enum class Button { left, right, middle };

  struct Down {
    Button button = Button::left;
    bool operator==(const Down&) const = default;
  };
  struct Up {
    Button button = Button::left;
    bool operator==(const Up&) const = default;
  };
  // Whole wheel steps: positive dy scrolls up, negative down; dx carries the platform's sign.
  struct Scroll {
    int dx = 0;
    int dy = 0;
    bool operator==(const Scroll&) const = default;
  };
  struct Move {
    bool operator==(const Move&) const = default;
  };
  using Kind = std::variant<Down, Up, Scroll, Move>;

  Kind kind = Move{};
  int x = 0;  // remote-desktop pixels, origin top left; engines clamp to 0...65535 on the wire
  int y = 0;

  bool operator==(const PointerEvent&) const = default;
};

// A remote-desktop engine. Every operation is called on the main thread; every callback is delivered
// on the main thread, posted to the main event loop in the order the engine produced it, and never
// from inside a call the main thread made into the surface.
//
// The callbacks are installed once, right after the surface is made and before connect(), and are
// not changed afterwards, so an engine may read them from its own threads without a lock.
class DesktopSurface {
 public:
  using FrameCallback = std::function<void(const DesktopFrame&)>;
  using StateCallback = std::function<void(const DesktopSurfaceState&)>;
  using ClipboardCallback = std::function<void(const QString&)>;
  using CursorCallback = std::function<void(const std::optional<RemoteCursor>&)>;
  // Success, or the sentence to show the user.
  using ConnectResult = std::expected<void, QString>;
  using ConnectCompletion = std::function<void(ConnectResult)>;

  virtual ~DesktopSurface() = default;

  FrameCallback onFrame;
  StateCallback onStateChange;
  ClipboardCallback onRemoteClipboard;
  CursorCallback onRemoteCursor;  // absent cursor: show the normal pointer
  // A connection that needs a password and has none stored asks for one here (on the main thread)
  // and waits, with a bound, for the answer; a stop or disconnect() ends the wait. Without this
  // callback an engine asks nobody and goes on without a password.
  PasswordRequestCallback onPasswordRequest;

  // Starts connecting; the work runs off the main thread. Reports Connecting first. The completion
  // is called exactly once, on the main thread: with success once the engine has reported Connected,
  // or when the connection ended before that without an error (the engine then reports
  // Disconnected); with the user's sentence when the engine cannot connect (it may also report
  // Failed with the same text). May be called again after Disconnected or Failed. The completion
  // may hold the surface itself: an engine lets go of it once called.
  virtual void connect(ConnectCompletion completion) = 0;
  // Stops the connection without waiting for the remote side, after releasing what the input sent
  // holds down (as releaseInput() does); the engine then reports Disconnected without a reason (or
  // Failed if it was stopped in the middle of connecting). Without a live connection it reports
  // Disconnected without a reason at once (through the main event loop).
  virtual void disconnect() = 0;
  // Input is dropped when the configuration is view-only; otherwise queued in call order.
  virtual void send(const PointerEvent& event) = 0;
  virtual void send(const KeyEvent& event) = 0;
  // Releases every key and mouse button that the input sent so far holds down on the remote machine,
  // queued after that input; nothing when nothing is held. For when the local keyboard goes elsewhere.
  virtual void releaseInput() = 0;
  // Local clipboard text for the remote side; engines drop it unless the configuration shares the
  // clipboard.
  virtual void sendClipboard(const QString& text) = 0;
  // Asks the remote desktop to take this size in device pixels; ignored unless sizing is fitWindow.
  virtual void requestResize(int width, int height) = 0;
};

// The process-wide slot holding the function that makes a surface for a configuration. Empty until
// the application fills it once at start-up on the main thread, before any session exists; a session
// reads it when it is created. An empty slot leaves the session without an engine.
class DesktopSurfaceRegistry {
 public:
  using Factory = std::function<std::shared_ptr<DesktopSurface>(const DesktopSurfaceConfig&)>;

  DesktopSurfaceRegistry() = delete;

  inline static Factory factory;
};

}  // namespace corvane
