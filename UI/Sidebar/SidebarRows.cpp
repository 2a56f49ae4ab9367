/*
 * Paints the sidebar's folder and site rows and turns mouse input on them into calls on AppState
 * and its store. A row draws from its own copy of the node, but reads selection, resolved settings
 * and open sessions afresh when it paints. A press selects and arms a drag, the drag carries the
 * node's identifier as text, and a folder row that receives it asks AppState to move the node.
 * Drags and context menus run nested event loops, which a counter shared by the rows records until
 * just before nestedLoopFinished is emitted. Sizes derive from the Typography scale, so painting,
 * hit testing and size hints agree.
 */
#include "UI/Sidebar/SidebarRows.h"

#include "Platform/Localization.h"
#include "UI/AppState.h"
#include "UI/Chrome/MenuCommands.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Rounded to the nearest whole number, halves to even.
double roundHalfEven(double value) { return std::nearbyint(value); }

// The paddings and the open dot are used as they are, while the Base values go through Typography
// first.
constexpr int verticalPadding = 3;
constexpr int trailingPadding = 6;
constexpr double chevronBase = 9;
constexpr double nameBase = 13;
constexpr double riskBase = 9;
constexpr int openDotSide = 5;

double textHeight(const QFont& font) { return QFontMetricsF(font).height(); }

// Shared by all rows. A count instead of a flag stays right if one loop starts inside another.
int nestedLoops = 0;

// Counts one nested event loop of a row for as long as it runs.
struct NestedLoop {
  NestedLoop() { ++nestedLoops; }
  ~NestedLoop() { --nestedLoops; }
  // A copy would decrement twice for a single increment.
  NestedLoop(const NestedLoop&) = delete;
  NestedLoop& operator=(const NestedLoop&) = delete;
};

}  // namespace

// Each width is rounded on its own. A scaled size of 16 gives 14.72, 12.8 and 20.8, so the indent
// is 15, the chevron 13 and the icon 21.
RowMetrics RowMetrics::forScaledSize(double s13) {
  RowMetrics m;
  m.s13 = s13;
  m.indentStep = static_cast<int>(std::round(s13 * 0.92));
  m.chevronWidth = static_cast<int>(std::round(s13 * 0.8));
  m.iconWidth = static_cast<int>(std::round(s13 * 1.3));
  return m;
}

RowMetrics RowMetrics::current() { return forScaledSize(Typography::shared().scaled(13)); }

// Checks the exact shape first, because QUuid::fromString also takes other spellings, such as one
// in braces, and reports failure as a null identifier instead of an empty optional.
std::optional<QUuid> parseNodeID(const QString& text) {
  if (text.size() != 36) {
    return std::nullopt;
  }
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, leaving indexes 24
    // to 35 for the last group.
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (hyphenPlace ? c != u'-' : !hex) {
      return std::nullopt;
    }
  }
  return QUuid::fromString(text);
}

std::optional<QUuid> droppedNodeID(const QMimeData* data) {
  if (data == nullptr || !data->hasText()) {
    return std::nullopt;
  }
  // Several items arrive as lines; only the first counts.
  const QString text = data->text();
  const qsizetype end = text.indexOf(QLatin1Char('\n'));
  // Nothing is trimmed, so a first line with a space around the identifier fails the length check.
  return parseNodeID(end < 0 ? text : text.left(end));
}

// ---- Colour dot, risk mark, open folder ----

int ColorDot::diameter() { return std::max(8, static_cast<int>(std::round(Typography::shared().scaled(13) * 0.77))); }

// A scaled size of 13 gives a diameter of 10 and a line of 1 (from 1.3); 26 gives 20 and 3 (from
// 2.6).
int ColorDot::lineWidth() { return std::max(1, static_cast<int>(roundHalfEven(diameter() * 0.13))); }

void ColorDot::paint(QPainter& painter, const QPointF& centre, const QColor& colour) {
  const double d = diameter();
  const double line = lineWidth();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(centre, d / 2, d / 2);
  // The ring lies inside the dot's edge.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::white, line));
  painter.drawEllipse(centre, (d - line) / 2, (d - line) / 2);
  painter.restore();
}

RiskMark::RiskMark(QWidget* parent) : QWidget(parent) {
  // Clicks on the mark go to the widget beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&Typography::shared(), &Typography::scaleChanged, this, [this] { updateGeometry(); });
}

void RiskMark::setMark(RiskLevel risk, SiteColor colour) {
  risk_ = risk;
  colour_ = colour;
  // The height depends on the risk level, so this must follow the assignment of risk_.
  setFixedSize(sizeHint());
  update();
}

// The triangle grows with the font scale; the circle stays at 7.
QSizeF RiskMark::markSize(RiskLevel risk) {
  if (risk == RiskLevel::production) {
    return Symbols::size(QStringLiteral("triangle.fill"), Typography::shared().scaled(9));
  }
  return {7, 7};
}

// The width is the same for both shapes, so what stands next to the mark does not shift with the
// risk level.
QSize RiskMark::sizeHint() const { return {10, static_cast<int>(std::ceil(markSize(risk_).height()))}; }

void RiskMark::paint(QPainter& painter, const QRectF& rect, RiskLevel risk, const QColor& colour) {
  if (risk == RiskLevel::production) {
    Symbols::paint(painter, QStringLiteral("triangle.fill"), rect, Typography::shared().scaled(9), colour);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  // Only the rectangle's centre matters here; the radius 3.5 has to match the 7 in markSize.
  painter.drawEllipse(rect.center(), 3.5, 3.5);
  painter.restore();
}

void RiskMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()), risk_, ViewColors::site(colour_));
}

// Maps fractions onto the rectangle: in one of 100 by 50 at the origin, (0.38, 0.10) lands on (38,
// 5). The back is left open and ends at height 0.44, on the flap's top edge, so no line is drawn
// across the folder where the flap covers it.
QPainterPath OpenFolderShape::path(const QRectF& r) {
  const auto p = [&r](double fx, double fy) { return QPointF(r.x() + fx * r.width(), r.y() + fy * r.height()); };
  QPainterPath path;
  path.moveTo(p(0.06, 0.94));
  for (const auto& [x, y] : {std::pair{0.06, 0.10}, {0.38, 0.10}, {0.46, 0.26}, {0.86, 0.26}, {0.86, 0.44}}) {
    path.lineTo(p(x, y));
  }
  path.moveTo(p(0.00, 0.94));
  path.lineTo(p(0.20, 0.44));
  path.lineTo(p(1.00, 0.44));
  path.lineTo(p(0.80, 0.94));
  path.closeSubpath();
  return path;
}

QSizeF OpenFolderIcon::closedFolderSize() {
  return Symbols::size(QStringLiteral("folder"), Typography::shared().scaled(13));
}

// A scaled size of 13 gives 1.235 and so 1; 16 gives 1.52 and so 2.
double OpenFolderIcon::lineWidth() { return std::max(1.0, roundHalfEven(Typography::shared().scaled(13) * 0.095)); }

void OpenFolderIcon::paint(QPainter& painter, const QRectF& column, const QColor& colour) {
  const QSizeF box = closedFolderSize();
  const double lw = lineWidth();
  const QRectF frame(column.center().x() - box.width() / 2, column.center().y() - box.height() / 2, box.width(),
                     box.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  // Insetting by half the line keeps the round stroke within the closed folder's box.
  painter.strokePath(OpenFolderShape::path(frame.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2)), pen);
  painter.restore();
}

// ---- Rows ----

TreeRowView::TreeRowView(AppState& state, QUuid nodeID, int depth, QWidget* parent)
    : QWidget(parent), state_(state), nodeID_(nodeID), depth_(depth) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The tallest of name, icon and dot sets the height. sizeHint calls this virtually, so a subclass
// with taller parts only has to override it.
double TreeRowView::contentHeight() const {
  const double text = textHeight(Typography::shared().font(nameBase));
  const double icon = Symbols::size(QStringLiteral("desktopcomputer"), Typography::shared().scaled(13)).height();
  return std::max({text, icon, static_cast<double>(ColorDot::diameter())});
}

QSize TreeRowView::sizeHint() const {
  // Content 16.4 high gives 17 plus twice 3, so 23. The width is a modest wish, since the name
  // elides.
  return {leadingPadding() + 80, static_cast<int>(std::ceil(contentHeight())) + 2 * verticalPadding};
}

QSize TreeRowView::minimumSizeHint() const { return {0, sizeHint().height()}; }

// Remembering the point arms a drag, which mouseMoveEvent starts later. Other buttons neither
// select nor arm.
void TreeRowView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  pressPoint_ = event->position().toPoint();
  select();
  event->accept();
}

void TreeRowView::mouseMoveEvent(QMouseEvent* event) {
  // Starts only when armed, with the left button still down and the pointer far enough away. With
  // a start distance of 10, a move by (6, 3) counts 9 and waits, while (6, 4) counts 10 and
  // starts.
  if (!pressPoint_ || !(event->buttons() & Qt::LeftButton) ||
      (event->position().toPoint() - *pressPoint_).manhattanLength() < QApplication::startDragDistance()) {
    return;
  }
  // Disarmed before the loop runs, because the drag may swallow the release that would otherwise
  // do it; a later move would then start a second drag.
  pressPoint_.reset();
  auto* mime = new QMimeData;
  // droppedNodeID reads this text back, so it must keep the form that parseNodeID accepts.
  mime->setText(uuidText(nodeID_));
  // The drag owns itself once it has run; the row stays alive meanwhile (no rebuild in between).
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->setPixmap(grab());
  {
    // The inner scope ends the count before the signal goes out; a listener asking
    // isRunningNestedLoop would otherwise still be told to wait.
    const NestedLoop loop;
    drag->exec(Qt::MoveAction);
  }
  // Stays the last statement, since a listener may answer with the postponed rebuild and the row
  // should not be used after that.
  Q_EMIT nestedLoopFinished();
}

bool TreeRowView::isRunningNestedLoop() { return nestedLoops > 0; }

void TreeRowView::mouseReleaseEvent(QMouseEvent* event) {
  // Without this, the point of a finished click would remain armed.
  pressPoint_.reset();
  QWidget::mouseReleaseEvent(event);
}

void TreeRowView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu lives until this handler returns, beyond its own event loop.
  const std::unique_ptr<QMenu> menu = contextMenu();
  {
    const NestedLoop loop;
    menu->exec(event->globalPos());
  }
  // The event is settled before the signal, after which the row is left alone.
  event->accept();
  Q_EMIT nestedLoopFinished();
}

void TreeRowView::paintBackground(QPainter& painter, bool targeted) const {
  // The two tints are never stacked: a drop target hides the selection colour.
  if (targeted) {
    painter.fillRect(rect(), ViewColors::accent(palette(), 0.25));
  } else if (isSelected()) {
    painter.fillRect(rect(), ViewColors::accent(palette(), 0.22));
  }
}

void TreeRowView::paintName(QPainter& painter, const QString& name, const QFont& font, double x, double limit) const {
  const QFontMetricsF metrics(font);
  // Where the trailing marks leave no room, the width is held at zero instead of turning negative.
  const double width = std::max(0.0, limit - x);
  // Drawn as plain characters: a name is never markup.
  const QString shown = metrics.elidedText(name, Qt::ElideRight, width);
  painter.setFont(font);
  painter.setPen(ViewColors::primary(palette()));
  // The extra unit gives fractional text widths some slack.
  painter.drawText(QRectF(x, 0, width + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

FolderRow::FolderRow(AppState& state, const SiteFolder& folder, int depth, QWidget* parent)
    : TreeRowView(state, folder.id, depth, parent), folder_(folder) {
  setObjectName(QStringLiteral("folderRow"));
  setAcceptDrops(true);
}

// The row draws its name and expansion from this copy, so a change in the store shows only once
// the new folder is handed in.
void FolderRow::setFolder(const SiteFolder& folder) {
  folder_ = folder;
  updateGeometry();
  update();
}

bool FolderRow::isSelected() const { return state_.selectedFolderID() == folder_.id; }

// At an indent step of 12, depth 2 gives 28.
int FolderRow::leadingPadding() const { return RowMetrics::current().indentStep * depth() + 4; }

// Measures the closed folder and the collapsed chevron in either state, so expanding a folder does
// not change the row's height.
double FolderRow::contentHeight() const {
  const double scaled9 = Typography::shared().scaled(chevronBase);
  return std::max({TreeRowView::contentHeight(), OpenFolderIcon::closedFolderSize().height(),
                   Symbols::size(QStringLiteral("chevron.right"), scaled9).height()});
}

// Spans the whole row height and begins at the same x as the chevron in paintEvent; the two must
// move together.
QRect FolderRow::chevronRect() const { return {leadingPadding(), 0, RowMetrics::current().chevronWidth, height()}; }

// Selecting a folder clears the site, and SiteRow::select does the reverse, so a click on a row
// leaves only one kind selected.
void FolderRow::select() {
  state_.setSelectedFolderID(folder_.id);
  state_.setSelectedSiteID(std::nullopt);
}

void FolderRow::toggleExpand() {
  // Starts from the stored folder, not the row's copy: update receives the whole folder, and a
  // stale copy would bring back old values. A folder that is already gone is left alone.
  std::optional<SiteFolder> stored = state_.store().folder(folder_.id);
  if (!stored) {
    return;
  }
  stored->isExpanded = !stored->isExpanded;
  (void)state_.store().update(*stored);  // flipping the expansion alone is never refused
}

void FolderRow::mousePressEvent(QMouseEvent* event) {
  // A press on the chevron toggles without selecting, and without arming a drag because the base
  // handler is skipped.
  if (event->button() == Qt::LeftButton && chevronRect().contains(event->position().toPoint())) {
    toggleExpand();
    event->accept();
    return;
  }
  TreeRowView::mousePressEvent(event);
}

// Qt delivers the first click as a normal press and the second one here. On the name this selects
// and then toggles once; on the chevron it toggles twice and ends where it began.
void FolderRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  // On the chevron the second click of a double click toggles once more, as a click there does.
  if (!chevronRect().contains(event->position().toPoint())) {
    select();
  }
  toggleExpand();
  event->accept();
}

void FolderRow::setTargeted(bool targeted) {
  if (targeted != isTargeted_) {
    isTargeted_ = targeted;
    update();
  }
}

void FolderRow::dragEnterEvent(QDragEnterEvent* event) {
  // Any text lights up the row; whether it is an identifier is settled only at the drop.
  if (!event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  setTargeted(true);
  event->acceptProposedAction();
}

// Moves arrive only after an accepted enter, so the text need not be checked again.
void FolderRow::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void FolderRow::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void FolderRow::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the highlight has to be cleared here.
  setTargeted(false);
  const std::optional<QUuid> id = droppedNodeID(event->mimeData());
  // Text that is no identifier never reaches moveNode, and a move it turns down is reported to the
  // drag source as ignored.
  if (id && state_.moveNode(*id, folder_.id)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

std::unique_ptr<QMenu> FolderRow::contextMenu() {
  auto menu = std::make_unique<QMenu>();
  // The actions capture the state pointer and copies, never the row, so they do not depend on the
  // row's lifetime. AppState must outlive the menu.
  AppState* state = &state_;
  const SiteFolder folder = folder_;
  menu->addAction(platform::tr("이 폴더의 서버 전부 연결"), [state, folder] { state->openAll(folder); });
  menu->addSeparator();
  menu->addAction(platform::tr("Windows(RDP) 추가"), CorvaneCommands::shortcut(QStringLiteral("newRDP")),
                  [state, id = folder.id] { state->newSite(SiteKind::rdp, id); });
  menu->addAction(platform::tr("VNC 추가"), CorvaneCommands::shortcut(QStringLiteral("newVNC")),
                  [state, id = folder.id] { state->newSite(SiteKind::vnc, id); });
  menu->addAction(platform::tr("폴더 추가"), CorvaneCommands::shortcut(QStringLiteral("newFolder")),
                  [state, id = folder.id] { state->newFolder(id); });
  menu->addSeparator();
  menu->addAction(platform::tr("설정…"),
                  [state, id = folder.id] { state->setInspectorTarget(InspectorTarget::folder(id)); });
  // A folder already at the top level has nowhere to be lifted to, so the entry is left out; an
  // empty parent means the top level.
  if (folder.parentID) {
    menu->addAction(platform::tr("최상위로 꺼내기"),
                    [state, id = folder.id] { (void)state->moveNode(id, std::nullopt); });
  }
  menu->addAction(platform::tr("이 폴더 삭제"), [state, id = folder.id] {
    // A returned text means that the folder was not removed, and the banner shows it.
    if (const std::optional<QString> refusal = state->store().removeFolder(id)) {
      state->setTransitionBanner(*refusal);
    }
  });
  return menu;
}

// Works from both ends towards the name. At a scaled size of 13, depth 0 and width 240, the
// chevron starts at 4, the icon at 19 and the name at 41; the dot starts at 224, so the name ends
// by 210.
void FolderRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBackground(painter, isTargeted_);
  const RowMetrics m = RowMetrics::current();
  const Typography& type = Typography::shared();
  const QColor secondary = ViewColors::secondary(palette());
  double x = leadingPadding();
  const QRectF chevron(x, 0, m.chevronWidth, height());
  Symbols::paint(painter, folder_.isExpanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                 chevron, type.scaled(chevronBase), secondary, QFont::DemiBold);
  x += m.chevronWidth + 5;
  const QRectF icon(x, 0, m.iconWidth, height());
  if (folder_.isExpanded) {
    OpenFolderIcon::paint(painter, icon, secondary);
  } else {
    Symbols::paint(painter, QStringLiteral("folder"), icon, type.scaled(13), secondary);
  }
  x += m.iconWidth + 5;
  const double d = ColorDot::diameter();
  const double dotX = width() - trailingPadding - d;
  ColorDot::paint(painter, QPointF(dotX + d / 2, height() / 2.0),
                  ViewColors::site(state_.store().resolved(folder_).color));
  paintName(painter, folder_.name, type.font(nameBase, QFont::Medium), x, dotX - 5 - 4 - 5);
}

SiteRow::SiteRow(AppState& state, const Site& site, int depth, QWidget* parent)
    : TreeRowView(state, site.id, depth, parent), site_(site) {
  setObjectName(QStringLiteral("siteRow"));
}

void SiteRow::setSite(const Site& site) {
  // A repaint is enough, as no part of the row's size depends on the site.
  site_ = site;
  update();
}

bool SiteRow::isSelected() const { return state_.selectedSiteID() == site_.id; }

// Nothing is cached, so a change in the session list shows at the row's next repaint.
bool SiteRow::isOpen() const {
  const auto& sessions = state_.sessions().sessions();
  return std::any_of(sessions.begin(), sessions.end(),
                     [this](const std::shared_ptr<Session>& session) { return session->site().id == site_.id; });
}

// Chevron width plus 9 equals the folder row's 4, chevron and 5, so icons of folders and sites at
// the same depth line up: with step 12 and chevron 10, both start at 43 for depth 2.
int SiteRow::leadingPadding() const {
  const RowMetrics m = RowMetrics::current();
  return m.indentStep * depth() + m.chevronWidth + 4 + 5;
}

void SiteRow::select() {
  state_.setSelectedSiteID(site_.id);
  state_.setSelectedFolderID(std::nullopt);
}

void SiteRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  select();
  // Passes a copy, so replacing site_ while the session opens cannot alter the argument.
  const Site site = site_;
  // The same call as the menu's plain connect entry; true is what its additional-session entry
  // passes.
  state_.open(site, false);
  event->accept();
}

std::unique_ptr<QMenu> SiteRow::contextMenu() {
  auto menu = std::make_unique<QMenu>();
  AppState* state = &state_;
  // Connecting needs the whole site, the other actions just its identifier; both are captured by
  // value.
  const Site site = site_;
  menu->addAction(platform::tr("연결"), [state, site] { state->open(site, false); });
  menu->addAction(platform::tr("추가 세션으로 연결"), [state, site] { state->open(site, true); });
  menu->addSeparator();
  menu->addAction(platform::tr("설정…"), CorvaneCommands::shortcut(QStringLiteral("editSite")),
                  [state, id = site.id] { state->setInspectorTarget(InspectorTarget::site(id)); });
  menu->addSeparator();
  if (site.parentID) {
    menu->addAction(platform::tr("이 서버를 최상위로 꺼내기"),
                    [state, id = site.id] { (void)state->moveNode(id, std::nullopt); });
  }
  menu->addAction(platform::tr("이 서버 삭제"), [state, id = site.id] { state->store().removeSite(id); });
  return menu;
}

void SiteRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Site rows take no drops, so they are never targeted.
  paintBackground(painter, false);
  const RowMetrics m = RowMetrics::current();
  const Typography& type = Typography::shared();
  const QColor secondary = ViewColors::secondary(palette());
  const ResolvedSettings settings = state_.store().resolved(site_);
  double x = leadingPadding();
  Symbols::paint(painter, symbolName(settings.icon), QRectF(x, 0, m.iconWidth, height()), type.scaled(13), secondary);
  x += m.iconWidth + 6;

  const double d = ColorDot::diameter();
  // Runs leftwards as marks are placed. With width 240, dot 10 and risk text 30 wide, it goes from
  // 224 to 188, and to 177 when a session is open; the name then ends by 161, or by 172 without
  // one.
  double trailing = width() - trailingPadding - d;
  ColorDot::paint(painter, QPointF(trailing + d / 2, height() / 2.0), ViewColors::site(settings.color));
  const QFont riskFont = type.font(riskBase);
  const QString risk = title(settings.risk);
  // Measured before drawing, because the text's left edge follows from its width.
  const double riskWidth = QFontMetricsF(riskFont).horizontalAdvance(risk);
  trailing -= 6 + riskWidth;
  painter.setFont(riskFont);
  painter.setPen(secondary);
  painter.drawText(QRectF(trailing, 0, riskWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   risk);
  // The dot takes space only while a session exists, so the name gains 11 units otherwise.
  if (isOpen()) {
    trailing -= 6 + openDotSide;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ViewColors::openGreen());
    painter.drawEllipse(QRectF(trailing, (height() - openDotSide) / 2.0, openDotSide, openDotSide));
    painter.restore();
  }
  paintName(painter, site_.name, type.font(nameBase), x, trailing - 6 - 4 - 6);
}

}  // namespace corvane
