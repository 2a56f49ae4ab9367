#pragma once

#include "Core/Site.h"
#include "Desktop/DesktopSurface.h"
#include "Platform/MainQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <QSizeF>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace corvane {

// A session's state as the views show it. Compared by case and, for failed, by the text.
struct ConnectionState {
  enum class Kind { idle, connecting, connected, failed };

  Kind kind = Kind::idle;
  QString message;  // the failure text shown to the user; empty for every other case

  static ConnectionState idle() { return {}; }
  static ConnectionState connecting() { return {Kind::connecting, {}}; }
  static ConnectionState connected() { return {Kind::connected, {}}; }
  static ConnectionState failed(QString text) { return {Kind::failed, std::move(text)}; }

  bool isConnected() const { return kind == Kind::connected; }
  bool isConnecting() const { return kind == Kind::connecting; }
  bool isFailed() const { return kind == Kind::failed; }

  bool operator==(const ConnectionState& other) const {
    return kind == other.kind && (kind != Kind::failed || message == other.message);
  }
};

// Deletes a main-thread object on the main thread, wherever its last holder lets go.
struct DeleteOnMainThread {
  template <typename T>
  void operator()(T* object) const {
    if (platform::isMainThread() || QCoreApplication::instance() == nullptr) {
      delete object;
    } else {
      object->deleteLater();  // the object lives on the main thread, so it is deleted there
    }
  }
};

// The engine configuration of a site opened with these resolved settings: kind rdp when the site has
// none, the host as given, the initial size from the fixed size whatever the sizing.
DesktopSurfaceConfig surfaceConfig(const Site& site, const ResolvedSettings& settings);

// One open connection to one site: owns the engine that the process-wide factory makes for it,
// turns the engine's reports into its own state, keeps the latest frame, pointer shape and remote
// clipboard text, and reconnects on a growing schedule after a connection that once succeeded is
// lost. Main thread only. Observed fields notify through their ...Changed signal only when the value
// really changes; frame and remoteCursor notify on every assignment.
class Session : public QObject {
  Q_OBJECT

 public:
  // Sessions are shared between the manager and the views; this one is torn down on the main thread.
  static std::shared_ptr<Session> make(Site site, ResolvedSettings settings);

  // Copies the site and its settings, asks the factory for an engine (none when the slot is empty)
  // and installs the engine's callbacks. Does not connect.
  Session(Site site, ResolvedSettings settings);
  // Releases what the session holds; neither disconnects the engine nor waits for it.
  ~Session() override;

  const QUuid& id() const { return id_; }
  // The site and its resolved settings as the catalogue has them now (see update()).
  const Site& site() const { return site_; }
  const ResolvedSettings& settings() const { return settings_; }
  // The site as the catalogue has it now: what is drawn around the session follows at once, the
  // next connection attempt connects with it. Notifies siteChanged on a real change.
  void update(Site site, ResolvedSettings settings);
  // The engine; absent when no factory was installed. A connection attempt whose settings differ
  // from the ones the engine was made with gets a new engine.
  const std::shared_ptr<DesktopSurface>& surface() const { return surface_; }

  const ConnectionState& state() const { return state_; }
  const std::optional<DesktopFrame>& frame() const { return frame_; }
  const std::optional<QSizeF>& remoteSize() const { return remoteSize_; }
  bool isZoomed() const { return isZoomed_; }
  void setZoomed(bool zoomed);
  const std::optional<QString>& disconnectReason() const { return disconnectReason_; }
  bool autoReconnect() const { return autoReconnect_; }
  void setAutoReconnect(bool enabled);
  bool isReconnecting() const { return isReconnecting_; }
  // Delays in seconds of successive reconnect attempts; the last one repeats.
  const std::vector<double>& reconnectSchedule() const { return reconnectSchedule_; }
  int reconnectAttempt() const { return reconnectAttempt_; }
  bool hasPendingReconnect() const { return reconnectTimer_.isActive(); }
  bool userClosed() const { return userClosed_; }
  bool everConnected() const { return everConnected_; }
  const std::optional<QString>& remoteClipboard() const { return remoteClipboard_; }
  const std::optional<RemoteCursor>& remoteCursor() const { return remoteCursor_; }
  // The engine's open question for the password of the current attempt; absent when none is asked.
  const std::shared_ptr<PasswordRequest>& passwordRequest() const { return passwordRequest_; }
  // Whether a password typed at connect time is kept for the session's further attempts.
  bool hasTypedPassword() const { return typedPassword_.has_value(); }

  bool shouldAutoReconnect() const { return autoReconnect_ && everConnected_ && !userClosed_; }

  // Starts a connection attempt; does nothing while connecting. Without an engine the session fails
  // with "이 종류는 아직 지원하지 않습니다" and never retries.
  void connect();
  // The user's stop: no reconnection until the next connect().
  void disconnect();
  // The pixel size of the view that shows the session. Asks the engine to follow it and returns true
  // when connected with fitWindow sizing; otherwise returns false (the caller reports it again later).
  bool viewSizeChanged(int width, int height);
  // Pointer input for the engine; dropped unless connected, and when the site is view-only.
  void send(const PointerEvent& event);
  // On wake from sleep: a session waiting in its reconnect schedule connects at once, its count reset.
  void reconnectNowIfWaiting();

  // The answer to the open password question: the attempt goes on with it, and the session keeps it
  // in memory for its further attempts until it is closed or the server refuses it.
  void answerPassword(QString password);
  // No password: the attempt fails as one that needs it.
  void cancelPassword();
  // Wipes the password kept in memory (the session is being closed).
  void forgetTypedPassword();

  // "<kind> [domain\]user@host[:port][ · W×H][ · 보기 전용]" for the status bar.
  QString statusLine() const;

 Q_SIGNALS:
  void stateChanged();
  void frameChanged();
  void remoteSizeChanged();
  void isZoomedChanged();
  void disconnectReasonChanged();
  void autoReconnectChanged();
  void isReconnectingChanged();
  void reconnectAttemptChanged();
  void userClosedChanged();
  void everConnectedChanged();
  void remoteClipboardChanged();
  void remoteCursorChanged();
  void siteChanged();
  void passwordRequestChanged();

 private:
  friend struct SessionTestAccess;

  void installSurface();
  void handleState(const DesktopSurfaceState& reported);
  void handlePasswordRequest(const std::shared_ptr<PasswordRequest>& request);
  // Lets go of a question the engine no longer waits for.
  void dropClosedPasswordRequest();
  void connectFailed(const QString& message);
  void scheduleReconnect();
  void cancelReconnect();
  void reconnectWaitEnded();

  template <typename T>
  void assign(T& field, T value, void (Session::*changed)()) {
    if (field == value) {
      return;
    }
    field = std::move(value);
    Q_EMIT(this->*changed)();
  }
  void setState(ConnectionState state) { assign(state_, std::move(state), &Session::stateChanged); }
  void setReconnecting(bool value) { assign(isReconnecting_, value, &Session::isReconnectingChanged); }
  void setReconnectAttempt(int value) { assign(reconnectAttempt_, value, &Session::reconnectAttemptChanged); }
  void setUserClosed(bool value) { assign(userClosed_, value, &Session::userClosedChanged); }

  const QUuid id_ = QUuid::createUuid();
  Site site_;
  ResolvedSettings settings_;
  std::shared_ptr<DesktopSurface> surface_;
  DesktopSurfaceConfig surfaceConfig_;  // what surface_ was made with
  uint64_t surfaceGeneration_ = 0;      // counts the engines made; callbacks of older ones are ignored
  ConnectionState state_;
  std::optional<DesktopFrame> frame_;
  std::optional<QSizeF> remoteSize_;
  bool isZoomed_ = false;
  std::optional<QString> disconnectReason_;
  bool autoReconnect_ = true;
  bool isReconnecting_ = false;
  std::vector<double> reconnectSchedule_{1, 2, 5, 10, 15};
  int reconnectAttempt_ = 0;
  // The pending reconnect wait: single-shot on the monotonic clock, stopped to cancel. Owned by the
  // session, so a wait never outlives it.
  QTimer reconnectTimer_;
  bool userClosed_ = false;
  bool everConnected_ = false;
  std::optional<QString> remoteClipboard_;
  std::optional<RemoteCursor> remoteCursor_;
  std::shared_ptr<PasswordRequest> passwordRequest_;
  std::optional<QString> typedPassword_;  // wiped when the session closes
};

}  // namespace corvane
