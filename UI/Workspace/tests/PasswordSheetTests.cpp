// The password asked for at connect time, in a sheet over the session, and open sessions that follow
// their sites' edits: the frame drawn around them at once, the next attempt's settings and password.

#include "Core/PasswordVault.h"
#include "UI/AppState.h"
#include "UI/RootView.h"
#include "UI/Workspace/PasswordSheet.h"
#include "UI/Workspace/SessionRail.h"
#include "UI/Workspace/StatusBar.h"
#include "UI/Workspace/WorkspaceView.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using corvane::testing::FakeSurface;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;
using namespace std::chrono_literals;

namespace {

class PasswordSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json")));
  }
  void TearDown() override {
    root_.reset();
    for (const QUuid& id : keyringItems_) PasswordVault::remove(id);
    state_.reset();
    pumpEvents();
  }

  Site addSite(const QString& name, InheritableSettings settings = {}) {
    Site site;
    site.name = name;
    site.host = QStringLiteral("srv.example");
    site.settings = settings;
    site.kind = SiteKind::rdp;
    state_->store().add(site);
    keyringItems_.append(site.id);
    return *state_->store().site(site.id);
  }
  std::shared_ptr<FakeSurface> surfaceOf(const Session& session) {
    for (const auto& made : factory_.made) {
      if (made.get() == session.surface().get()) return made;
    }
    return nullptr;
  }
  RootView& root() {
    if (!root_) {
      root_ = std::make_unique<RootView>(*state_);
      root_->resize(1280, 820);
      root_->show();
      root_->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(root_.get()));
      pumpEvents();
    }
    return *root_;
  }
  PasswordSheet* sheet() { return root().workspace() ? root().workspace()->passwordSheet() : nullptr; }
  bool sheetShown() { return sheet() != nullptr && sheet()->isVisibleTo(root().workspace()); }
  // What the engine got: the password when one was given, else absent.
  static std::optional<QString> answerOf(PasswordRequest& request) { return request.wait({}, 0ms); }

  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<RootView> root_;
  QList<QUuid> keyringItems_;
};

// The sheet asks once: the typed password goes to the engine and stays with the session, so its next
// attempt is not asked; the check box also stores it in the keyring as the inspector does.
TEST_F(PasswordSheetTest, AskedOnceStoredOrNot) {
  for (const bool stores : {false, true}) {
    SCOPED_TRACE(stores ? "stored" : "not stored");
    const Site site = addSite(stores ? QStringLiteral("kept") : QStringLiteral("typed"));
    const auto session = state_->open(site);
    root();
    const auto surface = surfaceOf(*session);
    ASSERT_TRUE(surface);
    EXPECT_FALSE(sheetShown());
    const auto request = surface->askPassword();
    pumpEvents();
    ASSERT_TRUE(sheetShown());
    EXPECT_FALSE(root().workspace()->card()->isVisibleTo(root().workspace()));  // the sheet takes its place
    EXPECT_TRUE(sheet()->field()->hasFocus());
    EXPECT_EQ(sheet()->field()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(sheet()->field()->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_FALSE(sheet()->connectButton()->isEnabled());
    EXPECT_FALSE(sheet()->refusedNote()->isVisibleTo(sheet()));
    QTest::keyClicks(sheet()->field(), QStringLiteral("s3cret"));
    EXPECT_TRUE(sheet()->connectButton()->isEnabled());
    EXPECT_FALSE(sheet()->warning()->isVisibleTo(sheet()));
    sheet()->storeBox()->setChecked(stores);
    EXPECT_EQ(sheet()->warning()->isVisibleTo(sheet()), stores);
    sheet()->connectButton()->click();
    pumpEvents();

    EXPECT_EQ(answerOf(*request), QStringLiteral("s3cret"));
    EXPECT_FALSE(sheetShown());
    EXPECT_TRUE(sheet()->field()->text().isEmpty());
    EXPECT_TRUE(session->hasTypedPassword());
    EXPECT_EQ(PasswordVault::password(site.id), stores ? std::optional(QStringLiteral("s3cret")) : std::nullopt);
    EXPECT_EQ(state_->store().site(site.id)->settings.storesPassword, stores ? std::optional(true) : std::nullopt);

    // The session's next attempt gets the same password without a sheet.
    const auto again = surface->askPassword();
    pumpEvents();
    EXPECT_FALSE(sheetShown());
    EXPECT_EQ(answerOf(*again), QStringLiteral("s3cret"));
    state_->sessions().close(session->id());
    EXPECT_FALSE(session->hasTypedPassword());  // wiped when the session closes
    pumpEvents();
  }
}

// "취소" and Escape end the question without a password; a refused password brings the sheet back
// with a note and is forgotten; closing the session while it asks ends the question.
TEST_F(PasswordSheetTest, CancelRefusalAndCloseWhileAsked) {
  const Site site = addSite(QStringLiteral("box"));
  const auto session = state_->open(site);
  root();
  const auto surface = surfaceOf(*session);
  ASSERT_TRUE(surface);

  for (const bool byEscape : {false, true}) {
    const auto request = surface->askPassword();
    pumpEvents();
    ASSERT_TRUE(sheetShown());
    QTest::keyClicks(sheet()->field(), QStringLiteral("half"));
    if (byEscape) {
      QTest::keyClick(sheet()->field(), Qt::Key_Escape);
    } else {
      sheet()->cancelButton()->click();
    }
    pumpEvents();
    EXPECT_FALSE(request->isOpen());
    EXPECT_EQ(answerOf(*request), std::nullopt);
    EXPECT_FALSE(sheetShown());
    EXPECT_FALSE(session->hasTypedPassword());
  }
  // The engine then fails the attempt as one that needs a password: the card says so.
  surface->complete(std::unexpected(QStringLiteral("이 서버는 패스워드가 필요합니다")));
  pumpEvents();
  EXPECT_EQ(session->state(), ConnectionState::failed(QStringLiteral("이 서버는 패스워드가 필요합니다")));
  EXPECT_TRUE(root().workspace()->card()->isVisibleTo(root().workspace()));

  // A wrong password: asked again, with the note and an empty field.
  session->connect();
  pumpEvents();
  auto first = surface->askPassword();
  pumpEvents();
  QTest::keyClicks(sheet()->field(), QStringLiteral("wrong"));
  QTest::keyClick(sheet()->field(), Qt::Key_Return);
  pumpEvents();
  EXPECT_EQ(answerOf(*first), QStringLiteral("wrong"));
  const auto second = surface->askPassword(PasswordRequest::Reason::refused);
  pumpEvents();
  ASSERT_TRUE(sheetShown());
  EXPECT_TRUE(sheet()->refusedNote()->isVisibleTo(sheet()));
  EXPECT_TRUE(sheet()->field()->text().isEmpty());
  EXPECT_FALSE(session->hasTypedPassword());

  // Closed while asked: the engine stops waiting, the sheet goes with the workspace.
  state_->sessions().close(session->id());
  pumpEvents();
  EXPECT_FALSE(second->isOpen());
  EXPECT_EQ(answerOf(*second), std::nullopt);
  EXPECT_EQ(root().workspace(), nullptr);
}

// The border, the status bar and the rail follow a risk change of the open session's site at once;
// a deleted site's session keeps what it had.
TEST_F(PasswordSheetTest, TheFrameFollowsTheSitesCurrentSettings) {
  Site site = addSite(QStringLiteral("db"));
  const auto session = state_->open(site);
  RootView& view = root();
  EXPECT_EQ(view.border()->borderWidth(), 1.5);
  EXPECT_EQ(view.statusBar()->riskTitle()->text(), QStringLiteral("개발"));

  site.settings.risk = RiskLevel::production;
  site.name = QStringLiteral("db-운영");
  ASSERT_FALSE(state_->store().update(site));
  pumpEvents();
  EXPECT_EQ(session->settings().risk, RiskLevel::production);
  EXPECT_EQ(view.border()->borderWidth(), 3.0);
  EXPECT_EQ(view.border()->borderColor(), QColor::fromRgbF(0.70f, 0.22f, 0.17f));
  EXPECT_EQ(view.statusBar()->riskTitle()->text(), QStringLiteral("운영"));
  SessionDot* dot = view.sessionRail()->dot(session->id());
  ASSERT_NE(dot, nullptr);
  EXPECT_TRUE(dot->toolTip().contains(QStringLiteral("db-운영"))) << dot->toolTip().toStdString();
  EXPECT_TRUE(dot->toolTip().contains(QStringLiteral("운영")));

  // A folder's edit reaches the sites that inherit from it.
  SiteFolder folder;
  folder.name = QStringLiteral("team");
  state_->store().add(folder);
  ASSERT_FALSE(state_->store().moveSite(site.id, folder.id));
  site = *state_->store().site(site.id);
  site.settings.risk.reset();
  ASSERT_FALSE(state_->store().update(site));
  pumpEvents();
  EXPECT_EQ(view.border()->borderWidth(), 1.5);
  folder = *state_->store().folder(folder.id);
  folder.settings.risk = RiskLevel::production;
  ASSERT_FALSE(state_->store().update(folder));
  pumpEvents();
  EXPECT_EQ(view.border()->borderWidth(), 3.0);

  (void)state_->store().removeSite(site.id);
  pumpEvents();
  EXPECT_EQ(session->site().name, QStringLiteral("db-운영"));
  EXPECT_EQ(session->settings().risk, RiskLevel::production);
  EXPECT_EQ(view.border()->borderWidth(), 3.0);
}

// A password stored after the session opened reaches its next attempt ("다시 연결" and opening the
// site again): the attempt gets an engine made with the site's password.
TEST_F(PasswordSheetTest, AReconnectTakesANewlyStoredPassword) {
  Site site = addSite(QStringLiteral("win"));
  const auto session = state_->open(site);
  RootView& view = root();
  const auto first = surfaceOf(*session);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->config.passwordSourceID, std::nullopt);
  first->complete(std::unexpected(QStringLiteral("이 서버는 패스워드가 필요합니다")));
  pumpEvents();

  // Stored as the inspector stores it.
  ASSERT_TRUE(PasswordVault::save(QStringLiteral("pw"), site.id, PasswordVault::label(site.name, false)));
  site.settings.storesPassword = true;
  ASSERT_FALSE(state_->store().update(site));
  pumpEvents();
  EXPECT_EQ(session->settings().passwordSourceID, site.id);

  view.workspace()->card()->button()->click();  // "다시 연결"
  pumpEvents();
  const auto second = surfaceOf(*session);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->config.passwordSourceID, site.id);
  EXPECT_EQ(second->connectCalls, 1);
  EXPECT_TRUE(session->state().isConnecting());

  // An edit of the port, then opening the site again (a double click): the next engine has it.
  second->complete(std::unexpected(QStringLiteral("x")));
  pumpEvents();
  site = *state_->store().site(site.id);
  site.settings.port = 3390;
  ASSERT_FALSE(state_->store().update(site));
  EXPECT_EQ(state_->open(site), session);
  pumpEvents();
  const auto third = surfaceOf(*session);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->config.port, 3390);
  EXPECT_EQ(third->connectCalls, 1);
  // Reports of an engine the session has replaced are not listened to.
  second->report(DesktopSurfaceState::failed(QStringLiteral("late")));
  pumpEvents();
  EXPECT_TRUE(session->state().isConnecting());
}

}  // namespace
