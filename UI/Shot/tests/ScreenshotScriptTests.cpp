// The screenshot script: step parsing, delays, key strokes, input delivery through the window
// system's path, the step window with sheets, and the catalogue steps.

#include "UI/AppState.h"
#include "UI/Shot/ScreenshotMode.h"
#include "UI/Shot/ScreenshotScript.h"
#include "UI/Workspace/KeyTranslation.h"

#include "Platform/KeyCodes.h"
#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace corvane;
using namespace corvane::WindowSnapshot;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;
namespace vk = corvane::platform::vk;

namespace {

// A clock the test moves by hand: deferred calls run in deadline order, each at its own time.
class ManualClock {
 public:
  // Installs itself as the scheduler for the whole process, so delays asked for through after()
  // are queued here and no real timer runs. The lambda holds this object's address, which is why
  // the clock can be neither copied nor moved.
  ManualClock() {
    setScheduler([this](double seconds, std::function<void()> fn) {
      // Recorded when asked for, whether or not the call ever runs, so a test can check delays
      // separately from their effects.
      requested.push_back(seconds);
      // The deadline is absolute. While a call runs, now is that call's own deadline, so chained
      // delays add up: a call due at 0.15 that asks for 0.21 more is queued for 0.36.
      pending_.push_back({now + seconds, sequence_++, std::move(fn)});
    });
  }
  // Removes the lambda before the object it points to goes away; otherwise a later after() would
  // call into a destroyed clock.
  ~ManualClock() { setScheduler(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Runs every call due within the next `seconds` (calls scheduled meanwhile included).
  void advance(double seconds) {
    // The small slack keeps a call from being missed when its deadline, a sum of fractions such as
    // 0.03, lands a rounding error past the requested end.
    const double end = now + seconds + 1e-9;
    while (!pending_.empty()) {
      // The search starts afresh on every pass because the call just run may have queued an
      // earlier one. Equal deadlines are settled by sequence, so calls run in the order in which
      // they were scheduled.
      const auto next = std::min_element(pending_.begin(), pending_.end(), [](const Call& a, const Call& b) {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
      });
      if (next->due > end) {
        break;
      }
      // The clock moves before the call runs, so that whatever the call schedules is measured from
      // its own deadline and not from the start or end of the advance.
      now = next->due;
      lastRun = now;
      // The function is moved out and its entry erased before it runs. It may queue further calls,
      // which can reallocate the vector and would leave the iterator and the running function
      // dangling.
      std::function<void()> fn = std::move(next->fn);
      pending_.erase(next);
      fn();
    }
    // Time reaches the end even when nothing was due, so now says nothing about when the last call
    // ran; lastRun does.
    now = end;
  }
  // Moves time far ahead instead of looping until the queue is empty. Afterwards now is about a
  // million seconds on, so timing checks have to use lastRun.
  void runAll() { advance(1e6); }

  double now = 0;
  double lastRun = 0;  // when the latest call ran
  std::vector<double> requested;

 private:
  struct Call {
    double due;
    int sequence;
    std::function<void()> fn;
  };
  std::vector<Call> pending_;
  // Grows with every scheduled call and is not reset, which makes it a reliable tie-break between
  // equal deadlines.
  int sequence_ = 0;
};

// A widget that records the mouse and key events it receives.
class Recorder : public QWidget {
 public:
  // The strong focus policy lets the widget take keyboard focus, without which the key events
  // would go elsewhere.
  explicit Recorder(QWidget* parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  struct Mouse {
    QEvent::Type type;
    QPointF position;
  };
  struct Key {
    QString text;
    Qt::KeyboardModifiers modifiers;
    uint32_t nativeScanCode;
    int key;
  };
  std::vector<Mouse> mouse;
  std::vector<Key> keys;

 protected:
  void mousePressEvent(QMouseEvent* e) override { mouse.push_back({e->type(), e->position()}); }
  void mouseReleaseEvent(QMouseEvent* e) override { mouse.push_back({e->type(), e->position()}); }
  // Mouse tracking is left off, so moves arrive only while a button is held. A recorded move in a
  // drag therefore also shows that the press is still in effect.
  void mouseMoveEvent(QMouseEvent* e) override { mouse.push_back({e->type(), e->position()}); }
  // Releases are not recorded, so one key stroke gives one entry. The native scan code is kept
  // because it carries the physical key, which the text alone cannot tell.
  void keyPressEvent(QKeyEvent* e) override {
    keys.push_back({e->text(), e->modifiers(), e->nativeScanCode(), e->key()});
  }
};

TEST(ScreenshotScriptParsing, StepsSplitAtTheFirstColonOnly) {
  const std::vector<std::pair<QString, ScriptStep>> cases = {
      {QStringLiteral("wait"), {QStringLiteral("wait"), QString()}},
      {QStringLiteral("wait:1.5"), {QStringLiteral("wait"), QStringLiteral("1.5")}},
      {QStringLiteral("type:a:b: c"), {QStringLiteral("type"), QStringLiteral("a:b: c")}},
      {QStringLiteral(":x"), {QStringLiteral("x"), QString()}},  // the empty command piece is dropped
      {QString(), {QString(), QString()}},
      {QStringLiteral("click:"), {QStringLiteral("click"), QString()}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseStep(text), expected) << text.toStdString();
  }
  // Words and empty pieces vanish without leaving a gap, so 10 becomes the first number although
  // it stood second in the text.
  EXPECT_EQ(numbers(QStringLiteral("abc, 10 ,,\t20 ,x")), (QList<double>{10, 20}));
  EXPECT_EQ(numbers(QStringLiteral("1e1,-2.5")), (QList<double>{10, -2.5}));
}

TEST(ScreenshotScriptParsing, DelaysFollowTheCommand) {
  // A delay of zero and an absent delay differ: "wait:0" still passes through the scheduler, while
  // an absent delay lets the next step play in the same call. "wait:2,5" uses just its first
  // number, 2. The typed text has seven characters, comma and space included, so its delay is 7 *
  // 0.03 + 0.1 = 0.31 seconds.
  const std::vector<std::pair<QString, std::optional<double>>> cases = {
      {QStringLiteral("wait"), 0.3},
      {QStringLiteral("wait:abc"), 0.3},
      {QStringLiteral("wait:0"), 0.0},
      {QStringLiteral("wait:2,5"), 2.0},
      {QStringLiteral("click:10"), std::nullopt},
      {QStringLiteral("click:abc,10,20"), 0.15},
      {QStringLiteral("drag:1,2,3"), std::nullopt},
      {QStringLiteral("drag:1,2,3,4"), 0.36},
      {QStringLiteral("key:a"), 0.15},
      {QStringLiteral("type:Hi, you"), 7 * 0.03 + 0.1},
      {QStringLiteral("opensite:x"), 0.15},
      {QStringLiteral("addsite:x"), 0.15},
      {QStringLiteral("removesite:x"), 0.15},
      {QStringLiteral("deletefolder"), 0.15},
      {QStringLiteral("zoom"), 0.3},
      {QStringLiteral("Wait"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<double> delay = stepDelay(parseStep(text));
    // Both sides must agree on presence before either is dereferenced below.
    ASSERT_EQ(delay.has_value(), expected.has_value()) << text.toStdString();
    if (delay) {
      EXPECT_NEAR(*delay, *expected, 1e-9) << text.toStdString();
    }
  }
}

TEST(ScreenshotScriptParsing, KeyStrokes) {
  // Only the piece between the first and second commas names modifiers: "bogus" adds nothing and "
  // ignored" is not looked at.
  const KeyArgument argument = parseKeyArgument(QStringLiteral("a,cmd+shift+bogus, ignored"));
  EXPECT_EQ(argument.name, QStringLiteral("a"));
  EXPECT_EQ(argument.flags, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_EQ(parseKeyArgument(QStringLiteral("x,opt + ctrl")).flags, Qt::KeyboardModifiers());  // "opt " is no name
  // The modifier piece is trimmed as a whole, but the names around "+" are not, so outer blanks do
  // no harm while inner ones spoil the names, as in the case above.
  EXPECT_EQ(parseKeyArgument(QStringLiteral("x, opt+ctrl ")).flags, Qt::AltModifier | Qt::ControlModifier);

  struct Case {
    QString name;
    Qt::KeyboardModifiers flags;
    KeyStroke expected;
  };
  // Shift upper-cases the characters, while the form without modifiers stays lower-case. A capital
  // "H" given without shift keeps its capital and still finds the H key, yet no shift flag is
  // added for it. Table names match in any case, as "Return" shows.
  const std::vector<Case> cases = {
      {QStringLiteral("a"),
       Qt::MetaModifier | Qt::ShiftModifier,
       {QStringLiteral("A"), QStringLiteral("a"), vk::A, Qt::MetaModifier | Qt::ShiftModifier}},
      {QStringLiteral("Return"), {}, {QStringLiteral("\r"), QStringLiteral("\r"), vk::Return, {}}},
      {QStringLiteral("enter"), {}, {QStringLiteral("\r"), QStringLiteral("\r"), vk::Return, {}}},
      {QStringLiteral("tab"), {}, {QStringLiteral("\t"), QStringLiteral("\t"), vk::Tab, {}}},
      {QStringLiteral("space"), {}, {QStringLiteral(" "), QStringLiteral(" "), vk::Space, {}}},
      // Escape has its own key code; it is never sent as the A key.
      {QStringLiteral("esc"), {}, {QStringLiteral("\x1b"), QStringLiteral("\x1b"), vk::Escape, {}}},
      {QStringLiteral("H"), {}, {QStringLiteral("H"), QStringLiteral("h"), vk::H, {}}},
      // Names without a key send nothing.
      {QString(), {}, {QString(), QString(), std::nullopt, {}}},
      {QStringLiteral("f5"), {}, {QStringLiteral("f5"), QStringLiteral("f5"), std::nullopt, {}}},
      {QStringLiteral("!"), {}, {QStringLiteral("!"), QStringLiteral("!"), std::nullopt, {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyStroke(c.name, c.flags), c.expected) << c.name.toStdString();
  }
  EXPECT_EQ(keyCode(QStringLiteral("7")), vk::Digit7);
  EXPECT_EQ(keyCode(QStringLiteral("`")), vk::Grave);
  EXPECT_EQ(keyCode(QStringLiteral("\n")), vk::Return);
  // The lookup itself knows lower-case letters only; keyStroke finds the code for "H" because it
  // looks up the lower-cased form.
  EXPECT_EQ(keyCode(QStringLiteral("A")), std::nullopt);
}

TEST(ScreenshotScriptParsing, AddSiteKeepsEmptyPiecesInTheirPlaces) {
  const auto request = [](const char* name, const char* host, SiteKind kind, const char* password, const char* user) {
    return AddSiteRequest{QString::fromUtf8(name), QString::fromUtf8(host), kind, QString::fromUtf8(password),
                          QString::fromUtf8(user)};
  };
  // Just the exact text "vnc" selects that kind: "VNC" becomes rdp instead of being refused. At
  // most five pieces are split off, so in "pw,al,ice" the rest after the password, "al,ice", is
  // the user name.
  const std::vector<std::pair<QString, std::optional<AddSiteRequest>>> cases = {
      {QStringLiteral("Box, 10.0.0.1 ,vnc"), request("Box", "10.0.0.1", SiteKind::vnc, "", "")},
      {QStringLiteral("Box,h,rdp"), request("Box", "h", SiteKind::rdp, "", "")},
      {QStringLiteral("Box,h,VNC"), request("Box", "h", SiteKind::rdp, "", "")},
      {QStringLiteral("Box,h,vnc,pw"), request("Box", "h", SiteKind::vnc, "pw", "")},
      {QStringLiteral("Box,h,vnc,pw,alice"), request("Box", "h", SiteKind::vnc, "pw", "alice")},
      // An empty password before a user name stays empty; the user name is not taken as password.
      {QStringLiteral("Box,h,vnc,,bob"), request("Box", "h", SiteKind::vnc, "", "bob")},
      {QStringLiteral("Box,h,vnc,pw,al,ice"), request("Box", "h", SiteKind::vnc, "pw", "al,ice")},
      {QStringLiteral("Box,h"), std::nullopt},
      {QStringLiteral("Box,,vnc"), std::nullopt},
      {QStringLiteral(",h,vnc"), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseAddSite(text), expected) << text.toStdString();
  }
}

class ScreenshotPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = std::make_unique<QWidget>();
    main_->resize(400, 300);
    // The recorder covers the whole window from its origin, so a point in window coordinates is
    // the same point in the recorder's coordinates.
    recorder_ = new Recorder(main_.get());
    recorder_->setGeometry(0, 0, 400, 300);
    main_->show();
    main_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
    // Keys go to the focused widget of the active window, so the tests need real activation, not
    // mere visibility. A fatal failure here keeps the test body from running.
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    recorder_->setFocus();
  }
  void TearDown() override {
    // Deletes the recorder too, as a child of the window. The events still queued are then handled
    // before the next test creates its own window.
    main_.reset();
    pumpEvents();
  }

  // Splits without trimming or dropping empty pieces, so a test can feed an empty step straight to
  // run(). The counter would also expose a completion callback that fires twice.
  void play(const QString& script) {
    run(script.split(QLatin1Char(';')), QPointer<QWidget>(main_.get()), [this] { ++finished_; });
  }

  // Declared first, so the fake scheduler is in place before the window exists and is removed
  // after the window is gone.
  ManualClock clock_;
  std::unique_ptr<QWidget> main_;
  Recorder* recorder_ = nullptr;
  int finished_ = 0;
};

TEST_F(ScreenshotPlayerTest, ClicksAndDragsReachTheWidgetUnderThePoint) {
  play(QStringLiteral("click:10;click:abc,10,20;drag:0,0,80,40"));
  // The malformed click is skipped at once; the good one is delivered straight away.
  ASSERT_EQ(recorder_->mouse.size(), 2u);
  EXPECT_EQ(recorder_->mouse[0].type, QEvent::MouseButtonPress);
  EXPECT_EQ(recorder_->mouse[0].position, QPointF(10, 20));
  EXPECT_EQ(recorder_->mouse[1].type, QEvent::MouseButtonRelease);
  // Reaches the end of the good click's delay, where the drag begins; the script is not finished
  // yet.
  clock_.advance(0.15);
  EXPECT_EQ(finished_, 0);
  clock_.runAll();
  EXPECT_EQ(finished_, 1);
  // Press, eight moves an eighth of the way each, release at the end.
  ASSERT_EQ(recorder_->mouse.size(), 2u + 10u);
  EXPECT_EQ(recorder_->mouse[2].type, QEvent::MouseButtonPress);
  EXPECT_EQ(recorder_->mouse[2].position, QPointF(0, 0));
  // An eighth of the way from (0,0) to (80,40) is (10,5), so the third move, for example, is at
  // (30,15). Index 2 is the press, which puts move i at 2 + i and the release at 11.
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(recorder_->mouse[2 + i].type, QEvent::MouseMove);
    EXPECT_EQ(recorder_->mouse[2 + i].position, QPointF(10 * i, 5 * i));
  }
  EXPECT_EQ(recorder_->mouse[11].type, QEvent::MouseButtonRelease);
  EXPECT_EQ(recorder_->mouse[11].position, QPointF(80, 40));
  // The click's delay of 0.15, then 0.21 until the drag's release, then 0.15 more make 0.51
  // seconds in all. The last two parts are the 0.36 that stepDelay gives for a drag.
  EXPECT_NEAR(clock_.lastRun, 0.15 + 0.21 + 0.15, 1e-6);  // the end comes 0.15 s after the release
}

TEST_F(ScreenshotPlayerTest, KeysTravelToTheFocusedWidgetWithTheirPhysicalKey) {
  play(QStringLiteral("key:a,cmd+shift;key:esc;key:nosuchkey;key;type:Hi, you"));
  clock_.runAll();
  EXPECT_EQ(finished_, 1);
  // Two keys, nothing for the unknown name or the empty one, then seven typed characters.
  ASSERT_EQ(recorder_->keys.size(), 2u + 7u);
  const Recorder::Key& shortcut = recorder_->keys[0];
  EXPECT_EQ(shortcut.text, QStringLiteral("A"));
  EXPECT_EQ(shortcut.modifiers, Qt::MetaModifier | Qt::ShiftModifier);
  // The scan code is translated back to a virtual key, so the check does not depend on the
  // platform's raw scan numbers.
  EXPECT_EQ(keys::virtualKeyForNativeScanCode(shortcut.nativeScanCode), vk::A);
  EXPECT_EQ(keys::virtualKeyForNativeScanCode(recorder_->keys[1].nativeScanCode), vk::Escape);
  EXPECT_EQ(recorder_->keys[1].key, Qt::Key_Escape);
  QString typed;
  for (size_t i = 2; i < recorder_->keys.size(); ++i) {
    typed += recorder_->keys[i].text;
  }
  EXPECT_EQ(typed, QStringLiteral("Hi, you"));
  // Typed text starts at index 2 with "H" and "i", so index 4 is the comma. It shows that typed
  // characters carry their physical key just as "key" steps do.
  EXPECT_EQ(keys::virtualKeyForNativeScanCode(recorder_->keys[4].nativeScanCode), vk::Comma);
}

TEST_F(ScreenshotPlayerTest, StepsGoToAVisibleSheetAndBackToTheMainWindowOnceItCloses) {
  auto* sheet = new QDialog(main_.get());
  sheet->resize(200, 150);
  auto* inSheet = new Recorder(sheet);
  inSheet->setGeometry(0, 0, 200, 150);
  sheet->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  EXPECT_EQ(stepWindow(main_.get()), sheet);

  // The first click is delivered inside this call, and its delay holds back the rest of the
  // script. That gives the test room to close the sheet before the last click, whose window is
  // chosen when it plays and not when the script starts.
  play(QStringLiteral("click:5,6;wait:0;click:7,8"));
  ASSERT_EQ(inSheet->mouse.size(), 2u);
  EXPECT_EQ(inSheet->mouse[0].position, QPointF(5, 6));
  sheet->close();
  pumpEvents();
  EXPECT_EQ(stepWindow(main_.get()), main_.get());
  clock_.runAll();
  // The count is unchanged, so the second click went to the main window alone and not to both.
  EXPECT_EQ(inSheet->mouse.size(), 2u);
  ASSERT_EQ(recorder_->mouse.size(), 2u);
  EXPECT_EQ(recorder_->mouse[0].position, QPointF(7, 8));
  EXPECT_EQ(finished_, 1);
}

TEST_F(ScreenshotPlayerTest, EmptyAndUnknownStepsEndAtOnce) {
  // With no steps at all, the callback runs inside run() itself, without the clock being moved.
  run({}, QPointer<QWidget>(main_.get()), [this] { ++finished_; });
  EXPECT_EQ(finished_, 1);
  play(QStringLiteral("bogus;;CLICK:1,2"));
  EXPECT_EQ(finished_, 2);
  // Nothing was scheduled, not even with a zero delay, so a run of skipped steps does not wait for
  // the event loop.
  EXPECT_TRUE(clock_.requested.empty());
}

class ScreenshotCatalogueStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json")));
    // The mode is handed a plain pointer while the fixture keeps ownership, so the pointer must be
    // withdrawn before the state is destroyed, as TearDown does.
    holdState(state_.get());
  }
  void TearDown() override {
    holdState(nullptr);
    state_.reset();
    pumpEvents();
  }
  void play(const QString& script) {
    // No window is passed: catalogue steps work on the held state alone. Unlike the player
    // fixture, this helper also runs the clock to the end, so the effects are visible once it
    // returns.
    run(script.split(QLatin1Char(';')), QPointer<QWidget>(), [this] { ++finished_; });
    clock_.runAll();
  }
  std::optional<Site> named(const QString& name) const {
    for (const Site& site : state_->store().sites()) {
      // Returns a copy, so the result stays valid when the store changes afterwards.
      if (site.name == name) return site;
    }
    return std::nullopt;
  }

  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  ManualClock clock_;
  std::unique_ptr<AppState> state_;
  int finished_ = 0;
};

TEST_F(ScreenshotCatalogueStepTest, AddSiteBuildsTopLevelSitesOnce) {
  // Of the five steps three add a site: the second "Box" is ignored because the name is taken, and
  // "Short" lacks a kind.
  play(
      QStringLiteral("addsite:Box,10.0.0.1,vnc;addsite:Win,10.0.0.2,other;addsite:Box,10.9.9.9,rdp;"
                     "addsite:Bob,10.0.0.3,vnc,,bob;addsite:Short,10.0.0.4"));
  EXPECT_EQ(finished_, 1);
  ASSERT_EQ(state_->store().sites().size(), 3);
  const Site box = *named(QStringLiteral("Box"));
  // The duplicate did not overwrite the first entry's host either.
  EXPECT_EQ(box.host, QStringLiteral("10.0.0.1"));
  EXPECT_EQ(box.kind, SiteKind::vnc);
  EXPECT_EQ(box.parentID, std::nullopt);
  EXPECT_EQ(box.settings, InheritableSettings{});
  EXPECT_EQ(named(QStringLiteral("Win"))->effectiveKind(), SiteKind::rdp);
  const Site bob = *named(QStringLiteral("Bob"));
  EXPECT_EQ(bob.settings.username, QStringLiteral("bob"));
  // Without a password the setting is left unset rather than false, although a user name was
  // given.
  EXPECT_EQ(bob.settings.storesPassword, std::nullopt);
}

TEST_F(ScreenshotCatalogueStepTest, OpenRemoveAndDeleteFolder) {
  Site site;
  site.name = QStringLiteral("Alpha");
  site.host = QStringLiteral("alpha.example");
  state_->store().add(site);
  SiteFolder empty;
  empty.name = QStringLiteral("Empty");
  state_->store().add(empty);

  // The argument reaches the step untrimmed, and the blanks around "Alpha" must be removed before
  // the name is compared.
  play(QStringLiteral("opensite:  Alpha\t;deletefolder"));
  ASSERT_EQ(state_->sessions().sessions().size(), 1u);
  EXPECT_EQ(state_->sessions().active()->site().id, site.id);
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("Alpha"));
  EXPECT_EQ(state_->store().folders().size(), 1);  // only empty folders: nothing asked

  SiteFolder full;
  full.name = QStringLiteral("Full");
  state_->store().add(full);
  Site inside;
  inside.name = QStringLiteral("Inside");
  // This link is what makes the folder count as having contents.
  inside.parentID = full.id;
  state_->store().add(inside);
  // Clears the banner left by opening Alpha, so the one found below has to come from the steps
  // that follow.
  state_->setTransitionBanner(std::nullopt);
  // "Nobody" matches no site; the step passes quietly and the script goes on to the zoom.
  play(QStringLiteral("deletefolder;removesite:Alpha;removesite:Nobody;zoom"));
  EXPECT_EQ(state_->store().folders().size(), 2);  // the store refuses a folder with contents
  ASSERT_TRUE(state_->transitionBanner());
  EXPECT_FALSE(state_->transitionBanner()->isEmpty());
  EXPECT_FALSE(named(QStringLiteral("Alpha")));
  // The session opened in the first script outlives the removal of its site from the catalogue and
  // is still the active one that zoom acts on.
  EXPECT_TRUE(state_->sessions().active()->isZoomed());
}

TEST_F(ScreenshotCatalogueStepTest, WithoutTheStateCatalogueStepsDoNothingButKeepTheirDelays) {
  // Only the mode's pointer is cleared. The state itself stays alive, so the store can still be
  // inspected for unwanted changes.
  holdState(nullptr);
  play(QStringLiteral("addsite:Box,h,vnc;opensite:Box;zoom;deletefolder"));
  EXPECT_EQ(finished_, 1);
  EXPECT_TRUE(state_->store().sites().isEmpty());
  // One entry per step, in script order: the timing of a script is the same whether or not its
  // catalogue steps have anything to act on.
  EXPECT_EQ(clock_.requested, (std::vector<double>{0.15, 0.15, 0.3, 0.15}));
}

}  // namespace
