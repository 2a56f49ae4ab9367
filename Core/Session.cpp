/*
 * Drives one engine and turns its callbacks into the session's observable state. connect() starts
 * an attempt; its progress comes back through handleState, and an error result through
 * connectFailed. Either may start the single-shot timer, whose end leads to connect() again. A
 * typed password is kept between attempts to answer the engine's questions for a missing one,
 * until a refusal wipes it. Callbacks reach the session through a guarded pointer and an engine
 * number, so a replaced engine cannot change its state.
 */
#include "Core/Session.h"

#include "Core/ReviewPrompt.h"
#include "Platform/Localization.h"
#include "Platform/SecureWipe.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvane {

namespace {
int64_t defaultPort(SiteKind kind) { return kind == SiteKind::vnc ? 5900 : 3389; }
}  // namespace

// connect() compares this result with the configuration the current engine was made with, so a
// setting that is not copied here would not bring about a new engine when it changes.
DesktopSurfaceConfig surfaceConfig(const Site& site, const ResolvedSettings& settings) {
  DesktopSurfaceConfig config;
  config.kind = site.effectiveKind();
  config.host = site.host;
  config.port = settings.port;
  config.username = settings.username;
  config.domain = settings.domain;
  config.passwordSourceID = settings.passwordSourceID;
  config.sizing = settings.sizing;
  config.width = settings.fixedWidth;
  config.height = settings.fixedHeight;
  config.colorDepth = settings.colorDepth;
  config.sharesClipboard = settings.sharesClipboard;
  config.viewOnly = settings.viewOnly;
  return config;
}

std::shared_ptr<Session> Session::make(Site site, ResolvedSettings settings) {
  return std::shared_ptr<Session>(new Session(std::move(site), std::move(settings)), DeleteOnMainThread{});
}

Session::Session(Site site, ResolvedSettings settings) : site_(std::move(site)), settings_(std::move(settings)) {
  reconnectTimer_.setSingleShot(true);
  // Qt's default coarse timers may be off by about 5 percent; the precise type keeps to the
  // schedule's delays more closely.
  reconnectTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&reconnectTimer_, &QTimer::timeout, this, &Session::reconnectWaitEnded);
  installSurface();
}

void Session::installSurface() {
  surfaceConfig_ = surfaceConfig(site_, settings_);
  // Only the session's own hold is dropped: an attempt still running keeps the old engine through
  // the pointer captured in connect().
  surface_.reset();
  if (DesktopSurfaceRegistry::factory) {
    surface_ = DesktopSurfaceRegistry::factory(surfaceConfig_);
  }
  if (!surface_) {
    return;
  }
  // The engine holds these; none of them keeps the session alive, and an engine the session has
  // replaced is no longer listened to.
  const QPointer<Session> self(this);
  // Each engine gets the next number, and its callbacks carry it. Once engine 2 is installed, a
  // callback carrying 1 no longer matches and gets null instead of the session.
  const uint64_t engine = ++surfaceGeneration_;
  const auto current = [self, engine]() -> Session* {
    Session* session = self.data();
    return session != nullptr && session->surfaceGeneration_ == engine ? session : nullptr;
  };
  surface_->onFrame = [current](const DesktopFrame& frame) {
    if (Session* session = current()) {
      session->frame_ = frame;
      Q_EMIT session->frameChanged();
    }
  };
  surface_->onStateChange = [current](const DesktopSurfaceState& state) {
    if (Session* session = current()) {
      session->handleState(state);
    }
  };
  surface_->onRemoteClipboard = [current](const QString& text) {
    if (Session* session = current()) {
      session->assign(session->remoteClipboard_, std::optional<QString>(text), &Session::remoteClipboardChanged);
    }
  };
  surface_->onRemoteCursor = [current](const std::optional<RemoteCursor>& cursor) {
    if (Session* session = current()) {
      session->remoteCursor_ = cursor;
      Q_EMIT session->remoteCursorChanged();
    }
  };
  surface_->onPasswordRequest = [current](const std::shared_ptr<PasswordRequest>& request) {
    if (Session* session = current()) {
      session->handlePasswordRequest(request);
    } else {
      request->cancel();  // nobody is left to answer: the engine need not wait
    }
  };
}

Session::~Session() {
  if (passwordRequest_) {
    passwordRequest_->cancel();
  }
  forgetTypedPassword();
}

void Session::update(Site site, ResolvedSettings settings) {
  if (site == site_ && settings == settings_) {
    return;
  }
  site_ = std::move(site);
  settings_ = std::move(settings);
  Q_EMIT siteChanged();
}

void Session::handlePasswordRequest(const std::shared_ptr<PasswordRequest>& request) {
  if (request->reason() == PasswordRequest::Reason::missing && typedPassword_) {
    request->supply(*typedPassword_);  // a further attempt of the session: no need to ask
    return;
  }
  // The kept password was turned down. Left in place, it would be supplied again to the next
  // question for a missing one, without asking the user.
  if (request->reason() == PasswordRequest::Reason::refused) {
    forgetTypedPassword();
  }
  // One question is open at a time: a newer one cancels the older, while the same request handed
  // in again is left open.
  if (passwordRequest_ && passwordRequest_ != request) {
    passwordRequest_->cancel();
  }
  passwordRequest_ = request;
  Q_EMIT passwordRequestChanged();
}

void Session::answerPassword(QString password) {
  if (!passwordRequest_) {
    platform::secureWipe(password);
    return;
  }
  // The old text is wiped before it is replaced, since releasing a string does not clear its
  // memory.
  forgetTypedPassword();
  // A copy of its own, so that each holder's wipe reaches its bytes.
  typedPassword_ = QString(password.constData(), password.size());
  // The field is emptied before the answer goes out, so whatever supply() sets off already finds
  // no open question and cannot answer this one twice.
  const std::shared_ptr<PasswordRequest> request = std::exchange(passwordRequest_, nullptr);
  request->supply(std::move(password));
  Q_EMIT passwordRequestChanged();
}

void Session::cancelPassword() {
  if (!passwordRequest_) {
    return;
  }
  const std::shared_ptr<PasswordRequest> request = std::exchange(passwordRequest_, nullptr);
  request->cancel();
  Q_EMIT passwordRequestChanged();
}

void Session::dropClosedPasswordRequest() {
  // A request that is still open stays, because the engine may yet be waiting for its answer.
  if (passwordRequest_ && !passwordRequest_->isOpen()) {
    passwordRequest_.reset();
    Q_EMIT passwordRequestChanged();
  }
}

void Session::forgetTypedPassword() {
  if (typedPassword_) {
    platform::secureWipe(*typedPassword_);
    typedPassword_.reset();
  }
}

void Session::setZoomed(bool zoomed) { assign(isZoomed_, zoomed, &Session::isZoomedChanged); }

void Session::setAutoReconnect(bool enabled) { assign(autoReconnect_, enabled, &Session::autoReconnectChanged); }

void Session::handleState(const DesktopSurfaceState& reported) {
  if (!reported.is<DesktopSurfaceState::Connecting>()) {
    dropClosedPasswordRequest();
  }
  if (reported.is<DesktopSurfaceState::Connecting>()) {
    setState(ConnectionState::connecting());
  } else if (const auto* connected = reported.as<DesktopSurfaceState::Connected>()) {
    // The size is set before the state, so a stateChanged reader that sees connected already finds
    // the new size.
    assign(remoteSize_, std::optional<QSizeF>(QSizeF(connected->width, connected->height)),
           &Session::remoteSizeChanged);
    setState(ConnectionState::connected());
    assign(disconnectReason_, std::optional<QString>(), &Session::disconnectReasonChanged);
    // Read before the flag is set below, so a session counts once for the review prompt and its
    // later reconnections do not.
    if (!everConnected_) {
      ReviewPrompt::noteSuccessfulConnection();
    }
    assign(everConnected_, true, &Session::everConnectedChanged);
    // Success restarts the schedule: after several failed attempts, the next loss waits 1 second
    // again.
    setReconnectAttempt(0);
    setReconnecting(false);
    cancelReconnect();
  } else if (const auto* disconnected = reported.as<DesktopSurfaceState::Disconnected>()) {
    // A report without a reason clears the previous one and, by the condition below, is not
    // retried.
    assign(disconnectReason_, disconnected->reason, &Session::disconnectReasonChanged);
    setState(ConnectionState::idle());
    // A lost connection is retried; an end the server announced is shown and left to the user.
    if (disconnected->reason.has_value() && !disconnected->announced && shouldAutoReconnect()) {
      scheduleReconnect();
    }
  } else if (const auto* failed = reported.as<DesktopSurfaceState::Failed>()) {
    setState(ConnectionState::failed(failed->message));
    // A session that has never connected does not pass this check, so a failed first attempt is
    // shown and not repeated.
    if (shouldAutoReconnect()) {
      scheduleReconnect();
    }
  }
}

void Session::connect() {
  if (state_.isConnecting()) {
    return;
  }
  if (!surface_) {
    setState(ConnectionState::failed(platform::tr("이 종류는 아직 지원하지 않습니다")));
    return;
  }
  // Each attempt connects with the site's current settings: an engine made with others is replaced.
  if (surfaceConfig(site_, settings_) != surfaceConfig_) {
    installSurface();
    if (!surface_) {
      setState(ConnectionState::failed(platform::tr("이 종류는 아직 지원하지 않습니다")));
      return;
    }
  }
  // A new attempt lifts an earlier stop by the user, so a session that has connected before is
  // retried again after a loss.
  setUserClosed(false);
  setReconnecting(false);
  setState(ConnectionState::connecting());
  // The attempt keeps the engine alive until it completes, but not the session.
  const QPointer<Session> self(this);
  // Success needs nothing here, as the connected state arrives through onStateChange. An error
  // counts only while the session still has the engine that made the attempt; otherwise it would
  // mark the newer engine's attempt as failed.
  surface_->connect([self, surface = surface_](DesktopSurface::ConnectResult result) {
    Session* session = self.data();
    if (!result.has_value() && session != nullptr && session->surface_ == surface) {
      session->connectFailed(result.error());
    }
  });
}

void Session::connectFailed(const QString& message) {
  dropClosedPasswordRequest();
  // Also after the user disconnected meanwhile: the attempt's outcome is still shown.
  setState(ConnectionState::failed(message));
  if (shouldAutoReconnect()) {
    scheduleReconnect();
  }
}

void Session::disconnect() {
  // Set before the engine is stopped, so a failure reported during the stop finds
  // shouldAutoReconnect() false and starts no new wait.
  setUserClosed(true);
  setReconnecting(false);
  cancelReconnect();
  if (surface_) {
    surface_->disconnect();
  }
  // A stop while the password is asked ends the attempt (after the engine knows it was stopped, so
  // that it ends quietly).
  cancelPassword();
  setState(ConnectionState::idle());
}

bool Session::viewSizeChanged(int width, int height) {
  if (!state_.isConnected() || settings_.sizing != DesktopSizing::fitWindow) {
    return false;
  }
  if (surface_) {
    surface_->requestResize(width, height);
  }
  return true;
}

void Session::send(const PointerEvent& event) {
  if (state_.isConnected() && !settings_.viewOnly && surface_) {
    surface_->send(event);
  }
}

void Session::reconnectNowIfWaiting() {
  // isReconnecting_ is true from the start of a wait until the next attempt begins, so idle or
  // failed sessions that are not waiting stay as they are.
  if (!isReconnecting_ || state_.isConnected() || state_.isConnecting()) {
    return;
  }
  cancelReconnect();
  setReconnectAttempt(0);
  connect();
}

void Session::scheduleReconnect() {
  if (reconnectTimer_.isActive()) {
    return;  // one wait at a time; a second failure neither restarts it nor advances the count
  }
  setReconnecting(true);
  // With delays 1, 2, 5, 10 and 15, attempt count 0 waits 1 second and becomes 1. A count of 7 is
  // capped at index 4 and waits 15 seconds, passed to the timer as 15000 ms.
  const size_t last = reconnectSchedule_.size() - 1;
  const double delay = reconnectSchedule_[std::min(static_cast<size_t>(reconnectAttempt_), last)];
  setReconnectAttempt(reconnectAttempt_ + 1);
  reconnectTimer_.start(std::chrono::milliseconds(std::llround(delay * 1000)));
}

void Session::cancelReconnect() { reconnectTimer_.stop(); }

void Session::reconnectWaitEnded() {
  // Checked again because things may have changed during the wait: turning automatic reconnection
  // off does not stop the timer, but it ends the retry here.
  if (shouldAutoReconnect() && !state_.isConnected() && !state_.isConnecting()) {
    connect();
  } else {
    setReconnecting(false);
  }
}

// For RDP with domain CORP, user kim, host srv, port 3390 and a 1920 by 1080 screen, the part
// after the kind is CORP\kim@srv:3390 · 1920×1080. With port 3389 the ":3390" part would be
// absent. A domain without a user name is not shown.
QString Session::statusLine() const {
  const SiteKind kind = site_.effectiveKind();
  QString target = site_.host;
  if (settings_.username.has_value()) {
    const QString domain = settings_.domain.has_value() ? *settings_.domain + QStringLiteral("\\") : QString();
    target = domain + *settings_.username + QStringLiteral("@") + site_.host;
  }
  if (settings_.port != defaultPort(kind)) {
    target += QStringLiteral(":") + QString::number(settings_.port);
  }
  if (remoteSize_.has_value()) {
    target += QStringLiteral(" · ") + QString::number(static_cast<qint64>(remoteSize_->width())) +
              QStringLiteral("×") + QString::number(static_cast<qint64>(remoteSize_->height()));
  }
  if (settings_.viewOnly) {
    target += QStringLiteral(" · ") + platform::tr("보기 전용");
  }
  return title(kind) + QStringLiteral(" ") + target;
}

}  // namespace corvane
