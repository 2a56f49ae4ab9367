/*
 * Runs a remote-desktop session, one connection attempt at a time. connect() installs a new
 * Attempt, retires the one before it and starts a detached thread that establishes the session and
 * then runs its message loop until it ends. Reports, frames, cursor and clipboard changes are
 * posted to the main thread, while input goes through sendQueue_, whose jobs look up the live
 * client only when they run. lock_ ties these threads together: disconnect() merely marks the
 * attempt as closing and gets its transport closed, and the connection thread then unwinds and
 * reports the end.
 */
#include "Desktop/VNC/VNCSurface.h"

#include "Desktop/PasswordLookup.h"
#include "Desktop/VNC/KeySymbols.h"
#include "Platform/AppInfo.h"
#include "Platform/MainQueue.h"
#include "Platform/SecureWipe.h"

#include <pthread.h>

#include <cstdlib>
#include <thread>
#include <variant>

namespace corvane::vnc {

namespace {

// Linux thread names hold 15 characters: keep the end, which tells the threads apart.
void nameThisThread(const QString& label) {
  // A 20-byte name starts at offset 5. pthread_setname_np() rejects a longer name instead of
  // cutting it, which would leave the thread with its old one.
  const std::string name = label.toStdString();
  pthread_setname_np(pthread_self(), name.substr(name.size() > 15 ? name.size() - 15 : 0).c_str());
}

uint8_t buttonBit(PointerEvent::Button button) {
  switch (button) {
    case PointerEvent::Button::left: return 1;
    case PointerEvent::Button::middle: return 2;
    case PointerEvent::Button::right: return 4;
  }
  return 0;
}

}  // namespace

// The surface has to be owned by a shared_ptr from the start, because connect() calls
// shared_from_this().
std::shared_ptr<VNCSurface> VNCSurface::make(DesktopSurfaceConfig config) {
  return std::make_shared<VNCSurface>(std::move(config));
}

// The later initialisers read config_, not the parameter, which has been moved from by then; this
// relies on config_ being declared first. A zero or negative size still gives a 1 × 1 buffer.
VNCSurface::VNCSurface(DesktopSurfaceConfig config)
    : config_(std::move(config)),
      buffer_(std::max<int64_t>(1, config_.width), std::max<int64_t>(1, config_.height)),
      sendQueue_((platform::appIdentifier() + QStringLiteral(".vnc.send")).toStdString()) {}

VNCSurface::~VNCSurface() {
  std::shared_ptr<RFBSocketTransport> transport;
  {
    std::lock_guard guard(lock_);
    if (current_) transport = current_->transport;
  }
  if (transport) transport->close();
}

void VNCSurface::emit(DesktopSurfaceState state) {
  // The callback is copied when the report is posted, so the posted job does not need the surface
  // to be alive.
  platform::postToMain([callback = onStateChange, state = std::move(state)] {
    if (callback) callback(state);
  });
}

// Reads the attempt's flags, so the caller must hold lock_. That also means no connected report
// can be posted after disconnect() or a newer connect() has marked the attempt.
bool VNCSurface::emitConnected(const Attempt& attempt, int width, int height) {
  if (attempt.closing || attempt.superseded) return false;
  emit(DesktopSurfaceState::connected(width, height));
  return true;
}

void VNCSurface::complete(ConnectCompletion completion, DesktopSurface::ConnectResult result) {
  if (!completion) return;
  platform::postToMain([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// Null before the handshake is through, once the attempt is closing and after it has ended. The
// returned reference keeps the client alive after lock_ is released, even if the connection thread
// drops its own meanwhile.
std::shared_ptr<RFBClient> VNCSurface::liveClient() {
  std::lock_guard guard(lock_);
  if (!current_ || current_->closing) return nullptr;
  return current_->client;
}

void VNCSurface::connect(ConnectCompletion completion) {
  emit(DesktopSurfaceState::connecting());
  auto attempt = std::make_shared<Attempt>();
  attempt->transport = std::make_shared<RFBSocketTransport>();
  attempt->completion = std::move(completion);
  std::shared_ptr<RFBSocketTransport> previous;
  {
    std::lock_guard guard(lock_);
    attempt->number = ++attempts_;
    if (current_) {
      // A connection still running is ended quietly; this attempt takes over the reports.
      current_->superseded = true;
      // Both flags are needed: closing stops sending, transport renewal and the password prompt,
      // while superseded mutes the state reports. The old completion is still called, with an
      // empty result and no error.
      current_->closing = true;
      previous = current_->transport;
    }
    current_ = attempt;
  }
  // Makes the old thread's pending network call fail, so that it gives up attemptLock_, which the
  // new thread waits for.
  if (previous) previous->close();

  std::thread([self = shared_from_this(), attempt] {
    nameThisThread(platform::appIdentifier() + QStringLiteral(".vnc.") + self->config_.host);
    std::optional<QString> password;
    if (self->config_.passwordSourceID) password = lookUpPassword(*self->config_.passwordSourceID);
    // Attempts share buffer_, so a new one waits here until the previous thread has fully unwound.
    // The password lookup above runs before that wait.
    std::lock_guard serial(self->attemptLock_);
    self->runAttempt(attempt, std::move(password));
  }).detach();
}

// The closing check and the swap share one hold of lock_. A disconnect() that comes earlier makes
// this return false; one that comes later finds the new transport and closes that.
bool VNCSurface::renewTransport(const std::shared_ptr<Attempt>& attempt) {
  std::shared_ptr<RFBSocketTransport> previous;
  {
    std::lock_guard guard(lock_);
    if (attempt->closing) return false;
    previous = std::exchange(attempt->transport, std::make_shared<RFBSocketTransport>());
  }
  previous->close();
  return true;
}

// Connects and shakes hands, going round again only after a refused typed password, then publishes
// the client, starts it and reports connected. On failure the completion stays in the attempt, for
// runAttempt() to answer.
std::expected<std::pair<int, int>, RFBError> VNCSurface::establish(const std::shared_ptr<Attempt>& attempt,
                                                                   const std::optional<QString>& password) {
  // Clamped before narrowing from 64 bits: 70000 becomes 65535 and -1 becomes 0, where a bare cast
  // could yield an unrelated port.
  const int port = static_cast<int>(std::clamp<int64_t>(config_.port, 0, 65535));
  // Takes lock_ itself, so it must not be called while that lock is held.
  const auto stopped = [this, attempt] {
    std::lock_guard guard(lock_);
    return attempt->closing;
  };
  auto reason = PasswordRequest::Reason::missing;
  std::shared_ptr<RFBClient> client;
  std::expected<RFBClient::ServerInfo, RFBError> info = std::unexpected(RFBError::closedByPeer());
  for (;;) {
    // Only this thread replaces the attempt's transport, so reading it here needs no lock.
    const std::shared_ptr<RFBSocketTransport> transport = attempt->transport;
    if (auto connected = transport->connect(config_.host, port, connectTimeout); !connected) {
      return std::unexpected(connected.error());
    }
    // Without a stored password, the session is asked once the server has chosen an authentication
    // that takes one; the client waits for the answer in the middle of the handshake.
    bool typed = false;
    client = std::make_shared<RFBClient>(transport, buffer_, config_.host,
                                         RFBClient::Credentials{config_.username, password});
    // The references to stopped and typed are good only during handshake(), although the client
    // itself lives on. No answer leaves typed false, so a cancelled prompt ends the attempt
    // instead of asking again.
    client->askPassword = [this, reason, &stopped, &typed]() -> std::optional<QString> {
      std::optional<QString> answer = askForPassword(onPasswordRequest, reason, stopped);
      typed = answer.has_value();
      return answer;
    };
    client->preRequestInterval = preRequestInterval;
    client->encodings = encodings;
    info = client->handshake();
    if (info) break;
    // A typed password the server refused is asked for again, over a new connection (the server
    // closes this one).
    if (!typed || info.error().kind != RFBError::Kind::authFailed || !renewTransport(attempt)) {
      return std::unexpected(info.error());
    }
    reason = PasswordRequest::Reason::refused;
  }
  // Done before the client becomes visible to other threads and before start(), so the callbacks
  // are in place when messages begin to arrive.
  wire(*client, attempt);
  {
    std::lock_guard guard(lock_);
    // A disconnect() during the handshake saw no client and closed the transport directly. The
    // error returned here is never shown, since runAttempt() gives no reason for a closing
    // attempt.
    if (attempt->closing) return std::unexpected(RFBError::closedByPeer());
    attempt->client = client;
  }
  if (auto started = client->start(); !started) return std::unexpected(started.error());
  ConnectCompletion completion;
  {
    std::lock_guard guard(lock_);
    if (!emitConnected(*attempt, info->width, info->height)) return std::unexpected(RFBError::closedByPeer());
    // Taking the completion under the same lock as the report marks the attempt as connected:
    // runAttempt() reads an empty completion as a session that was up, and reports its end as a
    // state.
    completion = std::exchange(attempt->completion, nullptr);
  }
  complete(std::move(completion), {});
  return std::pair{info->width, info->height};
}

// Runs an attempt from start to end on its connection thread, with attemptLock_ held by the
// caller, and settles whatever report or completion is still owed.
void VNCSurface::runAttempt(const std::shared_ptr<Attempt>& attempt, std::optional<QString> password) {
  std::shared_ptr<RFBClient> client;
  RFBError error = RFBError::closedByPeer();
  if (auto established = establish(attempt, password); !established) {
    error = established.error();
  } else {
    {
      std::lock_guard guard(lock_);
      client = attempt->client;
    }
    error = client->run();
  }
  // Wiped first, because reset() destroys the string without clearing its characters.
  if (password) platform::secureWipe(*password);
  password.reset();

  ConnectCompletion completion;
  bool closing = false;
  {
    std::lock_guard guard(lock_);
    closing = attempt->closing;
    attempt->client.reset();
    completion = std::exchange(attempt->completion, nullptr);
    // A newer connect() may already have put its own attempt here, which must stay.
    if (current_ == attempt) current_.reset();
    // Reported under the lock, so a disconnect() that follows finds no attempt and reports its own.
    if (!attempt->superseded && (closing || !completion)) {
      // A requested end carries no reason and a lost session carries the error text. A failure
      // before connecting is told through the completion alone, if there is one.
      emit(DesktopSurfaceState::disconnected(closing ? std::nullopt : std::optional(error.localizedDescription())));
    }
  }
  attempt->transport->close();
  if (completion) {
    // Ended before it was connected: quietly when asked to, else with the reason.
    if (closing) complete(std::move(completion), {});
    else complete(std::move(completion), std::unexpected(error.localizedDescription()));
  }
}

// The callbacks hold the surface weakly and the attempt by plain pointer; strong references would
// form a ring, since the surface owns the attempt, which owns the client.
void VNCSurface::wire(RFBClient& client, const std::shared_ptr<Attempt>& attempt) {
  const std::weak_ptr<VNCSurface> weak = weak_from_this();
  Attempt* const raw = attempt.get();  // outlives the client's callbacks: the thread holds both
  client.onUpdate = [weak](const QRectF& dirty) {
    if (auto self = weak.lock()) self->publish(dirty);
  };
  // A size change is reported as another connected state with the new size. This takes lock_, so
  // the client must not be called with lock_ held where it could resize.
  client.onResize = [weak, raw](int width, int height) {
    if (auto self = weak.lock()) {
      std::lock_guard guard(self->lock_);
      self->emitConnected(*raw, width, height);
    }
  };
  client.onCutText = [weak](const QString& text) {
    auto self = weak.lock();
    if (!self || !self->config_.sharesClipboard) return;
    platform::postToMain([callback = self->onRemoteClipboard, text] {
      if (callback) callback(text);
    });
  };
  client.onCursor = [weak](const std::optional<RemoteCursor>& cursor) {
    auto self = weak.lock();
    if (!self) return;
    platform::postToMain([callback = self->onRemoteCursor, cursor] {
      if (callback) callback(cursor);
    });
  };
}

void VNCSurface::publish(const QRectF& dirty) {
  QImage image = buffer_.makeImage();
  if (image.isNull()) return;
  QImage replaced;  // let go of outside the lock
  std::lock_guard guard(frameLock_);
  // Areas add up until delivery: (0, 0, 10, 10) followed by (20, 20, 10, 10) gives (0, 0, 30, 30),
  // as the newer image replaces one that was never shown.
  pendingFrame_.dirty = pendingFrame_.dirty.isEmpty() ? dirty : pendingFrame_.dirty.united(dirty);
  replaced = std::exchange(pendingFrame_.image, std::move(image));
  if (framePosted_) return;
  framePosted_ = true;
  platform::postToMain([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    DesktopFrame frame;
    {
      std::lock_guard frameGuard(self->frameLock_);
      // Cleared in the same locked step that takes the frame, so an update arriving afterwards
      // posts a job of its own and none is left waiting.
      self->framePosted_ = false;
      frame = std::exchange(self->pendingFrame_, DesktopFrame{});
    }
    // Called without frameLock_, so a slow handler does not hold up the connection thread.
    if (self->onFrame) self->onFrame(frame);
  });
}

void VNCSurface::disconnect() {
  std::shared_ptr<RFBSocketTransport> transport;
  std::shared_ptr<RFBClient> client;
  {
    std::lock_guard guard(lock_);
    if (!current_) {
      emit(DesktopSurfaceState::disconnected());
      return;
    }
    // current_ stays set until the connection thread has unwound; that thread posts the
    // disconnected report.
    current_->closing = true;
    transport = current_->transport;
    client = current_->client;
  }
  // The connection thread's pending read or connect then fails and it reports the end.
  if (!client) {
    transport->close();
    return;
  }
  // A server keeps pressed what a client that left held down (Xvnc its buttons): the releases go
  // first, behind the input queued before them. Writes only queue bytes, so this never waits.
  sendQueue_.async([this, client, transport] {
    // Uses the captured client, because liveClient() already returns null for a closing attempt.
    releaseHeld(*client);
    transport->close();
  });
}

// Both records are emptied as they are read, so a second call sends nothing. The button release
// repeats the last position, to avoid moving the pointer.
void VNCSurface::releaseHeld(RFBClient& client) {
  for (const auto& [code, keysym] : std::exchange(keysDown_, {})) (void)client.sendKey(keysym, false);
  if (std::exchange(buttonMask_, 0) != 0) (void)client.sendPointer(0, pointer_.first, pointer_.second);
}

void VNCSurface::send(const PointerEvent& event) {
  if (config_.viewOnly) return;
  sendQueue_.async([this, event] {
    auto client = liveClient();
    if (!client) return;
    pointer_ = {event.x, event.y};
    if (const auto* down = std::get_if<PointerEvent::Down>(&event.kind)) {
      // Each pointer message carries the whole button state: left and right together are 1 | 4 =
      // 5, and releasing left leaves 4.
      buttonMask_ |= buttonBit(down->button);
      (void)client->sendPointer(buttonMask_, event.x, event.y);
    } else if (const auto* up = std::get_if<PointerEvent::Up>(&event.kind)) {
      buttonMask_ &= static_cast<uint8_t>(~buttonBit(up->button));
      (void)client->sendPointer(buttonMask_, event.x, event.y);
    } else if (const auto* scroll = std::get_if<PointerEvent::Scroll>(&event.kind)) {
      // RFB has no scroll message, so each step is a press and release of a wheel button on top of
      // the buttons held. With left held, dy = -2 sends 17, 1, 17, 1; zero steps send nothing.
      const auto clicks = [&](int steps, uint8_t positive, uint8_t negative) {
        const uint8_t wheel = steps > 0 ? positive : negative;
        for (int i = 0; i < std::abs(steps); ++i) {
          (void)client->sendPointer(static_cast<uint8_t>(buttonMask_ | wheel), event.x, event.y);
          (void)client->sendPointer(buttonMask_, event.x, event.y);
        }
      };
      clicks(scroll->dy, 8, 16);
      clicks(scroll->dx, 32, 64);
    } else {
      (void)client->sendPointer(buttonMask_, event.x, event.y);
    }
  });
}

void VNCSurface::send(const KeyEvent& event) {
  if (config_.viewOnly) return;
  const std::optional<uint32_t> keysym = RFBKeysym::forEvent(event);
  if (!keysym) return;
  sendQueue_.async([this, keysym = *keysym, down = event.isDown, code = event.keyCode] {
    auto client = liveClient();
    if (!client) return;
    if (down) {
      // A repeated key-down overwrites its entry and is sent again, so one release is enough.
      keysDown_[code] = keysym;
      (void)client->sendKey(keysym, true);
      return;
    }
    const auto held = keysDown_.find(code);
    if (held == keysDown_.end()) return;  // not down on the server: nothing to release
    // The symbol recorded at key-down is the one released: a key pressed as A (0x41) is released
    // as 0x41, even if Shift went up first and the event now maps to a (0x61).
    const uint32_t sent = held->second;
    keysDown_.erase(held);
    (void)client->sendKey(sent, false);
  });
}

void VNCSurface::releaseInput() {
  if (config_.viewOnly) return;
  sendQueue_.async([this] {
    if (auto client = liveClient()) {
      releaseHeld(*client);
    } else {
      // With no live client the record is only dropped, so that a later connection gets no
      // releases for keys it never saw pressed.
      keysDown_.clear();
      buttonMask_ = 0;
    }
  });
}

void VNCSurface::sendClipboard(const QString& text) {
  if (!config_.sharesClipboard) return;
  sendQueue_.async([this, text] {
    if (auto client = liveClient()) (void)client->sendCutText(text);
  });
}

void VNCSurface::requestResize(int width, int height) {
  if (config_.sizing != DesktopSizing::fitWindow) return;
  int64_t generation;
  {
    std::lock_guard guard(lock_);
    // Numbers the requests so that a burst collapses: if 1, 2 and 3 are queued before the first
    // job runs, jobs 1 and 2 see 3 and return.
    generation = ++resizeGeneration_;
  }
  sendQueue_.async([this, generation, width, height] {
    {
      std::lock_guard guard(lock_);
      if (resizeGeneration_ != generation) return;  // a newer request is queued behind this one
    }
    // A request that finds no live client is dropped, not kept for the next connection.
    auto client = liveClient();
    if (!client) return;
    if (client->requestSize() == std::pair{width, height}) return;
    (void)client->sendDesktopSize(width, height);
  });
}

}  // namespace corvane::vnc
