/*
 * Ranks the catalogue's sites against the typed text and opens the chosen one. A text change
 * resets the selection and calls refresh, which computes the results, hands them to PaletteList
 * and fits the palette's height to them. Keys reach the palette through an event filter on the
 * field, clicks through the list, and both end in run(). The selection is a plain row index and
 * the results are computed anew at each use, so the ranking has to come out the same for unchanged
 * data.
 */
#include "UI/Workspace/CommandPalette.h"

#include "Core/SessionManager.h"
#include "Core/SiteStore.h"
#include "Features/Sites/PaletteSearch.h"
#include "Platform/Localization.h"
#include "UI/AppState.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"
#include "UI/Workspace/StatusBar.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

constexpr int inset = 14;

// Descending plain order of the titles: code points of their canonical forms, case-sensitive.
bool titleAfter(const QString& a, const QString& b) {
  // Normalizing makes composed and decomposed Hangul compare equal. Full code points are used
  // because UTF-16 units would sort characters beyond U+FFFF before those from U+E000 on.
  const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
  const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
  // The swapped arguments give the descending order: "B" comes before "A". Equal titles yield
  // false, as a sort comparison must.
  return std::lexicographical_compare(right.begin(), right.end(), left.begin(), left.end());
}

bool isPaletteKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Up || key == Qt::Key_Down ||
         key == Qt::Key_Escape;
}

}  // namespace

// MARK: - CommandPalette

CommandPalette::CommandPalette(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("commandPalette"));
  setFixedWidth(paletteWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* fieldRow = new QWidget(this);
  auto* row = new QHBoxLayout(fieldRow);
  row->setContentsMargins(inset, 12, inset, 12);
  row->setSpacing(8);
  row->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 15, QFont::Normal, fieldRow), 0, Qt::AlignVCenter);
  field_ = new QLineEdit(fieldRow);
  field_->setFrame(false);
  field_->setPlaceholderText(platform::tr("어디로 갈까"));
  field_->setFont(Typography::shared().font(15));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette clear = field_->palette();
  // The transparent base lets the panel painted in paintEvent show through the field.
  clear.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(clear);
  field_->installEventFilter(this);
  row->addWidget(field_, 1);
  column->addWidget(fieldRow);

  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette line = divider->palette();
  line.setColor(QPalette::Window, ViewColors::withAlpha(ViewColors::primary(palette()), 0.12));
  divider->setPalette(line);
  column->addWidget(divider);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new PaletteList(*this, scroll_);
  // setWidget turns the list's autoFillBackground on, so it has to be switched off after this
  // call; the list's own constructor comes too early for that.
  scroll_->setWidget(list_);
  list_->setAutoFillBackground(false);  // the palette's own rounded panel shows behind the rows
  column->addWidget(scroll_);

  auto* message = new LineLabel(this);
  message->setFont(Typography::shared().font(13));
  message->setColor(ViewColors::tertiary(palette()));
  auto* messageBox = new QWidget(this);
  auto* messageLayout = new QVBoxLayout(messageBox);
  messageLayout->setContentsMargins(inset, inset, inset, inset);
  // This makes messageBox the label's parent. refresh() and message() rely on it: they hide or
  // test the box through parentWidget(), so that its margins vanish with the text.
  messageLayout->addWidget(message);
  message->setFixedHeight(QFontMetrics(message->font()).height());
  messageLabel_ = message;
  column->addWidget(messageBox);

  connect(field_, &QLineEdit::textChanged, this, [this] {
    // Reset before refresh, which highlights and scrolls to selection_; a new query thus starts at
    // its best match.
    selection_ = 0;
    refresh();
  });
  refresh();
}

QList<PaletteItem> CommandPalette::results(const SiteStore& store, const SessionManager& sessions,
                                           const QString& query) {
  QList<PaletteItem> items;
  for (const Site& site : store.sites()) {
    const std::optional<int> byName = PaletteSearch::score(site.name, query);
    const std::optional<int> byHost = PaletteSearch::score(site.host, query);
    if (!byName && !byHost) {
      continue;
    }
    // Each score falls back to the other, so a missing one never competes as 0. Name 40 and host
    // 70 give 70; name 40 without a host match gives 40.
    const int best = std::max(byName.value_or(byHost.value_or(0)), byHost.value_or(byName.value_or(0)));
    // Any listed session of the site counts as open, whatever its connection state. The site then
    // gains 25: a score of 70 ranks as 95.
    const bool open =
        std::any_of(sessions.sessions().begin(), sessions.sessions().end(),
                    [&site](const std::shared_ptr<Session>& session) { return session->site().id == site.id; });
    const QString symbol = open ? QStringLiteral("bolt.horizontal.circle")
                                : (site.kind == SiteKind::vnc ? QStringLiteral("display") : QStringLiteral("pc"));
    items.append(PaletteItem{QStringLiteral("site-") + site.id.toString(QUuid::WithoutBraces).toUpper(),
                             PaletteItem::SiteKindTag{site.id}, site.name, site.host, symbol, open ? best + 25 : best});
  }
  // Sites with the same score and title keep their catalogue order, so a row index names the same
  // site when run() computes the results again.
  std::stable_sort(items.begin(), items.end(), [](const PaletteItem& a, const PaletteItem& b) {
    if (a.score != b.score) {
      return a.score > b.score;
    }
    return titleAfter(a.title, b.title);
  });
  return items;
}

QList<PaletteItem> CommandPalette::results() const { return results(state_.store(), state_.sessions(), query()); }

QString CommandPalette::query() const { return field_->text(); }

void CommandPalette::setQuery(const QString& query) { field_->setText(query); }

void CommandPalette::setSelection(int selection) {
  // No range check here: moveUp and moveDown clamp before calling, and run() tests the index
  // again.
  if (selection == selection_) {
    return;
  }
  selection_ = selection;
  refresh();
}

void CommandPalette::moveUp() { setSelection(std::max(selection_ - 1, 0)); }

void CommandPalette::moveDown() {
  // With no results the inner minimum is -1 and the outer maximum lifts it to 0. On the last of
  // three rows, min(3, 2) leaves the selection at 2.
  setSelection(std::max(0, std::min(selection_ + 1, static_cast<int>(results().size()) - 1)));
}

void CommandPalette::run() {
  const QList<PaletteItem> items = results();
  if (selection_ < 0 || selection_ >= items.size()) {
    return;
  }
  const PaletteItem item = items[selection_];
  // Closes the palette before the lookup, so it also closes when the site is no longer in the
  // store.
  state_.setPaletteVisible(false);
  if (const auto* site = std::get_if<PaletteItem::SiteKindTag>(&item.kind)) {
    // The item carries just the id, so the full site is read from the store now.
    const std::optional<Site> found = state_.store().site(site->id);
    if (!found) {
      return;
    }
    const std::shared_ptr<Session> session =
        state_.sessions().open(*found, state_.store().resolved(*found), false, true);
    state_.setTransitionBanner(session->site().name);
  } else if (const auto* session = std::get_if<PaletteItem::SessionKindTag>(&item.kind)) {
    state_.sessions().setActiveID(session->id);
  }
}

QString CommandPalette::message() const {
  // isHidden() tells whether the box itself was hidden, so the answer holds before the palette is
  // on screen, when isVisible() would be false in either case.
  return messageLabel_->parentWidget()->isHidden() ? QString() : static_cast<LineLabel*>(messageLabel_)->text();
}

void CommandPalette::refresh() {
  const QList<PaletteItem> items = results();
  const bool hasItems = !items.isEmpty();
  scroll_->setVisible(hasItems);
  messageLabel_->parentWidget()->setVisible(!hasItems);
  static_cast<LineLabel*>(messageLabel_)
      ->setText(hasItems ? QString()
                         : (query().isEmpty() ? platform::tr("사이트·세션을 찾는다") : platform::tr("맞는 것이 없다")));
  // Comes before the scrolling below, because it gives the list its new height and the selected
  // row has to lie within it.
  list_->setItems(items, selection_);
  if (hasItems) {
    // With rows 30 high, five take 150, while twenty would take 600 and are held to 320 and
    // scrolled.
    scroll_->setFixedHeight(std::min(maximumListHeight, static_cast<int>(items.size()) * list_->rowHeight()));
    if (selection_ >= 0 && selection_ < items.size()) {
      const QRect row = list_->rowRect(selection_);
      // Half a row as margin around the row's centre brings the whole row into view, not just its
      // middle.
      scroll_->ensureVisible(row.center().x(), row.center().y(), 0, row.height() / 2);
    }
  }
  // Showing or hiding the list and the message changes the layout, which is brought up to date
  // before its size hint is read. A changed height then reaches resizeEvent and emits resized.
  layout()->activate();
  setFixedHeight(layout()->sizeHint().height());
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (isPaletteKey(key->key())) {
      // Qt asks with ShortcutOverride first; accepting it makes the key arrive again as a
      // KeyPress, and only that second event acts.
      if (event->type() == QEvent::ShortcutOverride) {
        // These keys belong to the palette, whatever window shortcut also uses them.
        key->accept();
        return true;
      }
      switch (key->key()) {
        case Qt::Key_Up: moveUp(); break;
        case Qt::Key_Down: moveDown(); break;
        case Qt::Key_Escape: state_.setPaletteVisible(false); break;
        // Return and Enter are what remains, since isPaletteKey lets no other key in. Keys it
        // refuses go on to the field as text.
        default: run(); break;
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CommandPalette::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Q_EMIT resized();
}

void CommandPalette::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  field_->setFocus(Qt::PopupFocusReason);
}

void CommandPalette::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The radius of 12 is repeated in PaletteList's clip; the two have to match, or selected rows
  // would stick out at the corners.
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  painter.fillPath(shape, palette().color(QPalette::Window));
  painter.setPen(QPen(ViewColors::withAlpha(ViewColors::primary(palette()), 0.12), 1));
  painter.drawPath(shape);
}

// MARK: - PaletteList

PaletteList::PaletteList(CommandPalette& palette, QWidget* parent) : QWidget(parent), palette_(palette) {
  setAutoFillBackground(false);
}

void PaletteList::setItems(QList<PaletteItem> items, int selection) {
  items_ = std::move(items);
  selection_ = selection;
  // The scroll area stretches the list to its own width but scrolls by this fixed height.
  setFixedHeight(static_cast<int>(items_.size()) * rowHeight());
  // Needed when the row count stays the same: the height then does not change, yet the titles or
  // the selection may.
  update();
}

int PaletteList::rowHeight() const {
  const Typography& type = Typography::shared();
  // The tallest of the 16-pixel symbol and the two fonts decides. Font heights of 18 and 15 give
  // rows of 32. The fonts are asked for at each call, so the rows follow the text-size factor.
  const int line = std::max({16, QFontMetrics(type.font(13)).height(), QFontMetrics(type.monospacedFont(11)).height()});
  return line + 14;
}

QRect PaletteList::rowRect(int index) const { return {0, index * rowHeight(), width(), rowHeight()}; }

QSize PaletteList::sizeHint() const {
  return {CommandPalette::paletteWidth, static_cast<int>(items_.size()) * rowHeight()};
}

void PaletteList::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The rows are clipped to the palette's rounded shape.
  QPainterPath shape;
  // mapTo gives the list's origin within the palette, scrolling included; negating it brings the
  // palette's outline into list coordinates. A list that starts at y 44 and is scrolled by 60 has
  // its origin at -16, so the outline starts at 16.
  shape.addRoundedRect(QRectF(palette_.rect()).translated(QPointF(-mapTo(&palette_, QPoint(0, 0)))), 12, 12);
  painter.setClipPath(shape);
  const Typography& type = Typography::shared();
  const QFont titleFont = type.font(13);
  const QFont subtitleFont = type.monospacedFont(11);
  const QColor primary = palette().color(QPalette::WindowText);
  for (int i = 0; i < items_.size(); ++i) {
    const PaletteItem& item = items_[i];
    const QRect row = rowRect(i);
    const bool selected = i == selection_;
    if (selected) {
      painter.fillRect(row, ViewColors::accent(palette(), 0.25));
    }
    int x = inset;
    Symbols::paint(painter, item.symbol, QRectF(x, row.top(), 16, row.height()), type.scaled(13) * 0.9,
                   selected ? primary : ViewColors::secondary(palette()));
    x += 16 + 10;
    painter.setFont(titleFont);
    painter.setPen(primary);
    // Rounded up with one pixel to spare, so that a fractional text width does not elide a title
    // that fits.
    const int natural = static_cast<int>(std::ceil(QFontMetricsF(titleFont).horizontalAdvance(item.title))) + 1;
    // The title is served first. In a row 520 wide it starts at 40 and may take up to 458.
    const int titleWidth = std::max(0, std::min(natural, row.width() - x - inset - 8));
    painter.drawText(QRect(x, row.top(), titleWidth, row.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(titleFont).elidedText(item.title, Qt::ElideRight, titleWidth));
    x += titleWidth + 10;
    // What the title leaves: after one of 100 the subtitle starts at 150 and gets 348. After a
    // title of 458 the result would be -10, held to 0.
    const int subtitleWidth = std::max(0, row.width() - x - inset - 8);
    painter.setFont(subtitleFont);
    painter.setPen(ViewColors::tertiary(palette()));
    // Elided on the left, so a long address keeps its end, while a title keeps its beginning.
    painter.drawText(QRect(x, row.top(), subtitleWidth, row.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(subtitleFont).elidedText(item.subtitle, Qt::ElideLeft, subtitleWidth));
  }
}

void PaletteList::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  // The position is in list coordinates, which already include the scrolling: with rows 30 high, y
  // 45 is row 1.
  const int index = static_cast<int>(event->position().y()) / rowHeight();
  if (index >= 0 && index < items_.size()) {
    // Has to precede run(), which acts on the palette's selection and takes no index.
    palette_.setSelection(index);
    palette_.run();
  }
}

}  // namespace corvane
