// RDPSurface over a scripted engine: the connection record, the state reports and the pending
// connect, input translated into engine calls on the send queue, frames, cursors and clipboard text
// delivered on the main thread, and the attempts' handles and references.

#include "Core/Session.h"
#include "Desktop/PasswordLookup.h"
#include "Desktop/RDP/RDPSurface.h"
#include "Desktop/RDP/tests/FakeEngine.h"
#include "Platform/KeyCodes.h"
#include "Platform/MainQueue.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvane::rdp {
namespace {

using testing::EngineCall;
using testing::FakeEngine;
using testing::FakeSession;
namespace vk = platform::vk;

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "corvane-rdp-tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

const QString startFailed = QStringLiteral("RDP 세션을 시작하지 못했습니다");

DesktopSurfaceConfig baseConfig() {
  DesktopSurfaceConfig config;
  config.host = QStringLiteral("127.0.0.1");
  config.port = 3390;
  config.width = 800;
  config.height = 600;
  return config;
}

// Four bytes per pixel, every pixel the same word.
std::vector<uint8_t> solid(int width, int height, uint32_t word) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], &word, 4);
  return bytes;
}

class RDPSurfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensureApplication(); }
  void SetUp() override { FakeEngine::instance().reset(); }
  void TearDown() override {
    FakeEngine::instance().reset();
    // What the surface posted refers to this fixture: deliver it now.
    QCoreApplication::processEvents();
    surface_.reset();
    QCoreApplication::processEvents();
    DesktopSurfaceRegistry::factory = nullptr;
  }

  std::shared_ptr<RDPSurface> make(DesktopSurfaceConfig config = baseConfig()) {
    surface_ = RDPSurface::make(std::move(config));
    surface_->onStateChange = [this](const DesktopSurfaceState& s) {
      offMain_ |= !platform::isMainThread();
      states_.push_back(s);
    };
    surface_->onFrame = [this](const DesktopFrame& f) {
      offMain_ |= !platform::isMainThread();
      frames_.push_back(f);
    };
    surface_->onRemoteCursor = [this](const std::optional<RemoteCursor>& c) {
      offMain_ |= !platform::isMainThread();
      cursors_.push_back(c);
    };
    surface_->onRemoteClipboard = [this](const QString& t) {
      offMain_ |= !platform::isMainThread();
      clipboard_.push_back(t);
    };
    return surface_;
  }

  // connect() on the surface; the result lands in result_.
  std::shared_ptr<FakeSession> connect(size_t index = 0) {
    surface_->connect([this](DesktopSurface::ConnectResult r) {
      offMain_ |= !platform::isMainThread();
      results_.push_back(std::move(r));
    });
    return FakeEngine::instance().session(index);
  }

  // A connected surface: CVR_STATE_CONNECTED reported and the pending connect completed.
  std::shared_ptr<FakeSession> connected(DesktopSurfaceConfig config = baseConfig()) {
    make(std::move(config));
    auto session = connect();
    if (!session) return nullptr;
    session->report(CVR_STATE_CONNECTED, 800, 600);
    if (!waitUntil([&] { return !results_.empty(); })) return nullptr;
    states_.clear();
    return session;
  }

  // The calls the engine has received since the last look, once everything queued so far has run.
  std::vector<EngineCall> callsAfterQueue(FakeSession& session) {
    surface_->requestResize(-1, -1);  // a marker that comes after everything before it
    const EngineCall marker = testing::resize(0, 0);
    EXPECT_TRUE(waitUntil([&] {
      auto calls = session.calls();
      return calls.size() > seen_ && calls.back() == marker;
    }));
    auto calls = session.calls();
    std::vector<EngineCall> fresh(calls.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, calls.size())),
                                  calls.end());
    seen_ = calls.size();
    if (!fresh.empty() && fresh.back() == marker) fresh.pop_back();
    return fresh;
  }

  size_t seen_ = 0;
  std::shared_ptr<RDPSurface> surface_;
  std::vector<DesktopSurfaceState> states_;
  std::vector<DesktopFrame> frames_;
  std::vector<std::optional<RemoteCursor>> cursors_;
  std::vector<QString> clipboard_;
  std::vector<DesktopSurface::ConnectResult> results_;
  bool offMain_ = false;
};

TEST_F(RDPSurfaceTest, ConnectsWithTheRecordAndEndsWithDisconnect) {
  DesktopSurfaceConfig config = baseConfig();
  config.port = 70000;
  config.width = -3;
  config.username = QStringLiteral("사용자");
  config.domain = QString();  // empty: no domain at all
  make(config);
  auto session = connect();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->host, "127.0.0.1");
  EXPECT_EQ(session->port, 65535);
  EXPECT_EQ(session->width, 0);
  EXPECT_EQ(session->height, 600);
  EXPECT_EQ(session->username, "사용자");
  EXPECT_EQ(session->password, "");  // no password source
  EXPECT_FALSE(session->domain.has_value());

  session->report(CVR_STATE_CONNECTED, 1024, 768);
  ASSERT_TRUE(waitUntil([&] { return !results_.empty(); }));
  EXPECT_TRUE(results_[0].has_value());
  // connect() emits connecting, and so does the engine's first report.
  EXPECT_EQ(states_, (std::vector{DesktopSurfaceState::connecting(), DesktopSurfaceState::connecting(),
                                  DesktopSurfaceState::connected(1024, 768)}));

  // A reactivation reports the new size; the pending connect is not completed twice.
  session->report(CVR_STATE_CONNECTED, 1280, 720);
  ASSERT_TRUE(waitUntil([&] { return states_.size() == 4; }));
  EXPECT_EQ(states_.back(), DesktopSurfaceState::connected(1280, 720));

  surface_->disconnect();
  ASSERT_TRUE(session->waitUntilReleased());
  ASSERT_TRUE(waitUntil([&] { return states_.size() == 5; }));
  EXPECT_EQ(states_.back(), DesktopSurfaceState::disconnected());
  EXPECT_EQ(results_.size(), 1u);
  // What the input holds down is let go before the engine stops.
  EXPECT_EQ(session->calls(), (std::vector{testing::releaseInput(), EngineCall{EngineCall::Kind::disconnect, {}, {}}}));
  EXPECT_FALSE(session->anyCallOnMainOrSessionThread());
  EXPECT_FALSE(offMain_);

  // Nothing left to stop: disconnected at once.
  surface_->disconnect();
  ASSERT_TRUE(waitUntil([&] { return states_.size() == 6; }));
  EXPECT_EQ(states_.back(), DesktopSurfaceState::disconnected());
}

TEST_F(RDPSurfaceTest, TheFinalReportCompletesOrFailsTheConnect) {
  struct Case {
    CvrState code;
    std::optional<std::string> message;
    DesktopSurface::ConnectResult result;
    DesktopSurfaceState state;
  };
  const Case cases[] = {
      {CVR_STATE_FAILED, std::nullopt, std::unexpected(QStringLiteral("연결하지 못했습니다")),
       DesktopSurfaceState::failed(QStringLiteral("연결하지 못했습니다"))},
      {CVR_STATE_FAILED, "[CredSSP] 로그온 실패", std::unexpected(QStringLiteral("[CredSSP] 로그온 실패")),
       DesktopSurfaceState::failed(QStringLiteral("[CredSSP] 로그온 실패"))},
      // A message that is not UTF-8 counts as none.
      {CVR_STATE_FAILED, "\xff\xfe", std::unexpected(QStringLiteral("연결하지 못했습니다")),
       DesktopSurfaceState::failed(QStringLiteral("연결하지 못했습니다"))},
      // Ended before it was connected, without an error: the connect returns normally.
      {CVR_STATE_ENDED, std::nullopt, {}, DesktopSurfaceState::disconnected()},
      {CVR_STATE_ENDED, "server gone", {}, DesktopSurfaceState::disconnected(QStringLiteral("server gone"))},
      // The server ended the session and said why: information, not a failure.
      {CVR_STATE_ENDED_BY_SERVER,
       "서버가 세션을 끝냈습니다 (server initiated disconnect)",
       {},
       DesktopSurfaceState::endedByServer(QStringLiteral("서버가 세션을 끝냈습니다 (server initiated disconnect)"))},
  };
  for (const Case& c : cases) {
    FakeEngine::instance().reset();
    states_.clear();
    results_.clear();
    make();
    auto session = connect();
    ASSERT_TRUE(session);
    session->report(c.code, 0, 0, c.message);
    ASSERT_TRUE(session->waitUntilReleased()) << c.code;  // the final report releases the handle
    ASSERT_TRUE(waitUntil([&] { return !results_.empty() && states_.size() == 3; }));
    EXPECT_EQ(results_[0], c.result);
    EXPECT_EQ(states_.back(), c.state);
  }
}

TEST_F(RDPSurfaceTest, AStartFailureReportsOnlyConnecting) {
  FakeEngine::instance().refuse = true;
  make();
  surface_->connect([this](DesktopSurface::ConnectResult r) { results_.push_back(std::move(r)); });
  ASSERT_TRUE(waitUntil([&] { return !results_.empty(); }));
  EXPECT_EQ(results_[0], DesktopSurface::ConnectResult(std::unexpected(startFailed)));
  EXPECT_EQ(RDPError::failed(QStringLiteral("x")).localizedDescription(), QStringLiteral("x"));
  QCoreApplication::processEvents();
  EXPECT_EQ(states_, std::vector{DesktopSurfaceState::connecting()});
  // No handle was stored: disconnect reports at once, through the main queue.
  surface_->disconnect();
  EXPECT_EQ(states_.size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return states_.size() == 2; }));
  EXPECT_EQ(states_.back(), DesktopSurfaceState::disconnected());
}

TEST_F(RDPSurfaceTest, ASessionShowsTheStartFailure) {
  FakeEngine::instance().refuse = true;
  DesktopSurfaceRegistry::factory = [](const DesktopSurfaceConfig& c) -> std::shared_ptr<DesktopSurface> {
    return RDPSurface::make(c);
  };
  Site site;
  site.name = QStringLiteral("windows");
  site.host = QStringLiteral("127.0.0.1");
  auto session = Session::make(site, ResolvedSettings());
  session->connect();
  // No password is stored: the session is asked first.
  ASSERT_TRUE(waitUntil([&] { return session->passwordRequest() != nullptr; }));
  session->answerPassword(QStringLiteral("pw"));
  ASSERT_TRUE(waitUntil([&] { return session->state().isFailed(); }));
  EXPECT_EQ(session->state(), ConnectionState::failed(startFailed));
  EXPECT_FALSE(session->hasPendingReconnect());  // never connected, so nothing is retried
}

TEST_F(RDPSurfaceTest, InputBecomesEngineCallsInOrder) {
  auto session = connected();
  ASSERT_TRUE(session);
  using P = PointerEvent;
  const std::pair<P, std::vector<EngineCall>> pointer[] = {
      {{P::Down{P::Button::left}, -5, 70000}, {testing::mouse(0, 65535, CVR_MOUSE_PRESS, CVR_BUTTON_LEFT)}},
      {{P::Up{P::Button::right}, 10, 20}, {testing::mouse(10, 20, CVR_MOUSE_RELEASE, CVR_BUTTON_RIGHT)}},
      {{P::Down{P::Button::middle}, 1, 2}, {testing::mouse(1, 2, CVR_MOUSE_PRESS, CVR_BUTTON_MIDDLE)}},
      {{P::Move{}, 30, 40}, {testing::mouse(30, 40, CVR_MOUSE_MOVE, CVR_BUTTON_LEFT)}},
      {{P::Scroll{0, -1}, 5, 5}, {testing::wheel(-120, true)}},
      // The contract's dx is positive to the left, RDP's to the right; products saturate.
      {{P::Scroll{1000, 0}, 5, 5}, {testing::wheel(-32768, false)}},
      {{P::Scroll{-1, 0}, 5, 5}, {testing::wheel(120, false)}},
      {{P::Scroll{2, 300}, 5, 5}, {testing::wheel(32767, true), testing::wheel(-240, false)}},
      {{P::Scroll{0, 0}, 5, 5}, {}},
  };
  for (const auto& [event, expected] : pointer) {
    surface_->send(event);
    EXPECT_EQ(callsAfterQueue(*session), expected);
  }
  EXPECT_FALSE(session->anyCallOnMainOrSessionThread());
}

TEST_F(RDPSurfaceTest, KeysClipboardAndResizeReachTheEngine) {
  auto session = connected();
  ASSERT_TRUE(session);
  surface_->send(KeyEvent{vk::A, QStringLiteral("a"), true, {}});
  surface_->send(KeyEvent{vk::RightControl, std::nullopt, false, KeyModifier::control});
  surface_->send(KeyEvent{vk::Function, std::nullopt, true, {}});  // not in the table: nothing
  surface_->send(KeyEvent{vk::Pause, std::nullopt, true, {}});
  surface_->send(KeyEvent{vk::Pause, std::nullopt, false, {}});
  surface_->sendClipboard(QStringLiteral("복사 ✓"));
  surface_->requestResize(1920, 70000);
  surface_->releaseInput();  // after the input before it
  EXPECT_EQ(
      callsAfterQueue(*session),
      (std::vector{testing::key(0x1E, false, true), testing::key(0x1D, true, false), testing::key(0x1D, false, true),
                   testing::key(0x45, false, true), testing::key(0x45, false, false), testing::key(0x1D, false, false),
                   testing::clipboard("복사 ✓"), testing::resize(1920, 65535), testing::releaseInput()}));
}

TEST_F(RDPSurfaceTest, SettingsFilterWhatIsSent) {
  DesktopSurfaceConfig config = baseConfig();
  config.viewOnly = true;
  auto session = connected(config);
  ASSERT_TRUE(session);
  // View-only drops pointer and keys, while clipboard and resize follow their own settings.
  surface_->send(PointerEvent{PointerEvent::Move{}, 1, 1});
  surface_->send(KeyEvent{vk::A, QStringLiteral("a"), true, {}});
  surface_->releaseInput();  // nothing was sent: nothing to release
  surface_->sendClipboard(QStringLiteral("text"));
  surface_->requestResize(640, 480);
  EXPECT_EQ(callsAfterQueue(*session), (std::vector{testing::clipboard("text"), testing::resize(640, 480)}));
  surface_->disconnect();
  ASSERT_TRUE(session->waitUntilReleased());

  config = baseConfig();
  config.sizing = DesktopSizing::fixed;
  config.sharesClipboard = false;
  FakeEngine::instance().reset();
  results_.clear();
  session = connected(config);
  ASSERT_TRUE(session);
  surface_->sendClipboard(QStringLiteral("text"));
  surface_->requestResize(640, 480);
  surface_->send(KeyEvent{vk::A, QStringLiteral("a"), true, {}});
  EXPECT_TRUE(waitUntil([&] { return session->calls().size() == 1; }));
  EXPECT_EQ(session->calls(), std::vector{testing::key(0x1E, false, true)});
  // Remote clipboard text is not delivered either.
  session->onThread([&] { session->clip(session->context, "remote"); });
  session->settle();
  QCoreApplication::processEvents();
  EXPECT_TRUE(clipboard_.empty());
}

TEST_F(RDPSurfaceTest, FramesCopyTheirRectangleAndCoalesce) {
  auto session = connected();
  ASSERT_TRUE(session);
  const auto frame = [&](const std::vector<uint8_t>& pixels, int w, int h, QRect rect, size_t len = 0) {
    session->onThread([&session, pixels, w, h, rect, len] {
      session->frame(session->context, pixels.data(), len ? len : pixels.size(), static_cast<uint16_t>(w),
                     static_cast<uint16_t>(h), static_cast<uint16_t>(rect.x()), static_cast<uint16_t>(rect.y()),
                     static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height()));
    });
    session->settle();
  };
  // A first frame of another size than the configured one: the buffer takes the new size.
  frame(solid(4, 2, 0xFF112233), 4, 2, QRect(0, 0, 4, 2));
  ASSERT_TRUE(waitUntil([&] { return frames_.size() == 1; }));
  EXPECT_EQ(frames_[0].image.size(), QSize(4, 2));
  EXPECT_EQ(frames_[0].dirty, QRectF(0, 0, 4, 2));
  EXPECT_EQ(frames_[0].image.pixel(3, 1), 0xFF112233u);

  // Two reports before the main thread runs: one frame, the union of both rectangles, and only the
  // rectangles copied (the engine's other pixels are not taken).
  frame(solid(4, 2, 0xFF445566), 4, 2, QRect(0, 0, 1, 1));
  frame(solid(4, 2, 0xFF778899), 4, 2, QRect(3, 1, 5, 5));  // reaches past the image: clipped
  // Wrong length and a rectangle outside the image: nothing.
  frame(solid(4, 2, 0xFF000000), 4, 2, QRect(0, 0, 4, 2), 31);
  frame(solid(4, 2, 0xFF000000), 4, 2, QRect(9, 9, 1, 1));
  ASSERT_TRUE(waitUntil([&] { return frames_.size() >= 2; }));
  QCoreApplication::processEvents();
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_EQ(frames_[1].dirty, QRectF(0, 0, 4, 2));
  const QImage& image = frames_[1].image;
  EXPECT_EQ(image.pixel(0, 0), 0xFF445566u);
  EXPECT_EQ(image.pixel(3, 1), 0xFF778899u);
  EXPECT_EQ(image.pixel(1, 0), 0xFF112233u);
  // The first image is unchanged by the later writes.
  EXPECT_EQ(frames_[0].image.pixel(0, 0), 0xFF112233u);
  EXPECT_FALSE(offMain_);
}

TEST_F(RDPSurfaceTest, CursorsAndClipboardTextReachTheMainThread) {
  auto session = connected();
  ASSERT_TRUE(session);
  const std::vector<uint8_t> rgba{0x10, 0x20, 0x30, 0x80, 0xFF, 0x00, 0x00, 0xFF};
  session->onThread([&] {
    session->cursor(session->context, rgba.data(), rgba.size(), 2, 1, 1, 0);
    session->cursor(session->context, nullptr, 0, 0, 0, 0, 0);                // default or hidden
    session->cursor(session->context, rgba.data(), rgba.size(), 2, 2, 0, 0);  // wrong length
    session->clip(session->context, "원격 텍스트");
    session->clip(session->context, "\xc3\x28");  // not UTF-8: dropped
  });
  session->settle();
  ASSERT_TRUE(waitUntil([&] { return cursors_.size() == 3 && !clipboard_.empty(); }));
  ASSERT_TRUE(cursors_[0].has_value());
  EXPECT_EQ(cursors_[0]->hotSpot, QPoint(1, 0));
  EXPECT_EQ(cursors_[0]->image.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(cursors_[0]->image.pixelColor(0, 0), QColor(0x10, 0x20, 0x30, 0x80));  // as given, not premultiplied
  EXPECT_EQ(cursors_[0]->image.pixelColor(1, 0), QColor(0xFF, 0, 0, 0xFF));
  EXPECT_FALSE(cursors_[1].has_value());
  EXPECT_FALSE(cursors_[2].has_value());
  QCoreApplication::processEvents();
  EXPECT_EQ(clipboard_, std::vector{QStringLiteral("원격 텍스트")});
  EXPECT_FALSE(offMain_);
}

// The engine's sequence fails with the interrupted read's error; the surface ends quietly anyway,
// and so does a session: no failure to show.
TEST_F(RDPSurfaceTest, DisconnectWhileConnectingEndsQuietly) {
  make();
  auto session = connect();
  ASSERT_TRUE(session);
  surface_->disconnect();  // returns at once; the stop comes after the connection sequence
  ASSERT_TRUE(session->waitUntilReleased());
  ASSERT_TRUE(waitUntil([&] { return !results_.empty() && states_.size() == 3; }));
  EXPECT_TRUE(results_[0].has_value());
  EXPECT_EQ(states_.back(), DesktopSurfaceState::disconnected());

  DesktopSurfaceRegistry::factory = [](const DesktopSurfaceConfig& c) -> std::shared_ptr<DesktopSurface> {
    return RDPSurface::make(c);
  };
  installPasswordLookup([](const QUuid&) -> std::optional<QString> { return QStringLiteral("pw"); });
  Site site;
  site.host = QStringLiteral("127.0.0.1");
  ResolvedSettings settings;
  settings.passwordSourceID = QUuid::createUuid();
  auto user = Session::make(site, settings);
  user->connect();
  ASSERT_TRUE(FakeEngine::instance().session(1));
  user->disconnect();
  ASSERT_TRUE(FakeEngine::instance().session(1)->waitUntilReleased());
  QCoreApplication::processEvents();
  ASSERT_TRUE(waitUntil([&] { return user->surface().use_count() == 1; }));  // the attempt let go
  installPasswordLookup(nullptr);
  EXPECT_EQ(user->state(), ConnectionState::idle());
}

TEST_F(RDPSurfaceTest, DisconnectBeforeTheHandleArrivesReleasesItAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool proceed = false;
  FakeEngine::instance().duringConnect = [&] {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return proceed; });
  };
  make();
  surface_->connect([this](DesktopSurface::ConnectResult r) { results_.push_back(std::move(r)); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
  }
  surface_->disconnect();
  {
    std::lock_guard lock(mutex);
    proceed = true;
  }
  changed.notify_all();
  auto session = FakeEngine::instance().session(0);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->waitUntilReleased());
  ASSERT_TRUE(waitUntil([&] { return !results_.empty() && states_.back() == DesktopSurfaceState::disconnected(); }));
  EXPECT_TRUE(results_[0].has_value());
}

TEST_F(RDPSurfaceTest, AHandleOfAnAttemptThatAlreadyEndedIsReleased) {
  FakeEngine::instance().beforeReturn = [](FakeSession& s) { s.report(CVR_STATE_FAILED, 0, 0, "refused"); };
  make();
  auto session = connect();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->waitUntilReleased());
  ASSERT_TRUE(waitUntil([&] { return !results_.empty(); }));
  EXPECT_EQ(results_[0], DesktopSurface::ConnectResult(std::unexpected(QStringLiteral("refused"))));
}

TEST_F(RDPSurfaceTest, ALateReportOfAnEarlierAttemptLeavesTheNewOneAlone) {
  make();
  auto first = connect(0);
  ASSERT_TRUE(first);
  auto second = connect(1);  // while the first is still connecting
  ASSERT_TRUE(second);
  // The first attempt's handle is released and its connect completed quietly.
  ASSERT_TRUE(first->waitUntilReleased());
  ASSERT_TRUE(waitUntil([&] { return results_.size() == 1; }));
  EXPECT_TRUE(results_[0].has_value());

  second->report(CVR_STATE_CONNECTED, 640, 480);
  ASSERT_TRUE(waitUntil([&] { return results_.size() == 2; }));
  const size_t reported = states_.size();
  EXPECT_EQ(states_.back(), DesktopSurfaceState::connected(640, 480));
  surface_->send(KeyEvent{vk::B, QStringLiteral("b"), true, {}});
  EXPECT_EQ(callsAfterQueue(*second), std::vector{testing::key(0x30, false, true)});
  EXPECT_FALSE(second->released());
  QCoreApplication::processEvents();
  EXPECT_EQ(states_.size(), reported);  // the first session's end was not reported
}

TEST_F(RDPSurfaceTest, TheEnginesReferenceEndsOffTheSessionThread) {
  make();
  auto session = connect();
  ASSERT_TRUE(session);
  session->report(CVR_STATE_CONNECTED, 640, 480);
  ASSERT_TRUE(waitUntil([&] { return !results_.empty(); }));
  // Only the engine holds the surface now; its final report must not destroy it on its own thread
  // (the destructor would wait for the queue that is waiting for that thread).
  std::weak_ptr<RDPSurface> weak = surface_;
  surface_.reset();
  session->report(CVR_STATE_ENDED, 0, 0, "gone");
  ASSERT_TRUE(session->waitUntilReleased());
  ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
}

TEST_F(RDPSurfaceTest, TheStoredPasswordGoesIntoTheRecord) {
  const QUuid id = QUuid::createUuid();
  std::atomic<bool> onMain = false;
  installPasswordLookup([&](const QUuid& asked) -> std::optional<QString> {
    onMain = platform::isMainThread();
    if (asked != id) return std::nullopt;
    return QStringLiteral("비밀 pass");
  });
  DesktopSurfaceConfig config = baseConfig();
  config.passwordSourceID = id;
  make(config);
  auto session = connect();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->password, "비밀 pass");
  EXPECT_FALSE(onMain);  // the lookup may block: never on the main thread

  // A source without a stored password: the empty password.
  config.passwordSourceID = QUuid::createUuid();
  make(config);
  session = connect(1);
  installPasswordLookup(nullptr);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->password, "");
}

}  // namespace
}  // namespace corvane::rdp

namespace corvane::rdp {
namespace {

// The questions the surface asked, answered by the test on the main thread.
struct Asked {
  std::vector<std::shared_ptr<PasswordRequest>> requests;
  void install(RDPSurface& surface) {
    surface.onPasswordRequest = [this](const std::shared_ptr<PasswordRequest>& r) { requests.push_back(r); };
  }
};

// What the engine says when NLA refuses the logon.
constexpr const char* kLogonRefusal =
    "서버가 사용자 이름이나 패스워드를 받아들이지 않았습니다 ([CredSSP] CredSSP, caused by: [CredSSP] logon denied: "
    "the server refused the logon (error code 0xc000006d))";

// Without a stored password the surface asks before the engine starts; the answer goes into the
// record, a cancel fails the attempt as one that needs a password, a stop ends it quietly, and a
// typed password the server refuses is asked for again.
TEST_F(RDPSurfaceTest, APasswordIsAskedForWhenNoneIsStored) {
  const QString needed = QStringLiteral("이 서버는 패스워드가 필요합니다");
  const std::string refusal = kLogonRefusal;
  for (const char* step : {"answer", "cancel", "disconnect", "refused"}) {
    SCOPED_TRACE(step);
    FakeEngine::instance().reset();
    results_.clear();
    states_.clear();
    make();
    Asked asked;
    asked.install(*surface_);
    surface_->connect([this](DesktopSurface::ConnectResult r) { results_.push_back(std::move(r)); });
    ASSERT_TRUE(waitUntil([&] { return asked.requests.size() == 1; }));
    EXPECT_EQ(asked.requests[0]->reason(), PasswordRequest::Reason::missing);
    EXPECT_EQ(FakeEngine::instance().connects(), 0u);  // the engine waits for the answer
    const std::string which = step;
    if (which == "cancel") {
      asked.requests[0]->cancel();
      ASSERT_TRUE(waitUntil([&] { return !results_.empty(); }));
      EXPECT_EQ(results_[0], DesktopSurface::ConnectResult(std::unexpected(needed)));
      EXPECT_EQ(FakeEngine::instance().connects(), 0u);
      continue;
    }
    if (which == "disconnect") {
      surface_->disconnect();
      ASSERT_TRUE(waitUntil([&] { return !results_.empty(); }));
      EXPECT_TRUE(results_[0].has_value());
      EXPECT_EQ(states_.back(), DesktopSurfaceState::disconnected());
      EXPECT_FALSE(asked.requests[0]->isOpen());
      EXPECT_EQ(FakeEngine::instance().connects(), 0u);
      continue;
    }
    asked.requests[0]->supply(QStringLiteral(u"첫 pass"));
    auto session = FakeEngine::instance().session(0);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->password, "첫 pass");
    size_t index = 0;
    if (which == "refused") {
      session->report(CVR_STATE_FAILED, 0, 0, refusal);
      ASSERT_TRUE(waitUntil([&] { return asked.requests.size() == 2; }));
      EXPECT_EQ(asked.requests[1]->reason(), PasswordRequest::Reason::refused);
      EXPECT_TRUE(results_.empty());  // still the same attempt
      asked.requests[1]->supply(QStringLiteral("second"));
      index = 1;
      session = FakeEngine::instance().session(index);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->password, "second");
    }
    session->report(CVR_STATE_CONNECTED, 800, 600);
    ASSERT_TRUE(waitUntil([&] { return !results_.empty(); }));
    EXPECT_TRUE(results_[0].has_value());
    for (const DesktopSurfaceState& state : states_) {
      EXPECT_FALSE(state.is<DesktopSurfaceState::Failed>());
    }
  }
}

// A refusal of a stored password is the attempt's failure: nobody is asked.
TEST_F(RDPSurfaceTest, ARefusedStoredPasswordIsNotAskedForAgain) {
  const QUuid id = QUuid::createUuid();
  installPasswordLookup([&](const QUuid&) -> std::optional<QString> { return QStringLiteral("stored"); });
  DesktopSurfaceConfig config = baseConfig();
  config.passwordSourceID = id;
  make(config);
  Asked asked;
  asked.install(*surface_);
  auto session = connect();
  installPasswordLookup(nullptr);
  ASSERT_TRUE(session);
  session->report(CVR_STATE_FAILED, 0, 0, kLogonRefusal);
  ASSERT_TRUE(waitUntil([&] { return !results_.empty(); }));
  EXPECT_FALSE(results_[0].has_value());
  EXPECT_TRUE(asked.requests.empty());
}

}  // namespace
}  // namespace corvane::rdp
