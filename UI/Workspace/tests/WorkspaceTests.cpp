// The workspace's connection notices and its connect-again button, and the main window's regions,
// border, banner, veil and sheet.

#include "UI/AppState.h"
#include "UI/Chrome/SidebarHandle.h"
#include "UI/RootView.h"
#include "UI/Style/Typography.h"
#include "UI/Style/WindowHelpers.h"
#include "UI/Workspace/DesktopCanvas.h"
#include "UI/Workspace/EmptyWorkspace.h"
#include "UI/Workspace/WorkspaceView.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using corvane::testing::FakeSurface;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;

namespace {

// Tests on this fixture drive a real RootView over an AppState whose sessions run on fake
// surfaces, so no server is needed. Input enters at one end, as an AppState call, a state reported
// by the fake or a click on a widget. After pumpEvents, where one is needed, the result is read at
// the other end, from the widgets or back from the state. The window is built by the first call to
// root(), so a test decides whether its session exists before or after it. The last test stands
// apart and works on plain tagged widgets.
class WorkspaceTest : public ::testing::Test {
 protected:
  // The store's file lies in a temporary folder of this one test, so no catalogue carries over
  // between tests. The folder is checked first because the path is built from it.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json")));
  }
  void TearDown() override {
    // RootView holds a reference to the AppState, so it has to go before the state. Events still
    // queued then run while the factory and the folder exist.
    root_.reset();
    state_.reset();
    pumpEvents();
  }

  // Returns the stored copy, looked up by the id the local site already carries. The result is
  // dereferenced unchecked, so the add must succeed.
  Site addSite(const QString& name, InheritableSettings settings = {}) {
    Site site;
    site.name = name;
    site.host = QStringLiteral("srv.example");
    site.settings = settings;
    site.kind = SiteKind::vnc;
    state_->store().add(site);
    return *state_->store().site(site.id);
  }
  // Finds the fake behind a session by comparing addresses. Callers use the result without a
  // check, so the session's surface has to come from factory_; otherwise this gives null.
  std::shared_ptr<FakeSurface> surfaceOf(const Session& session) {
    for (const auto& made : factory_.made) {
      if (made.get() == session.surface().get()) return made;
    }
    return nullptr;
  }
  // Later calls return the same window. The fixed size and the pumped events give it a settled
  // layout, which the position and width checks need.
  RootView& root() {
    if (!root_) {
      root_ = std::make_unique<RootView>(*state_);
      root_->resize(1280, 820);
      root_->show();
      pumpEvents();
    }
    return *root_;
  }

  // Members are destroyed in reverse order, so the folder and the factory outlive the state and
  // the window even when TearDown is not reached.
  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<RootView> root_;
};

// One session passes through all its states and the same card is read each time, so a leftover
// text, icon or button from the previous state would fail the next group of checks.
TEST_F(WorkspaceTest, NoticeFollowsTheSessionThroughItsStates) {
  const auto session = state_->open(addSite(QStringLiteral("box")));
  const auto surface = surfaceOf(*session);
  WorkspaceView* workspace = root().workspace();
  ASSERT_NE(workspace, nullptr);
  NoticeCard* card = workspace->card();

  // Connecting: the spinner, the status line, no button.
  pumpEvents();
  // ASSERT and not EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(workspace->notice());
  EXPECT_EQ(workspace->notice()->indicator, ConnectionNotice::Indicator::spinner);
  EXPECT_EQ(card->title()->text(), QStringLiteral("연결 중…"));
  EXPECT_EQ(card->detail()->text(), session->statusLine());
  // isVisibleTo asks whether the button would show if the card did, so the answer concerns the
  // button alone and not the card or the window around it.
  EXPECT_FALSE(card->button()->isVisibleTo(card));
  EXPECT_TRUE(card->isVisibleTo(workspace));

  // Connected: no notice.
  surface->succeed(800, 600);
  pumpEvents();
  EXPECT_FALSE(workspace->notice());
  EXPECT_FALSE(card->isVisibleTo(workspace));

  // Dropped with a reason while a reconnect waits: the spinner with the reason and no button.
  surface->report(DesktopSurfaceState::disconnected(QStringLiteral("서버가 연결을 끊었습니다")));
  pumpEvents();
  // Title and button depend on a retry being due, so this is settled before the card is looked at.
  ASSERT_TRUE(session->isReconnecting());
  EXPECT_EQ(card->title()->text(), QStringLiteral("연결이 끊겼습니다 — 다시 연결하는 중…"));
  EXPECT_EQ(card->detail()->text(), QStringLiteral("서버가 연결을 끊었습니다"));
  EXPECT_FALSE(card->button()->isVisibleTo(card));
  EXPECT_TRUE(card->spinner()->isVisibleTo(card));

  // A failed attempt: the warning with the message and the button.
  session->connect();
  pumpEvents();
  surface->report(DesktopSurfaceState::failed(QStringLiteral("연결이 거부되었습니다")));
  // The attempt ends in two steps, the reported state and the completion of the connect call. Both
  // carry the same message, so the expected detail text does not depend on which one the session
  // keeps.
  surface->complete(std::unexpected(QStringLiteral("연결이 거부되었습니다")));
  pumpEvents();
  ASSERT_TRUE(session->state().isFailed());
  EXPECT_EQ(workspace->notice()->indicator, ConnectionNotice::Indicator::warning);
  EXPECT_EQ(card->title()->text(), QStringLiteral("연결하지 못했습니다"));
  EXPECT_EQ(card->detail()->text(), QStringLiteral("연결이 거부되었습니다"));
  EXPECT_TRUE(card->button()->isVisibleTo(card));
  EXPECT_TRUE(card->symbol()->isVisibleTo(card));

  // Ended by the server, which said why: not a failure and nothing waits; the reason and the button.
  session->connect();
  surface->succeed(800, 600);
  pumpEvents();
  const QString reason = QStringLiteral("서버가 세션을 끝냈습니다 (user initiated disconnect)");
  // Both this report and the earlier disconnected one carry a reason, but only the earlier one
  // leaves a reconnect waiting. That difference decides between the spinner and the button.
  surface->report(DesktopSurfaceState::endedByServer(reason));
  pumpEvents();
  EXPECT_FALSE(session->isReconnecting());
  ASSERT_TRUE(workspace->notice());
  EXPECT_EQ(workspace->notice()->indicator, ConnectionNotice::Indicator::disconnected);
  EXPECT_EQ(card->title()->text(), QStringLiteral("연결되어 있지 않습니다"));
  EXPECT_EQ(card->detail()->text(), reason);
  EXPECT_TRUE(card->button()->isVisibleTo(card));
}

// The session is closed by disconnect() in both halves. What differs is whether it ever connected
// and showed a frame, and that decides whether the card appears.
TEST_F(WorkspaceTest, IdleSessionsShowTheDisconnectedCardUnlessClosedCleanlyWithAFrame) {
  const auto session = state_->open(addSite(QStringLiteral("idle")));
  session->disconnect();  // never connected, no frame
  pumpEvents();
  WorkspaceView* workspace = root().workspace();
  ASSERT_TRUE(workspace->notice());
  EXPECT_EQ(workspace->notice()->indicator, ConnectionNotice::Indicator::disconnected);
  EXPECT_EQ(workspace->card()->title()->text(), QStringLiteral("연결되어 있지 않습니다"));
  // With no reason from the server, the detail line falls back to the session's own status line.
  EXPECT_EQ(workspace->card()->detail()->text(), session->statusLine());
  EXPECT_TRUE(workspace->card()->button()->isVisibleTo(workspace->card()));

  // Connected once, a frame shown, then closed by the user: the last frame stays, no card.
  const auto surface = surfaceOf(*session);
  corvane::testing::connectSession(*session, factory_);
  QImage frame(800, 600, QImage::Format_RGB32);
  frame.fill(Qt::blue);
  surface->publish(frame);
  pumpEvents();
  session->disconnect();
  pumpEvents();
  EXPECT_FALSE(workspace->notice());
  EXPECT_FALSE(workspace->card()->isVisibleTo(workspace));
  // Hiding the card is only right while the canvas still has a picture, so the kept frame is
  // checked together with the missing notice.
  EXPECT_FALSE(workspace->canvas()->image().isNull());
}

// Counts connect calls on the fake: opening the session makes 1, the first click makes 2, and the
// second click leaves it at 2.
TEST_F(WorkspaceTest, TheButtonConnectsAgainOnlyWhenNotAlreadyConnecting) {
  const auto session = state_->open(addSite(QStringLiteral("again")));
  const auto surface = surfaceOf(*session);
  pumpEvents();
  surface->report(DesktopSurfaceState::failed(QStringLiteral("x")));
  surface->complete(std::unexpected(QStringLiteral("x")));
  pumpEvents();
  WorkspaceView* workspace = root().workspace();
  // Still 1 after the failure and the pumped events, so the count of 2 below comes from the button
  // and not from an automatic retry.
  ASSERT_EQ(surface->connectCalls, 1);
  workspace->card()->button()->click();
  workspace->card()->button()->click();  // finds the session connecting: nothing
  pumpEvents();
  EXPECT_EQ(surface->connectCalls, 2);
  EXPECT_TRUE(session->state().isConnecting());
}

// The sizes are design pixels, while the fonts are set in points, so they are converted with the
// screen's own resolution. At 96 dpi, for example, 11.25 points are 11.25 * 96 / 72 = 15 pixels.
TEST_F(WorkspaceTest, TheCardFollowsTheFontScale) {
  const auto session = state_->open(addSite(QStringLiteral("scale")));
  const auto surface = surfaceOf(*session);
  pumpEvents();
  surface->report(DesktopSurfaceState::failed(QStringLiteral("x")));
  surface->complete(std::unexpected(QStringLiteral("x")));
  pumpEvents();
  NoticeCard* card = root().workspace()->card();
  const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
  const auto pixels = [dpi](const QFont& font) { return font.pointSizeF() * dpi / 72.0; };
  EXPECT_NEAR(pixels(card->title()->font()), 15, 0.01);
  // The title goes from 15 to 15 * 1.7 = 25.5. No events are pumped before the checks, so the card
  // has to take the new scale during this call.
  Typography::shared().setScale(1.7);
  EXPECT_NEAR(pixels(card->title()->font()), 25.5, 0.01);
  EXPECT_NEAR(pixels(card->detail()->font()), 18.5, 0.01);
  EXPECT_EQ(card->symbol()->sizeHint(), QSize(49, 49));  // 48.8 points
  // Typography is shared by the whole process, so the scale must be put back for later tests. The
  // checks since the change are EXPECTs, which do not leave the test early and skip this line.
  Typography::shared().setScale(1.0);
}

// The message is 60 copies of a 16-character phrase, 960 characters, far more than four lines of
// the card can hold.
TEST_F(WorkspaceTest, TheCardStaysWithinItsWidthAndFourLines) {
  const auto session = state_->open(addSite(QStringLiteral("long")));
  const auto surface = surfaceOf(*session);
  pumpEvents();
  QString message;
  for (int i = 0; i < 60; ++i) message += QStringLiteral("연결이 아주 오래 걸렸습니다 ");
  surface->report(DesktopSurfaceState::failed(message));
  surface->complete(std::unexpected(message));
  pumpEvents();
  NoticeCard* card = root().workspace()->card();
  EXPECT_LE(card->width(), NoticeCard::maximumWidth);
  // The limit is measured with the label's own font, so it holds whatever font the platform
  // supplies.
  const QFontMetrics metrics(card->detail()->font());
  EXPECT_LE(card->detail()->height(), metrics.lineSpacing() * 4);
}

// Starts with no session, hence the zero border and the empty workspace. Two things can hide the
// sidebar, its own flag and focus mode, and the test changes them separately and then together.
TEST_F(WorkspaceTest, RegionsFollowTheSidebarFlagAndFocusMode) {
  RootView& view = root();
  EXPECT_EQ(view.border()->borderWidth(), 0);
  EXPECT_TRUE(view.emptyWorkspace()->isVisibleTo(&view));
  EXPECT_TRUE(view.sessionRail()->isVisibleTo(&view));
  EXPECT_TRUE(view.sidebar()->isVisibleTo(&view));
  EXPECT_EQ(view.sidebar()->width(), 232);

  state_->setSidebarVisible(false);
  // Moves the regions to the end of their animation, so the checks see the final visibility and do
  // not depend on timing.
  view.finishAnimations();
  EXPECT_FALSE(view.sidebar()->isVisibleTo(&view));
  EXPECT_FALSE(view.sidebarHandle()->isVisibleTo(&view));
  state_->setSidebarVisible(true);
  view.finishAnimations();
  EXPECT_TRUE(view.sidebar()->isVisibleTo(&view));

  const auto session = state_->open(addSite(QStringLiteral("focus")));
  pumpEvents();
  EXPECT_FALSE(view.emptyWorkspace()->isVisibleTo(&view));
  ASSERT_NE(view.workspace(), nullptr);
  // Zoom belongs to the active session, so this works only because one was opened above.
  state_->toggleZoom();
  view.finishAnimations();
  EXPECT_FALSE(view.sidebar()->isVisibleTo(&view));
  EXPECT_FALSE(view.sessionRail()->isVisibleTo(&view));
  EXPECT_FALSE(view.railDivider()->isVisibleTo(&view));
  EXPECT_TRUE(view.statusBar()->isVisibleTo(&view));
  // Clearing the flag while focus mode already hides the sidebar changes nothing on screen. It
  // shows on leaving focus mode, which must read the current flag and not bring back what was
  // visible on entry.
  state_->setSidebarVisible(false);
  state_->toggleZoom();
  view.finishAnimations();
  EXPECT_TRUE(view.sessionRail()->isVisibleTo(&view));
  EXPECT_FALSE(view.sidebar()->isVisibleTo(&view));  // the flag was cleared meanwhile
}

// The two sites differ in risk and in colour, which separates the two rules: risk sets the width,
// 3 for production and 1.5 for staging, and also decides whether the site's own colour counts.
TEST_F(WorkspaceTest, BorderTakesTheActiveSitesRiskAndColour) {
  InheritableSettings production;
  production.risk = RiskLevel::production;
  production.color = SiteColor::green;
  InheritableSettings staging;
  staging.risk = RiskLevel::staging;
  staging.color = SiteColor::teal;
  RootView& view = root();
  const auto prod = state_->open(addSite(QStringLiteral("prod"), production));
  pumpEvents();
  EXPECT_EQ(view.border()->borderWidth(), 3.0);
  // A red, although the site asks for green: production overrides the site's colour. The staging
  // site below does get its blue-green.
  EXPECT_EQ(view.border()->borderColor(), QColor::fromRgbF(0.70f, 0.22f, 0.17f));
  // Kept as a value, since the workspace it is read from is replaced when the next session opens.
  const QUuid prodWorkspace = view.workspace()->sessionID();

  state_->open(addSite(QStringLiteral("stage"), staging));
  pumpEvents();
  EXPECT_EQ(view.border()->borderWidth(), 1.5);
  EXPECT_EQ(view.border()->borderColor(), QColor::fromRgbF(0.06f, 0.38f, 0.44f));
  EXPECT_NE(view.workspace()->sessionID(), prodWorkspace);  // a fresh workspace for the other session
  (void)prod;
}

// elapseBannerWait ends the wait by hand, so the test runs without real delays.
TEST_F(WorkspaceTest, BannerClearsOnlyTheTextThatStartedItsWait) {
  RootView& view = root();
  state_->showBanner(QStringLiteral("A"));
  EXPECT_TRUE(view.isBannerWaitPending());
  EXPECT_EQ(view.banner()->text(), QStringLiteral("A"));
  state_->showBanner(QStringLiteral("B"));  // restarts the wait for B
  view.elapseBannerWait();
  EXPECT_FALSE(state_->transitionBanner());

  // The same text again while shown does not restart the wait: it ends with the first one.
  state_->showBanner(QStringLiteral("C"));
  state_->showBanner(QStringLiteral("C"));
  view.elapseBannerWait();
  EXPECT_FALSE(state_->transitionBanner());

  // A wait whose text was replaced by someone else leaves the new text alone.
  state_->showBanner(QStringLiteral("D"));
  state_->setTransitionBanner(std::nullopt);
  // E never went through showBanner, yet ending the wait clears it, so text set directly is
  // covered by a wait too.
  state_->setTransitionBanner(QStringLiteral("E"));
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("E"));
  view.elapseBannerWait();
  EXPECT_FALSE(state_->transitionBanner());
}

// Both clicks land inside the window, and only the widget that receives them differs. A press that
// the palette passed on to something that hides it would fail the first check.
TEST_F(WorkspaceTest, VeilClickHidesThePaletteButAClickOnThePaletteDoesNot) {
  RootView& view = root();
  state_->setPaletteVisible(true);
  pumpEvents();
  ASSERT_TRUE(view.veil()->isVisibleTo(&view));
  QWidget* palette = view.commandPalette();
  QTest::mouseClick(palette, Qt::LeftButton, {}, palette->rect().center());
  EXPECT_TRUE(state_->isPaletteVisible());
  // In a window 820 high the middle is 410, so the palette's centre belongs at 350. The bound of
  // 360 leaves 10 for rounding and still rejects a centred palette.
  EXPECT_LT(palette->geometry().center().y(), view.height() / 2 - 50);  // 60 points above the centre
  QTest::mouseClick(view.veil(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(state_->isPaletteVisible());
  EXPECT_FALSE(view.veil()->isVisibleTo(&view));
}

TEST_F(WorkspaceTest, SheetFollowsTheTargetAndItsDismissalCancels) {
  RootView& view = root();
  state_->newSite(SiteKind::rdp, std::nullopt);
  // Read before the sheet is dismissed, because cancelling clears the target and the id would be
  // lost.
  const QUuid draft = state_->inspectorTarget()->id;
  pumpEvents();
  QDialog* sheet = view.inspectorSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->property("sheetIdentity").toString(), QStringLiteral("inspector-site-") + uuidText(draft));
  sheet->reject();  // dismissed by the platform (Escape, the close button): the same as "취소"
  pumpEvents();
  EXPECT_FALSE(state_->inspectorTarget());
  EXPECT_FALSE(state_->store().site(draft));  // the fresh draft went with it
  // Asks the view again and does not touch the old pointer, which may be gone once events have
  // run.
  EXPECT_EQ(view.inspectorSheet(), nullptr);
}

}  // namespace

namespace {

// The untagged window is shown first, so a search that ignored the tag would pick the wrong one.
// The first line needs a process without tagged windows, which is why it comes before the tagging.
TEST(MainWindowTest, FocusExistingBringsTheFirstTaggedWindowForward) {
  EXPECT_FALSE(MainWindow::focusExisting());
  QWidget other;
  QWidget first;
  QWidget second;
  MainWindow::tagAsMainWindow(&first);
  MainWindow::tagAsMainWindow(&second);
  for (QWidget* window : {&other, &first, &second}) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Hiding the first window while the second stays visible shows that being hidden does not rule a
  // window out: the call returns the first one and shows it.
  first.hide();
  EXPECT_TRUE(MainWindow::focusExisting());
  EXPECT_TRUE(first.isVisible());  // the first in the application's list comes back
  EXPECT_EQ(first.objectName(), QStringLiteral("corvane.main"));
}

}  // namespace
