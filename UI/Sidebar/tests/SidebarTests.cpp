// The site sidebar: its filter, rows, drops, menus, tag chips, selected-site card, footer, and the
// catalogue export and import it reaches through the add menu.

#include "Features/Sites/SiteExchange.h"
#include "UI/AppState.h"
#include "UI/Sidebar/SelectedSiteCard.h"
#include "UI/Sidebar/SidebarRows.h"
#include "UI/Sidebar/SitesSidebar.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace corvane;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;

namespace {

// Compares the whole text and looks at the menu's own entries, not into submenus. Tests use the
// null result to show that an entry is absent. The action belongs to the menu, so it is valid as
// long as the menu lives.
QAction* findAction(QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) {
      return action;
    }
  }
  return nullptr;
}

// Sends a drag's entry and its drop to a widget, as the platform does: QTest cannot drag.
bool drop(QWidget* target, const std::optional<QString>& text) {
  // Both events point to this data, so it has to outlive the two sends, which deliver before they
  // return.
  QMimeData data;
  if (text) {
    data.setText(*text);
  } else {
    // Data under another type makes hasText() false, which stands for a drag of something that is
    // not text.
    data.setData(QStringLiteral("application/octet-stream"), "x");
  }
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  // The answer to the entry is not looked at: the drop follows even after a refusal, so the drop
  // handler is tested on its own as well.
  QApplication::sendEvent(target, &enter);
  QDropEvent event(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Starts out ignored, so a true result means that the handler accepted the drop.
  event.ignore();
  QApplication::sendEvent(target, &event);
  return event.isAccepted();
}

// Gives every test an empty catalogue in its own temporary directory. The sidebar is made on first
// use, so a test can fill the store before or after it exists.
class SidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.filePath(QStringLiteral("sites.json"))));
  }
  void TearDown() override {
    // The sidebar holds a reference to the state, so it must go first; the pump then runs what the
    // two left queued before the next test starts.
    sidebar_.reset();
    state_.reset();
    pumpEvents();
  }

  SiteStore& store() { return state_->store(); }
  // Returns the store's own copy, read back after the add, so the tests compare with what was
  // really kept. The dereference relies on the add having succeeded.
  SiteFolder addFolder(const QString& name, std::optional<QUuid> parent = std::nullopt, bool expanded = true,
                       InheritableSettings settings = {}) {
    SiteFolder folder;
    folder.name = name;
    folder.parentID = parent;
    folder.isExpanded = expanded;
    folder.settings = settings;
    store().add(folder);
    return *store().folder(folder.id);
  }
  Site addSite(const QString& name, const QString& host = QStringLiteral("srv"),
               std::optional<QUuid> parent = std::nullopt, QStringList tags = {}, InheritableSettings settings = {}) {
    Site site;
    site.name = name;
    site.host = host;
    site.parentID = parent;
    site.tags = tags;
    site.settings = settings;
    store().add(site);
    return *store().site(site.id);
  }
  // Pumps events on every call, so a rebuild queued by an earlier change has run before the caller
  // looks. Row pointers fetched before the call may therefore be gone after it.
  SitesSidebar& sidebar() {
    if (!sidebar_) {
      sidebar_ = std::make_unique<SitesSidebar>(*state_);
      // A fixed size gives the rows real geometry, which the simulated clicks and drops need.
      sidebar_->resize(232, 760);
      sidebar_->show();
    }
    pumpEvents();
    return *sidebar_;
  }
  // The names of the listed site rows, in order.
  QStringList siteNames() {
    QStringList names;
    for (TreeRowView* view : sidebar().rowViews()) {
      if (auto* row = qobject_cast<SiteRow*>(view)) {
        names.append(row->site().name);
      }
    }
    return names;
  }
  // Row keys hold the kind, the identifier and the depth, as in "f-<uuid>-0". Null means that the
  // folder is not listed at this depth, so asking with the wrong depth finds nothing either.
  FolderRow* folderRow(const SiteFolder& folder, int depth = 0) {
    return qobject_cast<FolderRow*>(sidebar().rowView(QStringLiteral("f-%1-%2").arg(uuidText(folder.id)).arg(depth)));
  }
  // Works like folderRow, with the prefix "s"; a site inside a collapsed folder also gives null.
  SiteRow* siteRow(const Site& site, int depth = 0) {
    return qobject_cast<SiteRow*>(sidebar().rowView(QStringLiteral("s-%1-%2").arg(uuidText(site.id)).arg(depth)));
  }

  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  // Declared before sidebar_, so destruction in reverse order also ends the sidebar before the
  // state it refers to.
  std::unique_ptr<AppState> state_;
  std::unique_ptr<SitesSidebar> sidebar_;
};

// The expected lists fix the order as well: folders come before loose sites, and names sort
// without regard to case, so "db" stands before "Web-01" inside the open folder. The site
// "web-hidden" is missing from the unfiltered list because its folder is collapsed. The two sites
// named "db" differ in host, so the query "web" finds the nested one through "web-gw".
TEST_F(SidebarTest, FilterMatchesNameOrHostAndTagButNeverHidesFolders) {
  const SiteFolder open = addFolder(QStringLiteral("open"));
  const SiteFolder closed = addFolder(QStringLiteral("closed"), std::nullopt, false);
  addSite(QStringLiteral("Web-01"), QStringLiteral("srv-a"), open.id, {QStringLiteral("prod")});
  addSite(QStringLiteral("db"), QStringLiteral("web-gw"), open.id, {QStringLiteral("dev")});
  addSite(QStringLiteral("db"), QStringLiteral("srv-b"), std::nullopt, {QStringLiteral("prod")});
  addSite(QStringLiteral("web-hidden"), QStringLiteral("srv-c"), closed.id, {QStringLiteral("prod")});
  addSite(QStringLiteral("build box"), QStringLiteral("srv-d"));

  struct Case {
    QString query;
    std::optional<QString> tag;
    QStringList listed;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, {"db", "Web-01", "build box", "db"}},
      {QStringLiteral("web"), std::nullopt, {"db", "Web-01"}},  // host, name
      {QStringLiteral("WEB-0"), std::nullopt, {"Web-01"}},
      {QStringLiteral(" "), std::nullopt, {"build box"}},  // not trimmed
      {{}, QStringLiteral("prod"), {"Web-01", "db"}},
      {QStringLiteral("web"), QStringLiteral("prod"), {"Web-01"}},
      {QStringLiteral("nothing"), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.toStdString() + " #" + c.tag.value_or(QString()).toStdString());
    // The cases share one sidebar, so a query or tag stays in force until a later case changes it.
    sidebar().setQuery(c.query);
    if (sidebar().selectedTag() != c.tag) {
      sidebar().toggleTag(c.tag.value_or(*sidebar().selectedTag()));
    }
    EXPECT_EQ(siteNames(), c.listed);
    // Both folders stay, also when nothing in them matches.
    EXPECT_NE(folderRow(open), nullptr);
    EXPECT_NE(folderRow(closed), nullptr);
    // The count is the catalogue's, whatever the filter lets through.
    EXPECT_EQ(sidebar().countLabel()->text(), QStringLiteral("5개"));
  }
  // Expanding the collapsed folder shows its match.
  sidebar().setQuery(QStringLiteral("hidden"));
  // This changes the folder in the store; siteNames then pumps the queued rebuild before it reads
  // the rows.
  folderRow(closed)->toggleExpand();
  EXPECT_EQ(siteNames(), QStringList{QStringLiteral("web-hidden")});
}

TEST_F(SidebarTest, TagChipsSwitchOneTagAtATimeAndAVanishedTagIsCleared) {
  const Site a = addSite(QStringLiteral("a"), QStringLiteral("h"), std::nullopt, {QStringLiteral("prod")});
  addSite(QStringLiteral("b"), QStringLiteral("h"), std::nullopt, {QStringLiteral("dev")});
  QList<TagChip*> chips = sidebar().tagChips();
  ASSERT_EQ(chips.size(), 2);
  // The chips are sorted by tag: "dev" comes first although "prod" was added first.
  EXPECT_EQ(chips[0]->tag(), QStringLiteral("dev"));
  // isVisibleTo asks whether the strip would show within the sidebar, whatever the state of the
  // window around it.
  EXPECT_TRUE(sidebar().tagStrip()->isVisibleTo(&sidebar()));

  // The tag list has not changed since the chips were fetched, so the pointers still name live
  // chips.
  QTest::mouseClick(chips[1], Qt::LeftButton);
  EXPECT_EQ(siteNames(), QStringList{QStringLiteral("a")});
  EXPECT_TRUE(sidebar().tagChips()[1]->isChosen());
  // Clicking "dev" while "prod" is chosen replaces the choice; the two do not add up. The next
  // click on the same chip clears it.
  QTest::mouseClick(sidebar().tagChips()[0], Qt::LeftButton);
  EXPECT_EQ(siteNames(), QStringList{QStringLiteral("b")});
  QTest::mouseClick(sidebar().tagChips()[0], Qt::LeftButton);
  EXPECT_EQ(sidebar().selectedTag(), std::nullopt);

  // The last site with the chosen tag loses it: the choice goes with the chip.
  sidebar().toggleTag(QStringLiteral("prod"));
  Site changed = a;
  changed.tags.clear();
  // The result is false when the store took the change.
  ASSERT_FALSE(store().update(changed));
  pumpEvents();
  EXPECT_EQ(sidebar().selectedTag(), std::nullopt);
  // With the choice cleared both sites are listed again. Had it stayed, "prod" would hide them
  // both with no chip left to click.
  EXPECT_EQ(siteNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  ASSERT_EQ(sidebar().tagChips().size(), 1);
}

// Works out the paddings by hand. A folder row takes depth times the indent step plus 4, and a
// site row takes the same steps plus the chevron width plus 9.
TEST_F(SidebarTest, RowsIndentByDepthAndSizesFollowTheFontScale) {
  const SiteFolder top = addFolder(QStringLiteral("top"));
  const SiteFolder mid = addFolder(QStringLiteral("mid"), top.id);
  const SiteFolder deep = addFolder(QStringLiteral("deep"), mid.id);
  const Site site = addSite(QStringLiteral("s"), QStringLiteral("h"), mid.id);
  (void)deep;
  ASSERT_NE(folderRow(deep, 2), nullptr);
  ASSERT_NE(siteRow(site, 2), nullptr);
  // Depth 2 at scale 1: 2 * 12 + 4 = 28 for the folder, 2 * 12 + 10 + 9 = 43 for the site, which
  // makes up for the chevron it lacks.
  EXPECT_EQ(folderRow(deep, 2)->leadingPadding(), 28);
  EXPECT_EQ(siteRow(site, 2)->leadingPadding(), 43);
  EXPECT_EQ(folderRow(top)->leadingPadding(), 4);

  const RowMetrics normal = RowMetrics::forScaledSize(13);
  EXPECT_EQ((std::array{normal.indentStep, normal.chevronWidth, normal.iconWidth}), (std::array{12, 10, 17}));
  const RowMetrics large = RowMetrics::forScaledSize(17.5);  // scale 1.35
  EXPECT_EQ((std::array{large.indentStep, large.chevronWidth, large.iconWidth}), (std::array{16, 14, 23}));

  EXPECT_EQ(ColorDot::diameter(), 10);
  EXPECT_EQ(ColorDot::lineWidth(), 1);
  EXPECT_EQ(OpenFolderIcon::lineWidth(), 1);
  EXPECT_NEAR(OpenFolderIcon::closedFolderSize().width(), 17.94, 1e-9);
  EXPECT_NEAR(OpenFolderIcon::closedFolderSize().height(), 13.91, 1e-9);
  // Typography is shared by the whole process. The scale is set back below, or later tests would
  // measure at 1.35.
  Typography::shared().setScale(1.35);
  EXPECT_EQ(OpenFolderIcon::lineWidth(), 2);
  // The same sum with the larger metrics: 32 + 14 + 9 = 55.
  EXPECT_EQ(siteRow(site, 2)->leadingPadding(), 2 * 16 + 14 + 9);
  Typography::shared().setScale(1.0);

  // The open folder: the back is an open polyline, the flap a closed quadrilateral.
  const QPainterPath path = OpenFolderShape::path(QRectF(0, 0, 100, 100));
  // The path is drawn in a square of 100, so its coordinates read as percentages of the icon's
  // box.
  QList<QPointF> points;
  for (int i = 0; i < path.elementCount(); ++i) {
    points.append(QPointF(path.elementAt(i)));
  }
  // The first six points are the back and the last five the flap, which ends on the point it began
  // with.
  const QList<QPointF> expected = {{6, 94}, {6, 10},  {38, 10},  {46, 26}, {86, 26}, {86, 44},
                                   {0, 94}, {20, 44}, {100, 44}, {80, 94}, {0, 94}};
  EXPECT_EQ(points, expected);
  // The list of points does not tell a move from a line. This shows that the flap starts a subpath
  // of its own and is not joined to the back.
  EXPECT_TRUE(path.elementAt(6).isMoveTo());
}

TEST(Symbols, EverySymbolTheSidebarDrawsExists) {
  QStringList wanted = {
      QStringLiteral("magnifyingglass"), QStringLiteral("chevron.down"), QStringLiteral("chevron.right"),
      QStringLiteral("folder"),          QStringLiteral("plus"),         QStringLiteral("lock.open"),
      QStringLiteral("lock.fill"),       QStringLiteral("triangle.fill")};
  // Takes in the whole icon list, so an icon added there without a drawing fails here.
  for (const SiteIcon icon : allSiteIcons) {
    wanted.append(symbolName(icon));
  }
  for (const QString& name : wanted) {
    EXPECT_TRUE(Symbols::has(name)) << name.toStdString();
  }
  EXPECT_FALSE(Symbols::has(QStringLiteral("no.such.symbol")));
  // An unknown name still has a size, a square of the requested side, so a layout does not
  // collapse around it.
  EXPECT_EQ(Symbols::size(QStringLiteral("no.such.symbol"), 9), QSizeF(9, 9));
}

TEST(Symbols, EachNameIsDefinedOnce) {
  // A second definition of a name would never be drawn: the first one written wins.
  QStringList defined = Symbols::definedNames();
  // Gathers each repeated name once, so the failure message lists the names themselves and not
  // just a count.
  QStringList repeated;
  for (const QString& name : defined) {
    if (defined.count(name) > 1 && !repeated.contains(name)) {
      repeated.append(name);
    }
  }
  EXPECT_EQ(repeated.join(u' ').toStdString(), "");
  // names() is expected in sorted order, while the definitions come as they were written, so they
  // are sorted before the comparison.
  defined.sort();
  EXPECT_EQ(defined.join(u' ').toStdString(), Symbols::names().join(u' ').toStdString());
}

// The order of the cases matters. The refusals come first and leave the tree as it was; the two
// accepted moves come last, because they change the depths and parents that the earlier cases rely
// on.
TEST_F(SidebarTest, DropsMoveNodesAndShowTheStoresRefusals) {
  const SiteFolder outer = addFolder(QStringLiteral("outer"));
  const SiteFolder inner = addFolder(QStringLiteral("inner"), outer.id);
  const SiteFolder other = addFolder(QStringLiteral("other"));
  const Site nested = addSite(QStringLiteral("twin"), QStringLiteral("h"), inner.id);
  addSite(QStringLiteral("twin"));
  const Site loose = addSite(QStringLiteral("loose"));

  struct Case {
    const char* what;
    // A function and not a pointer: a move rebuilds the tree and can replace rows, so the target
    // is looked up when its case runs.
    std::function<QWidget*()> target;
    std::optional<QString> text;
    bool accepted;
    // Empty when the drop is refused without a message, as for foreign text or a folder dropped
    // onto itself, and also when the move succeeds.
    std::optional<QString> banner;
  };
  const auto onFolder = [this](const SiteFolder& folder, int depth) {
    return [this, folder, depth]() -> QWidget* { return folderRow(folder, depth); };
  };
  const auto onRoot = [this]() -> QWidget* { return sidebar().rootDropArea(); };
  const std::vector<Case> cases = {
      {"not text", onFolder(other, 0), std::nullopt, false, std::nullopt},
      {"not an identifier", onFolder(other, 0), QStringLiteral("hello"), false, std::nullopt},
      {"unknown identifier", onRoot, uuidText(QUuid::createUuid()), false, std::nullopt},
      {"onto itself", onFolder(outer, 0), uuidText(outer.id), false, std::nullopt},
      {"into a descendant", onFolder(inner, 1), uuidText(outer.id), false,
       QStringLiteral("폴더를 자기 안으로 옮길 수 없습니다")},
      {"name taken at the top", onRoot, uuidText(nested.id), false,
       QStringLiteral("옮길 곳에 twin 서버가 이미 있습니다")},
      {"site into a folder, lower case", onFolder(other, 0), uuidText(loose.id).toLower(), true, std::nullopt},
      {"folder to the top", onRoot, uuidText(inner.id), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the message of the case before, so what is read below belongs to this drop.
    state_->setTransitionBanner(std::nullopt);
    // Turns null if the drop handler deletes the widget it runs in, which the check after the drop
    // would catch.
    QPointer<QWidget> target = c.target();
    ASSERT_TRUE(target);
    EXPECT_EQ(drop(target, c.text), c.accepted);
    EXPECT_EQ(state_->transitionBanner(), c.banner);
    // The widget that took the drop outlives its handler; the tree is rebuilt afterwards.
    EXPECT_TRUE(target);
    pumpEvents();
  }
  EXPECT_EQ(store().site(loose.id)->parentID, other.id);
  EXPECT_EQ(store().folder(inner.id)->parentID, std::nullopt);
  EXPECT_EQ(store().folder(outer.id)->parentID, std::nullopt);
  // The refused site is still in its folder, and went to the top level inside it.
  EXPECT_EQ(store().site(nested.id)->parentID, inner.id);
  EXPECT_FALSE(folderRow(other)->isTargeted());
  // Found under depth 0 now, so the move gave the folder a new row key.
  EXPECT_NE(folderRow(inner, 0), nullptr);
}

TEST_F(SidebarTest, RowsSelectOnPressAndActOnDoubleClick) {
  const SiteFolder folder = addFolder(QStringLiteral("folder"));
  const Site site = addSite(QStringLiteral("box"), QStringLiteral("h"), folder.id);
  // At x = 120 the click lands well to the right of the chevron, which sits near the left edge of
  // a top-level row.
  QTest::mouseClick(folderRow(folder), Qt::LeftButton, {}, QPoint(120, 8));
  EXPECT_EQ(state_->selectedFolderID(), folder.id);
  // The card belongs to sites, so a selected folder leaves it hidden.
  EXPECT_EQ(sidebar().card()->isVisibleTo(&sidebar()), false);

  QTest::mouseClick(siteRow(site, 1), Qt::LeftButton, {}, QPoint(120, 8));
  EXPECT_EQ(state_->selectedSiteID(), site.id);
  // A site and a folder are not selected together: choosing the site clears the folder.
  EXPECT_EQ(state_->selectedFolderID(), std::nullopt);
  pumpEvents();
  EXPECT_TRUE(sidebar().card()->isVisibleTo(&sidebar()));

  // The chevron toggles without selecting; a double click on the row toggles too.
  state_->setSelectedSiteID(std::nullopt);
  QTest::mouseClick(folderRow(folder), Qt::LeftButton, {}, folderRow(folder)->chevronRect().center());
  EXPECT_FALSE(store().folder(folder.id)->isExpanded);
  EXPECT_EQ(state_->selectedSiteID(), std::nullopt);
  // The site's row leaves the tree when its folder collapses, so the lookup gives null.
  EXPECT_EQ(siteRow(site, 1), nullptr);
  QTest::mouseDClick(folderRow(folder), Qt::LeftButton, {}, QPoint(120, 8));
  EXPECT_TRUE(store().folder(folder.id)->isExpanded);
  // The double click selects as well as toggles, unlike the click on the chevron.
  EXPECT_EQ(state_->selectedFolderID(), folder.id);

  // A double click on a site opens it once; again, it re-activates the same session.
  QTest::mouseDClick(siteRow(site, 1), Qt::LeftButton, {}, QPoint(120, 8));
  QTest::mouseDClick(siteRow(site, 1), Qt::LeftButton, {}, QPoint(120, 8));
  EXPECT_EQ(state_->sessions().sessions().size(), 1u);
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("box"));
  EXPECT_TRUE(siteRow(site, 1)->isOpen());
}

TEST_F(SidebarTest, ContextMenusOfFoldersAndSites) {
  const SiteFolder top = addFolder(QStringLiteral("top"));
  const SiteFolder empty = addFolder(QStringLiteral("empty"), top.id);
  const Site site = addSite(QStringLiteral("box"), QStringLiteral("h"), top.id);
  const Site loose = addSite(QStringLiteral("loose"));

  // Kept in a variable because it is used again below. A menu made within a single expression
  // lives to the end of that expression, which is enough for one lookup.
  std::unique_ptr<QMenu> topMenu = folderRow(top)->contextMenu();
  // A node that is already at the top level has no entry for moving it there; the nested folder
  // below does.
  EXPECT_EQ(findAction(*topMenu, QStringLiteral("최상위로 꺼내기")), nullptr);
  EXPECT_EQ(findAction(*siteRow(loose)->contextMenu(), QStringLiteral("이 서버를 최상위로 꺼내기")), nullptr);
  ASSERT_NE(findAction(*folderRow(empty, 1)->contextMenu(), QStringLiteral("최상위로 꺼내기")), nullptr);

  // The entry is offered for a folder with contents too; the refusal comes when it is triggered,
  // as a banner, and the folder stays.
  findAction(*topMenu, QStringLiteral("이 폴더 삭제"))->trigger();
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("빈 폴더만 삭제할 수 있습니다"));
  EXPECT_TRUE(store().folder(top.id));

  std::unique_ptr<QMenu> siteMenu = siteRow(site, 1)->contextMenu();
  findAction(*siteMenu, QStringLiteral("연결"))->trigger();
  findAction(*siteMenu, QStringLiteral("추가 세션으로 연결"))->trigger();
  // The plain connect opened the first session. The second entry adds another for the same site,
  // where a repeated connect would go back to the open one.
  EXPECT_EQ(state_->sessions().sessions().size(), 2u);
  findAction(*siteMenu, QStringLiteral("이 서버를 최상위로 꺼내기"))->trigger();
  EXPECT_EQ(store().site(site.id)->parentID, std::nullopt);
  findAction(*siteMenu, QStringLiteral("설정…"))->trigger();
  EXPECT_EQ(state_->inspectorTarget(), InspectorTarget::site(site.id));

  findAction(*folderRow(empty, 1)->contextMenu(), QStringLiteral("이 폴더 삭제"))->trigger();
  EXPECT_FALSE(store().folder(empty.id));
  std::unique_ptr<QMenu> root = sidebar().rootMenu();
  findAction(*root, QStringLiteral("폴더 만들기"))->trigger();
  // The count is "top" and the new folder, since "empty" was deleted just before.
  EXPECT_EQ(store().folders().size(), 2);
  EXPECT_EQ(state_->draftCreation()->kind, InspectorTarget::Kind::folder);
}

TEST_F(SidebarTest, ContextMenusNameTheMenuBarsKeys) {
  const SiteFolder folder = addFolder(QStringLiteral("top"));
  const Site site = addSite(QStringLiteral("box"), QStringLiteral("h"), folder.id);
  std::unique_ptr<QMenu> root = sidebar().rootMenu();
  std::unique_ptr<QMenu> folderMenu = folderRow(folder)->contextMenu();
  std::unique_ptr<QMenu> siteMenu = siteRow(site, 1)->contextMenu();
  // The plain pointers borrow from the three menus above, which live to the end of the test.
  const std::vector<std::tuple<QMenu*, const char*, const char*>> items = {
      {root.get(), "Windows(RDP) 추가", "Ctrl+N"},  {root.get(), "VNC 추가", "Ctrl+Alt+N"},
      {root.get(), "폴더 만들기", "Ctrl+Shift+N"},  {folderMenu.get(), "Windows(RDP) 추가", "Ctrl+N"},
      {folderMenu.get(), "VNC 추가", "Ctrl+Alt+N"}, {folderMenu.get(), "폴더 추가", "Ctrl+Shift+N"},
      {siteMenu.get(), "설정…", "Ctrl+I"},
  };
  // The third entry is worded differently in the root menu and the folder menu, yet both must show
  // the same key.
  for (const auto& [menu, title, key] : items) {
    QAction* action = findAction(*menu, QString::fromUtf8(title));
    ASSERT_NE(action, nullptr) << title;
    EXPECT_EQ(action->shortcut().toString(QKeySequence::NativeText), QString::fromUtf8(key)) << title;
  }
}

// Deletes a site while its row is still inside its own context menu handler. The row must survive
// until that handler has returned, and must be gone after the next events.
TEST_F(SidebarTest, ARowDeletedFromItsOwnMenuOutlivesTheMenu) {
  const Site site = addSite(QStringLiteral("gone"));
  QPointer<SiteRow> row = siteRow(site);
  ASSERT_TRUE(row);
  bool triggered = false;
  // Set before the menu opens, because the send below blocks in the menu's event loop. The timer
  // fires inside that loop and plays the user.
  QTimer::singleShot(0, [&triggered] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) {
      // Leaves triggered false, so the assertion after the send reports that no menu came up.
      return;
    }
    findAction(*menu, QStringLiteral("이 서버 삭제"))->trigger();
    triggered = true;
    // Whatever the change queued runs inside the menu's own loop.
    pumpEvents();
    // Ends the menu's loop, which lets the blocked send return.
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, row->rect().center(), row->mapToGlobal(row->rect().center()));
  QApplication::sendEvent(row, &event);
  ASSERT_TRUE(triggered);
  // The pump inside the menu ran the queued rebuild call, but that call held back while the row's
  // loop was running.
  EXPECT_TRUE(row);
  EXPECT_FALSE(store().site(site.id));
  pumpEvents();
  // The end of the menu asked for the rebuild again. This pump ran it, and the row that left the
  // tree was deleted.
  EXPECT_FALSE(row);
  EXPECT_TRUE(siteNames().isEmpty());
}

TEST_F(SidebarTest, CardShowsTargetTagsAndWhereThePasswordComesFrom) {
  struct TargetCase {
    SiteKind kind;
    QString host;
    std::optional<QString> user;
    std::optional<QString> domain;
    std::optional<int64_t> port;
    QString text;
  };
  // The port is left out when it is the default of the kind: 5900 disappears for VNC but shows for
  // RDP. The domain appears together with a user name and is dropped without one, and a missing
  // host gives the placeholder text.
  const std::vector<TargetCase> targets = {
      {SiteKind::rdp, {}, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("RDP 주소 없음")},
      {SiteKind::rdp, QStringLiteral("h"), QStringLiteral("alice"), QStringLiteral("CORP"), 3390,
       QStringLiteral("RDP CORP\\alice@h:3390")},
      {SiteKind::rdp, QStringLiteral("h"), std::nullopt, QStringLiteral("CORP"), 5900, QStringLiteral("RDP h:5900")},
      {SiteKind::vnc, QStringLiteral("h"), QStringLiteral("bob"), std::nullopt, 5900, QStringLiteral("VNC bob@h")},
  };
  for (const TargetCase& c : targets) {
    Site site;
    site.host = c.host;
    site.kind = c.kind;
    ResolvedSettings settings({}, c.kind);
    settings.username = c.user;
    settings.domain = c.domain;
    // The settings start from the defaults of the kind, so a case without a port keeps that
    // default.
    if (c.port) settings.port = *c.port;
    EXPECT_EQ(SelectedSiteCard::targetText(site, settings), c.text);
  }

  InheritableSettings keeps;
  keeps.storesPassword = true;
  const SiteFolder vault = addFolder(QStringLiteral("vault"), std::nullopt, true, keeps);
  const Site none = addSite(QStringLiteral("none"));
  // Stores its own password inside a folder that does too, which shows that the site's own setting
  // comes before the folder's.
  const Site own = addSite(QStringLiteral("own"), QStringLiteral("h"), vault.id, {}, keeps);
  // The markup in the name would turn bold in a label that reads rich text; the card must show the
  // characters as they are.
  const Site inherited = addSite(QStringLiteral("<b>inherits</b>"), QStringLiteral("h"), vault.id,
                                 {QStringLiteral("a"), QStringLiteral("b")});
  struct AuthCase {
    Site site;
    QString symbol;
    QString text;
  };
  const std::vector<AuthCase> auths = {
      {none, QStringLiteral("lock.open"), QStringLiteral("패스워드 · 연결할 때 묻습니다")},
      {own, QStringLiteral("lock.fill"), QStringLiteral("패스워드 · 이 서버")},
      {inherited, QStringLiteral("lock.fill"), QStringLiteral("패스워드 · vault")},
  };
  for (const AuthCase& c : auths) {
    SCOPED_TRACE(c.site.name.toStdString());
    state_->setSelectedSiteID(c.site.id);
    // Fetched after the selection changes, because sidebar() pumps the rebuild that fills the
    // card.
    SelectedSiteCard* card = sidebar().card();
    EXPECT_EQ(card->authSymbol()->symbol(), c.symbol);
    EXPECT_EQ(card->authLine()->text(), c.text);
    EXPECT_EQ(card->nameLabel()->text(), c.site.name);  // as plain characters
    EXPECT_EQ(card->tagLine()->isVisibleTo(card), !c.site.tags.isEmpty());
  }
  // Relies on the last case above, which leaves the site with two tags selected.
  EXPECT_EQ(sidebar().card()->tagLine()->text(), QStringLiteral("#a #b"));

  // Connect, then the same button switches to the open session instead of opening another.
  SelectedSiteCard* card = sidebar().card();
  EXPECT_EQ(card->connectButton()->text(), QStringLiteral("연결"));
  QTest::mouseClick(card->connectButton(), Qt::LeftButton);
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("<b>inherits</b>"));
  // The button's text changes with the queued rebuild, not within the click.
  pumpEvents();
  EXPECT_EQ(card->connectButton()->text(), QStringLiteral("이 세션으로"));
  QTest::mouseClick(card->connectButton(), Qt::LeftButton);
  EXPECT_EQ(state_->sessions().sessions().size(), 1u);
  QTest::mouseClick(card->settingsButton(), Qt::LeftButton);
  EXPECT_EQ(state_->inspectorTarget(), InspectorTarget::site(inherited.id));

  // A deleted site takes its card with it.
  store().removeSite(inherited.id);
  pumpEvents();
  // Removing the selected site leaves no selection, and the rebuild hides the card.
  EXPECT_FALSE(sidebar().card()->isVisibleTo(&sidebar()));
}

TEST_F(SidebarTest, EmptyCatalogueAndHidingForgetsWhatWasTyped) {
  EXPECT_TRUE(sidebar().rowViews().isEmpty());
  EXPECT_FALSE(sidebar().tagStrip()->isVisibleTo(&sidebar()));
  EXPECT_FALSE(sidebar().card()->isVisibleTo(&sidebar()));
  EXPECT_EQ(sidebar().countLabel()->text(), QStringLiteral("0개"));
  // With no rows the drop area has the tree to itself and must still be at least its minimum
  // height.
  EXPECT_GE(sidebar().rootDropArea()->height(), 40);

  addSite(QStringLiteral("a"), QStringLiteral("h"), std::nullopt, {QStringLiteral("t")});
  // Typed keys reach the filter through the field's change signal, without a direct call of
  // setQuery.
  QTest::keyClicks(sidebar().searchField(), QStringLiteral("zz"));
  sidebar().toggleTag(QStringLiteral("t"));
  EXPECT_TRUE(siteNames().isEmpty());
  // A hide asked for by the program is not spontaneous, so it clears the query and the tag; a
  // minimised window would keep them.
  sidebar().hide();
  sidebar().show();
  pumpEvents();
  EXPECT_EQ(sidebar().searchField()->text(), QString());
  EXPECT_EQ(sidebar().selectedTag(), std::nullopt);
  EXPECT_EQ(siteNames(), QStringList{QStringLiteral("a")});
}

TEST_F(SidebarTest, ExportAndImportThroughTheirPanels) {
  const SiteFolder folder = addFolder(QStringLiteral("ops"));
  addSite(QStringLiteral("a"), QStringLiteral("h"), folder.id);
  InheritableSettings keeps;
  keeps.storesPassword = true;
  addSite(QStringLiteral("b"), QStringLiteral("h"), std::nullopt, {}, keeps);
  const QString file = dir_.filePath(QStringLiteral("out.json"));
  std::optional<QString> chosen;
  // Stands in for the file panel. The variable is captured by reference, so assigning to chosen
  // decides what the next export or import gets, and leaving it empty acts as a cancel.
  state_->chooseExportFile = [&chosen] { return chosen; };
  state_->chooseImportFile = [&chosen] { return chosen; };

  state_->exportSites();  // cancelled
  EXPECT_EQ(state_->transitionBanner(), std::nullopt);
  // The directory does not exist, so the file cannot be written.
  chosen = dir_.filePath(QStringLiteral("missing/out.json"));
  state_->exportSites();
  // Checks that there is some message without fixing its wording.
  ASSERT_TRUE(state_->transitionBanner());
  EXPECT_FALSE(QFile::exists(*chosen));
  chosen = file;
  state_->exportSites();
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("서버 2개를 내보냈습니다"));
  QFile written(file);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray bytes = written.readAll();
  // One exported site has this setting on, so its absence shows that the export leaves it out.
  EXPECT_FALSE(bytes.contains("storesPassword"));

  state_->importBundle();
  // The file holds the sites that are already in the catalogue, so importing it adds none.
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("서버 0개를 들여왔습니다"));
  chosen = dir_.filePath(QStringLiteral("nothing.json"));
  state_->importBundle();
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("읽을 수 없는 파일입니다"));

  // A site whose folder is nowhere lands at the top level, where the tree shows it.
  SiteExchange::Bundle bundle;
  Site orphan;
  orphan.name = QStringLiteral("orphan");
  orphan.parentID = QUuid::createUuid();
  bundle.sites = {orphan};
  // Fills the path that was just reported as unreadable, so the chooser needs no change.
  QFile orphanFile(*chosen);
  ASSERT_TRUE(orphanFile.open(QIODevice::WriteOnly));
  orphanFile.write(SiteExchange::encode(bundle));
  // Closing flushes the bytes to disk before the import opens the file.
  orphanFile.close();
  state_->importBundle();
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("서버 1개를 들여왔습니다"));
  // siteRow looks at depth 0 by default, so finding the row proves that the site landed at the top
  // level.
  EXPECT_NE(siteRow(*store().site(orphan.id)), nullptr);
}

// An import into a catalogue that cannot be written says so rather than counting what it added.
TEST_F(SidebarTest, ImportThatCannotBeSavedIsNotReportedAsDone) {
  SiteExchange::Bundle bundle;
  Site site;
  site.name = QStringLiteral("a");
  bundle.sites = {site};
  const QString file = dir_.filePath(QStringLiteral("in.json"));
  QFile bundleFile(file);
  ASSERT_TRUE(bundleFile.open(QIODevice::WriteOnly));
  bundleFile.write(SiteExchange::encode(bundle));
  bundleFile.close();
  QFile damaged(dir_.filePath(QStringLiteral("damaged.json")));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  // A lone brace is not complete JSON, so a store opened on this file cannot read it.
  damaged.write("{");
  damaged.close();

  struct Case {
    const char* catalogue;
    const char* banner;
  };
  const Case cases[] = {
      {"missing/sites.json", "사이트 목록을 저장하지 못했습니다: "},    // the write fails
      {"damaged.json", "사이트 목록을 읽지 못해 저장하지 않았습니다"},  // the store never writes over it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalogue);
    // Replaces the state the fixture made. No sidebar exists in this test, so nothing still refers
    // to the old one.
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.filePath(QString::fromUtf8(c.catalogue))));
    // The chooser belongs to the state, so it has to be set again for each new one.
    state_->chooseImportFile = [&file] { return file; };
    state_->importBundle();
    EXPECT_EQ(store().sites().size(), 1);  // held in memory
    ASSERT_TRUE(state_->transitionBanner());
    // Compares the beginning alone, because the first message goes on after its colon with the
    // details of the failure.
    EXPECT_TRUE(state_->transitionBanner()->startsWith(QString::fromUtf8(c.banner)))
        << state_->transitionBanner()->toStdString();
  }
}

}  // namespace
