/*
 * Takes a session through connecting, losing its connection, waiting, retrying, being closed and
 * being destroyed, with a fake engine in place of a real one. The session calls the engine
 * directly, while state reports and the result of an attempt are read after pumping the main
 * queue. A loss starts a timed wait only if the session has connected before, the end was neither
 * orderly nor announced by the server, and the user has not disconnected. Tests end a wait through
 * SessionTestAccess, so none has to sit through the real delay.
 */
#include "Core/ReviewPrompt.h"
#include "Core/Session.h"
#include "Platform/Localization.h"
#include "Platform/StoreReview.h"
#include "Platform/UserDefaults.h"

#include "support/SessionTestSupport.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace corvane {

// Reaches the pending reconnect wait: its delay, and ending it as if the delay had passed.
struct SessionTestAccess {
  // nullopt means that no wait is running, which keeps it apart from a delay of zero.
  static std::optional<int> pendingDelayMs(const Session& session) {
    if (!session.reconnectTimer_.isActive()) {
      return std::nullopt;
    }
    // The full delay the wait was started with, not the time left, so the result does not depend
    // on how fast the test runs.
    return session.reconnectTimer_.interval();
  }
  static void elapse(Session& session) {
    ASSERT_TRUE(session.reconnectTimer_.isActive());
    // Stopped before the handler is called, so that the real timeout cannot end the same wait a
    // second time. The handler may start an attempt, and that attempt's failure may start the
    // timer again.
    session.reconnectTimer_.stop();
    session.reconnectWaitEnded();
  }
};

}  // namespace corvane

using namespace corvane;
using corvane::testing::FakeSurface;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpMainQueue;

namespace {

// The kind is left out unless given, and a session then treats the site as RDP.
Site makeSite(std::optional<SiteKind> kind = std::nullopt, QString host = QStringLiteral("srv")) {
  Site site;
  site.name = QStringLiteral("machine");
  site.host = std::move(host);
  site.kind = kind;
  return site;
}

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { corvane::testing::ensureApplication(); }

  // Drains what an earlier test left in the queue, so that it cannot run in the middle of this
  // one.
  void SetUp() override { pumpMainQueue(); }
  void TearDown() override { pumpMainQueue(); }

  // Also points surface_ at the engine made last. Opening a second session therefore redirects
  // surface_, and checks on the first session's engine must come before that.
  std::shared_ptr<Session> open(ResolvedSettings settings = {}, Site site = makeSite()) {
    auto session = Session::make(std::move(site), std::move(settings));
    surface_ = factory_.made.empty() ? nullptr : factory_.made.back();
    return session;
  }

  // Connects and lets the engine succeed once, so that later losses are retried.
  void connectOnce(Session& session) {
    session.connect();
    pumpMainQueue();
    surface_->succeed(1920, 1080);
    pumpMainQueue();
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(session.state().isConnected());
  }

  FakeSurfaceFactory factory_;
  std::shared_ptr<FakeSurface> surface_;
};

// Counts the notifications of one signal.
struct Counter {
  // The connection keeps the address of this object, so a counter must not be copied or moved
  // while signals can still arrive.
  template <typename Signal>
  Counter(const Session* session, Signal signal) {
    QObject::connect(session, signal, [this] { ++n; });
  }
  int count() const { return n; }
  int n = 0;
};

std::optional<int> pendingDelay(const Session& s) { return SessionTestAccess::pendingDelayMs(s); }

}  // namespace

TEST_F(SessionTest, BuildsTheEngineConfigurationFromTheSiteAndItsSettings) {
  ResolvedSettings settings;
  // Port, size, depth and the switches differ from the defaults, so a field that was not carried
  // over would show up.
  settings.port = 3390;
  settings.username = QStringLiteral("admin");
  settings.domain = QStringLiteral("CORP");
  settings.passwordSourceID = QUuid::createUuid();
  settings.sizing = DesktopSizing::fitWindow;
  settings.fixedWidth = 1600;
  settings.fixedHeight = 900;
  settings.colorDepth = ColorDepth::bpp16;
  settings.sharesClipboard = false;
  settings.viewOnly = true;
  auto session = open(settings, makeSite(std::nullopt, QStringLiteral("host.example")));
  ASSERT_TRUE(surface_);
  const DesktopSurfaceConfig& config = surface_->config;
  EXPECT_EQ(config.kind, SiteKind::rdp);  // a site without a kind
  EXPECT_EQ(config.host, QStringLiteral("host.example"));
  EXPECT_EQ(config.port, 3390);
  EXPECT_EQ(config.username, settings.username);
  EXPECT_EQ(config.domain, settings.domain);
  EXPECT_EQ(config.passwordSourceID, settings.passwordSourceID);
  EXPECT_EQ(config.sizing, DesktopSizing::fitWindow);
  EXPECT_EQ(config.width, 1600);  // the fixed size, even when following the window
  EXPECT_EQ(config.height, 900);
  EXPECT_EQ(config.colorDepth, ColorDepth::bpp16);
  EXPECT_FALSE(config.sharesClipboard);
  EXPECT_TRUE(config.viewOnly);
  EXPECT_EQ(session->surface().get(), surface_.get());
  EXPECT_EQ(surface_->connectCalls, 0);  // creating a session does not connect
  EXPECT_EQ(surfaceConfig(makeSite(SiteKind::vnc), settings).kind, SiteKind::vnc);
}

TEST_F(SessionTest, WithoutAFactoryTheSessionFailsAndNeverRetries) {
  // Cleared before make(), because a session gets its engine when it is created and not when it
  // connects.
  DesktopSurfaceRegistry::factory = nullptr;
  auto session = Session::make(makeSite(), ResolvedSettings{});
  EXPECT_EQ(session->surface(), nullptr);
  session->connect();
  EXPECT_EQ(session->state(), ConnectionState::failed(platform::tr("이 종류는 아직 지원하지 않습니다")));
  EXPECT_FALSE(pendingDelay(*session));
  EXPECT_FALSE(session->isReconnecting());
}

TEST_F(SessionTest, AFirstAttemptThatFailsIsNotRetried) {
  auto session = open();
  session->connect();
  EXPECT_TRUE(session->state().isConnecting());
  pumpMainQueue();
  surface_->complete(std::unexpected(QStringLiteral("호스트에 연결할 수 없습니다")));
  pumpMainQueue();
  EXPECT_EQ(session->state(), ConnectionState::failed(QStringLiteral("호스트에 연결할 수 없습니다")));
  EXPECT_FALSE(pendingDelay(*session));
  // A later report must not start a wait either: what rules out the retry is that the session has
  // never been connected.
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("again")));
  pumpMainQueue();
  EXPECT_FALSE(pendingDelay(*session));
  EXPECT_EQ(session->reconnectAttempt(), 0);
}

TEST_F(SessionTest, ReconnectsOnTheGrowingScheduleUntilItConnectsAgain) {
  auto session = open();
  connectOnce(*session);

  // A disconnect with a reason counts as a loss. It leaves the session idle, unlike a failure, but
  // starts the same wait.
  surface_->report(DesktopSurfaceState::disconnected(QStringLiteral("네트워크가 끊어졌습니다")));
  pumpMainQueue();
  EXPECT_TRUE(session->state() == ConnectionState::idle());
  EXPECT_EQ(session->disconnectReason(), QStringLiteral("네트워크가 끊어졌습니다"));

  // The last delay repeats for as long as attempts fail. The wait at index i comes before attempt
  // i + 1: index 2 waits 5000 ms for attempt 3.
  const int expectedMs[] = {1000, 2000, 5000, 10000, 15000, 15000, 15000};
  for (size_t i = 0; i < std::size(expectedMs); ++i) {
    ASSERT_EQ(pendingDelay(*session), expectedMs[i]) << "wait " << i;
    EXPECT_TRUE(session->isReconnecting());
    // The count rises when the wait is scheduled, not when the attempt starts, so it is already 1
    // during the first wait.
    EXPECT_EQ(session->reconnectAttempt(), static_cast<int>(i) + 1);
    const int attemptsBefore = surface_->connectCalls;
    SessionTestAccess::elapse(*session);
    EXPECT_EQ(surface_->connectCalls, attemptsBefore + 1);
    EXPECT_TRUE(session->state().isConnecting());
    // The flag covers only the wait; while the attempt runs, the state says connecting instead.
    EXPECT_FALSE(session->isReconnecting());
    pumpMainQueue();
    // Alternate the two ways an attempt fails: the engine's report and connect() failing.
    if (i % 2 == 0) {
      surface_->report(DesktopSurfaceState::failed(QStringLiteral("연결 거부")));
    } else {
      surface_->complete(std::unexpected(QStringLiteral("연결 거부")));
    }
    pumpMainQueue();
    EXPECT_EQ(session->state(), ConnectionState::failed(QStringLiteral("연결 거부")));
  }

  // Success resets the count and the flags, and the next loss starts the schedule over.
  SessionTestAccess::elapse(*session);
  // The seventh failure had scheduled one more wait, and the attempt after it is the one that
  // succeeds.
  pumpMainQueue();
  surface_->succeed(1280, 800);
  pumpMainQueue();
  EXPECT_TRUE(session->state().isConnected());
  EXPECT_EQ(session->reconnectAttempt(), 0);
  EXPECT_FALSE(session->isReconnecting());
  EXPECT_FALSE(session->disconnectReason());
  EXPECT_EQ(session->remoteSize(), QSizeF(1280, 800));
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("x")));
  pumpMainQueue();
  // Without the reset the count would stand at eight and the delay at 15000.
  EXPECT_EQ(pendingDelay(*session), 1000);
}

TEST_F(SessionTest, OnlyOneWaitAtATime) {
  auto session = open();
  connectOnce(*session);
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("first")));
  pumpMainQueue();
  ASSERT_EQ(pendingDelay(*session), 1000);
  // Both reports arrive during the first wait. State and reason follow the latest one, but the
  // wait is neither restarted nor counted again; otherwise the delay would be 2000 and the count
  // 2.
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("second")));
  surface_->report(DesktopSurfaceState::disconnected(QStringLiteral("third")));
  pumpMainQueue();
  EXPECT_TRUE(session->state() == ConnectionState::idle());
  EXPECT_EQ(session->disconnectReason(), QStringLiteral("third"));
  EXPECT_EQ(pendingDelay(*session), 1000);
  EXPECT_EQ(session->reconnectAttempt(), 1);
}

TEST_F(SessionTest, AnOrderlyEndIsNotRetried) {
  auto session = open();
  connectOnce(*session);
  // The missing reason is what marks the end as orderly; the same report with a reason would be
  // retried.
  surface_->report(DesktopSurfaceState::disconnected());
  pumpMainQueue();
  EXPECT_TRUE(session->state() == ConnectionState::idle());
  EXPECT_FALSE(session->disconnectReason());
  EXPECT_FALSE(pendingDelay(*session));
  EXPECT_FALSE(session->isReconnecting());
}

TEST_F(SessionTest, AnEndTheServerAnnouncedIsShownAndNotRetried) {
  auto session = open();
  connectOnce(*session);
  const QString reason = QStringLiteral("서버가 세션을 끝냈습니다 (user initiated disconnect)");
  // Carries a reason to show, as a loss does, yet is a kind of its own, so a reason alone does not
  // lead to a retry.
  surface_->report(DesktopSurfaceState::endedByServer(reason));
  pumpMainQueue();
  EXPECT_TRUE(session->state() == ConnectionState::idle());
  EXPECT_EQ(session->disconnectReason(), reason);
  EXPECT_FALSE(pendingDelay(*session));
  EXPECT_FALSE(session->isReconnecting());
  EXPECT_EQ(session->reconnectAttempt(), 0);
  // Equal reasons must not make the two compare equal, since one is retried and the other is not.
  EXPECT_NE(DesktopSurfaceState::endedByServer(reason), DesktopSurfaceState::disconnected(reason));

  // Connecting by hand still works, and a later loss is retried as before.
  session->connect();
  EXPECT_EQ(surface_->connectCalls, 2);
  surface_->succeed(800, 600);
  pumpMainQueue();
  // The wording resembles the announced end above, but the kind of report decides: this one is a
  // loss.
  surface_->report(DesktopSurfaceState::disconnected(QStringLiteral("서버가 연결을 끊었습니다 (not enough bytes)")));
  pumpMainQueue();
  EXPECT_EQ(pendingDelay(*session), 1000);
}

TEST_F(SessionTest, AfterTheUserDisconnectsNothingIsRetried) {
  auto session = open();
  connectOnce(*session);
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("lost")));
  pumpMainQueue();
  ASSERT_TRUE(pendingDelay(*session));

  session->disconnect();
  // Checked before the queue is pumped: disconnect() marks the session as closed, cancels the wait
  // and goes idle by itself, without waiting for the engine to confirm.
  EXPECT_TRUE(session->userClosed());
  EXPECT_FALSE(session->isReconnecting());
  EXPECT_FALSE(pendingDelay(*session));  // the pending wait is cancelled
  EXPECT_EQ(surface_->disconnectCalls, 1);
  EXPECT_TRUE(session->state() == ConnectionState::idle());
  pumpMainQueue();  // the engine's reason-less report
  EXPECT_TRUE(session->state() == ConnectionState::idle());

  // An attempt still under way fails afterwards: shown, but not retried.
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("late")));
  // A failure can come back as a report or as the result of connect(), and both ways have to
  // respect the user's stop.
  surface_->complete(std::unexpected(QStringLiteral("late")));
  pumpMainQueue();
  EXPECT_EQ(session->state(), ConnectionState::failed(QStringLiteral("late")));
  EXPECT_FALSE(pendingDelay(*session));

  // Connecting by hand clears the user's stop.
  session->connect();
  EXPECT_FALSE(session->userClosed());
  // One call from the first connection and one from now; the cancelled wait added none.
  EXPECT_EQ(surface_->connectCalls, 2);
}

TEST_F(SessionTest, AWaitThatEndsWhileConnectingOnlyClearsTheFlag) {
  auto session = open();
  connectOnce(*session);
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("lost")));
  pumpMainQueue();
  ASSERT_TRUE(pendingDelay(*session));

  session->connect();  // by hand; the wait keeps running
  EXPECT_TRUE(pendingDelay(*session));
  // The flag is cleared although the timer is still active, so the two can differ and are checked
  // separately.
  EXPECT_FALSE(session->isReconnecting());
  EXPECT_EQ(surface_->connectCalls, 2);
  session->connect();  // ignored while connecting
  EXPECT_EQ(surface_->connectCalls, 2);

  SessionTestAccess::elapse(*session);
  // The wait finds an attempt under way and starts no second one. The two calls are the first
  // connection and the one by hand.
  EXPECT_EQ(surface_->connectCalls, 2);
  EXPECT_FALSE(session->isReconnecting());
  EXPECT_FALSE(pendingDelay(*session));
}

TEST_F(SessionTest, WakeConnectsAWaitingSessionAtOnceWithTheCountReset) {
  auto session = open();
  connectOnce(*session);
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("lost")));
  pumpMainQueue();
  // The first retry fails as well, which moves the schedule on to its second delay; that makes the
  // reset visible below.
  SessionTestAccess::elapse(*session);
  pumpMainQueue();
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("lost")));
  pumpMainQueue();
  ASSERT_EQ(pendingDelay(*session), 2000);

  session->reconnectNowIfWaiting();
  EXPECT_FALSE(pendingDelay(*session));
  EXPECT_EQ(session->reconnectAttempt(), 0);
  EXPECT_TRUE(session->state().isConnecting());
  // The first connection, the retry after the wait and this immediate attempt make three.
  EXPECT_EQ(surface_->connectCalls, 3);
  pumpMainQueue();
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("lost")));
  pumpMainQueue();
  // Counted as a first loss again. With the old count of 2 kept, this would be the third wait,
  // 5000 ms.
  EXPECT_EQ(pendingDelay(*session), 1000);
}

TEST_F(SessionTest, WakeLeavesSessionsThatAreNotWaitingAlone) {
  auto idle = open();
  idle->reconnectNowIfWaiting();
  EXPECT_EQ(surface_->connectCalls, 0);

  // open() has moved surface_ to the new session's engine, so its call count starts at zero again.
  auto connecting = open();
  connecting->connect();
  connecting->reconnectNowIfWaiting();
  EXPECT_EQ(surface_->connectCalls, 1);

  auto connected = open();
  connectOnce(*connected);
  connected->reconnectNowIfWaiting();
  EXPECT_EQ(surface_->connectCalls, 1);
  EXPECT_TRUE(connected->state().isConnected());
}

TEST_F(SessionTest, TheReviewCounterHearsOnlyTheFirstConnectionOfASession) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString receipt = folder.filePath(QStringLiteral("receipt"));
  // An empty file is enough to pass as a store build; without it nothing would be counted. The
  // temporary closes the file at the end of the statement.
  QFile(receipt).open(QIODevice::WriteOnly);
  platform::setStoreReceiptPathOverride(receipt);
  platform::setStoreReviewHandler([] {});
  const QString key = QStringLiteral("reviewPrompt.successfulConnections");
  platform::userDefaults().remove(key);

  auto session = open();
  connectOnce(*session);
  EXPECT_TRUE(session->everConnected());
  // The session is reported as connected twice more, here and after the retry below, yet the count
  // has to stay at 1.
  surface_->report(DesktopSurfaceState::connected(800, 600));  // a new desktop size
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("lost")));
  pumpMainQueue();
  SessionTestAccess::elapse(*session);
  pumpMainQueue();
  surface_->succeed(800, 600);
  pumpMainQueue();
  EXPECT_EQ(platform::userDefaults().value(key).toInt(), 1);

  auto another = open();
  connectOnce(*another);
  // The limit is per session and not per run: a second session adds its own first connection.
  EXPECT_EQ(platform::userDefaults().value(key).toInt(), 2);

  // These settings outlast the test and the fixture does not touch them, so the test restores them
  // itself.
  platform::userDefaults().remove(key);
  platform::setStoreReviewHandler(nullptr);
  platform::setStoreReceiptPathOverride(std::nullopt);
}

TEST_F(SessionTest, ViewSizeAndPointerInputReachTheEngineOnlyWhenConnected) {
  ResolvedSettings fit;
  auto session = open(fit);
  session->connect();
  EXPECT_FALSE(session->viewSizeChanged(1000, 700));  // still connecting
  session->send(PointerEvent{PointerEvent::Move{}, 5, 5});
  pumpMainQueue();
  surface_->succeed(1920, 1080);
  pumpMainQueue();
  // The return value tells whether the size was passed on to the engine.
  EXPECT_TRUE(session->viewSizeChanged(1000, 700));
  session->send(PointerEvent{PointerEvent::Down{PointerEvent::Button::left}, 10, 20});
  // One entry each: the size and the movement sent while connecting were dropped, not kept for
  // later.
  ASSERT_EQ(surface_->resizes.size(), 1u);
  EXPECT_EQ(surface_->resizes[0], std::make_pair(1000, 700));
  ASSERT_EQ(surface_->pointerEvents.size(), 1u);
  EXPECT_EQ(surface_->pointerEvents[0], (PointerEvent{PointerEvent::Down{PointerEvent::Button::left}, 10, 20}));

  // Two separate reasons on a connected session: the fixed sizing holds back the view size, and
  // view-only holds back the pointer.
  ResolvedSettings fixedViewOnly;
  fixedViewOnly.sizing = DesktopSizing::fixed;
  fixedViewOnly.viewOnly = true;
  auto other = open(fixedViewOnly);
  connectOnce(*other);
  EXPECT_FALSE(other->viewSizeChanged(1000, 700));
  other->send(PointerEvent{PointerEvent::Move{}, 1, 1});
  EXPECT_TRUE(surface_->resizes.empty());
  EXPECT_TRUE(surface_->pointerEvents.empty());
}

TEST_F(SessionTest, NotifiesOnlyRealChangesExceptForFramesAndCursors) {
  auto session = open();
  Counter state(session.get(), &Session::stateChanged);
  Counter size(session.get(), &Session::remoteSizeChanged);
  Counter frames(session.get(), &Session::frameChanged);
  Counter cursors(session.get(), &Session::remoteCursorChanged);
  Counter clipboard(session.get(), &Session::remoteClipboardChanged);
  Counter zoom(session.get(), &Session::isZoomedChanged);
  connectOnce(*session);
  EXPECT_EQ(state.count(), 2);  // connecting, connected
  // Repeats the state and size from connecting, so neither signal may fire again.
  surface_->report(DesktopSurfaceState::connected(1920, 1080));
  pumpMainQueue();
  EXPECT_EQ(state.count(), 2);
  EXPECT_EQ(size.count(), 1);

  const QImage image(4, 4, QImage::Format_RGB32);
  // Called without pumping the queue, since frames, cursors and clipboard text take effect during
  // the call. The same image sent twice still counts as two frames.
  surface_->onFrame(DesktopFrame{image, QRectF(0, 0, 4, 4)});
  surface_->onFrame(DesktopFrame{image, QRectF(0, 0, 4, 4)});
  EXPECT_EQ(frames.count(), 2);
  ASSERT_TRUE(session->frame());
  EXPECT_EQ(session->frame()->image.size(), QSize(4, 4));
  // No cursor twice in a row is notified twice, whereas the repeated clipboard text below is
  // notified once.
  surface_->onRemoteCursor(std::nullopt);
  surface_->onRemoteCursor(std::nullopt);
  EXPECT_EQ(cursors.count(), 2);
  surface_->onRemoteClipboard(QStringLiteral("abc"));
  surface_->onRemoteClipboard(QStringLiteral("abc"));
  EXPECT_EQ(clipboard.count(), 1);
  EXPECT_EQ(session->remoteClipboard(), QStringLiteral("abc"));
  session->setZoomed(true);
  session->setZoomed(true);
  EXPECT_EQ(zoom.count(), 1);
}

TEST_F(SessionTest, StatusLine) {
  struct Case {
    std::optional<SiteKind> kind;
    QString host;
    std::optional<QString> user;
    std::optional<QString> domain;
    int64_t port;
    std::optional<QSize> remote;
    bool viewOnly;
    QString expected;
  };
  const QString viewOnly = platform::tr("보기 전용");
  // The port is left out when it is the default of the kind: 5900 disappears for VNC but is shown
  // for RDP, which a site without a kind counts as. A domain appears only together with a user, so
  // CORP alone leaves no trace. The remote size and the view-only note are added at the end when
  // they apply.
  const Case cases[] = {
      {SiteKind::rdp, "srv", QStringLiteral("admin"), QStringLiteral("CORP"), 3389, QSize(1920, 1080), true,
       QStringLiteral("RDP CORP\\admin@srv · 1920×1080 · ") + viewOnly},
      {SiteKind::vnc, "h", std::nullopt, std::nullopt, 5901, std::nullopt, false, QStringLiteral("VNC h:5901")},
      {SiteKind::vnc, "h", std::nullopt, std::nullopt, 5900, std::nullopt, false, QStringLiteral("VNC h")},
      {std::nullopt, "h", QStringLiteral("bob"), std::nullopt, 3389, std::nullopt, false, QStringLiteral("RDP bob@h")},
      {std::nullopt, "h", std::nullopt, QStringLiteral("CORP"), 5900, std::nullopt, false, QStringLiteral("RDP h:5900")},
  };
  for (const Case& c : cases) {
    ResolvedSettings settings;
    settings.username = c.user;
    settings.domain = c.domain;
    settings.port = c.port;
    settings.viewOnly = c.viewOnly;
    auto session = open(settings, makeSite(c.kind, c.host));
    // The size is known only after a successful connection, so the cases without one stay
    // unconnected.
    if (c.remote) {
      session->connect();
      pumpMainQueue();
      surface_->succeed(c.remote->width(), c.remote->height());
      pumpMainQueue();
    }
    EXPECT_EQ(session->statusLine(), c.expected);
  }
}

TEST_F(SessionTest, ASessionLetGoWhileAnAttemptOrAWaitIsPendingIsSimplyGone) {
  auto session = open();
  connectOnce(*session);
  surface_->report(DesktopSurfaceState::failed(QStringLiteral("lost")));
  pumpMainQueue();
  SessionTestAccess::elapse(*session);  // a new attempt is under way
  QPointer<Session> watch(session.get());
  // The fixture still holds the engine, so only the session goes away here.
  session.reset();
  pumpMainQueue();
  // The pointer clears itself when the object is destroyed, which shows that neither the pending
  // attempt nor the queue keeps the session alive.
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(surface_->disconnectCalls, 0);  // teardown does not disconnect
  // The engine is still alive through the attempt; its late reports reach nobody.
  surface_->report(DesktopSurfaceState::connected(10, 10));
  surface_->complete(std::unexpected(QStringLiteral("late")));
  pumpMainQueue();
}

TEST_F(SessionTest, TheLastHolderOnAnotherThreadLeavesTheTeardownToTheMainThread) {
  auto session = open();
  QPointer<Session> watch(session.get());
  bool destroyedOnMain = false;
  // A connection without a receiver runs its function in the emitting thread, so this records
  // which thread ran the destructor.
  QObject::connect(session.get(), &QObject::destroyed, [&] { destroyedOnMain = platform::isMainThread(); });
  // Moving the pointer makes the other thread the last holder, and join() ensures that it has let
  // go before the checks begin.
  std::thread([held = std::move(session)]() mutable { held.reset(); }).join();
  // Still alive, because letting go elsewhere only hands the deletion to the main queue; the next
  // pump carries it out.
  EXPECT_FALSE(watch.isNull());
  pumpMainQueue();
  EXPECT_TRUE(watch.isNull());
  EXPECT_TRUE(destroyedOnMain);
}
