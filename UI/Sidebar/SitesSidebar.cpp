/*
 * Lays out the sidebar once and afterwards keeps its contents in step with the application state.
 * Signals from the store, the selection, the sessions and the font scale, like a new query or tag,
 * go to scheduleRebuild, which folds a burst of them into one queued rebuild. The rebuild handles
 * the tags before the rows, because it may clear a chosen tag that the row filter then reads. Row
 * views are reused by row identifier, so a view survives as long as its row stays listed. Menu
 * actions and root drops call AppState instead of touching the rows, and their effect returns
 * through those signals.
 */
#include "UI/Sidebar/SitesSidebar.h"

#include "Platform/Localization.h"
#include "UI/AppState.h"
#include "UI/Chrome/MenuCommands.h"
#include "UI/Sidebar/SelectedSiteCard.h"
#include "UI/Sidebar/SidebarRows.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Keeps a strip to drop on when the rows fill the visible tree and the layout has no spare height
// left.
constexpr int rootDropMinimumHeight = 40;
// The status bar lies over the bottom of the window, this high.
constexpr int statusBarClearance = 24;

// A one-point separator line.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), ViewColors::withAlpha(ViewColors::primary(palette()), 0.12));
  }
};

// The padded stack of the tree: a secondary click outside every row shows the root menu.
class TreeArea : public QWidget {
 public:
  explicit TreeArea(SitesSidebar* sidebar) : QWidget(sidebar), sidebar_(sidebar) {}

 protected:
  // A row that accepts the event keeps it from getting here. The local pointer owns the menu while
  // exec runs its nested event loop and deletes it on return.
  void contextMenuEvent(QContextMenuEvent* event) override {
    const std::unique_ptr<QMenu> menu = sidebar_->rootMenu();
    menu->exec(event->globalPos());
    event->accept();
  }

 private:
  // Held apart from parentWidget(), because the scroll area reparents this widget when it takes it
  // over.
  SitesSidebar* sidebar_;
};

}  // namespace

// ---- Root drop area ----

RootDropArea::RootDropArea(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("rootDropArea"));
  setAcceptDrops(true);
  setMinimumHeight(rootDropMinimumHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Repaints just on a change, since the outline is drawn or left out by this flag alone.
void RootDropArea::setTargeted(bool targeted) {
  if (targeted != isTargeted_) {
    isTargeted_ = targeted;
    update();
  }
}

// Any text is let in here and parsed at the drop, so the outline can also appear for text that
// names no node.
void RootDropArea::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  setTargeted(true);
  event->acceptProposedAction();
}

// Needs no check of its own: Qt sends moves to a widget that accepted the entry.
void RootDropArea::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void RootDropArea::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void RootDropArea::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the outline has to be cleared here whatever the
  // outcome.
  setTargeted(false);
  const std::optional<QUuid> id = droppedNodeID(event->mimeData());
  // The empty parent stands for the top level. Text that gives no identifier skips the move, and a
  // move the state refuses ends as an ignored drop.
  if (id && state_.moveNode(*id, std::nullopt)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void RootDropArea::paintEvent(QPaintEvent*) {
  if (!isTargeted_) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = ViewColors::accent(palette());
  const QFont font = Typography::shared().font(10);
  const QString text = platform::tr("최상위로");
  // A dashed rounded outline, stroked inside its edge, centred on the strip around the text.
  const double lineWidth = 1.5;
  // A pen straddles its path, so the path is pulled in by half the line width, 0.75, to keep the
  // full 1.5 inside the widget.
  const QRectF outline = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
  QPen pen(accent, lineWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  // Qt measures dashes in pen widths: 4 / 1.5 is about 2.67 widths, which comes out as dashes and
  // gaps of 4 units.
  pen.setDashPattern({4 / lineWidth, 4 / lineWidth});
  pen.setDashOffset(0);
  painter.setPen(pen);
  painter.drawRoundedRect(outline, 5, 5);
  painter.setFont(font);
  painter.setPen(accent);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
}

// ---- Tag chips ----

TagChip::TagChip(const QString& tag, QWidget* parent) : QAbstractButton(parent), tag_(tag) {
  setObjectName(QStringLiteral("tagChip"));
  setCursor(Qt::ArrowCursor);
  // A click on a chip leaves the keyboard focus where it was, for instance in the search field.
  setFocusPolicy(Qt::NoFocus);
}

// A click does not flip the chip by itself; rebuildTags sets this from the sidebar's chosen tag,
// so the two cannot drift apart.
void TagChip::setChosen(bool chosen) {
  if (chosen != chosen_) {
    chosen_ = chosen;
    update();
  }
}

// Rounds the text size up and adds the insets paintEvent takes off again: 7 on the left and right,
// 2 above and below. A label 30.2 wide gives 31 + 14 = 45. The font is looked up on every call, so
// the hint follows the scale once updateGeometry has been called.
QSize TagChip::sizeHint() const {
  const QFontMetricsF metrics(Typography::shared().font(11));
  const QString label = QLatin1Char('#') + tag_;
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(label))) + 14,
          static_cast<int>(std::ceil(metrics.height())) + 4};
}

void TagChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(rect());
  QPainterPath capsule;
  capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
  // The unchosen fill multiplies the colour's own alpha instead of replacing it: a secondary
  // colour at 0.5 is filled at 0.06.
  painter.fillPath(capsule, chosen_ ? ViewColors::accent(palette(), 0.25)
                                    : ViewColors::withAlpha(ViewColors::secondary(palette()),
                                                            ViewColors::secondary(palette()).alphaF() * 0.12));
  painter.setFont(Typography::shared().font(11));
  painter.setPen(ViewColors::primary(palette()));
  // The tag as plain characters.
  painter.drawText(area.adjusted(7, 2, -7, -2), Qt::AlignCenter | Qt::TextSingleLine, QLatin1Char('#') + tag_);
}

// ---- Sidebar ----

SitesSidebar::SitesSidebar(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("sidebar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Search row.
  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(10, 8, 10, 8);
  searchRow->setSpacing(6);
  searchRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 11, QFont::Normal, this));
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("searchField"));
  search_->setFrame(false);
  search_->setPlaceholderText(platform::tr("검색"));
  search_->setClearButtonEnabled(false);
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette fieldPalette = search_->palette();
  // The field draws no base colour of its own, so what lies behind it shows through.
  fieldPalette.setColor(QPalette::Base, Qt::transparent);
  search_->setPalette(fieldPalette);
  searchRow->addWidget(search_, 1);
  column->addLayout(searchRow);
  column->addWidget(makeDivider());

  // Tree.
  treeScroll_ = new QScrollArea(this);
  treeScroll_->setFrameShape(QFrame::NoFrame);
  treeScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  treeScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Lets the tree grow to the height of the viewport, which is where the drop area's stretch gets
  // its room when there are few rows.
  treeScroll_->setWidgetResizable(true);
  treeScroll_->viewport()->setAutoFillBackground(false);
  tree_ = new TreeArea(this);
  tree_->setObjectName(QStringLiteral("tree"));
  auto* treeLayout = new QVBoxLayout(tree_);
  treeLayout->setContentsMargins(6, 6, 6, 6);
  treeLayout->setSpacing(1);
  rootDrop_ = new RootDropArea(state_, tree_);
  // The one stretching item: rows are inserted ahead of it without stretch, so it takes the height
  // they leave.
  treeLayout->addWidget(rootDrop_, 1);
  treeScroll_->setWidget(tree_);
  column->addWidget(treeScroll_, 1);

  // Tag strip.
  tagDivider_ = makeDivider();
  column->addWidget(tagDivider_);
  auto* tagScroll = new QScrollArea(this);
  tagScroll->setObjectName(QStringLiteral("tagStrip"));
  tagScroll->setFrameShape(QFrame::NoFrame);
  tagScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tagScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tagScroll->setWidgetResizable(true);
  tagScroll->viewport()->setAutoFillBackground(false);
  chipsHost_ = new QWidget(tagScroll);
  auto* chips = new QHBoxLayout(chipsHost_);
  chips->setContentsMargins(8, 6, 8, 6);
  chips->setSpacing(5);
  // Chips are inserted before this stretch, which keeps them packed to the left.
  chips->addStretch(1);
  tagScroll->setWidget(chipsHost_);
  tagStrip_ = tagScroll;
  column->addWidget(tagStrip_);

  // Card.
  cardDivider_ = makeDivider();
  column->addWidget(cardDivider_);
  card_ = new SelectedSiteCard(state_, this);
  column->addWidget(card_);

  // Footer.
  column->addWidget(makeDivider());
  auto* footer = new QHBoxLayout;
  // The bottom margin comes to 7 + 24 = 31, which lifts the button and the count clear of the
  // status bar.
  footer->setContentsMargins(10, 7, 10, 7 + statusBarClearance);
  footer->setSpacing(10);
  add_ = new QToolButton(this);
  add_->setObjectName(QStringLiteral("addButton"));
  add_->setAutoRaise(true);
  // A press opens the menu at once; the button has no action of its own.
  add_->setPopupMode(QToolButton::InstantPopup);
  add_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; width: 0; }"));
  add_->setToolTip(platform::tr("서버나 폴더를 추가하기"));
  add_->setFixedWidth(18);
  add_->setMenu(makeAddMenu());
  footer->addWidget(add_);
  footer->addStretch(1);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("siteCount"));
  count_->setTextFormat(Qt::PlainText);
  footer->addWidget(count_);
  column->addLayout(footer);

  connect(search_, &QLineEdit::textChanged, this, &SitesSidebar::setQuery);
  SiteStore& store = state_.store();
  // These handlers ask for a rebuild and do no work themselves, so a selection that moves from a
  // folder to a site, and changes both identifiers, costs one rebuild.
  connect(&store, &SiteStore::sitesChanged, this, &SitesSidebar::scheduleRebuild);
  connect(&store, &SiteStore::foldersChanged, this, &SitesSidebar::scheduleRebuild);
  connect(&state_, &AppState::selectedSiteIDChanged, this, &SitesSidebar::scheduleRebuild);
  connect(&state_, &AppState::selectedFolderIDChanged, this, &SitesSidebar::scheduleRebuild);
  connect(&state_.sessions(), &SessionManager::sessionsChanged, this, &SitesSidebar::scheduleRebuild);
  connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
    applyFonts();
    scheduleRebuild();
  });
  applyFonts();
  // Called directly, not queued, so the sidebar has its contents before it is first shown.
  rebuild();
}

QWidget* SitesSidebar::makeDivider() { return new Divider(this); }

// The sidebar is the menu's parent and so owns it. The actions capture the state, and an empty
// parent makes the new node at the top level.
QMenu* SitesSidebar::makeAddMenu() {
  auto* menu = new QMenu(this);
  AppState* state = &state_;
  menu->addAction(platform::tr("Windows(RDP) 추가"), [state] { state->newSite(SiteKind::rdp, std::nullopt); });
  menu->addAction(platform::tr("VNC 추가"), [state] { state->newSite(SiteKind::vnc, std::nullopt); });
  menu->addAction(platform::tr("폴더 만들기"), [state] { state->newFolder(std::nullopt); });
  menu->addSeparator();
  // The panels run after the menu has closed.
  menu->addAction(platform::tr("서버 목록 내보내기…"), [state] {
    // With the state as context object, Qt drops the queued call if the state is destroyed before
    // it runs.
    QMetaObject::invokeMethod(
        state, [state] { state->exportSites(); }, Qt::QueuedConnection);
  });
  menu->addAction(platform::tr("서버 목록 들여오기…"), [state] {
    QMetaObject::invokeMethod(
        state, [state] { state->importBundle(); }, Qt::QueuedConnection);
  });
  return menu;
}

// Made afresh for each call and without a parent, so the returned pointer is its one owner. Unlike
// the add menu, the entries carry the keys that CorvaneCommands gives for the same commands.
std::unique_ptr<QMenu> SitesSidebar::rootMenu() {
  auto menu = std::make_unique<QMenu>();
  AppState* state = &state_;
  menu->addAction(platform::tr("Windows(RDP) 추가"), CorvaneCommands::shortcut(QStringLiteral("newRDP")),
                  [state] { state->newSite(SiteKind::rdp, std::nullopt); });
  menu->addAction(platform::tr("VNC 추가"), CorvaneCommands::shortcut(QStringLiteral("newVNC")),
                  [state] { state->newSite(SiteKind::vnc, std::nullopt); });
  menu->addAction(platform::tr("폴더 만들기"), CorvaneCommands::shortcut(QStringLiteral("newFolder")),
                  [state] { state->newFolder(std::nullopt); });
  return menu;
}

// Covers the parts that outlive a rebuild. The plus icon is rendered for one size, so it is made
// again here together with its icon size.
void SitesSidebar::applyFonts() {
  const Typography& type = Typography::shared();
  search_->setFont(type.font(13));
  count_->setFont(type.font(10));
  QPalette countPalette = count_->palette();
  countPalette.setColor(QPalette::WindowText, ViewColors::tertiary(palette()));
  count_->setPalette(countPalette);
  add_->setIcon(Symbols::icon(QStringLiteral("plus"), type.scaled(11), ViewColors::primary(palette()), QFont::Medium));
  add_->setIconSize(Symbols::size(QStringLiteral("plus"), type.scaled(11)).toSize());
}

void SitesSidebar::setQuery(const QString& query) {
  if (query == query_) {
    return;
  }
  // Stored before the field is touched: setText emits textChanged, which calls setQuery again, and
  // that inner call must find the query equal and return. When the user types, the field already
  // holds the text and is left alone, which keeps the cursor in place.
  query_ = query;
  if (search_->text() != query) {
    search_->setText(query);
  }
  scheduleRebuild();
}

void SitesSidebar::toggleTag(const QString& tag) {
  if (selectedTag_ == tag) {
    selectedTag_.reset();
  } else {
    // Replaces another chosen tag, so the tree is narrowed to one tag at most.
    selectedTag_ = tag;
  }
  scheduleRebuild();
}

// Both conditions must hold. The text may be in the name or the host in any case and is not
// trimmed, so "WEB-0" finds "Web-01"; the tag must equal one of the site's tags exactly. An empty
// query or no chosen tag lets everything through.
bool SitesSidebar::includes(const Site& site) const {
  if (!query_.isEmpty() && !site.name.contains(query_, Qt::CaseInsensitive) &&
      !site.host.contains(query_, Qt::CaseInsensitive)) {
    return false;
  }
  return !selectedTag_ || site.tags.contains(*selectedTag_);
}

QList<SiteStore::TreeRow> SitesSidebar::rows() const {
  // Starts at the top level with depth 0. The predicate takes sites, so folders are not filtered
  // by it.
  return state_.store().flattenedTree(std::nullopt, 0, [this](const Site& site) { return includes(site); });
}

// Walks the layout because the hash has no order. The cast skips the drop area, and rows waiting
// for deletion have already left the layout.
QList<TreeRowView*> SitesSidebar::rowViews() const {
  QList<TreeRowView*> views;
  auto* layout = static_cast<QVBoxLayout*>(tree_->layout());
  for (int i = 0; i < layout->count(); ++i) {
    if (auto* view = qobject_cast<TreeRowView*>(layout->itemAt(i)->widget())) {
      views.append(view);
    }
  }
  return views;
}

QList<TagChip*> SitesSidebar::tagChips() const {
  QList<TagChip*> chips;
  auto* layout = chipsHost_->layout();
  for (int i = 0; i < layout->count(); ++i) {
    if (auto* chip = qobject_cast<TagChip*>(layout->itemAt(i)->widget())) {
      chips.append(chip);
    }
  }
  return chips;
}

// Two flags: rebuildWanted_ says the contents are stale, rebuildQueued_ that a call is already on
// its way. A direct rebuild clears the first, so the queued call then finds nothing to do.
void SitesSidebar::scheduleRebuild() {
  rebuildWanted_ = true;
  if (rebuildQueued_) {
    return;
  }
  rebuildQueued_ = true;
  // After the handler that changed the catalogue has returned: it may belong to a row this deletes.
  // While a row's drag or menu runs, the row's nestedLoopFinished brings the rebuild back.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the rebuild, so a change made while it runs can queue another.
        rebuildQueued_ = false;
        if (rebuildWanted_ && !TreeRowView::isRunningNestedLoop()) {
          rebuild();
        }
      },
      Qt::QueuedConnection);
}

void SitesSidebar::rebuild() {
  // Cleared first, so a request that arrives during the steps below stays recorded.
  rebuildWanted_ = false;
  rebuildTags();
  rebuildRows();
  refreshCard();
  // Counts the whole catalogue, not the rows the filter lets through.
  count_->setText(platform::tr("%1개", QString::number(state_.store().sites().size())));
}

void SitesSidebar::rebuildTags() {
  const QStringList tags = state_.store().allTags();
  // A chosen tag that no site carries any more would hide every site with no chip left to undo it.
  if (selectedTag_ && !tags.contains(*selectedTag_)) {
    selectedTag_.reset();
  }
  // With an unchanged tag list the chips stay and just their state and size are refreshed below.
  if (tags != shownTags_) {
    auto* layout = static_cast<QHBoxLayout*>(chipsHost_->layout());
    for (TagChip* chip : tagChips()) {
      layout->removeWidget(chip);
      // Deletion waits for the event loop, so the old chip is hidden now to keep it from being
      // drawn among the new ones.
      chip->hide();
      chip->deleteLater();
    }
    int index = 0;
    for (const QString& tag : tags) {
      auto* chip = new TagChip(tag, chipsHost_);
      connect(chip, &TagChip::clicked, this, [this, tag] { toggleTag(tag); });
      layout->insertWidget(index++, chip);
    }
    shownTags_ = tags;
  }
  int chipHeight = 0;
  for (TagChip* chip : tagChips()) {
    // With no tag chosen the comparison is false for every chip.
    chip->setChosen(selectedTag_ == chip->tag());
    chip->updateGeometry();
    chipHeight = std::max(chipHeight, chip->sizeHint().height());
  }
  // The 12 is the layout's margins, 6 above and 6 below: chips 18 high give a strip of 30.
  tagStrip_->setFixedHeight(chipHeight + 12);
  tagDivider_->setVisible(!tags.isEmpty());
  tagStrip_->setVisible(!tags.isEmpty());
}

void SitesSidebar::rebuildRows() {
  const QList<SiteStore::TreeRow> rows = this->rows();
  auto* layout = static_cast<QVBoxLayout*>(tree_->layout());
  QHash<QString, TreeRowView*> kept;
  QList<TreeRowView*> ordered;
  for (const SiteStore::TreeRow& row : rows) {
    if (kept.contains(row.id)) {
      continue;  // a damaged file can repeat an identifier: one row per identity
    }
    // Taking each listed view out leaves in rowViews_ exactly the rows that are no longer in the
    // tree.
    TreeRowView* view = rowViews_.take(row.id);
    if (const auto* folder = std::get_if<SiteFolder>(&row.kind)) {
      if (auto* folderRow = qobject_cast<FolderRow*>(view)) {
        folderRow->setFolder(*folder);
      } else {
        // The depth is given at creation alone. Row identifiers contain the depth, so a node that
        // moves to another level gets a new view.
        view = new FolderRow(state_, *folder, row.depth, tree_);
        // Connected once, when the view is made; doing it for a reused view would add a second
        // connection.
        connect(view, &TreeRowView::nestedLoopFinished, this, &SitesSidebar::scheduleRebuild);
      }
    } else {
      const Site& site = std::get<Site>(row.kind);
      if (auto* siteRow = qobject_cast<SiteRow*>(view)) {
        siteRow->setSite(site);
      } else {
        view = new SiteRow(state_, site, row.depth, tree_);
        connect(view, &TreeRowView::nestedLoopFinished, this, &SitesSidebar::scheduleRebuild);
      }
    }
    kept.insert(row.id, view);
    ordered.append(view);
  }
  // Rows that left the tree go after the current event: one of them may be handling it.
  for (TreeRowView* gone : std::as_const(rowViews_)) {
    layout->removeWidget(gone);
    gone->hide();
    gone->deleteLater();
  }
  rowViews_ = kept;
  // All rows leave the layout before they go back in from index 0, so the new order holds and the
  // drop area stays last. Removing a new view that is not in the layout yet does nothing.
  for (TreeRowView* view : ordered) {
    layout->removeWidget(view);
  }
  int index = 0;
  for (TreeRowView* view : ordered) {
    layout->insertWidget(index++, view);
    view->updateGeometry();
    // A child created under a widget that is already visible starts hidden.
    view->show();
    view->update();
  }
}

void SitesSidebar::refreshCard() {
  const std::optional<Site> site = state_.selectedSite();
  cardDivider_->setVisible(site.has_value());
  card_->setVisible(site.has_value());
  if (site) {
    // Passed on even when the same site stays selected, since its fields may have changed.
    card_->setSite(*site);
  }
}

void SitesSidebar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous hide comes from the window system, as when the window is minimised, and keeps
  // the filter.
  if (event->spontaneous()) {
    return;
  }
  // What the user typed or chose lives only while the sidebar is shown.
  selectedTag_.reset();
  // Clearing a filled field goes through textChanged to setQuery and empties the query too.
  search_->clear();
  query_.clear();
  // Resetting the tag emits nothing, so the rebuild is asked for here; it also brings the full
  // tree back before the next show.
  scheduleRebuild();
}

void SitesSidebar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The sidebar's material: the window colour with a faint tint of the text colour.
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.fillRect(rect(), ViewColors::withAlpha(ViewColors::primary(palette()), 0.04));
}

}  // namespace corvane
