// The menu bar's items against the root state: enabled states through a session's life, the
// session numbers, the font-scale ends, the titles that follow focus mode and the sidebar, the
// update check's readiness and the links it opens, and how the keys are named.

#include "Platform/SoftwareUpdate.h"
#include "Platform/Workspace.h"
#include "UI/AppState.h"
#include "UI/Chrome/Links.h"
#include "UI/Chrome/MenuCommands.h"
#include "UI/Style/Typography.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

using namespace corvane;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;

namespace {

// Builds the real menu bar over a real root state, with a site store in a temporary folder. What
// would leave the process is recorded instead: window requests in opened_, quits in quits_ and
// links in links_. Tests trigger items by name and then compare the state or these records.
class MenuCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json")));
    window_ = std::make_unique<QWidget>();
    bar_ = new QMenuBar(window_.get());
    CorvaneCommands::Hooks hooks;
    hooks.openWindow = [this](const QString& scene) { opened_ << scene; };
    hooks.quit = [this] { ++quits_; };
    commands_ = new CorvaneCommands(*state_, *bar_, std::move(hooks), updater_);
    platform::setURLOpener([this](const QUrl& url) {
      links_ << url;
      return true;
    });
    // The scale is shared by the whole process, so it is set here and again in TearDown to keep
    // one test's size out of the next.
    Typography::shared().setScale(1.0);
  }
  // The opener goes first because it points into this fixture. The window, which owns the menu
  // bar, goes before the state that the commands were given by reference. Pumping last handles
  // events still queued from the teardown.
  void TearDown() override {
    platform::setURLOpener({});
    window_.reset();
    state_.reset();
    Typography::shared().setScale(1.0);
    pumpEvents();
  }

  // Returns the site as the store holds it after the add, looked up by its id, not the local one.
  Site addSite(const QString& name) {
    Site site;
    site.name = name;
    site.host = QStringLiteral("h");
    state_->store().add(site);
    return *state_->store().site(site.id);
  }
  // ASSERT needs a function returning void, so a missing name is recorded with EXPECT and the null
  // pointer still reaches the caller.
  QAction* item(const char* name) const {
    QAction* found = commands_->action(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  bool enabled(const char* name) const { return item(name)->isEnabled(); }
  // The enabled state of the items that depend on the session and the selection, in one text:
  // edit, focus, reconnect, disconnect, paste, close ("+" enabled, "-" disabled).
  QString sessionItems() const {
    QString marks;
    // Every expected text in the tests relies on this order, so a new name belongs at the end and
    // lengthens them all.
    for (const char* name : {"editSite", "focusMode", "reconnect", "disconnect", "pasteToRemote", "closeSession"}) {
      marks += enabled(name) ? QLatin1Char('+') : QLatin1Char('-');
    }
    return marks;
  }

  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  platform::UpdaterController updater_{QString()};
  std::unique_ptr<AppState> state_;
  std::unique_ptr<QWidget> window_;
  QMenuBar* bar_ = nullptr;
  CorvaneCommands* commands_ = nullptr;
  QStringList opened_;
  QList<QUrl> links_;
  int quits_ = 0;
};

TEST_F(MenuCommandsTest, MenusAndKeysAreInPlace) {
  QStringList titles;
  // The bar's own actions are its top-level menus, so this checks their order as well as their
  // titles.
  for (QAction* menu : bar_->actions()) titles << menu->text();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("파일"), QStringLiteral("보기"), QStringLiteral("이동하기"),
                                 QStringLiteral("세션"), QStringLiteral("윈도우"), QStringLiteral("도움말")}));
  const std::vector<std::pair<const char*, QKeySequence>> keys = {
      {"newRDP", QKeySequence(Qt::CTRL | Qt::Key_N)},
      {"newVNC", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N)},
      {"newFolder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
      {"editSite", QKeySequence(Qt::CTRL | Qt::Key_I)},
      {"settings", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
      {"quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"palette", QKeySequence(Qt::CTRL | Qt::Key_K)},
      {"session9", QKeySequence(Qt::CTRL | Qt::Key_9)},
      {"fontUp", QKeySequence(Qt::CTRL | Qt::Key_Plus)},
      {"fontUpEquals", QKeySequence(Qt::CTRL | Qt::Key_Equal)},
      {"fontDown", QKeySequence(Qt::CTRL | Qt::Key_Minus)},
      {"fontReset", QKeySequence(Qt::CTRL | Qt::Key_0)},
      {"focusMode", QKeySequence(Qt::CTRL | Qt::Key_Return)},
      {"sidebar", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
      {"reconnect", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {"pasteToRemote", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V)},
      {"closeSession", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)},
      {"manual", QKeySequence(Qt::Key_F1)},
  };
  for (const auto& [name, key] : keys) {
    EXPECT_EQ(item(name)->shortcut(), key) << name;
  }
  // One key, one item: two items with the same key would make neither fire.
  QList<QKeySequence> seen;
  for (QAction* action : bar_->findChildren<QAction*>()) {
    // Items without a key are skipped: their empty sequences are all equal and would count as
    // duplicates.
    if (action->shortcut().isEmpty()) continue;
    EXPECT_FALSE(seen.contains(action->shortcut())) << action->shortcut().toString().toStdString();
    seen << action->shortcut();
  }
}

TEST_F(MenuCommandsTest, TheKeysAreNamedAlikeWithTheHostKeyInTheirTooltips) {
  // As the shortcut column shows them, and as the canvas takes them while it has the keyboard.
  const std::vector<std::tuple<const char*, const char*, const char*>> names = {
      {"newVNC", "Ctrl+Alt+N", "원격 화면에서는 오른쪽 Ctrl+Alt+N"},
      {"palette", "Ctrl+K", "원격 화면에서는 오른쪽 Ctrl+K"},
      {"session3", "Ctrl+3", "원격 화면에서는 오른쪽 Ctrl+3"},
      {"sidebar", "Ctrl+Shift+S", "원격 화면에서는 오른쪽 Ctrl+Shift+S"},
      {"focusMode", "Ctrl+Return", "원격 화면에서는 오른쪽 Ctrl+Return"},
  };
  // Compares the name-based lookup with the key the item really carries, so the two cannot drift
  // apart. The tooltip must show the same keys after the host-key wording.
  for (const auto& [name, text, tip] : names) {
    EXPECT_EQ(CorvaneCommands::shortcutText(QString::fromLatin1(name)), QString::fromUtf8(text)) << name;
    EXPECT_EQ(item(name)->shortcut().toString(QKeySequence::NativeText), QString::fromUtf8(text)) << name;
    EXPECT_EQ(item(name)->toolTip(), QString::fromUtf8(tip)) << name;
  }
  // F1 has no Control: no host-key form.
  EXPECT_TRUE(CorvaneCommands::hostShortcutText(QStringLiteral("manual")).isEmpty());
  // Without a host-key form the tooltip is just the item's text.
  EXPECT_EQ(item("manual")->toolTip(), item("manual")->text());
  // QMenu does not show its actions' tooltips by default, so the host-key hints need this switched
  // on.
  EXPECT_TRUE(commands_->menu(QStringLiteral("이동하기"))->toolTipsVisible());
}

TEST_F(MenuCommandsTest, SessionItemsFollowTheActiveSessionsState) {
  EXPECT_EQ(sessionItems(), QStringLiteral("------"));
  const Site site = addSite(QStringLiteral("web"));
  state_->setSelectedSiteID(site.id);
  EXPECT_EQ(sessionItems(), QStringLiteral("+-----"));  // selecting a site enables the edit item alone
  // Clears the selection, so that the next "+" for editSite cannot be left over from it.
  state_->setSelectedSiteID(std::nullopt);

  const auto session = state_->open(site);  // connecting
  pumpEvents();
  // While connecting, the session can already be edited, focused, disconnected and closed, but
  // reconnect and paste stay off.
  EXPECT_EQ(sessionItems(), QStringLiteral("++-+-+"));
  auto& surface = *corvane::testing::connectSession(*session, factory_);
  ASSERT_TRUE(session->state().isConnected());
  // Only the paste mark changes once the session is connected.
  EXPECT_EQ(sessionItems(), QStringLiteral("++-+++"));
  surface.report(DesktopSurfaceState::failed(QStringLiteral("gone")));
  pumpEvents();
  ASSERT_TRUE(session->state().isFailed());
  // A failure swaps the pair: reconnect turns on and disconnect off, and paste goes off too.
  // Closing stays possible.
  EXPECT_EQ(sessionItems(), QStringLiteral("+++--+"));

  // "다시 연결" connects the failed session; "이 세션 닫기" closes it.
  const int connects = surface.connectCalls;
  item("reconnect")->trigger();
  EXPECT_EQ(surface.connectCalls, connects + 1);
  item("closeSession")->trigger();
  pumpEvents();
  EXPECT_TRUE(state_->sessions().sessions().empty());
  EXPECT_EQ(sessionItems(), QStringLiteral("------"));
}

TEST_F(MenuCommandsTest, SessionNumberBeyondTheListKeepsTheActiveSessionAndShowsItAgain) {
  // The session opened last becomes the active one, so "session1" below has a real switch to make.
  const auto first = state_->open(addSite(QStringLiteral("first")), false);
  const auto second = state_->open(addSite(QStringLiteral("second")), false);
  ASSERT_EQ(state_->sessions().activeID(), second->id());
  item("session1")->trigger();
  EXPECT_EQ(state_->sessions().activeID(), first->id());
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("first"));

  // Cleared first, so the banner seen afterwards must come from the next trigger.
  state_->setTransitionBanner(std::nullopt);
  // Only two sessions are open, so the number 3 has no session. The first stays active and its
  // name is shown again.
  item("session3")->trigger();
  EXPECT_EQ(state_->sessions().activeID(), first->id());
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("first"));
}

TEST_F(MenuCommandsTest, FontItemsStopAtTheEndsOfTheLadder) {
  struct Case {
    double scale;
    bool up;
    bool down;
    const char* reset;
  };
  // The ladder runs from 0.85 to 1.7. At an end only the item pointing beyond it is disabled, and
  // both "up" items share one state. The reset title shows the scale in force, so asking for 2.0
  // reads 170%.
  const std::vector<Case> cases = {
      {1.0, true, true, "글자 크기 되돌리기 (100%)"},
      {1.7, false, true, "글자 크기 되돌리기 (170%)"},
      {0.85, true, false, "글자 크기 되돌리기 (85%)"},
      {2.0, false, true, "글자 크기 되돌리기 (170%)"},  // beyond the ladder: held to its top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    // No events are pumped after this, so the items must follow the change at once.
    Typography::shared().setScale(c.scale);
    EXPECT_EQ(enabled("fontUp"), c.up);
    EXPECT_EQ(enabled("fontUpEquals"), c.up);
    EXPECT_EQ(enabled("fontDown"), c.down);
    EXPECT_EQ(item("fontReset")->text(), QString::fromUtf8(c.reset));
  }
  // The last case left the scale held at 1.7, and one step down from there is 1.5.
  item("fontDown")->trigger();  // from the top of the ladder
  EXPECT_EQ(Typography::shared().scale(), 1.5);
  item("fontReset")->trigger();
  EXPECT_EQ(Typography::shared().scale(), 1.0);
}

TEST_F(MenuCommandsTest, FocusAndSidebarTitlesFollowTheState) {
  EXPECT_EQ(item("sidebar")->text(), QStringLiteral("서버 목록 숨기기"));
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  // A real key press sent to the window, which shows that the shortcut works and not merely that
  // the item does. The window has to be shown first.
  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(state_->isSidebarVisible());
  EXPECT_EQ(item("sidebar")->text(), QStringLiteral("서버 목록 보기"));

  const auto zoomed = state_->open(addSite(QStringLiteral("zoomed")), false);
  EXPECT_EQ(item("focusMode")->text(), QStringLiteral("집중 모드 (화면만)"));
  item("focusMode")->trigger();
  EXPECT_TRUE(zoomed->isZoomed());
  EXPECT_EQ(item("focusMode")->text(), QStringLiteral("집중 모드 끄기"));
  item("focusMode")->trigger();
  EXPECT_EQ(item("focusMode")->text(), QStringLiteral("집중 모드 (화면만)"));
  // Third trigger: the mode is on again, so that a switch to a session without it has a title to
  // change.
  item("focusMode")->trigger();
  // Another session, not in focus mode, becomes active: the title changes with it.
  state_->open(addSite(QStringLiteral("plain")), false);
  EXPECT_EQ(item("focusMode")->text(), QStringLiteral("집중 모드 (화면만)"));
  // Focus mode belongs to the session: the first one kept it while the other was active, and its
  // title returns with it.
  item("session1")->trigger();
  EXPECT_EQ(item("focusMode")->text(), QStringLiteral("집중 모드 끄기"));
}

TEST_F(MenuCommandsTest, UpdateCheckFollowsTheControllersReadiness) {
  EXPECT_FALSE(enabled("checkForUpdates"));
  updater_.start();  // no feed in this build: never ready
  EXPECT_FALSE(enabled("checkForUpdates"));

  // The fixture's updater has no feed, so a second one with a feed gets its own bar and commands.
  // The hooks stay empty because this test triggers only the update item.
  platform::UpdaterController withFeed(QStringLiteral("https://127.0.0.1/corvane/updates/"));
  QMenuBar bar;
  CorvaneCommands commands(*state_, bar, {}, withFeed);
  QAction* check = commands.action(QStringLiteral("checkForUpdates"));
  // A feed alone is not enough: the item waits for start().
  EXPECT_FALSE(check->isEnabled());
  withFeed.start();
  EXPECT_TRUE(check->isEnabled());
  check->trigger();
  // The opener set in SetUp serves the whole process, so links_ also records what this second set
  // of commands opens.
  EXPECT_EQ(links_, (QList<QUrl>{QUrl(QStringLiteral("https://127.0.0.1/corvane/updates/"))}));
}

TEST_F(MenuCommandsTest, WindowsAndLinks) {
  item("about")->trigger();
  item("settings")->trigger();
  item("quit")->trigger();
  // Quitting has its own hook, so only the two windows appear here, in the order of the triggers.
  EXPECT_EQ(opened_, (QStringList{QStringLiteral("about"), QStringLiteral("settings")}));
  EXPECT_EQ(quits_, 1);
  item("manual")->trigger();
  EXPECT_EQ(links_, (QList<QUrl>{ManualLink::url()}));
  // No main window exists: "Corvane 창 보기" opens one.
  item("showMainWindow")->trigger();
  EXPECT_EQ(opened_.last(), QStringLiteral("main"));

  item("newVNC")->trigger();
  // The new site is found through the inspector's target, which shows that the command both stores
  // it and puts it up for editing.
  ASSERT_TRUE(state_->inspectorTarget().has_value());
  const std::optional<Site> made = state_->store().site(state_->inspectorTarget()->id);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->kind, SiteKind::vnc);
  // Nothing was selected, and the new site lies at the top level, in no folder.
  EXPECT_FALSE(made->parentID.has_value());
}

}  // namespace
