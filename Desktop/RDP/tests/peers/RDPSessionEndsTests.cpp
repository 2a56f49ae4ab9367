// Catalogue sessions on RDPSurface and the engine, against xrdp behind the loopback CredSSP front:
// an end the server announces leaves the session idle with the server's reason and nothing
// scheduled, and connecting by hand still works; a connection cut in the middle of the session is
// shown as lost and reconnects on its own.

#include "Core/Session.h"
#include "Desktop/PasswordLookup.h"
#include "Desktop/RDP/RDPSurface.h"
#include "Native/rdp/tests/credssp_front/credssp_front.h"
#include "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::rdp {
namespace {

using namespace std::chrono_literals;

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "corvane-rdp-session-peer-tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class RDPSessionEndsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ensureApplication();
    corvane_peers::XrdpOptions options;
    options.instances = {{"xrdp-tls", "tls", true}};
    options.session_script = "xsetroot -solid '#3366cc'\nexec sleep 600";
    xrdp_ = std::make_unique<corvane_peers::XrdpPeer>(options);
  }
  static void TearDownTestSuite() { xrdp_.reset(); }

  void SetUp() override {
    if (!xrdp_->skip_reason().empty()) GTEST_SKIP() << xrdp_->skip_reason();
    xrdp_->end_sessions();
    DesktopSurfaceRegistry::factory = [](const DesktopSurfaceConfig& config) -> std::shared_ptr<DesktopSurface> {
      return RDPSurface::make(config);
    };
    installPasswordLookup([password = QString::fromStdString(xrdp_->password())](const QUuid&) { return password; });
  }

  void TearDown() override {
    if (session_) {
      session_->disconnect();
      // The engine lets go of the surface with its final report.
      const auto surface = session_->surface();
      EXPECT_TRUE(waitUntil([&] { return surface.use_count() <= 2; }, 10s));
      session_.reset();
    }
    QCoreApplication::processEvents();
    DesktopSurfaceRegistry::factory = nullptr;
    installPasswordLookup(nullptr);
    front_.reset();
  }

  // A front with these options, and a session through it as the test user (not yet connected).
  void open(corvane_peers::CredsspFrontOptions options) {
    front_ = std::make_unique<corvane_peers::CredsspFront>(std::move(options));
    if (!front_->skip_reason().empty()) GTEST_SKIP() << front_->skip_reason();
    Site site;
    site.name = QStringLiteral("xrdp");
    site.host = QStringLiteral("127.0.0.1");
    site.kind = SiteKind::rdp;
    ResolvedSettings settings;
    settings.port = front_->port();
    settings.username = QString::fromStdString(xrdp_->user());
    settings.passwordSourceID = QUuid::createUuid();
    settings.sizing = DesktopSizing::fixed;
    settings.fixedWidth = 800;
    settings.fixedHeight = 600;
    waitedToReconnect_ = false;
    seen_.clear();
    session_ = Session::make(site, settings);
    ASSERT_TRUE(session_->surface());
    // Every state the session passes through, in order, with the reason it had then.
    QObject::connect(session_.get(), &Session::stateChanged, [this] {
      seen_.push_back({session_->state().kind, session_->disconnectReason()});
    });
    QObject::connect(session_.get(), &Session::isReconnectingChanged,
                     [this] { waitedToReconnect_ |= session_->isReconnecting(); });
  }

  void connectAndWait() {
    session_->connect();
    ASSERT_TRUE(waitUntil([&] { return session_->state().isConnected() || session_->state().isFailed(); }))
        << "never connected";
    ASSERT_TRUE(session_->state().isConnected()) << session_->state().message.toStdString();
  }

  struct Seen {
    ConnectionState::Kind kind;
    std::optional<QString> reason;
  };

  static inline std::unique_ptr<corvane_peers::XrdpPeer> xrdp_;
  std::unique_ptr<corvane_peers::CredsspFront> front_;
  std::shared_ptr<Session> session_;
  std::vector<Seen> seen_;
  bool waitedToReconnect_ = false;
};

// xrdp ends the connection itself (a Disconnect Provider Ultimatum) when the session's X server goes
// away. Ending only the window manager does not end xrdp's connection (xrdp keeps it open on a
// screen of its own), so that is no end to test here.
TEST_F(RDPSessionEndsTest, AnEndTheServerAnnouncesIsShownAndNotRetried) {
  open(corvane_peers::CredsspFrontOptions::relay_to(*xrdp_, "xrdp-tls"));
  if (IsSkipped()) return;
  connectAndWait();
  // The session's own picture has arrived: xrdp is attached to the session's X server.
  ASSERT_TRUE(waitUntil([&] {
    const auto& frame = session_->frame();
    return frame && frame->image.pixel(400, 300) == qRgb(0x33, 0x66, 0xcc);
  })) << "the session's picture never arrived";

  const auto servers = corvane_peers::processes_of(xrdp_->uid(), "Xorg");
  ASSERT_EQ(servers.size(), 1u);
  corvane_peers::stop_foreign(servers[0]);
  ASSERT_TRUE(waitUntil([&] { return !session_->state().isConnected(); }));
  EXPECT_TRUE(session_->state() == ConnectionState::idle());
  EXPECT_EQ(session_->disconnectReason(), QStringLiteral("서버가 세션을 끝냈습니다 (user initiated disconnect)"));
  EXPECT_FALSE(waitedToReconnect_);
  EXPECT_FALSE(session_->hasPendingReconnect());
  // Nothing comes back on its own.
  waitUntil([] { return false; }, 1500ms);
  EXPECT_TRUE(session_->state() == ConnectionState::idle());
  EXPECT_EQ(front_->connections().size(), 1u);

  // "다시 연결" opens a new session on the server.
  connectAndWait();
  EXPECT_FALSE(session_->disconnectReason());
  EXPECT_EQ(front_->connections().size(), 2u);
}

TEST_F(RDPSessionEndsTest, AConnectionCutInTheSessionIsShownAsLostAndReconnects) {
  auto options = corvane_peers::CredsspFrontOptions::relay_to(*xrdp_, "xrdp-tls");
  options.cut_in_update = 2;
  open(options);
  if (IsSkipped()) return;
  session_->connect();
  // Connected, cut inside an update, shown as lost while the wait runs, then connected again.
  ASSERT_TRUE(waitUntil(
      [&] {
        int connected = 0;
        for (const Seen& s : seen_) connected += s.kind == ConnectionState::Kind::connected;
        return connected >= 2 || session_->state().isFailed();
      },
      30s));
  ASSERT_TRUE(session_->state().isConnected()) << session_->state().message.toStdString();
  std::optional<Seen> lost;
  for (const Seen& s : seen_) {
    if (s.kind == ConnectionState::Kind::idle) lost = s;
  }
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, QStringLiteral("서버가 연결을 끊었습니다 (not enough bytes)"));
  EXPECT_TRUE(waitedToReconnect_);
  EXPECT_EQ(session_->reconnectAttempt(), 0);  // counted, then reset by the new connection
  const auto connections = front_->connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_TRUE(connections[0].cut);
  EXPECT_FALSE(connections[1].cut);
}

}  // namespace
}  // namespace corvane::rdp
