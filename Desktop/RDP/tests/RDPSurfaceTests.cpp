// RDPSurface in a build whose engine refuses to start: connect fails with the start-failure text and
// reports nothing but connecting; a session on it fails with that text; disconnect without an engine
// session reports at once through the main queue.

#include "Core/Session.h"
#include "Desktop/RDP/RDPSurface.h"
#include "Platform/MainQueue.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvane::rdp {
namespace {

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

class RDPSurfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensureApplication(); }
  void TearDown() override { DesktopSurfaceRegistry::factory = nullptr; }
};

const QString startFailed = QStringLiteral("RDP 세션을 시작하지 못했습니다");

TEST_F(RDPSurfaceTest, ConnectFailsToStartWithOnlyConnectingReported) {
  DesktopSurfaceConfig config;
  config.host = QStringLiteral("127.0.0.1");
  config.port = 3389;
  auto surface = RDPSurface::make(config);
  std::vector<DesktopSurfaceState> states;
  bool offMain = false;
  surface->onStateChange = [&](const DesktopSurfaceState& s) {
    offMain |= !platform::isMainThread();
    states.push_back(s);
  };
  std::optional<DesktopSurface::ConnectResult> result;
  surface->connect([&](DesktopSurface::ConnectResult r) {
    offMain |= !platform::isMainThread();
    result = std::move(r);
  });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), startFailed);
  EXPECT_EQ(RDPError::startFailed().localizedDescription(), startFailed);
  EXPECT_EQ(RDPError::failed(QStringLiteral("x")).localizedDescription(), QStringLiteral("x"));
  QCoreApplication::processEvents();
  EXPECT_EQ(states, std::vector{DesktopSurfaceState::connecting()});

  // Without an engine session, disconnect reports at once, through the main queue.
  surface->disconnect();
  EXPECT_EQ(states.size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return states.size() == 2; }));
  EXPECT_EQ(states.back(), DesktopSurfaceState::disconnected());
  EXPECT_FALSE(offMain);
}

TEST_F(RDPSurfaceTest, AnRDPSessionFailsWithTheStartFailure) {
  DesktopSurfaceRegistry::factory = [](const DesktopSurfaceConfig& c) -> std::shared_ptr<DesktopSurface> {
    return RDPSurface::make(c);
  };
  Site site;
  site.name = QStringLiteral("windows");
  site.host = QStringLiteral("127.0.0.1");
  auto session = Session::make(site, ResolvedSettings());
  session->connect();
  ASSERT_TRUE(waitUntil([&] { return session->state().isFailed(); }));
  EXPECT_EQ(session->state(), ConnectionState::failed(startFailed));
  // Never connected, so nothing is retried.
  EXPECT_FALSE(session->hasPendingReconnect());
}

}  // namespace
}  // namespace corvane::rdp
