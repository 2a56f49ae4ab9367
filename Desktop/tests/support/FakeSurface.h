#pragma once

// A scriptable engine for tests of everything above the surface contract: it records what it is
// asked and reports only what the test tells it to, through the main event loop like a real engine.

#include "Desktop/DesktopSurface.h"
#include "Platform/MainQueue.h"

#include <QImage>
#include <QRectF>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::testing {

class FakeSurface : public DesktopSurface {
 public:
  explicit FakeSurface(DesktopSurfaceConfig c) : config(std::move(c)) {}

  void connect(ConnectCompletion completion) override {
    ++connectCalls;
    pending = std::move(completion);
    report(DesktopSurfaceState::connecting());
  }
  void disconnect() override {
    ++disconnectCalls;
    report(DesktopSurfaceState::disconnected());
  }
  void send(const PointerEvent& event) override { pointerEvents.push_back(event); }
  void send(const KeyEvent& event) override { keyEvents.push_back(event); }
  void releaseInput() override { ++releaseInputCalls; }
  void sendClipboard(const QString& text) override { clipboardTexts.push_back(text); }
  void requestResize(int width, int height) override { resizes.emplace_back(width, height); }

  void report(DesktopSurfaceState state) {
    platform::postToMain([callback = onStateChange, state = std::move(state)] {
      if (callback) callback(state);
    });
  }
  void complete(ConnectResult result) {
    auto completion = std::exchange(pending, nullptr);
    if (completion) {
      platform::postToMain([completion = std::move(completion), result = std::move(result)] { completion(result); });
    }
  }
  void succeed(int width, int height) {
    report(DesktopSurfaceState::connected(width, height));
    complete({});
  }
  void publish(const QImage& image) { publish(image, QRectF(image.rect())); }
  void publish(const QImage& image, const QRectF& dirty) {
    platform::postToMain([callback = onFrame, image, dirty] {
      if (callback) callback(DesktopFrame{image, dirty});
    });
  }
  // Asks the session for a password as an engine does; the test reads the answer off the request.
  std::shared_ptr<PasswordRequest> askPassword(PasswordRequest::Reason reason = PasswordRequest::Reason::missing) {
    auto request = std::make_shared<PasswordRequest>(reason);
    platform::postToMain([callback = onPasswordRequest, request] {
      if (callback) callback(request);
    });
    return request;
  }
  void publishCursor(std::optional<RemoteCursor> cursor) {
    platform::postToMain([callback = onRemoteCursor, cursor = std::move(cursor)] {
      if (callback) callback(cursor);
    });
  }

  DesktopSurfaceConfig config;
  ConnectCompletion pending;
  int connectCalls = 0;
  int disconnectCalls = 0;
  int releaseInputCalls = 0;
  std::vector<PointerEvent> pointerEvents;
  std::vector<KeyEvent> keyEvents;
  std::vector<QString> clipboardTexts;
  std::vector<std::pair<int, int>> resizes;
};

// Installs a factory that makes FakeSurfaces (remembering each) for the life of the object.
class FakeSurfaceFactory {
 public:
  FakeSurfaceFactory() {
    DesktopSurfaceRegistry::factory = [this](const DesktopSurfaceConfig& config) {
      auto surface = std::make_shared<FakeSurface>(config);
      made.push_back(surface);
      return surface;
    };
  }
  ~FakeSurfaceFactory() {
    DesktopSurfaceRegistry::factory = nullptr;
    for (const auto& surface : made) surface->pending = nullptr;
  }
  FakeSurfaceFactory(const FakeSurfaceFactory&) = delete;
  FakeSurfaceFactory& operator=(const FakeSurfaceFactory&) = delete;

  std::vector<std::shared_ptr<FakeSurface>> made;
};

}  // namespace corvane::testing
