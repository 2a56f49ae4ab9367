#include "Desktop/RDP/RDPSurface.h"

#include "Desktop/PasswordLookup.h"
#include "Desktop/RDP/RDPScancode.h"
#include "Platform/AppInfo.h"
#include "Platform/Localization.h"
#include "Platform/MainQueue.h"
#include "Platform/SecureWipe.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::rdp {

namespace {

uint16_t clampU16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

int16_t wheelUnits(int64_t steps) { return static_cast<int16_t>(std::clamp<int64_t>(steps * 120, -32768, 32767)); }

uint8_t buttonCode(PointerEvent::Button button) {
  switch (button) {
    case PointerEvent::Button::left: return CVR_BUTTON_LEFT;
    case PointerEvent::Button::middle: return CVR_BUTTON_MIDDLE;
    case PointerEvent::Button::right: return CVR_BUTTON_RIGHT;
  }
  return CVR_BUTTON_LEFT;
}

// The text, or nothing for NULL or bytes that are not UTF-8.
std::optional<QString> utf8Text(const char* text) {
  if (!text) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString decoded = decoder.decode(QByteArrayView(text, static_cast<qsizetype>(std::strlen(text))));
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty()) explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

}  // namespace

QString RDPError::localizedDescription() const {
  switch (kind) {
    case Kind::failed: return text;
    case Kind::startFailed: return platform::tr("RDP 세션을 시작하지 못했습니다");
    case Kind::passwordRequired: return platform::tr("이 서버는 패스워드가 필요합니다");
  }
  return {};
}

std::shared_ptr<RDPSurface> RDPSurface::make(DesktopSurfaceConfig config) {
  return std::make_shared<RDPSurface>(std::move(config));
}

RDPSurface::RDPSurface(DesktopSurfaceConfig config)
    : config_(std::move(config)),
      buffer_(std::max<int64_t>(1, config_.width), std::max<int64_t>(1, config_.height)),
      sendQueue_((platform::appIdentifier() + QStringLiteral(".rdp.send")).toStdString()) {}

RDPSurface::~RDPSurface() {
  // An engine session holds the surface until its final report, so a handle is rarely left here.
  CvrSession* session = current_ ? std::exchange(current_->session, nullptr) : nullptr;
  if (session) sendQueue_.async([session] { cvr_disconnect(session); });
}

void RDPSurface::emit(DesktopSurfaceState state) {
  platform::postToMain([callback = onStateChange, state = std::move(state)] {
    if (callback) callback(state);
  });
}

RDPSurface::ConnectCompletion RDPSurface::resumeConnect(Attempt& attempt) {
  if (attempt.didResumeConnect) return nullptr;
  attempt.didResumeConnect = true;
  return std::exchange(attempt.continuation, nullptr);
}

void RDPSurface::complete(ConnectCompletion continuation, DesktopSurface::ConnectResult result) {
  if (!continuation) return;
  platform::postToMain([continuation = std::move(continuation), result = std::move(result)] { continuation(result); });
}

void RDPSurface::queueRelease(CvrSession* session) {
  if (session) sendQueue_.async([session] { cvr_disconnect(session); });
}

template <typename Call>
void RDPSurface::withSession(Call call) {
  sendQueue_.async([self = shared_from_this(), call = std::move(call)] {
    CvrSession* session;
    {
      std::lock_guard guard(self->lock_);
      session = self->current_ ? self->current_->session : nullptr;
    }
    // Only this queue releases handles, so the one read stays valid for the call.
    if (session) call(session);
  });
}

void RDPSurface::connect(ConnectCompletion completion) {
  emit(DesktopSurfaceState::connecting());
  auto attempt = std::make_shared<Attempt>();
  attempt->continuation = std::move(completion);
  CvrSession* previousSession = nullptr;
  ConnectCompletion previousContinuation;
  {
    std::lock_guard guard(lock_);
    if (current_ && !current_->finished) {
      // An attempt still running is ended quietly; this one takes over the reports.
      current_->superseded = true;
      current_->cancelled = true;
      previousSession = std::exchange(current_->session, nullptr);
      previousContinuation = resumeConnect(*current_);
    }
    current_ = attempt;
  }
  queueRelease(previousSession);
  complete(std::move(previousContinuation), {});
  // The keychain read may wait on the secret store: keep it off the main thread.
  std::thread([self = shared_from_this(), attempt] {
    self->start(attempt, PasswordRequest::Reason::missing);
  }).detach();
}

void RDPSurface::start(const std::shared_ptr<Attempt>& attempt, PasswordRequest::Reason reason) {
  std::optional<QString> password;
  // After a refusal the typed password was wrong: ask again rather than fall back on the store.
  if (config_.passwordSourceID && reason == PasswordRequest::Reason::missing) {
    password = lookUpPassword(*config_.passwordSourceID);
  }
  // Without a stored password the session is asked, before the engine starts.
  const bool asks = !password && onPasswordRequest;
  if (asks) {
    password = askForPassword(onPasswordRequest, reason, [this, attempt] {
      std::lock_guard guard(lock_);
      return attempt->cancelled;
    });
  }
  QByteArray passwordBytes = password.value_or(QString()).toUtf8();
  if (password) platform::secureWipe(*password);
  const bool answered = password.has_value();
  password.reset();

  {
    std::unique_lock guard(lock_);
    if (attempt->cancelled) {
      // disconnect() (or a newer connect()) came first: no engine session at all.
      attempt->finished = true;
      ConnectCompletion continuation = resumeConnect(*attempt);
      if (!attempt->superseded) emit(DesktopSurfaceState::disconnected());
      guard.unlock();
      wipe(passwordBytes);
      complete(std::move(continuation), {});
      return;
    }
    attempt->typed = asks && answered;
    if (asks && !answered) {
      // Nobody gave a password: the attempt ends as one that needs it.
      attempt->finished = true;
      ConnectCompletion continuation = resumeConnect(*attempt);
      guard.unlock();
      complete(std::move(continuation), std::unexpected(RDPError::passwordRequired().localizedDescription()));
      return;
    }
  }

  const QByteArray host = config_.host.toUtf8();
  const QByteArray username = config_.username.value_or(QString()).toUtf8();
  const QByteArray domain = config_.domain.value_or(QString()).toUtf8();
  CvrConfig record{};
  record.host = host.constData();
  record.port = clampU16(config_.port);
  record.username = username.constData();
  record.password = passwordBytes.constData();
  record.domain = domain.isEmpty() ? nullptr : domain.constData();
  record.width = clampU16(config_.width);
  record.height = clampU16(config_.height);

  auto* context = new EngineContext{shared_from_this(), attempt};
  CvrSession* session = cvr_connect(&record, context, &RDPSurface::frameCallback, &RDPSurface::stateCallback,
                                    &RDPSurface::clipboardCallback, &RDPSurface::cursorCallback);
  wipe(passwordBytes);
  if (!session) {
    delete context;  // no callback is ever made with it
    ConnectCompletion continuation;
    {
      std::lock_guard guard(lock_);
      attempt->finished = true;
      continuation = resumeConnect(*attempt);
    }
    complete(std::move(continuation), std::unexpected(RDPError::startFailed().localizedDescription()));
    return;
  }
  CvrSession* release = nullptr;
  {
    std::lock_guard guard(lock_);
    // The session may already have ended (its final report came before cvr_connect returned), or
    // disconnect() may have come meanwhile: then the handle is released at once.
    if (attempt->finished || attempt->cancelled)
      release = session;
    else
      attempt->session = session;
  }
  queueRelease(release);
}

bool RDPSurface::handleState(const std::shared_ptr<Attempt>& attempt, int32_t state, int width, int height,
                             const std::optional<QString>& message, CvrSession*& release) {
  ConnectCompletion continuation;
  bool stopped = false;
  {
    std::lock_guard guard(lock_);
    switch (state) {
      case CVR_STATE_CONNECTING:
        if (!attempt->superseded) emit(DesktopSurfaceState::connecting());
        return false;
      case CVR_STATE_CONNECTED:
        if (!attempt->superseded) emit(DesktopSurfaceState::connected(width, height));
        continuation = resumeConnect(*attempt);
        break;
      default:
        stopped = attempt->cancelled;
        if (state == CVR_STATE_FAILED && !stopped && attempt->typed && isLogonRefusal(message.value_or(QString()))) {
          // The typed password was refused: this engine session ends, the attempt asks again.
          release = std::exchange(attempt->session, nullptr);
          attempt->typed = false;
          std::thread([self = shared_from_this(), attempt] {
            self->start(attempt, PasswordRequest::Reason::refused);
          }).detach();
          return true;
        }
        continuation = resumeConnect(*attempt);
        break;
    }
  }
  if (state == CVR_STATE_CONNECTED) {
    complete(std::move(continuation), {});
    return false;
  }
  // The final report: the pending connect first (a second completion finds nothing), then the state.
  // CVR_STATE_ENDED is a stop or a lost connection, CVR_STATE_ENDED_BY_SERVER an end the server
  // announced, anything else a failure. An attempt stopped by disconnect() ends quietly, whatever the
  // interrupted sequence said.
  const bool ended = state == CVR_STATE_ENDED || state == CVR_STATE_ENDED_BY_SERVER;
  const std::optional<QString> failure =
      ended || stopped ? std::nullopt : std::optional(message.value_or(platform::tr("연결하지 못했습니다")));
  if (failure)
    complete(std::move(continuation), std::unexpected(RDPError::failed(*failure).localizedDescription()));
  else
    complete(std::move(continuation), {});
  std::lock_guard guard(lock_);
  if (!attempt->superseded) {
    if (failure)
      emit(DesktopSurfaceState::failed(*failure));
    else if (stopped)
      emit(DesktopSurfaceState::disconnected());
    else
      emit(state == CVR_STATE_ENDED_BY_SERVER ? DesktopSurfaceState::endedByServer(message)
                                              : DesktopSurfaceState::disconnected(message));
  }
  attempt->finished = true;
  release = std::exchange(attempt->session, nullptr);
  return true;
}

bool RDPSurface::isLogonRefusal(const QString& message) {
  // The engine names a refused logon (the server's logon failure code, or a close right after the
  // credentials) with this cause before its technical detail; with a typed password that is the
  // password being refused.
  return message.startsWith(QStringLiteral("서버가 사용자 이름이나 패스워드를 받아들이지 않았습니다"));
}

void RDPSurface::stateCallback(void* context, int32_t state, uint16_t width, uint16_t height, const char* message) {
  if (!context) return;
  auto* engine = static_cast<EngineContext*>(context);
  RDPSurface& self = *engine->surface;
  CvrSession* release = nullptr;
  if (!self.handleState(engine->attempt, state, width, height, utf8Text(message), release)) return;
  // The final report: the engine lets go of the surface. Its reference travels with the queued
  // release, so that the surface is never destroyed here, on the session thread, inside a callback.
  std::shared_ptr<RDPSurface> reference = std::move(engine->surface);
  delete engine;
  self.sendQueue_.async([release, reference = std::move(reference)] {
    if (release) cvr_disconnect(release);
  });
}

void RDPSurface::frameCallback(void* context, const uint8_t* pixels, size_t len, uint16_t imageWidth,
                               uint16_t imageHeight, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  if (!context || !pixels || imageWidth == 0 || imageHeight == 0 || len != size_t{imageWidth} * imageHeight * 4) {
    return;
  }
  auto* engine = static_cast<EngineContext*>(context);
  RDPSurface& self = *engine->surface;
  std::lock_guard bufferGuard(self.bufferLock_);
  if (engine->attempt->superseded) return;
  const bool resized = self.buffer_.width() != imageWidth || self.buffer_.height() != imageHeight;
  QRect changed = QRect(0, 0, imageWidth, imageHeight);
  if (!resized) {
    changed = QRect(x, y, width, height).intersected(changed);
    if (changed.isEmpty()) return;
  } else if (!PixelBuffer::acceptsSize(imageWidth, imageHeight)) {
    return;
  }
  {
    // An image still waiting for the main thread keeps a storage of the buffer busy: let go of it,
    // the one made afterwards replaces it.
    std::lock_guard guard(self.lock_);
    self.pendingFrame_.image = QImage();
  }
  if (resized) {
    // All of it is new.
    if (self.buffer_.resize(imageWidth, imageHeight)) {
      self.buffer_.blit(QRectF(changed), std::span(pixels, len), size_t{imageWidth} * 4);
    }
  } else {
    const size_t offset = (static_cast<size_t>(changed.y()) * imageWidth + static_cast<size_t>(changed.x())) * 4;
    self.buffer_.blit(QRectF(changed), std::span(pixels + offset, len - offset), size_t{imageWidth} * 4);
  }
  QImage image = self.buffer_.makeImage();
  std::lock_guard guard(self.lock_);
  const QRectF dirty(changed);
  self.pendingFrame_.dirty = self.pendingFrame_.dirty.isEmpty() ? dirty : self.pendingFrame_.dirty.united(dirty);
  if (image.isNull()) return;  // the rectangle waits for the next frame
  self.pendingFrame_.image = std::move(image);
  if (!self.framePosted_) {
    self.framePosted_ = true;
    self.postPendingFrame();
  }
}

void RDPSurface::postPendingFrame() {
  platform::postToMain([self = shared_from_this()] {
    DesktopFrame frame;
    {
      std::lock_guard guard(self->lock_);
      self->framePosted_ = false;
      // Null while a frame report is writing the buffer: that report posts again when it is done.
      if (self->pendingFrame_.image.isNull()) return;
      frame = std::exchange(self->pendingFrame_, DesktopFrame{});
    }
    if (self->onFrame) self->onFrame(frame);
  });
}

QImage RDPSurface::cursorImage(const uint8_t* rgba, size_t length, int width, int height) {
  if (!rgba || width <= 0 || height <= 0 || length != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return {};
  }
  QImage image(width, height, QImage::Format_RGBA8888);
  if (image.isNull()) return {};
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int row = 0; row < height; ++row) {
    std::memcpy(image.scanLine(row), rgba + static_cast<size_t>(row) * rowBytes, rowBytes);
  }
  return image;
}

void RDPSurface::cursorCallback(void* context, const uint8_t* rgba, size_t len, uint16_t width, uint16_t height,
                                uint16_t hotspotX, uint16_t hotspotY) {
  if (!context) return;
  auto* engine = static_cast<EngineContext*>(context);
  if (engine->attempt->superseded) return;
  RDPSurface& self = *engine->surface;
  std::optional<RemoteCursor> cursor;
  if (QImage image = cursorImage(rgba, len, width, height); !image.isNull()) {
    cursor = RemoteCursor{std::move(image), QPoint(hotspotX, hotspotY)};
  }
  platform::postToMain([callback = self.onRemoteCursor, cursor = std::move(cursor)] {
    if (callback) callback(cursor);
  });
}

void RDPSurface::clipboardCallback(void* context, const char* text) {
  if (!context) return;
  auto* engine = static_cast<EngineContext*>(context);
  RDPSurface& self = *engine->surface;
  if (!self.config_.sharesClipboard || engine->attempt->superseded) return;
  std::optional<QString> value = utf8Text(text);
  if (!value) return;
  platform::postToMain([callback = self.onRemoteClipboard, value = std::move(*value)] {
    if (callback) callback(value);
  });
}

void RDPSurface::disconnect() {
  CvrSession* session = nullptr;
  {
    std::lock_guard guard(lock_);
    if (!current_ || current_->finished) {
      emit(DesktopSurfaceState::disconnected());
      return;
    }
    session = std::exchange(current_->session, nullptr);
    // Before cvr_connect returned, the attempt releases its handle as soon as it has one; while its
    // password is asked for, the question ends. Either way the attempt ends quietly.
    current_->cancelled = true;
  }
  // A server keeps pressed what a client that left held down: the engine lets go of it first.
  if (session && !config_.viewOnly) sendQueue_.async([session] { cvr_release_input(session); });
  // The session thread's final report follows as usual.
  queueRelease(session);
}

void RDPSurface::send(const PointerEvent& event) {
  if (config_.viewOnly) return;
  const uint16_t x = clampU16(event.x);
  const uint16_t y = clampU16(event.y);
  if (const auto* down = std::get_if<PointerEvent::Down>(&event.kind)) {
    withSession(
        [x, y, button = buttonCode(down->button)](CvrSession* s) { cvr_send_mouse(s, x, y, CVR_MOUSE_PRESS, button); });
  } else if (const auto* up = std::get_if<PointerEvent::Up>(&event.kind)) {
    withSession(
        [x, y, button = buttonCode(up->button)](CvrSession* s) { cvr_send_mouse(s, x, y, CVR_MOUSE_RELEASE, button); });
  } else if (const auto* scroll = std::get_if<PointerEvent::Scroll>(&event.kind)) {
    if (scroll->dx == 0 && scroll->dy == 0) return;
    // The contract's dx is positive to the left; RDP's horizontal wheel is positive to the right.
    withSession([dx = scroll->dx, dy = scroll->dy](CvrSession* s) {
      if (dy != 0) cvr_send_wheel(s, wheelUnits(dy), true);
      if (dx != 0) cvr_send_wheel(s, wheelUnits(-int64_t{dx}), false);
    });
  } else {
    withSession([x, y](CvrSession* s) { cvr_send_mouse(s, x, y, CVR_MOUSE_MOVE, CVR_BUTTON_LEFT); });
  }
}

void RDPSurface::send(const KeyEvent& event) {
  if (config_.viewOnly) return;
  std::vector<RDPScancode::Stroke> strokes = RDPScancode::strokes(event.keyCode, event.isDown);
  if (strokes.empty()) return;
  withSession([strokes = std::move(strokes)](CvrSession* s) {
    for (const RDPScancode::Stroke& stroke : strokes) {
      cvr_send_key(s, stroke.scancode.code, stroke.scancode.extended, stroke.pressed);
    }
  });
}

void RDPSurface::releaseInput() {
  if (config_.viewOnly) return;
  withSession([](CvrSession* s) { cvr_release_input(s); });
}

void RDPSurface::sendClipboard(const QString& text) {
  if (!config_.sharesClipboard) return;
  withSession([text = text.toUtf8()](CvrSession* s) { cvr_set_clipboard(s, text.constData()); });
}

void RDPSurface::requestResize(int width, int height) {
  if (config_.sizing != DesktopSizing::fitWindow) return;
  withSession([w = clampU16(width), h = clampU16(height)](CvrSession* s) { cvr_resize(s, w, h); });
}

}  // namespace corvane::rdp
