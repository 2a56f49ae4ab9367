// The clipboard poll in both directions with the fake engine, across session switches, the command
// that sends the clipboard on demand, and the wake from sleep.

#include "Platform/Pasteboard.h"
#include "UI/AppState.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

using namespace corvane;
using corvane::testing::FakeSurface;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;

namespace {

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QGuiApplication::clipboard()->clear();
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json")));
  }
  void TearDown() override {
    state_.reset();
    pumpEvents();
  }

  struct Opened {
    std::shared_ptr<Session> session;
    std::shared_ptr<FakeSurface> surface;
  };
  Opened open(const QString& name, bool sharesClipboard = true, bool connect = true) {
    Site site;
    site.name = name;
    site.host = QStringLiteral("h");
    site.kind = SiteKind::vnc;
    site.settings.sharesClipboard = sharesClipboard;
    state_->store().add(site);
    const std::shared_ptr<Session> session = state_->sessions().open(site, state_->store().resolved(site), true, false);
    std::shared_ptr<FakeSurface> surface = factory_.made.back();
    if (connect) {
      corvane::testing::connectSession(*session, factory_);
    }
    return {session, surface};
  }
  static void remoteCopies(FakeSurface& surface, const QString& text) { surface.onRemoteClipboard(text); }
  static void localCopies(const QString& text) { platform::Pasteboard::general().setText(text); }
  static std::optional<QString> local() { return platform::Pasteboard::general().text(); }
  void tick() { state_->syncClipboard(); }

  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ClipboardTest, ThePollRunsEveryFourTenthsOfASecond) {
  EXPECT_TRUE(state_->clipboardTimer().isActive());
  EXPECT_EQ(state_->clipboardTimer().interval(), 400);
}

TEST_F(ClipboardTest, RemoteTextReachesTheClipboardAndIsNotSentBack) {
  const Opened a = open(QStringLiteral("A"));
  remoteCopies(*a.surface, QStringLiteral("abc"));
  tick();
  EXPECT_EQ(local(), QStringLiteral("abc"));
  tick();
  tick();
  EXPECT_TRUE(a.surface->clipboardTexts.empty());
  // The same text copied again locally is the remote one: not sent. A new text is.
  localCopies(QStringLiteral("abc"));
  tick();
  EXPECT_TRUE(a.surface->clipboardTexts.empty());
  localCopies(QStringLiteral("abcd"));
  tick();
  tick();
  EXPECT_EQ(a.surface->clipboardTexts, std::vector<QString>{QStringLiteral("abcd")});
}

TEST_F(ClipboardTest, SwitchingSessionsNeverBringsBackAnOldRemoteText) {
  const Opened a = open(QStringLiteral("A"));
  const Opened b = open(QStringLiteral("B"));
  state_->sessions().setActiveID(a.session->id());
  remoteCopies(*a.surface, QStringLiteral("from A"));
  tick();
  ASSERT_EQ(local(), QStringLiteral("from A"));

  // B's text arrived in the background: it reaches the clipboard once B is active.
  remoteCopies(*b.surface, QStringLiteral("from B"));
  tick();
  EXPECT_EQ(local(), QStringLiteral("from A"));
  state_->sessions().setActiveID(b.session->id());
  tick();
  EXPECT_EQ(local(), QStringLiteral("from B"));

  // What the user copies now goes to B and survives switching back to A and to B again.
  localCopies(QStringLiteral("mine"));
  tick();
  EXPECT_EQ(b.surface->clipboardTexts, std::vector<QString>{QStringLiteral("mine")});
  state_->sessions().setActiveID(a.session->id());
  tick();
  state_->sessions().setActiveID(b.session->id());
  tick();
  EXPECT_EQ(local(), QStringLiteral("mine"));
  EXPECT_TRUE(a.surface->clipboardTexts.empty());

  // A new remote text of A still comes through.
  state_->sessions().setActiveID(a.session->id());
  remoteCopies(*a.surface, QStringLiteral("A again"));
  tick();
  EXPECT_EQ(local(), QStringLiteral("A again"));
}

TEST_F(ClipboardTest, LocalChangesThatCannotBeSentAreConsumed) {
  const Opened a = open(QStringLiteral("A"), true, false);
  a.session->connect();
  pumpEvents();
  ASSERT_TRUE(a.session->state().isConnecting());
  localCopies(QStringLiteral("early"));
  tick();
  a.surface->succeed(800, 600);
  pumpEvents();
  tick();
  EXPECT_TRUE(a.surface->clipboardTexts.empty());
  localCopies(QStringLiteral("later"));
  tick();
  EXPECT_EQ(a.surface->clipboardTexts, std::vector<QString>{QStringLiteral("later")});

  // Contents without text count as dealt with too.
  auto* image = new QMimeData;
  image->setImageData(QImage(4, 4, QImage::Format_RGB32));
  QGuiApplication::clipboard()->setMimeData(image);
  tick();
  tick();
  EXPECT_EQ(a.surface->clipboardTexts.size(), 1u);

  // A site that does not share the clipboard never gets local text.
  const Opened closed = open(QStringLiteral("closed"), false);
  localCopies(QStringLiteral("secret"));
  tick();
  EXPECT_TRUE(closed.surface->clipboardTexts.empty());
}

TEST_F(ClipboardTest, SendingTheClipboardOnDemand) {
  // No session: nothing at all.
  state_->pasteClipboardToRemote();
  EXPECT_FALSE(state_->transitionBanner());

  const Opened a = open(QStringLiteral("A"));
  QGuiApplication::clipboard()->clear();
  state_->pasteClipboardToRemote();
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("클립보드에 글자가 없습니다"));
  state_->setTransitionBanner(std::nullopt);

  // Sent as it is, even a text that came from the remote side.
  remoteCopies(*a.surface, QStringLiteral("remote"));
  tick();
  state_->pasteClipboardToRemote();
  EXPECT_EQ(a.surface->clipboardTexts, std::vector<QString>{QStringLiteral("remote")});

  // Not sharing: nothing sent, nothing shown.
  const Opened closed = open(QStringLiteral("closed"), false);
  state_->pasteClipboardToRemote();
  EXPECT_TRUE(closed.surface->clipboardTexts.empty());
  EXPECT_FALSE(state_->transitionBanner());
}

TEST_F(ClipboardTest, WakeReconnectsOnlySessionsWaitingToReconnect) {
  const Opened waiting = open(QStringLiteral("waiting"));
  waiting.surface->report(DesktopSurfaceState::disconnected(QStringLiteral("서버가 연결을 끊었습니다")));
  pumpEvents();
  ASSERT_TRUE(waiting.session->isReconnecting());
  const Opened closed = open(QStringLiteral("closed"));
  closed.session->disconnect();
  pumpEvents();
  const int waitingCalls = waiting.surface->connectCalls;
  const int closedCalls = closed.surface->connectCalls;

  state_->handleWake();
  pumpEvents();
  EXPECT_EQ(waiting.surface->connectCalls, waitingCalls + 1);
  EXPECT_EQ(waiting.session->reconnectAttempt(), 0);
  EXPECT_FALSE(waiting.session->hasPendingReconnect());
  EXPECT_EQ(closed.surface->connectCalls, closedCalls);
  EXPECT_EQ(closed.session->state(), ConnectionState::idle());
}

}  // namespace
