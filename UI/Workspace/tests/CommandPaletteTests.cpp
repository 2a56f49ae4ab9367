// The command palette: ranking, messages, keys (also while the workspace has its Return shortcut),
// running a row, and the menu bar's Ctrl+K and the root view's focus hand-back; the canvas's host key
// reaching the menu bar's keys.

#include "Features/Sites/PaletteSearch.h"
#include "Platform/KeyCodes.h"
#include "Platform/SoftwareUpdate.h"
#include "UI/AppState.h"
#include "UI/Chrome/MenuCommands.h"
#include "UI/RootView.h"
#include "UI/Workspace/CommandPalette.h"
#include "UI/Workspace/DesktopCanvas.h"
#include "UI/Workspace/WorkspaceView.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <tuple>
#include <vector>

using namespace corvane;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;

namespace {

class CommandPaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json")));
  }
  void TearDown() override {
    palette_.reset();
    root_.reset();
    state_.reset();
    pumpEvents();
  }

  Site addSite(const QString& name, const QString& host = QStringLiteral("h"), SiteKind kind = SiteKind::rdp) {
    Site site;
    site.name = name;
    site.host = host;
    site.kind = kind;
    state_->store().add(site);
    return *state_->store().site(site.id);
  }
  CommandPalette& palette() {
    if (!palette_) {
      state_->setPaletteVisible(true);
      palette_ = std::make_unique<CommandPalette>(*state_);
      palette_->show();
      pumpEvents();
    }
    return *palette_;
  }
  QStringList titles() const {
    QStringList list;
    for (const PaletteItem& item : CommandPalette::results(state_->store(), state_->sessions(), query_)) {
      list << item.title;
    }
    return list;
  }
  RootView& root() {
    if (!root_) {
      root_ = std::make_unique<RootView>(*state_);
      // The window's menu bar holds the palette's key.
      auto* bar = new QMenuBar(root_.get());
      new CorvaneCommands(*state_, *bar, {}, updater_);
      root_->resize(1280, 820);
      root_->show();
      root_->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(root_.get()));
      pumpEvents();
    }
    return *root_;
  }

  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<CommandPalette> palette_;
  platform::UpdaterController updater_{QString()};
  std::unique_ptr<RootView> root_;
  QString query_;
};

TEST_F(CommandPaletteTest, EmptyCatalogueAndNoMatchShowTheirMessages) {
  CommandPalette& view = palette();
  EXPECT_EQ(view.message(), QStringLiteral("사이트·세션을 찾는다"));
  view.moveDown();
  EXPECT_EQ(view.selection(), 0);
  view.run();
  EXPECT_TRUE(state_->isPaletteVisible());

  addSite(QStringLiteral("web"));
  view.setQuery(QStringLiteral("zzz"));
  EXPECT_EQ(view.message(), QStringLiteral("맞는 것이 없다"));
  QTest::keyClick(view.field(), Qt::Key_Return);
  EXPECT_TRUE(state_->isPaletteVisible());
  EXPECT_TRUE(state_->sessions().sessions().empty());
}

TEST_F(CommandPaletteTest, RanksByTheBetterScoreWithABonusForOpenSessions) {
  const Site alpha = addSite(QStringLiteral("alpha"), QStringLiteral("x"));
  addSite(QStringLiteral("beta"), QStringLiteral("y"));
  // Equal scores: descending title order, so beta first.
  EXPECT_EQ(titles(), (QStringList{QStringLiteral("beta"), QStringLiteral("alpha")}));

  // Found by its host only: listed with its name, the host as subtitle.
  const Site byHost = addSite(QStringLiteral("mail"), QStringLiteral("db-primary.corp"), SiteKind::vnc);
  query_ = QStringLiteral("dbp");
  QList<PaletteItem> items = CommandPalette::results(state_->store(), state_->sessions(), query_);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].title, QStringLiteral("mail"));
  EXPECT_EQ(items[0].subtitle, QStringLiteral("db-primary.corp"));
  EXPECT_EQ(items[0].symbol, QStringLiteral("display"));
  EXPECT_EQ(items[0].id, QStringLiteral("site-") + byHost.id.toString(QUuid::WithoutBraces).toUpper());

  // An open session adds 25 and the bolt symbol.
  query_ = QString();
  state_->sessions().open(alpha, state_->store().resolved(alpha), false, false);
  items = CommandPalette::results(state_->store(), state_->sessions(), query_);
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0].title, QStringLiteral("alpha"));
  EXPECT_EQ(items[0].symbol, QStringLiteral("bolt.horizontal.circle"));
  EXPECT_EQ(items[0].score, 25);
  EXPECT_EQ(items[1].symbol, QStringLiteral("display"));  // mail (vnc), then beta
  EXPECT_EQ(items[2].symbol, QStringLiteral("pc"));
  query_ = QStringLiteral("al");
  EXPECT_EQ(CommandPalette::results(state_->store(), state_->sessions(), query_).front().score,
            PaletteSearch::score(QStringLiteral("alpha"), query_).value_or(0) + 25);
}

TEST_F(CommandPaletteTest, ArrowsStayWithinTheRowsAndTypingGoesBackToTheFirst) {
  for (const char* name : {"a1", "a2", "a3"}) addSite(QString::fromLatin1(name));
  CommandPalette& view = palette();
  EXPECT_TRUE(view.field()->hasFocus() || !view.isActiveWindow());
  QTest::keyClick(view.field(), Qt::Key_Up);
  EXPECT_EQ(view.selection(), 0);
  for (int i = 0; i < 5; ++i) QTest::keyClick(view.field(), Qt::Key_Down);
  EXPECT_EQ(view.selection(), 2);
  QTest::keyClicks(view.field(), QStringLiteral("a"));
  EXPECT_EQ(view.selection(), 0);
  QTest::keyClick(view.field(), Qt::Key_Escape);
  EXPECT_FALSE(state_->isPaletteVisible());
  EXPECT_TRUE(state_->sessions().sessions().empty());
}

TEST_F(CommandPaletteTest, RunningASiteReturnsToItsSessionAndNamesIt) {
  const Site web = addSite(QStringLiteral("web"));
  addSite(QStringLiteral("db"));
  const auto session = state_->open(web);
  state_->setTransitionBanner(std::nullopt);
  CommandPalette& view = palette();
  view.setQuery(QStringLiteral("web"));
  // A click runs the row at once, whatever was selected.
  const QRect row = view.list()->rowRect(0);
  QTest::mouseClick(view.list(), Qt::LeftButton, {}, row.center());
  EXPECT_FALSE(state_->isPaletteVisible());
  EXPECT_EQ(state_->sessions().sessions().size(), 1u);
  EXPECT_EQ(state_->sessions().activeID(), session->id());
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("web"));
}

TEST_F(CommandPaletteTest, ReturnInTheFieldBelongsToThePaletteOverTheWorkspaceShortcut) {
  const Site web = addSite(QStringLiteral("web"));
  const Site db = addSite(QStringLiteral("db"));
  const auto session = state_->open(web);
  pumpEvents();
  factory_.made.back()->report(DesktopSurfaceState::failed(QStringLiteral("x")));
  factory_.made.back()->complete(std::unexpected(QStringLiteral("x")));
  pumpEvents();
  RootView& view = root();
  ASSERT_NE(view.workspace(), nullptr);
  // The workspace's Return shortcut is live: pressed in the window it connects again.
  ASSERT_TRUE(view.workspace()->card()->button()->isVisibleTo(view.workspace()));
  const int before = factory_.made.front()->connectCalls;
  QTest::keyClick(view.workspace(), Qt::Key_Return);
  pumpEvents();
  ASSERT_EQ(factory_.made.front()->connectCalls, before + 1);
  factory_.made.front()->report(DesktopSurfaceState::failed(QStringLiteral("x")));
  factory_.made.front()->complete(std::unexpected(QStringLiteral("x")));
  pumpEvents();
  const int connects = factory_.made.front()->connectCalls;

  // Ctrl+K opens the palette with the cursor in its field.
  QTest::keyClick(&view, Qt::Key_K, Qt::ControlModifier);
  pumpEvents();
  ASSERT_TRUE(state_->isPaletteVisible());
  CommandPalette* palette = view.commandPalette();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), palette->field());
  QTest::keyClicks(palette->field(), QStringLiteral("db"));
  QTest::keyClick(palette->field(), Qt::Key_Return);
  pumpEvents();
  // The palette ran: db opened; the failed web session was not connected again by the shortcut.
  EXPECT_FALSE(state_->isPaletteVisible());
  EXPECT_EQ(view.commandPalette(), nullptr);
  EXPECT_EQ(state_->sessions().active()->site().id, db.id);
  EXPECT_EQ(factory_.made.front()->connectCalls, connects);
  // The keyboard is back on the canvas of the workspace now shown.
  EXPECT_EQ(QApplication::focusWidget(), view.workspace()->canvas());

  // Ctrl+K again: a fresh palette with an empty query; and once more hides it.
  QTest::keyClick(&view, Qt::Key_K, Qt::ControlModifier);
  pumpEvents();
  ASSERT_NE(view.commandPalette(), nullptr);
  EXPECT_TRUE(view.commandPalette()->query().isEmpty());
  (void)session;
}

}  // namespace

namespace {

// X key codes (evdev + 8).
constexpr quint32 xLeftControl = 37, xRightControl = 105, xLeftShift = 50, xLeftAlt = 64, xK = 45, xS = 39, xJ = 44,
                  xN = 57;

// A key press as the window system delivers it: the window's shortcuts get their chance first
// (unless the focused widget claims the key), then the focused widget gets the press.
void press(QWidget* target, quint32 xKeyCode, Qt::Key key, Qt::KeyboardModifiers state, const QString& text = {}) {
  if (qt_sendShortcutOverrideEvent(target, 0, key, state, text)) {
    return;
  }
  QKeyEvent event(QEvent::KeyPress, key, state, xKeyCode, 0, 0, text);
  QApplication::sendEvent(target, &event);
}
void release(QWidget* target, quint32 xKeyCode, Qt::Key key, Qt::KeyboardModifiers state, const QString& text = {}) {
  QKeyEvent event(QEvent::KeyRelease, key, state, xKeyCode, 0, 0, text);
  QApplication::sendEvent(target, &event);
}

TEST_F(CommandPaletteTest, TheHostKeyRunsTheWindowsShortcutsFromAFocusedCanvas) {
  const auto session = state_->open(addSite(QStringLiteral("web")));
  ASSERT_NE(corvane::testing::connectSession(*session, factory_), nullptr);
  RootView& view = root();
  DesktopCanvas* canvas = view.workspace()->canvas();
  const auto surface = factory_.made.back();
  const auto focusCanvas = [&] {
    canvas->setFocus(Qt::MouseFocusReason);
    pumpEvents();
    ASSERT_EQ(QApplication::focusWidget(), canvas);
    surface->keyEvents.clear();
  };

  // Left Ctrl + K is the remote machine's: it reaches the engine and opens nothing.
  focusCanvas();
  press(canvas, xLeftControl, Qt::Key_Control, Qt::NoModifier);
  press(canvas, xK, Qt::Key_K, Qt::ControlModifier, QStringLiteral("\x0b"));
  release(canvas, xK, Qt::Key_K, Qt::ControlModifier, QStringLiteral("\x0b"));
  release(canvas, xLeftControl, Qt::Key_Control, Qt::ControlModifier);
  pumpEvents();
  EXPECT_FALSE(state_->isPaletteVisible());
  EXPECT_EQ(surface->keyEvents,
            (std::vector<KeyEvent>{KeyEvent{platform::vk::Control, std::nullopt, true, KeyModifier::control},
                                   KeyEvent{platform::vk::K, QStringLiteral("k"), true, KeyModifier::control},
                                   KeyEvent{platform::vk::K, QStringLiteral("k"), false, KeyModifier::control},
                                   KeyEvent{platform::vk::Control, std::nullopt, false, {}}}));

  // Right Ctrl + a key runs the item whose key is Ctrl + that key, with Shift as held; a key that
  // no item takes is dropped. Neither the host key nor the keys pressed with it reach the engine.
  struct Case {
    std::vector<std::tuple<quint32, Qt::Key, Qt::KeyboardModifiers>> keys;  // pressed in order, then released
    std::function<bool()> ran;
  };
  const Case cases[] = {
      {{{xK, Qt::Key_K, Qt::ControlModifier}}, [&] { return state_->isPaletteVisible(); }},
      {{{xLeftShift, Qt::Key_Shift, Qt::ControlModifier}, {xS, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier}},
       [&] { return !state_->isSidebarVisible(); }},
      {{{xJ, Qt::Key_J, Qt::ControlModifier}}, [] { return true; }},
      {{{xLeftAlt, Qt::Key_Alt, Qt::ControlModifier}, {xN, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier}},
       [&] { return state_->inspectorTarget().has_value(); }},
  };
  for (const Case& c : cases) {
    state_->setPaletteVisible(false);
    state_->setSidebarVisible(true);
    pumpEvents();
    focusCanvas();
    const int releases = surface->releaseInputCalls;
    press(canvas, xRightControl, Qt::Key_Control, Qt::NoModifier);
    for (const auto& [code, key, held] : c.keys) press(canvas, code, key, held);
    for (const auto& [code, key, held] : c.keys) release(canvas, code, key, held);
    release(canvas, xRightControl, Qt::Key_Control, Qt::ControlModifier);
    pumpEvents();
    EXPECT_TRUE(c.ran()) << std::get<1>(c.keys.back());
    EXPECT_TRUE(surface->keyEvents.empty()) << std::get<1>(c.keys.back());
    // The remote machine let go of what it held before the command ran.
    EXPECT_GT(surface->releaseInputCalls, releases);
  }
}

}  // namespace
