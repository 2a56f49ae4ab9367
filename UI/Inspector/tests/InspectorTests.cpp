// The site inspector sheet: the rows each kind of node gets, the inherited-value captions, number
// and tag parsing, the name rules and value checks of saving, every mode of the password row against
// the real keyring, cancelling a fresh draft and deleting a site.

#include "Core/PasswordVault.h"
#include "UI/AppState.h"
#include "UI/Inspector/InheritedEditors.h"
#include "UI/Inspector/PasswordField.h"
#include "UI/Inspector/SettingsMetrics.h"
#include "UI/Inspector/SiteInspector.h"
#include "UI/RootView.h"
#include "UI/Sidebar/SelectedSiteCard.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <limits>

// Readable failures: texts as UTF-8, not as code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace corvane;
using corvane::testing::pumpEvents;

// libsecret keeps the item proxies its search creates for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook by its exact C name and reads one pattern per line. A pattern is
  // matched against the frames of an allocation's stack, so the second line hides whatever leaks
  // through a stack that passes GLib, whoever started the call.
  return "leak:secret_item_new_for_dbus_path\nleak:libglib-2.0.so\n";
}

namespace {

// Source literals are UTF-8, so the Korean texts must be decoded as such. The fixture is no
// QObject, so this function is what tr() means in the tests: the expected texts are compared
// literally and no translation is looked up.
QString tr(const char* key) { return QString::fromUtf8(key); }

// An inherited-value row of the sheet by its object name.
template <typename Row = InheritedRow>
Row* row(const SiteInspector& sheet, const char* name) {
  // The search goes through all descendants and matches both the type and the object name. A
  // missing row is reported by the non-fatal EXPECT, because a function that returns a value
  // cannot use ASSERT. The null pointer still goes back to the caller, and most callers use it at
  // once.
  Row* found = sheet.findChild<Row*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}
InheritedTextRow* textRow(const SiteInspector& sheet, const char* name) { return row<InheritedTextRow>(sheet, name); }

// Gives each test its own catalogue in a temporary directory, while the keyring is the user's real
// one and outlives the test. A sheet is reached in two ways: open() builds one that the fixture
// owns, and root() with presented() goes through the main window. Both hold the same AppState, so
// it has to outlive them. Ids that may get a password are collected and cleared from the keyring
// at the end.
class InspectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(catalogue()));
  }
  void TearDown() override {
    // The sheet and the main window were built on a reference to the state, so they go first. The
    // keyring entries come next and need nothing but their ids.
    sheet_.reset();
    root_.reset();
    for (const QUuid& id : keychainItems_) {
      PasswordVault::remove(id);
    }
    state_.reset();
    // The typography object is shared by the whole process, so a scale of 1.5 set by one test
    // would otherwise change the measures in those that run after it.
    Typography::shared().setScale(1.0);
    pumpEvents();
  }

  QString catalogue() const { return dir_.filePath(QStringLiteral("sites.json")); }
  SiteStore& store() { return state_->store(); }
  SiteFolder addFolder(const QString& name, InheritableSettings settings = {}, std::optional<QUuid> parent = {}) {
    SiteFolder folder;
    folder.name = name;
    folder.parentID = parent;
    folder.settings = settings;
    (void)store().add(folder);
    // Reads the folder back so that the caller works with what the store holds, not with the local
    // copy handed to add().
    return *store().folder(folder.id);
  }
  // Passing std::nullopt as the kind makes a site with no stored kind, which the sheet treats as
  // RDP. Leaving the argument out stores RDP explicitly, a difference that the tests of saving
  // depend on.
  Site addSite(const QString& name, std::optional<QUuid> parent = {}, InheritableSettings settings = {},
               std::optional<SiteKind> kind = SiteKind::rdp) {
    Site site;
    site.name = name;
    site.host = QStringLiteral("srv");
    site.parentID = parent;
    site.settings = settings;
    site.kind = kind;
    (void)store().add(site);
    return *store().site(site.id);
  }
  // A password in the keyring for the node, removed again after the test.
  void storePassword(const QUuid& id, const QString& password) {
    // The id is noted before the save, so the entry is removed at the end even if the check below
    // fails. That ASSERT leaves this helper but not the test that called it.
    keychainItems_.append(id);
    ASSERT_TRUE(PasswordVault::save(password, id, QStringLiteral("test")));
  }
  SiteInspector& open(InspectorTarget target) {
    // Every target opened here is registered for clean-up, because saving its sheet may write a
    // password. Removal is therefore also asked for ids that have none.
    keychainItems_.append(target.id);
    // The state gets the same target that the sheet is built for. Tests then read
    // inspectorTarget() to see whether an action closed the sheet: it is empty after a successful
    // save or a cancel and still set after a refused save.
    state_->setInspectorTarget(target);
    // The new sheet replaces the one from the previous call, which is destroyed here, so
    // references and widget pointers taken from an earlier open() must not be used afterwards.
    // Saving does not destroy a sheet held here, which lets a test read its values after it has
    // closed.
    sheet_ = std::make_unique<SiteInspector>(*state_, target);
    sheet_->show();
    pumpEvents();
    return *sheet_;
  }
  // The sheet the main window presents for the state's target.
  RootView& root() {
    // The window is made on first use, so tests that need no main window run without one. Events
    // are pumped on every call, which lets a changed target take effect before the caller looks at
    // the sheet.
    if (!root_) {
      root_ = std::make_unique<RootView>(*state_);
      root_->resize(1000, 700);
      root_->show();
    }
    pumpEvents();
    return *root_;
  }
  // Null when no sheet is shown. Sheets found this way are not registered for keyring clean-up as
  // those from open() are, so a test that stores a password through one has to add the id itself,
  // for instance with storePassword().
  SiteInspector* presented() { return qobject_cast<SiteInspector*>(root().inspectorSheet()); }
  // Types into a field that has the keyboard focus, key by key.
  static void typeInto(QLineEdit* field, const QString& text) {
    // A field gets real keyboard focus only in an active window, and focus matters here: the sheet
    // leaves the text of a focused field alone when it refreshes. Without the wait, the keys could
    // reach a field that the sheet feels free to rewrite.
    field->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(field->window()));
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, text);
  }
  static void replaceText(QLineEdit* field, const QString& text) {
    field->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(field->window()));
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    // An empty string would produce no key events and leave the selected text in place, so the
    // selection is removed with Delete instead.
    if (text.isEmpty()) {
      QTest::keyClick(field, Qt::Key_Delete);
    } else {
      QTest::keyClicks(field, text);
    }
  }
  QByteArray catalogueBytes() const {
    QFile file(catalogue());
    // An unreadable catalogue gives an empty array, in which no text is found. A test that a text
    // is absent therefore says more beside one that finds something in the same file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Members are destroyed in reverse order, so the directory declared first outlives the state
  // whose catalogue lies in it, and the state outlives the sheet and the window that refer to it.
  QTemporaryDir dir_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<SiteInspector> sheet_;
  std::unique_ptr<RootView> root_;
  QList<QUuid> keychainItems_;
};

// --- What each node gets ------------------------------------------------------------------------

TEST_F(InspectorTest, RowsHeaderAndFallbacksFollowTheTargetAndTheKindBeingEdited) {
  // Both sites lie in the folder and nothing is overridden, so the differences between the cases
  // come from the target and from the kind chosen in the sheet. The last case switches the first
  // site to VNC without saving and must look like the stored VNC site.
  const SiteFolder folder = addFolder(QStringLiteral("Ops"));
  const Site rdp = addSite(QStringLiteral("win"), folder.id, {}, std::nullopt);  // no stored kind: rdp
  const Site vnc = addSite(QStringLiteral("mac"), folder.id, {}, SiteKind::vnc);
  const QStringList common = {tr("주의 등급"), tr("아이콘"), tr("색상"), tr("사용자")};
  // One target and what its sheet must show. An empty hostExample marks the folder case, which has
  // no address row, and deletable is checked through the presence of the delete button, since a
  // folder's sheet has none.
  struct Case {
    const char* what;
    InspectorTarget target;
    bool switchToVnc;
    QString title;
    QString symbol;
    QStringList rows;
    QString portHint;
    bool deletable;
    QString hostExample;
  };
  const QStringList siteIdentity = {tr("이름"), tr("종류"), tr("서버 주소"), tr("태그")};
  const QStringList rdpRest = {tr("도메인"),  tr("포트"),          tr("패스워드"),  tr("화면 크기"),
                               tr("색 심도"), tr("클립보드 공유"), tr("보기 전용"), tr("원격 커서를 화면 배율에 맞춤")};
  // The VNC list lacks the domain and the colour depth. A folder gets the longer RDP list, as both
  // kinds of site may inherit from it.
  const QStringList vncRest = {tr("포트"),          tr("패스워드"),  tr("화면 크기"),
                               tr("클립보드 공유"), tr("보기 전용"), tr("원격 커서를 화면 배율에 맞춤")};
  const std::vector<Case> cases = {
      {"folder",
       InspectorTarget::folder(folder.id),
       false,
       tr("폴더 설정"),
       QStringLiteral("folder.fill"),
       QStringList{tr("이름")} + common + rdpRest,
       QStringLiteral("3389"),
       false,
       {}},
      {"rdp", InspectorTarget::site(rdp.id), false, tr("Windows(RDP) 설정"), QStringLiteral("pc"),
       siteIdentity + common + rdpRest, QStringLiteral("3389"), true,
       tr("예) desk-01.corp.example  또는  192.168.0.20")},
      {"vnc", InspectorTarget::site(vnc.id), false, tr("VNC 설정"), QStringLiteral("display"),
       siteIdentity + common + vncRest, QStringLiteral("5900"), true, tr("예) 192.168.0.20")},
      {"rdp switched to vnc", InspectorTarget::site(rdp.id), true, tr("VNC 설정"), QStringLiteral("display"),
       siteIdentity + common + vncRest, QStringLiteral("5900"), true, tr("예) 192.168.0.20")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteInspector& sheet = open(c.target);
    if (c.switchToVnc) {
      // Segment 1 is VNC. The click changes the sheet's own kind, and title, symbol, rows, port
      // hint and address example must follow at once, for example 3389 becoming 5900.
      sheet.kindControl()->button(1)->click();
    }
    EXPECT_EQ(sheet.headerTitle()->text(), c.title);
    EXPECT_EQ(sheet.headerSymbol()->symbol(), c.symbol);
    EXPECT_EQ(sheet.shownRowTitles(), c.rows);
    EXPECT_EQ(textRow(sheet, "portRow")->field()->placeholderText(), c.portHint);
    EXPECT_EQ(sheet.deleteButton() != nullptr, c.deletable);
    if (!c.hostExample.isEmpty()) {
      EXPECT_EQ(sheet.hostExample()->text(), c.hostExample);
    }
    // The path runs from the folder to the node, so the sites give "Ops › win" and "Ops › mac",
    // while the folder's sheet shows just "Ops".
    EXPECT_EQ(sheet.breadcrumb()->text(),
              QStringLiteral("Ops") + (c.target.kind == InspectorTarget::Kind::site
                                           ? QStringLiteral(" \u203A ") + (c.target.id == rdp.id ? rdp.name : vnc.name)
                                           : QString()));
    // Nothing is stored before "저장".
    EXPECT_EQ(store().site(rdp.id)->kind, std::nullopt);
  }

  // A switched kind is stored explicitly, and a hidden row's value goes with it.
  SiteInspector& sheet = open(InspectorTarget::site(rdp.id));
  // The switch made inside the loop went away with its sheet, so it is repeated here and saved
  // this time. The emptied target afterwards shows that the save was accepted.
  sheet.kindControl()->button(1)->click();
  sheet.save();
  EXPECT_EQ(store().site(rdp.id)->kind, SiteKind::vnc);
  EXPECT_FALSE(state_->inspectorTarget().has_value());
}

TEST_F(InspectorTest, LoadingFillsTheSheetFromTheStore) {
  InheritableSettings own;
  // A stored flag means the user has accepted the warning before, so the reopened sheet must start
  // as acknowledged. The keyring holds no entry for this site; the flag alone decides.
  own.storesPassword = true;
  own.risk = RiskLevel::production;
  Site site = addSite(QStringLiteral("db"), std::nullopt, own);
  site.tags = {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")};
  // The store reports a refusal through its return value, so a false result means success. The
  // repeated tag must survive both storing and loading, which is why the field is expected to show
  // "b a b".
  ASSERT_FALSE(store().update(site));
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  EXPECT_EQ(sheet.tagField()->text(), QStringLiteral("b a b"));
  EXPECT_TRUE(sheet.passwordWarningAcknowledged());
  EXPECT_EQ(sheet.shownNotes().value(0),
            tr("운영은 이 색으로 칠하되 빨간 테두리로 표시됩니다 — 여러 운영 서버를 색으로 구분하세요."));

  // Missing node: nothing loads, saving changes nothing and keeps the sheet, cancel closes it.
  const QUuid gone = QUuid::createUuid();
  // A fresh random id stands for a node that was removed while its sheet was being opened. Such a
  // sheet has nothing to write, so saving leaves the target set and just cancelling clears it.
  SiteInspector& empty = open(InspectorTarget::site(gone));
  EXPECT_TRUE(empty.nameField()->text().isEmpty());
  EXPECT_TRUE(empty.breadcrumb()->text().isEmpty());
  EXPECT_FALSE(empty.passwordWarningAcknowledged());
  empty.save();
  EXPECT_TRUE(state_->inspectorTarget().has_value());
  empty.cancelButton()->click();
  EXPECT_FALSE(state_->inspectorTarget().has_value());
}

// The wheel over a pop-up or a segmented control scrolls the sheet unless the control has focus.
TEST_F(InspectorTest, TheWheelScrollsTheSheetOverControlsWithoutFocus) {
  const Site site = addSite(QStringLiteral("db"));
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  // The requested height lies under the sheet's minimum, 420 at scale 1.0, so Qt stops at the
  // minimum. The form must be taller than the view for the scroll bar to have a range, which the
  // check of its maximum confirms before the wheel is tried.
  sheet.resize(sheet.width(), 320);
  pumpEvents();
  auto* area = sheet.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // Sends one wheel notch downwards, 120 units in Qt's measure, straight to the given widget. The
  // scroll area is not addressed, so it moves only if the control does not keep the event for
  // itself.
  const auto wheel = [](QWidget* over) {
    const QPointF at = QPointF(over->rect().center());
    QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &event);
  };
  QComboBox* picker = sheet.findChildren<QComboBox*>().value(0);
  SegmentedControl* segments = sheet.findChildren<SegmentedControl*>().value(1);  // the risk level
  ASSERT_NE(picker, nullptr);
  ASSERT_NE(segments, nullptr);
  struct Case {
    QWidget* over;
    std::function<int()> value;
  };
  // For the segmented control the event goes to one of its buttons, since that is the widget under
  // a real pointer, while the value is read from the whole control.
  for (const Case& c : {Case{picker, [picker] { return picker->currentIndex(); }},
                        Case{segments->button(1), [segments] { return segments->current(); }}}) {
    bar->setValue(0);
    const int before = c.value();
    wheel(c.over);
    EXPECT_EQ(c.value(), before);
    EXPECT_GT(bar->value(), 0);
    EXPECT_FALSE(c.over->hasFocus());
  }
  // A focused pop-up takes the wheel as before.
  sheet.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  picker->setFocus(Qt::OtherFocusReason);
  bar->setValue(0);
  // The notch must change the index, so this relies on the pop-up starting on an entry with
  // another one below it. The unmoved scroll bar then shows that the event was used up by the
  // control.
  const int before = picker->currentIndex();
  wheel(picker);
  EXPECT_NE(picker->currentIndex(), before);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(InspectorTest, ValuesInForceDecideTheSizeRowsAndTheColourNote) {
  InheritableSettings parent;
  // The folder sets the sizing but no width or height. The site therefore shows the size rows
  // because of an inherited value, while their hints, 1280 and 800, are the defaults.
  parent.sizing = DesktopSizing::fixed;
  const SiteFolder folder = addFolder(QStringLiteral("Fixed"), parent);
  const Site site = addSite(QStringLiteral("s"), folder.id);
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  const QString fitNote = tr("창 크기에 맞춰 원격 해상도를 정합니다. 창 크기를 바꾸면 원격 해상도도 따라 바뀝니다.");
  EXPECT_TRUE(sheet.shownRowTitles().contains(tr("가로")));
  EXPECT_EQ(textRow(sheet, "fixedWidthRow")->field()->placeholderText(), QStringLiteral("1280"));
  EXPECT_EQ(textRow(sheet, "fixedHeightRow")->field()->placeholderText(), QStringLiteral("800"));
  EXPECT_FALSE(sheet.shownNotes().contains(fitNote));

  auto* sizing = static_cast<SegmentedControl*>(row(sheet, "sizingRow")->editor());
  // Segment 0 fits the window and segment 1 is the fixed size. The site's own choice wins over the
  // folder's, so the size rows give way to the note.
  sizing->button(0)->click();  // own fitWindow over the inherited fixed
  EXPECT_FALSE(sheet.shownRowTitles().contains(tr("가로")));
  EXPECT_TRUE(sheet.shownNotes().contains(fitNote));

  auto* risk = static_cast<SegmentedControl*>(row(sheet, "riskRow")->editor());
  const QString colourNote =
      tr("운영은 이 색으로 칠하되 빨간 테두리로 표시됩니다 — 여러 운영 서버를 색으로 구분하세요.");
  // The levels are tried in ascending order, so the note has to stay away for 0 and 1 and appear
  // at 2, the production level.
  for (int level : {0, 1, 2}) {
    risk->button(level)->click();
    EXPECT_EQ(sheet.shownNotes().contains(colourNote), level == 2) << level;
  }
}

// --- Inherited values -----------------------------------------------------------------------

TEST(InheritedCaptionTest, FieldAndTextCaptions) {
  const InheritedSource ops{QStringLiteral("켬"), QStringLiteral("Ops")};
  // A source that has a name but no value. For text settings this counts as nothing inherited: the
  // caption falls back to the default, as with 3389, or says that nothing is set when there is no
  // default either.
  const InheritedSource empty{QString(), QStringLiteral("Ops")};
  struct Case {
    bool text;
    bool overridden;
    std::optional<InheritedSource> inherited;
    QString fallback;
    QString caption;
  };
  const std::vector<Case> cases = {
      {false, true, std::nullopt, tr("켬"), tr("상속받지 않고 재설정했습니다.")},
      {false, true, ops, tr("켬"), tr("상속받지 않고 재설정했습니다. Ops에서 상속해 주는 값은 켬 입니다.")},
      {false, false, std::nullopt, tr("켬"), tr("기본값을 사용합니다 · 켬")},
      {false, false, ops, tr("켬"), tr("Ops에서 상속받은 값입니다.")},
      {true, true, ops, {}, tr("상속받지 않고 재설정했습니다. Ops에서 상속해 주는 값은 켬 입니다.")},
      {true, true, empty, {}, tr("상속받지 않고 재설정했습니다.")},
      {true, false, ops, {}, tr("Ops에서 상속받은 값입니다.")},
      {true, false, empty, QStringLiteral("3389"), tr("기본값을 사용합니다 · 3389")},
      {true, false, empty, {}, tr("지정하지 않았습니다.")},
      {true, false, std::nullopt, {}, tr("지정하지 않았습니다.")},
  };
  for (const Case& c : cases) {
    const QString caption = c.text ? InheritedCaption::text(c.overridden, c.inherited, c.fallback)
                                   : InheritedCaption::field(c.overridden, c.inherited, c.fallback);
    EXPECT_EQ(caption, c.caption);
  }
  // A folder name is data: a "%2" in it is shown as it stands.
  EXPECT_EQ(InheritedCaption::field(true, InheritedSource{QStringLiteral("v"), QStringLiteral("%2")}, {}),
            tr("상속받지 않고 재설정했습니다. %2에서 상속해 주는 값은 v 입니다."));
  EXPECT_EQ(InheritedCaption::hint(empty, QStringLiteral("3389")), QStringLiteral("3389"));
  EXPECT_EQ(InheritedCaption::hint(ops, QStringLiteral("3389")), QStringLiteral("켬"));
}

TEST_F(InspectorTest, OverridesShowTheirSourceAndResetToTheInheritedValue) {
  InheritableSettings parent;
  parent.viewOnly = true;
  parent.username = QStringLiteral("admin");
  const SiteFolder folder = addFolder(QStringLiteral("Ops"), parent);
  const Site site = addSite(QStringLiteral("s"), folder.id);
  SiteInspector& sheet = open(InspectorTarget::site(site.id));

  InheritedRow* viewOnly = row(sheet, "viewOnlyRow");
  auto* toggle = static_cast<QCheckBox*>(viewOnly->editor());
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(viewOnly->caption()->text(), tr("Ops에서 상속받은 값입니다."));
  EXPECT_FALSE(viewOnly->resetButton()->isVisibleTo(&sheet));
  toggle->click();
  // Two clicks go from on to off and back to on. The draft must now hold its own true instead of
  // being empty: an equal value is still an override, and it would stay if the folder changed
  // later. Resetting is what empties it again.
  toggle->click();  // back to the inherited value, still this node's own
  EXPECT_EQ(sheet.draft().viewOnly, true);
  EXPECT_EQ(viewOnly->caption()->text(), tr("상속받지 않고 재설정했습니다. Ops에서 상속해 주는 값은 켬 입니다."));
  ASSERT_TRUE(viewOnly->resetButton()->isVisibleTo(&sheet));
  viewOnly->resetButton()->click();
  EXPECT_EQ(sheet.draft().viewOnly, std::nullopt);
  EXPECT_EQ(row(sheet, "sharesClipboardRow")->caption()->text(), tr("기본값을 사용합니다 · 켬"));

  auto* user = textRow(sheet, "usernameRow");
  EXPECT_EQ(user->field()->placeholderText(), QStringLiteral("admin"));
  EXPECT_TRUE(user->field()->text().isEmpty());
  // Text made of spaces counts as no value, so the draft stays empty and the folder's "admin"
  // remains in force. The field itself keeps the spaces, as the user may be about to type more.
  typeInto(user->field(), QStringLiteral("   "));
  EXPECT_EQ(sheet.draft().username, std::nullopt);
  EXPECT_EQ(user->field()->text(), QStringLiteral("   "));  // kept while typing
  replaceText(user->field(), QStringLiteral(" bob "));
  // The draft holds the text as typed, with its outer spaces. Trimming belongs to saving, as the
  // domain in the saving test shows.
  EXPECT_EQ(sheet.draft().username, QStringLiteral(" bob "));
  EXPECT_EQ(user->caption()->text(), tr("상속받지 않고 재설정했습니다. Ops에서 상속해 주는 값은 admin 입니다."));
  // click() does not move the keyboard focus, so the reset happens while the field still has it.
  // Resetting must empty the field all the same, although an ordinary refresh leaves a focused
  // field alone.
  user->resetButton()->click();
  EXPECT_EQ(sheet.draft().username, std::nullopt);
  EXPECT_TRUE(user->field()->text().isEmpty());
}

TEST(InheritedNumberTest, ParsesSignedDecimalsOnly) {
  // The negative range reaches one further than the positive one: 9223372036854775808 is refused,
  // yet the same digits with a minus sign are the valid minimum. A parser that reads the digits as
  // a positive int64_t and negates them afterwards would miss that case.
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  const std::vector<std::pair<QString, std::optional<int64_t>>> cases = {
      {QStringLiteral("-5"), -5},
      {QStringLiteral("+80"), 80},
      {QStringLiteral("0080"), 80},
      {QStringLiteral(" 80"), std::nullopt},
      {QStringLiteral("80 "), std::nullopt},
      {QStringLiteral("80a"), std::nullopt},
      {QStringLiteral(""), std::nullopt},
      {QStringLiteral("-"), std::nullopt},
      {QStringLiteral("+-1"), std::nullopt},
      {QStringLiteral("1,000"), std::nullopt},
      {QStringLiteral("٣"), std::nullopt},  // a digit of another script
      {QStringLiteral("9223372036854775807"), max},
      {QStringLiteral("9223372036854775808"), std::nullopt},
      {QStringLiteral("-9223372036854775808"), min},
      {QStringLiteral("-9223372036854775809"), std::nullopt},
      {QStringLiteral("99999999999999999999"), std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(parseInteger(text), value) << text.toStdString();
  }
}

TEST_F(InspectorTest, NumberFieldKeepsWhatIsTypedAndSavingRefusesValuesOutOfRange) {
  const Site site = addSite(QStringLiteral("s"));
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  auto* port = textRow(sheet, "portRow");
  // A lone minus sign is no number, so the draft stays empty, but the text has to remain or the
  // user could not go on to "-5". With the 5 the draft becomes -5: the range is checked at saving,
  // not while typing.
  typeInto(port->field(), QStringLiteral("-"));
  EXPECT_EQ(sheet.draft().port, std::nullopt);
  EXPECT_EQ(port->field()->text(), QStringLiteral("-"));  // not overwritten on the way to "-5"
  QTest::keyClicks(port->field(), QStringLiteral("5"));
  EXPECT_EQ(sheet.draft().port, -5);

  sheet.save();
  EXPECT_EQ(sheet.nameConflict(), tr("포트는 1에서 65535 사이의 수여야 합니다"));
  EXPECT_TRUE(sheet.conflictLabel()->isVisibleTo(&sheet));
  EXPECT_TRUE(state_->inspectorTarget().has_value());
  EXPECT_EQ(store().site(site.id)->settings.port, std::nullopt);

  replaceText(port->field(), QStringLiteral("70000"));
  sheet.save();
  EXPECT_TRUE(sheet.nameConflict().has_value());

  // Sizes count while they are shown.
  replaceText(port->field(), QStringLiteral("+3390"));
  // Choosing the fixed size brings the width and height rows into view, which makes their limits
  // count. The port is corrected first, because one message is shown per save and the port is
  // reported before the sizes.
  static_cast<SegmentedControl*>(row(sheet, "sizingRow")->editor())->button(1)->click();
  replaceText(textRow(sheet, "fixedWidthRow")->field(), QStringLiteral("300"));
  sheet.save();
  EXPECT_EQ(sheet.nameConflict(), tr("가로는 320 이상이어야 합니다"));
  replaceText(textRow(sheet, "fixedWidthRow")->field(), QStringLiteral("320"));
  replaceText(textRow(sheet, "fixedHeightRow")->field(), QStringLiteral("200"));
  sheet.save();
  EXPECT_EQ(sheet.nameConflict(), tr("세로는 240 이상이어야 합니다"));
  // "80a" cannot be parsed, so the draft's height goes from 200 to empty instead of keeping the
  // old number. An empty value has no range to break, so this save succeeds and the height is
  // stored as not set.
  replaceText(textRow(sheet, "fixedHeightRow")->field(), QStringLiteral("80a"));
  sheet.save();
  EXPECT_FALSE(state_->inspectorTarget().has_value());
  const InheritableSettings stored = store().site(site.id)->settings;
  EXPECT_EQ(stored.port, 3390);
  EXPECT_EQ(stored.fixedWidth, 320);
  EXPECT_EQ(stored.fixedHeight, std::nullopt);
}

// --- Saving ---------------------------------------------------------------------------------

TEST(InspectorTags, SplitAtSpacesWithoutHashesAtTheEnds) {
  // The first text splits at spaces into "#a", an empty piece, "b#" and "##". Stripping the hashes
  // gives "a" and "b", and the two pieces that end up empty are dropped. A hash inside a piece
  // stays, a tab does not split, and tags that differ in case remain separate.
  const std::vector<std::pair<QString, QStringList>> cases = {
      {QStringLiteral("#a  b# ##"), {QStringLiteral("a"), QStringLiteral("b")}},
      {QStringLiteral("##x#y## x"), {QStringLiteral("x#y"), QStringLiteral("x")}},
      {QStringLiteral("a\tb A a"), {QStringLiteral("a\tb"), QStringLiteral("A"), QStringLiteral("a")}},
      {QStringLiteral("   "), {}},
  };
  for (const auto& [text, tags] : cases) {
    EXPECT_EQ(SiteInspector::parseTags(text), tags) << text.toStdString();
  }
}

TEST_F(InspectorTest, SavingWritesTheEditedFieldsAndKeepsPlaceAndIdentity) {
  const SiteFolder folder = addFolder(QStringLiteral("F"));
  Site site = addSite(QStringLiteral("old"), folder.id, {}, std::nullopt);
  QList<Site> sites = store().sites();
  // The order is set to a value other than the default, so the later check can tell a kept
  // position from one given anew by saving.
  sites.front().order = 7;
  store().setSites(sites);
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  replaceText(sheet.nameField(), QStringLiteral(" new name "));
  {
    // An ideographic space in front, as a Korean keyboard types it.
    sheet.nameField()->setCursorPosition(0);
    // The event carries the ideographic space as its text without a matching key code. The name is
    // then surrounded by two sorts of white space, and trimming has to remove both to leave "new
    // name".
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u3000"));
    QApplication::sendEvent(sheet.nameField(), &press);
  }
  replaceText(sheet.hostField(), QStringLiteral("  10.1.2.3\t"));
  replaceText(sheet.tagField(), QStringLiteral("#a  b# ##"));
  typeInto(textRow(sheet, "domainRow")->field(), QStringLiteral(" CORP "));
  sheet.saveButton()->click();

  const Site stored = *store().site(site.id);
  EXPECT_EQ(stored.name, QStringLiteral("new name"));
  EXPECT_EQ(stored.host, QStringLiteral("10.1.2.3"));
  EXPECT_EQ(stored.tags, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(stored.kind, SiteKind::rdp);  // stored explicitly
  EXPECT_EQ(stored.settings.domain, QStringLiteral("CORP"));
  EXPECT_EQ(stored.parentID, folder.id);
  EXPECT_EQ(stored.order, 7);
  EXPECT_TRUE(catalogueBytes().contains("\"kind\": \"rdp\""));
}

TEST_F(InspectorTest, NameRulesAreCheckedBeforeAnythingIsWritten) {
  const SiteFolder folder = addFolder(QStringLiteral("F"));
  addSite(QStringLiteral("Other"), folder.id);
  const Site site = addSite(QStringLiteral("mine"), folder.id);
  const QByteArray before = catalogueBytes();
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  // The password is typed before the name is refused, so the refusals below also prove the order
  // of saving: the keyring must still hold nothing after them.
  sheet.passwordField()->button(tr("패스워드 저장…"))->click();
  sheet.passwordField()->button(tr("알고도 저장"))->click();
  typeInto(sheet.passwordField()->secureField(), QStringLiteral("typed-secret"));

  const std::vector<std::pair<QString, QString>> refused = {
      {QStringLiteral("  other "), tr("같은 폴더에 other 서버가 이미 있습니다")},
      {QStringLiteral(" \t "), tr("이름을 입력하십시오")},
  };
  for (const auto& [name, message] : refused) {
    replaceText(sheet.nameField(), name);
    sheet.save();
    EXPECT_EQ(sheet.nameConflict(), message);
    EXPECT_EQ(sheet.conflictLabel()->text(), message);
    EXPECT_TRUE(state_->inspectorTarget().has_value());
    EXPECT_EQ(catalogueBytes(), before);
    EXPECT_EQ(PasswordVault::password(site.id), std::nullopt);  // the keychain was not asked
  }

  // Compared without regard to case, the new name equals the site's own old one, so the check has
  // to leave out the node being edited. The password typed before the two refusals must still be
  // in the sheet and is stored now.
  replaceText(sheet.nameField(), QStringLiteral("MINE"));  // only the case changes
  sheet.save();
  EXPECT_FALSE(state_->inspectorTarget().has_value());
  EXPECT_EQ(store().site(site.id)->name, QStringLiteral("MINE"));
  EXPECT_EQ(PasswordVault::password(site.id), QStringLiteral("typed-secret"));
  EXPECT_EQ(store().site(site.id)->settings.storesPassword, true);

  // A folder clash names the folder rule.
  addFolder(QStringLiteral("Twin"));
  const SiteFolder lone = addFolder(QStringLiteral("Lone"));
  // This call destroys the site's sheet, so the earlier reference is no longer valid from here on.
  SiteInspector& folderSheet = open(InspectorTarget::folder(lone.id));
  replaceText(folderSheet.nameField(), QStringLiteral("twin "));
  folderSheet.save();
  EXPECT_EQ(folderSheet.nameConflict(), tr("같은 자리에 twin 폴더가 이미 있습니다"));
  replaceText(folderSheet.nameField(), QStringLiteral("Lone 2"));
  folderSheet.save();
  EXPECT_FALSE(folderSheet.nameConflict().has_value());
}

// --- The password row -----------------------------------------------------------------------

TEST(PasswordFieldModes, FirstMatchingRuleDecides) {
  using Mode = PasswordField::Mode;
  // The last member tells whether the source is the edited node itself. A password of the node's
  // own is not an inherited one, which is why self leads to the offer below while folder leads to
  // the inheritance notice.
  const SiteStore::PasswordSource folder{QUuid::createUuid(), QStringLiteral("F"), false};
  const SiteStore::PasswordSource self{QUuid::createUuid(), QStringLiteral("S"), true};
  // All flags are set here, and clearing wins over everything else. The following cases drop them
  // step by step: the third flag gives the warning or, together with the fourth, the editor, while
  // the fourth alone changes nothing.
  EXPECT_EQ(PasswordField::modeFor(true, true, true, true, folder), Mode::cleared);
  EXPECT_EQ(PasswordField::modeFor(false, true, false, false, std::nullopt), Mode::editor);
  EXPECT_EQ(PasswordField::modeFor(false, false, true, true, folder), Mode::editor);
  EXPECT_EQ(PasswordField::modeFor(false, false, true, false, folder), Mode::warning);
  EXPECT_EQ(PasswordField::modeFor(false, false, false, true, folder), Mode::inherited);
  EXPECT_EQ(PasswordField::modeFor(false, false, false, false, self), Mode::offer);
  EXPECT_EQ(PasswordField::modeFor(false, false, false, false, std::nullopt), Mode::offer);
}

TEST_F(InspectorTest, NewPasswordPassesTheWarningAndGoesOnlyToTheKeyring) {
  const Site site = addSite(QStringLiteral("box"));
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  PasswordField* field = sheet.passwordField();
  EXPECT_EQ(field->mode(), PasswordField::Mode::offer);
  EXPECT_EQ(field->shownTexts(), QStringList{tr("연결할 때마다 패스워드를 묻습니다. 앱은 저장하지 않습니다.")});
  field->button(tr("패스워드 저장…"))->click();
  EXPECT_EQ(field->mode(), PasswordField::Mode::warning);
  EXPECT_EQ(field->shownTexts(),
            (QStringList{tr("이 서버의 패스워드를 저장합니다"),
                         tr("저장 위치  이 컴퓨터의 키링. 설정 파일과 팀 공유 내보내기에는 들어가지 않습니다."),
                         tr("권장하지 않는 이유  이 컴퓨터를 쓸 수 있는 사람은 키링에서 꺼내 볼 수 있습니다. 앱이 대신 "
                            "입력하므로 앱이 곧 그 서버의 열쇠가 됩니다.")}));
  // The warning's buttons never answer Return: only "저장" does.
  for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
    // Qt makes push buttons in a dialog autoDefault unless told otherwise, and such a button
    // answers Return while it has focus. Both properties are checked, since either one would let a
    // button other than the save button react.
    EXPECT_EQ(button->isDefault() || button->autoDefault(), button == sheet.saveButton())
        << button->text().toStdString();
  }
  field->button(tr("알고도 저장"))->click();
  EXPECT_EQ(field->mode(), PasswordField::Mode::editor);
  EXPECT_EQ(field->secureField()->placeholderText(), tr("서버 패스워드"));
  EXPECT_EQ(field->secureField()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(field->secureField()->testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_EQ(field->button(tr("지우기")), nullptr);
  EXPECT_FALSE(field->usageLine()->isVisibleTo(field));

  // The space in the middle must come back from the keyring unchanged, as a password is compared
  // character by character.
  const QString secret = QStringLiteral("pass word-1");
  typeInto(field->secureField(), secret);
  QTest::keyClick(field->secureField(), Qt::Key_Return);  // Return saves
  EXPECT_FALSE(state_->inspectorTarget().has_value());
  EXPECT_EQ(PasswordVault::password(site.id), secret);
  EXPECT_EQ(store().site(site.id)->settings.storesPassword, true);
  EXPECT_FALSE(catalogueBytes().contains(secret.toUtf8()));
  EXPECT_TRUE(catalogueBytes().contains("\"storesPassword\": true"));

  // Saving with the field left empty keeps the stored password; the editor says it is there.
  SiteInspector& again = open(InspectorTarget::site(site.id));
  // The stored password is not loaded into the field; the placeholder is the sign that one exists.
  // An empty field at saving thus means no change, and removal needs its own button.
  EXPECT_EQ(again.passwordField()->mode(), PasswordField::Mode::editor);
  EXPECT_EQ(again.passwordField()->secureField()->placeholderText(),
            tr("저장되어 있습니다 — 바꾸려면 새로 입력하십시오"));
  again.save();
  EXPECT_EQ(PasswordVault::password(site.id), secret);
  EXPECT_EQ(store().site(site.id)->settings.storesPassword, true);
}

TEST_F(InspectorTest, InheritedPasswordNoticeAndDecliningTheWarning) {
  InheritableSettings keeps;
  keeps.storesPassword = true;
  const SiteFolder folder = addFolder(QStringLiteral("<b>Ops</b>"), keeps);
  const Site site = addSite(QStringLiteral("s"), folder.id);
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  PasswordField* field = sheet.passwordField();
  EXPECT_EQ(field->mode(), PasswordField::Mode::inherited);
  EXPECT_EQ(field->shownTexts(), QStringList{QStringLiteral("<b>Ops</b> 에서 상속받습니다")});  // the name as data
  // The warning opens although the folder's password is in force. Declining it must lead back to
  // the notice and leave no trace: the site's flag stays unset, not false, so that inheritance
  // goes on.
  field->button(tr("여기서 따로 설정"))->click();
  EXPECT_EQ(field->mode(), PasswordField::Mode::warning);
  field->button(tr("저장하지 않기"))->click();
  EXPECT_EQ(field->mode(), PasswordField::Mode::inherited);
  EXPECT_FALSE(sheet.passwordWarningAcknowledged());
  sheet.save();
  EXPECT_EQ(store().site(site.id)->settings.storesPassword, std::nullopt);
  EXPECT_EQ(PasswordVault::password(site.id), std::nullopt);
}

TEST_F(InspectorTest, OwnPasswordCanBeClearedAndTheClearingUndone) {
  InheritableSettings keeps;
  keeps.storesPassword = true;
  const SiteFolder folder = addFolder(QStringLiteral("Ops"), keeps);
  const Site site = addSite(QStringLiteral("s"), folder.id, keeps);
  storePassword(site.id, QStringLiteral("old"));
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  PasswordField* field = sheet.passwordField();
  ASSERT_EQ(field->mode(), PasswordField::Mode::editor);
  // Own password while the stored layers name the folder too: the site's line says so.
  EXPECT_FALSE(field->usageLine()->isVisibleTo(field));  // the stored source is the site itself

  typeInto(field->secureField(), QStringLiteral("typed"));
  field->button(tr("지우기"))->click();
  EXPECT_EQ(field->mode(), PasswordField::Mode::cleared);
  EXPECT_EQ(field->shownTexts(), QStringList{tr("저장을 누르면 이 패스워드를 지웁니다")});
  field->button(tr("되돌리기"))->click();
  EXPECT_EQ(field->mode(), PasswordField::Mode::editor);
  EXPECT_TRUE(field->secureField()->text().isEmpty());  // typed text went with "지우기"

  typeInto(field->secureField(), QStringLiteral("typed again"));
  // Text typed before this click must not be stored afterwards. Clearing wins, so the save removes
  // the old entry, writes no new one and unsets the flag, which lets the folder's setting through
  // again.
  field->button(tr("지우기"))->click();
  sheet.save();  // only the removal happens
  EXPECT_EQ(PasswordVault::password(site.id), std::nullopt);
  EXPECT_EQ(store().site(site.id)->settings.storesPassword, std::nullopt);

  // Reopened: the folder's password applies again.
  SiteInspector& again = open(InspectorTarget::site(site.id));
  EXPECT_EQ(again.passwordField()->mode(), PasswordField::Mode::inherited);
}

TEST_F(InspectorTest, FolderPasswordNamesTheSitesThatWouldUseIt) {
  InheritableSettings keeps;
  keeps.storesPassword = true;
  const SiteFolder folder = addFolder(QStringLiteral("Ops"));
  addSite(QStringLiteral("a"), folder.id);
  addSite(QStringLiteral("b"), folder.id);
  // This site keeps its own password and would not use the folder's, so the line has to count 2 of
  // the 3 sites. The empty folder gives 0, and its line is drawn in the quieter tertiary colour
  // instead of amber.
  addSite(QStringLiteral("own"), folder.id, keeps);
  const SiteFolder empty = addFolder(QStringLiteral("Empty"));

  SiteInspector& sheet = open(InspectorTarget::folder(folder.id));
  PasswordField* field = sheet.passwordField();
  field->button(tr("패스워드 저장…"))->click();
  EXPECT_EQ(field->shownTexts().value(0), tr("이 폴더에 패스워드를 저장합니다"));
  EXPECT_EQ(field->shownTexts().value(2),
            tr("권장하지 않는 이유  이 컴퓨터를 쓸 수 있는 사람은 키링에서 꺼내 볼 수 있습니다. 서버 한 대가 아니라 이 "
               "폴더 전부의 열쇠입니다."));
  field->button(tr("알고도 저장"))->click();
  EXPECT_EQ(field->usageLine()->text(), tr("이 폴더 아래 서버 2대가 이 패스워드를 사용합니다."));
  EXPECT_EQ(field->usageLine()->palette().color(QPalette::WindowText), ViewColors::site(SiteColor::amber));
  typeInto(field->secureField(), QStringLiteral("folder-secret"));
  sheet.save();
  EXPECT_EQ(PasswordVault::password(folder.id), QStringLiteral("folder-secret"));
  EXPECT_EQ(store().folder(folder.id)->settings.storesPassword, true);

  // An empty field keeps the folder's password and flag.
  open(InspectorTarget::folder(folder.id)).save();
  EXPECT_EQ(PasswordVault::password(folder.id), QStringLiteral("folder-secret"));
  EXPECT_EQ(store().folder(folder.id)->settings.storesPassword, true);

  SiteInspector& emptySheet = open(InspectorTarget::folder(empty.id));
  emptySheet.passwordField()->button(tr("패스워드 저장…"))->click();
  emptySheet.passwordField()->button(tr("알고도 저장"))->click();
  EXPECT_EQ(emptySheet.passwordField()->usageLine()->text(), tr("이 폴더 아래 서버 0대가 이 패스워드를 사용합니다."));
  EXPECT_EQ(emptySheet.passwordField()->usageLine()->palette().color(QPalette::WindowText),
            ViewColors::tertiary(emptySheet.passwordField()->palette()));
}

// --- Closing the sheet ----------------------------------------------------------------------

TEST_F(InspectorTest, EscapeAndTheCloseButtonCancelAndRemoveAFreshDraft) {
  // The window must exist before the state gets a target, as it is the window that presents the
  // sheet. The new site is in the store right away, before any save, which is why cancelling has
  // to take it out again.
  root();
  state_->newSite(SiteKind::vnc, std::nullopt);
  ASSERT_EQ(store().sites().size(), 1);
  SiteInspector* sheet = presented();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->kind(), SiteKind::vnc);
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  EXPECT_EQ(QApplication::focusWidget(), sheet->nameField());  // the sheet starts in the name field
  QTest::keyClick(sheet->nameField(), Qt::Key_Escape);
  pumpEvents();
  EXPECT_TRUE(store().sites().isEmpty());
  EXPECT_FALSE(state_->inspectorTarget().has_value());
  EXPECT_EQ(root().inspectorSheet(), nullptr);

  state_->newFolder(std::nullopt);
  ASSERT_NE(presented(), nullptr);
  // Closing a visible QDialog ends in reject(), so the close button follows the same path as
  // Escape and the cancel button and removes the unsaved folder as well.
  presented()->close();  // the window's close button
  pumpEvents();
  EXPECT_TRUE(store().folders().isEmpty());
  EXPECT_FALSE(state_->inspectorTarget().has_value());

  // Saved once, a former draft is kept by a later cancel, even while empty.
  state_->newFolder(std::nullopt);
  const QUuid id = store().folders().front().id;
  replaceText(presented()->nameField(), QStringLiteral("Kept"));
  presented()->saveButton()->click();
  pumpEvents();
  // The same folder is opened again, this time as a stored node. The earlier save must have ended
  // its life as a draft, otherwise the cancel below would remove it.
  state_->setInspectorTarget(InspectorTarget::folder(id));
  pumpEvents();
  presented()->cancelButton()->click();
  pumpEvents();
  ASSERT_EQ(store().folders().size(), 1);
  EXPECT_EQ(store().folders().front().name, QStringLiteral("Kept"));
}

TEST_F(InspectorTest, DeleteRemovesTheSiteAndItsPasswordButReturnOnItSaves) {
  const Site site = addSite(QStringLiteral("gone"));
  storePassword(site.id, QStringLiteral("pw"));
  root();
  state_->setInspectorTarget(InspectorTarget::site(site.id));
  pumpEvents();
  SiteInspector* sheet = presented();
  ASSERT_NE(sheet, nullptr);
  // Tab to the delete button, then Return: the default button ("저장") answers, nothing is deleted.
  sheet->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  sheet->deleteButton()->setFocus(Qt::TabFocusReason);
  replaceText(sheet->nameField(), QStringLiteral("kept"));
  // Typing the name moved the focus to the name field, so it has to be put back on the delete
  // button for Return to be tried there. The changed name then shows that the key saved the sheet.
  sheet->deleteButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sheet->deleteButton(), Qt::Key_Return);
  pumpEvents();
  ASSERT_TRUE(store().site(site.id).has_value());
  EXPECT_EQ(store().site(site.id)->name, QStringLiteral("kept"));
  EXPECT_FALSE(state_->inspectorTarget().has_value());

  state_->setInspectorTarget(InspectorTarget::site(site.id));
  pumpEvents();
  // The sheet is asked for again because the pointer from the first opening belongs to a sheet
  // that has since closed. Deletion takes effect with this click and needs no save.
  presented()->deleteButton()->click();
  pumpEvents();
  EXPECT_FALSE(store().site(site.id).has_value());
  EXPECT_EQ(PasswordVault::password(site.id), std::nullopt);
  EXPECT_FALSE(state_->inspectorTarget().has_value());
  EXPECT_EQ(root().inspectorSheet(), nullptr);
}

// --- Measures -------------------------------------------------------------------------------

TEST_F(InspectorTest, LabelColumnAndMinimumWidthFollowTheFontScale) {
  Typography::shared().setScale(1.0);
  const QFontMetricsF metrics(Typography::shared().font(11, QFont::Medium));
  // The label column is as wide as its longest title, rounded up to a whole pixel, plus 2.
  // Renaming a row to something longer changes which text sets this width. With no titles at all,
  // the column keeps its lower bound of 98.
  EXPECT_EQ(SettingsMetrics::labelWidth(),
            std::ceil(metrics.horizontalAdvance(tr("원격 커서를 화면 배율에 맞춤"))) + 2);
  EXPECT_EQ(SettingsMetrics::labelWidth({}), 98);
  const Site site = addSite(QStringLiteral("s"));
  SiteInspector& sheet = open(InspectorTarget::site(site.id));
  const double small = SettingsMetrics::labelWidth();
  EXPECT_EQ(sheet.minimumWidth(), static_cast<int>(std::ceil(small + 350)));
  EXPECT_EQ(sheet.minimumHeight(), 420);
  Typography::shared().setScale(1.5);
  pumpEvents();
  const double large = SettingsMetrics::labelWidth();
  EXPECT_GT(large, small);
  // Both parts grow with the scale: the label column is measured anew in the larger font, and the
  // 350 for the rest of the row becomes 525. The sheet was open when the scale changed, so it has
  // to restyle itself without being rebuilt.
  EXPECT_EQ(sheet.minimumWidth(), static_cast<int>(std::ceil(large + 350 * 1.5)));
  EXPECT_EQ(row(sheet, "portRow")->caption()->font().pointSizeF(), Typography::shared().font(10).pointSizeF());
}

}  // namespace
