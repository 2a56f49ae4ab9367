#include "Desktop/RDP/RDPSurface.h"

#include "Desktop/PasswordLookup.h"
#include "Platform/AppInfo.h"
#include "Platform/Localization.h"
#include "Platform/MainQueue.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace corvane::rdp {

namespace {

uint16_t clampU16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

QString RDPError::localizedDescription() const {
  switch (kind) {
    case Kind::failed: return text;
    case Kind::startFailed: return platform::tr("RDP 세션을 시작하지 못했습니다");
  }
  return {};
}

struct RDPSurface::Context {
  std::shared_ptr<RDPSurface> surface;
};

std::shared_ptr<RDPSurface> RDPSurface::make(DesktopSurfaceConfig config) {
  return std::make_shared<RDPSurface>(std::move(config));
}

RDPSurface::RDPSurface(DesktopSurfaceConfig config)
    : config_(std::move(config)),
      buffer_(std::max<int64_t>(1, config_.width), std::max<int64_t>(1, config_.height)),
      sendQueue_((platform::appIdentifier() + QStringLiteral(".rdp.send")).toStdString()) {}

RDPSurface::~RDPSurface() {
  rdp_engine::CvrSession* session = std::exchange(session_, nullptr);
  if (session) sendQueue_.async([session] { rdp_engine::cvr_disconnect(session); });
}

void RDPSurface::emit(DesktopSurfaceState state) {
  platform::postToMain([callback = onStateChange, state = std::move(state)] {
    if (callback) callback(state);
  });
}

void RDPSurface::resume(DesktopSurface::ConnectResult result) {
  ConnectCompletion completion;
  {
    std::lock_guard guard(lock_);
    completion = std::exchange(pending_, nullptr);
  }
  if (!completion) return;
  platform::postToMain([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

rdp_engine::CvrSession* RDPSurface::handle() {
  std::lock_guard guard(lock_);
  return session_;
}

void RDPSurface::releaseHandle() {
  rdp_engine::CvrSession* session;
  {
    std::lock_guard guard(lock_);
    session = std::exchange(session_, nullptr);
  }
  if (session) sendQueue_.async([session] { rdp_engine::cvr_disconnect(session); });
}

void RDPSurface::connect(ConnectCompletion completion) {
  emit(DesktopSurfaceState::connecting());
  // The keychain read may wait on the secret store: keep it off the main thread.
  std::thread([self = shared_from_this(), completion = std::move(completion)]() mutable {
    self->start(std::move(completion));
  }).detach();
}

void RDPSurface::start(ConnectCompletion completion) {
  std::optional<QString> password;
  if (config_.passwordSourceID) password = lookUpPassword(*config_.passwordSourceID);
  const QByteArray host = config_.host.toUtf8();
  const QByteArray username = config_.username.value_or(QString()).toUtf8();
  QByteArray passwordBytes = password.value_or(QString()).toUtf8();
  const QByteArray domain = config_.domain.value_or(QString()).toUtf8();
  rdp_engine::CvrConfig record;
  record.host = host.constData();
  record.port = clampU16(config_.port);
  record.username = username.constData();
  record.password = password ? passwordBytes.constData() : nullptr;
  record.domain = domain.isEmpty() ? nullptr : domain.constData();
  record.width = clampU16(config_.width);
  record.height = clampU16(config_.height);

  {
    std::lock_guard guard(lock_);
    pending_ = std::move(completion);
  }
  auto* context = new Context{shared_from_this()};
  rdp_engine::CvrSession* session = rdp_engine::cvr_connect(&record, context, &RDPSurface::onEngineFrame,
                                                            &RDPSurface::onEngineState, &RDPSurface::onEngineClipboard,
                                                            &RDPSurface::onEngineCursor);
  passwordBytes.fill('\0');
  if (!session) {
    delete context;
    resume(std::unexpected(RDPError::startFailed().localizedDescription()));
    return;
  }
  std::lock_guard guard(lock_);
  session_ = session;
}

void RDPSurface::onEngineState(void* context, int32_t state, uint16_t width, uint16_t height, const char* message) {
  auto* c = static_cast<Context*>(context);
  RDPSurface& self = *c->surface;
  const std::optional<QString> text = message ? std::optional(QString::fromUtf8(message)) : std::nullopt;
  switch (state) {
    case 0:
      self.emit(DesktopSurfaceState::connecting());
      return;
    case 1:
      self.emit(DesktopSurfaceState::connected(width, height));
      self.resume({});
      return;
    case 2:
      self.resume({});
      self.emit(DesktopSurfaceState::disconnected(text));
      break;
    default: {
      const QString failure = text.value_or(platform::tr("연결하지 못했습니다"));
      self.resume(std::unexpected(RDPError::failed(failure).localizedDescription()));
      self.emit(DesktopSurfaceState::failed(failure));
      break;
    }
  }
  // The final report: the engine lets go of the surface.
  self.releaseHandle();
  delete c;
}

void RDPSurface::onEngineFrame(void* context, const uint8_t* pixels, size_t length, uint16_t imageWidth,
                               uint16_t imageHeight, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  RDPSurface& self = *static_cast<Context*>(context)->surface;
  if (!pixels || length != size_t{imageWidth} * imageHeight * 4) return;
  if (self.buffer_.width() != imageWidth || self.buffer_.height() != imageHeight) {
    if (!self.buffer_.resize(imageWidth, imageHeight)) return;
  }
  self.buffer_.replaceData(std::vector<uint8_t>(pixels, pixels + length));
  QImage image = self.buffer_.makeImage();
  if (image.isNull()) return;
  platform::postToMain([callback = self.onFrame, frame = DesktopFrame{std::move(image), QRectF(x, y, width, height)}] {
    if (callback) callback(frame);
  });
}

void RDPSurface::onEngineClipboard(void* context, const char* text) {
  RDPSurface& self = *static_cast<Context*>(context)->surface;
  if (!text || !self.config_.sharesClipboard) return;
  platform::postToMain([callback = self.onRemoteClipboard, value = QString::fromUtf8(text)] {
    if (callback) callback(value);
  });
}

void RDPSurface::onEngineCursor(void* context, const uint8_t* rgba, size_t length, uint16_t width, uint16_t height,
                                uint16_t hotspotX, uint16_t hotspotY) {
  RDPSurface& self = *static_cast<Context*>(context)->surface;
  std::optional<RemoteCursor> cursor;
  if (rgba && width > 0 && height > 0 && length == size_t{width} * height * 4) {
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int row = 0; row < height; ++row) {
      std::memcpy(image.scanLine(row), rgba + static_cast<size_t>(row) * width * 4, size_t{width} * 4);
    }
    cursor = RemoteCursor{std::move(image), QPoint(hotspotX, hotspotY)};
  }
  platform::postToMain([callback = self.onRemoteCursor, cursor = std::move(cursor)] {
    if (callback) callback(cursor);
  });
}

void RDPSurface::disconnect() {
  rdp_engine::CvrSession* session;
  {
    std::lock_guard guard(lock_);
    session = std::exchange(session_, nullptr);
  }
  if (!session) {
    emit(DesktopSurfaceState::disconnected());
    return;
  }
  sendQueue_.async([session] { rdp_engine::cvr_disconnect(session); });
}

void RDPSurface::send(const PointerEvent&) {}

void RDPSurface::send(const KeyEvent&) {}

void RDPSurface::sendClipboard(const QString& text) {
  if (!config_.sharesClipboard) return;
  sendQueue_.async([this, text = text.toUtf8()] {
    if (auto* session = handle()) rdp_engine::cvr_set_clipboard(session, text.constData());
  });
}

void RDPSurface::requestResize(int width, int height) {
  if (config_.sizing != DesktopSizing::fitWindow) return;
  sendQueue_.async([this, width, height] {
    if (auto* session = handle()) rdp_engine::cvr_resize(session, clampU16(width), clampU16(height));
  });
}

}  // namespace corvane::rdp
