/*
 * Shows the open sessions as a column of dots that can be activated, dragged, reconnected or
 * closed. SessionRail::rebuild matches the dots to the session list whenever the list or the
 * active id changes, and place then computes their geometry. A dot listens to its own session; as
 * a change of state can change its frame, its refresh asks the rail to place the column again. A
 * drag goes the other way, from the dot's mouse handlers to SessionRail::dragChanged, which moves
 * the session in the list. RailOverlay keeps no state: it paints from the dots' animated values,
 * so code that changes those or moves a dot must also call refreshOverlay.
 */
#include "UI/Workspace/SessionRail.h"

#include "Platform/Localization.h"
#include "UI/AppState.h"
#include "UI/Chrome/MenuCommands.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Distance from the press in a straight line, whatever the direction: a move of (3, 4) is 5 and
// still a click, while (0, 6) begins a drag.
constexpr double dragThreshold = 6;
const QColor productionRed = QColor::fromRgbF(0.70f, 0.22f, 0.17f);

QFont balloonFont(double points, QFont::Weight weight) {
  // The balloon does not follow the font scale.
  return Typography::fontWithPointSize(Typography::shared().font(12).family(), points, weight);
}

// A tooltip that shows the text as it stands: Qt takes a tooltip with anything tag-like in its first
// line for markup, and a site's name or a server's failure message may hold such characters.
QString plainToolTip(const QString& text) {
  // The text is escaped before it is wrapped, so the paragraph is the only markup left and "<b>"
  // in a name shows as typed. The pre style keeps line breaks and runs of spaces.
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Linear search by id. It gives -1 once the session has left the list, which mouseReleaseEvent and
// dragChanged test for.
int indexOf(const SessionManager& sessions, const QUuid& id) {
  const auto& list = sessions.sessions();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->id() == id) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

// MARK: - SessionDot

SessionDot::SessionDot(SessionRail& rail, std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), rail_(rail), session_(session), id_(session->id()) {
  // Move events come only while a button is held; the hover is taken from the enter and leave
  // events.
  setMouseTracking(false);
  // activeValue_ feeds both the circle's diameter and the overlay's bar, so each step repaints
  // both widgets.
  activeness_.setDuration(120);
  activeness_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&activeness_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    activeValue_ = value.toDouble();
    update();
    rail_.refreshOverlay();
  });
  // One turn takes 900 ms and the loop count of -1 repeats it without end, so refresh has to stop
  // it when the session is no longer connecting.
  ring_.setStartValue(0.0);
  ring_.setEndValue(360.0);
  ring_.setDuration(900);
  ring_.setLoopCount(-1);
  connect(&ring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    ringAngle_ = value.toDouble();
    update();
  });
  // The balloon is drawn by the overlay alone, so a step of the fade needs no repaint of the dot.
  balloonFade_.setDuration(100);
  balloonFade_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&balloonFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    balloonValue_ = value.toDouble();
    rail_.refreshOverlay();
  });
  connect(session.get(), &Session::stateChanged, this, &SessionDot::refresh);
  connect(session.get(), &Session::siteChanged, this, &SessionDot::refresh);
  connect(&Typography::shared(), &Typography::scaleChanged, this, qOverload<>(&QWidget::update));
  // This runs before rebuild has entered the dot in dots_, so the placing it triggers leaves the
  // new dot out. The dot gets its geometry from the place call at the end of rebuild.
  refresh();
}

// Takes what rebuild worked out for this dot. The comparison comes first because the members are
// overwritten below; without a change there is no refresh and so no new placing of the column.
void SessionDot::setPlace(bool active, std::optional<int> shortcutNumber, std::optional<QString> siblingLabel) {
  const bool changed = active != active_ || shortcutNumber != shortcutNumber_ || siblingLabel != siblingLabel_;
  if (active != active_) {
    active_ = active;
    activeness_.stop();
    // Starting from the value reached so far keeps a switch in mid-animation smooth: a dot stopped
    // at 0.4 shrinks from 0.4 and does not jump to 1 first. A dot that is not visible takes the
    // end value at once.
    activeness_.setStartValue(activeValue_);
    activeness_.setEndValue(active ? 1.0 : 0.0);
    if (isVisible()) {
      activeness_.start();
    } else {
      activeValue_ = active ? 1.0 : 0.0;
    }
  }
  shortcutNumber_ = shortcutNumber;
  siblingLabel_ = std::move(siblingLabel);
  if (changed) {
    refresh();
  }
}

// Brings the ring, the tooltip, the painting and the place in the rail into line with the session.
// A session that no longer exists counts as not connecting, so its ring stops.
void SessionDot::refresh() {
  const std::shared_ptr<Session> session = session_.lock();
  const bool connecting = session && session->state().isConnecting();
  if (connecting && ring_.state() != QAbstractAnimation::Running) {
    ring_.start();
  } else if (!connecting && ring_.state() == QAbstractAnimation::Running) {
    ring_.stop();
    ringAngle_ = 0;
  }
  setToolTip(plainToolTip(helpText()));
  update();
  rail_.place(false);  // the ring's frame is larger than the dot's
}

// Follows active_ and not the animated value, so the column is laid out once for the new size
// while the circle grows inside its frame. Connecting takes precedence over active: the ring needs
// 28 in both cases.
double SessionDot::frameSide() const {
  const std::shared_ptr<Session> session = session_.lock();
  if (session && session->state().isConnecting()) {
    return 28;
  }
  return active_ ? 24 : 20;
}

// Halfway through the animation, at 0.5, the circle measures 22.
double SessionDot::diameter() const { return 20 + 4 * activeValue_; }

// Centred across the widget and pushed down by the margin. In the 44 wide rail an active dot's
// frame of 24 starts at x 10, y 6.
QRectF SessionDot::frameRect() const {
  const double side = frameSide();
  return {(width() - side) / 2, static_cast<double>(margin), side, side};
}

QString SessionDot::subtitle() const {
  const std::shared_ptr<Session> session = session_.lock();
  if (!session) {
    return {};
  }
  return session->state().isFailed() ? session->state().message : title(session->settings().risk);
}

QString SessionDot::helpText() const {
  const std::shared_ptr<Session> session = session_.lock();
  if (!session) {
    return {};
  }
  QString text = session->site().name + QStringLiteral(" · ") + subtitle();
  // The number is part of the command's key: number 3 asks for the shortcut of "session3".
  // Sessions past the ninth have no number and get no suffix.
  if (shortcutNumber_) {
    text +=
        QStringLiteral(" (%1)").arg(CorvaneCommands::shortcutText(QStringLiteral("session%1").arg(*shortcutNumber_)));
  }
  return text;
}

// Looked up at each call, since a drag changes the position while the dot lives on.
int SessionDot::index() const { return indexOf(rail_.state().sessions(), id_); }

// The menu belongs to the given parent. Its actions hold a weak pointer or the id, not the dot, so
// an open menu does not keep a session alive. If the session is already gone, the menu is empty.
QMenu* SessionDot::buildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const std::shared_ptr<Session> session = session_.lock();
  if (!session) {
    return menu;
  }
  const std::weak_ptr<Session> weak = session;
  if (!session->state().isConnected() && !session->state().isConnecting()) {
    menu->addAction(platform::tr("다시 연결"), menu, [weak] {
      // The state is tested again on the click, because the session may have begun to connect
      // while the menu was open.
      if (const std::shared_ptr<Session> s = weak.lock();
          s && !s->state().isConnected() && !s->state().isConnecting()) {
        s->connect();
      }
    });
  }
  AppState& state = rail_.state();
  const QUuid id = id_;
  menu->addAction(platform::tr("닫기"), menu, [&state, id] { state.sessions().close(id); });
  return menu;
}

void SessionDot::setHovered(bool hovered) {
  if (hovered == hovered_) {
    return;
  }
  hovered_ = hovered;
  // Fades from the present opacity, so a pointer that leaves in the middle of the fade-in turns
  // the fade round without a jump.
  balloonFade_.stop();
  balloonFade_.setStartValue(balloonValue_);
  balloonFade_.setEndValue(hovered ? 1.0 : 0.0);
  balloonFade_.start();
  Q_EMIT hoverChanged();
}

void SessionDot::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovered(true);
}

void SessionDot::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovered(false);
}

void SessionDot::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Global coordinates, because the dot itself moves during a drag and a position local to it
    // would shift along.
    pressAt_ = event->globalPosition();
    dragging_ = false;
  }
  event->accept();
}

void SessionDot::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_) {
    return;
  }
  const QPointF moved = event->globalPosition() - *pressAt_;
  // Once set, dragging_ stays set until the release, even if the pointer returns to where it was
  // pressed; such a gesture does not activate the session.
  if (!dragging_ && std::hypot(moved.x(), moved.y()) >= dragThreshold) {
    dragging_ = true;
  }
  if (dragging_) {
    // The distance is the total since the press, not the step since the last event; dragChanged
    // relies on that. Only the vertical part counts.
    rail_.dragChanged(id_, index(), moved.y());
  }
}

void SessionDot::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressAt_) {
    return;
  }
  // Cleared before anything else, so that later moves are ignored. A release after a drag only
  // ends the drag, and a session that has left the list is not activated.
  pressAt_.reset();
  if (dragging_) {
    dragging_ = false;
    rail_.dragEnded();
    return;
  }
  if (const int at = index(); at >= 0) {
    rail_.state().activate(at);
  }
}

void SessionDot::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = buildMenu(this);
  // popup returns at once while the menu is still open, so the menu has to delete itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void SessionDot::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The bar and the balloon are drawn at the dot's position, so they have to follow each step of a
  // slide or a drag.
  rail_.refreshOverlay();
}

void SessionDot::paintEvent(QPaintEvent*) {
  const std::shared_ptr<Session> session = session_.lock();
  if (!session) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Typography& type = Typography::shared();
  const QRectF frame = frameRect();
  const QPointF centre = frame.center();
  const double d = diameter();
  const QRectF circle(centre.x() - d / 2, centre.y() - d / 2, d, d);
  const ResolvedSettings& settings = session->settings();
  const ConnectionState& state = session->state();

  // Dims only the circle and its production ring. The opacity is back at 1 before the label, the
  // connecting ring and the failure mark, which stay at full strength.
  painter.setOpacity(state.isFailed() ? 0.45 : 1.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ViewColors::site(settings.rawColor));
  painter.drawEllipse(circle);
  if (settings.risk == RiskLevel::production) {
    // The stroke is centred on its path, so the path is drawn in by half the line: 2.5 wide moves
    // it in 1.25, and the ring's outer edge meets the circle's edge. An active dot has a line of
    // 3.
    const double line = 2.5 + 0.5 * activeValue_;
    painter.setPen(QPen(productionRed, line));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(line / 2, line / 2, -line / 2, -line / 2));
  }
  painter.setOpacity(1.0);

  // The sibling letter takes the star's place; a production session with a letter is still marked
  // by its red ring.
  if (siblingLabel_) {
    painter.setFont(type.font(active_ ? 13 : 11, QFont::Black));
    painter.setPen(Qt::white);
    painter.drawText(circle, Qt::AlignCenter | Qt::TextSingleLine, *siblingLabel_);
  } else if (settings.risk == RiskLevel::production) {
    Symbols::paint(painter, QStringLiteral("star.fill"), circle, type.scaled(9) * 0.78, Qt::white);
  }

  if (state.isConnecting()) {
    QColor ring = Qt::white;
    ring.setAlphaF(0.85f);
    painter.setPen(QPen(ring, 2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // A box of 26 with a pen of 2 reaches 28 across, the frame side used while connecting. Qt
    // counts arcs in sixteenths of a degree, counter-clockwise when positive, hence the minus
    // signs: an angle of 90 starts the arc at -1440, which is six o'clock.
    const QRectF box(centre.x() - 13, centre.y() - 13, 26, 26);
    // A quarter of the circle from three o'clock, clockwise, turned by the ring's angle.
    painter.drawArc(box, static_cast<int>(std::lround(-ringAngle_ * 16)), -90 * 16);
  }

  if (state.isFailed()) {
    // White behind the symbol's cut-out mark, red for its circle.
    const QSizeF box = Symbols::size(QStringLiteral("exclamationmark.circle.fill"), type.scaled(10));
    // Hangs 5 past the frame's lower right corner, which the margin of 6 below the frame has room
    // for.
    const QRectF badge(frame.right() - box.width() + 5, frame.bottom() - box.height() + 5, box.width(), box.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // One smaller on each side, so that no white shows around the red circle.
    painter.drawEllipse(badge.adjusted(1, 1, -1, -1));
    Symbols::paint(painter, QStringLiteral("exclamationmark.circle.fill"), badge, type.scaled(10),
                   QColor::fromRgbF(0.86f, 0.2f, 0.18f), QFont::Bold);
  }
}

// MARK: - RailOverlay

RailOverlay::RailOverlay(SessionRail& rail, QWidget* parent) : QWidget(parent), rail_(rail) {
  setObjectName(QStringLiteral("railOverlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RailOverlay::paintEvent(QPaintEvent*) {
  // With the rail hidden the overlay paints nothing, which clears a bar or balloon left from
  // before.
  if (!rail_.isVisibleTo(parentWidget())) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  for (SessionDot* dot : rail_.dots()) {
    const std::shared_ptr<Session> session = dot->session();
    if (!session || !dot->isVisibleTo(&rail_)) {
      continue;
    }
    // Maps the frame to the host's coordinates. The host must be an ancestor of the dots, and the
    // overlay has to start at the host's origin for the two systems to agree.
    const QRectF frame = dot->frameRect().translated(QPointF(dot->mapTo(parentWidget(), QPoint(0, 0))));
    // The circle's left edge, from which the bar and the balloon are measured. For an active dot
    // it is 10 from the rail's left side, so the 3 wide bar covers -3 to 0, just outside the rail.
    const double lead = frame.center().x() - dot->diameter() / 2;
    if (dot->activeValue() > 0) {
      painter.setOpacity(dot->activeValue());
      QPainterPath bar;
      bar.addRoundedRect(QRectF(lead - 13, frame.center().y() - 11, 3, 22), 1.5, 1.5);
      painter.fillPath(bar, ViewColors::site(session->settings().rawColor));
      painter.setOpacity(1);
    }
    const double opacity = dot->balloonOpacity();
    if (opacity <= 0) {
      continue;
    }
    const QFont titleFont = balloonFont(12, QFont::DemiBold);
    const QFont subtitleFont = balloonFont(10, QFont::Normal);
    const QString titleText = session->site().name;
    const QString subtitleText = dot->subtitle();
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    // The wider of the two lines plus 9 on each side; the height below adds a gap of 1 between the
    // lines and 6 above and below.
    const double w =
        std::max(titleMetrics.horizontalAdvance(titleText), subtitleMetrics.horizontalAdvance(subtitleText)) + 18;
    const double h = titleMetrics.height() + 1 + subtitleMetrics.height() + 12;
    // Slides 8 to the right while it fades in: beside an inactive dot, whose lead is 12, the box
    // goes from 50 to 58, past the rail's width of 44.
    const QRectF box(lead + 46 - (1 - opacity) * 8, frame.center().y() - h / 2, w, h);
    painter.setOpacity(opacity);
    // Three rounded boxes, each larger than the next, lie over one another, so the shade is
    // densest near the balloon and thins outwards.
    for (int i = 3; i >= 1; --i) {  // a soft shadow, 2 points down
      QPainterPath shadow;
      shadow.addRoundedRect(box.translated(0, 2).adjusted(-i * 1.5, -i * 1.5, i * 1.5, i * 1.5), 7 + i, 7 + i);
      painter.fillPath(shadow, QColor::fromRgbF(0, 0, 0, 0.28f / 4));
    }
    QPainterPath shape;
    shape.addRoundedRect(box, 7, 7);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.96f);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(ViewColors::withAlpha(ViewColors::primary(palette()), 0.08), 0.5));
    painter.drawPath(shape);
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QPointF(box.left() + 9, box.top() + 6 + titleMetrics.ascent()), titleText);
    painter.setFont(subtitleFont);
    painter.setPen(ViewColors::secondary(palette()));
    painter.drawText(QPointF(box.left() + 9, box.top() + 6 + titleMetrics.height() + 1 + subtitleMetrics.ascent()),
                     subtitleText);
    painter.setOpacity(1);
  }
}

// MARK: - SessionRail

SessionRail::SessionRail(AppState& state, double slotPitch, QWidget* parent)
    : QWidget(parent), state_(state), slotPitch_(slotPitch) {
  setObjectName(QStringLiteral("sessionRail"));
  setFixedWidth(width);
  connect(&state_.sessions(), &SessionManager::sessionsChanged, this, &SessionRail::rebuild);
  connect(&state_.sessions(), &SessionManager::activeIDChanged, this, &SessionRail::rebuild);
  rebuild();
}

QString SessionRail::letter(int n) {
  if (n >= 0 && n < 26) {
    return QString(QChar(65 + n));
  }
  return QString::number(n + 1);
}

// Counts the sessions of each site first, so that the second pass already knows at the first
// session whether a letter is needed. Sites X, Y, X give "A", none, "B". The letters go by list
// order, so two sessions of one site swap letters when they swap places.
QHash<QUuid, QString> SessionRail::siblingLabels(const std::vector<std::shared_ptr<Session>>& sessions) {
  QHash<QUuid, int> perSite;
  for (const auto& session : sessions) {
    ++perSite[session->site().id];
  }
  QHash<QUuid, int> seen;
  QHash<QUuid, QString> labels;
  for (const auto& session : sessions) {
    const QUuid site = session->site().id;
    const int n = seen[site]++;
    if (perSite.value(site) > 1) {
      labels.insert(session->id(), letter(n));
    }
  }
  return labels;
}

std::vector<SessionDot*> SessionRail::dots() const {
  std::vector<SessionDot*> result;
  for (const QUuid& id : order_) {
    if (SessionDot* dot = dots_.value(id)) {
      result.push_back(dot);
    }
  }
  return result;
}

// Runs for changes of the list and of the active id: removes dots without a session, makes missing
// ones, gives each its place data, then takes over the new order.
void SessionRail::rebuild() {
  const auto& sessions = state_.sessions().sessions();
  std::vector<QUuid> order;
  order.reserve(sessions.size());
  for (const auto& session : sessions) {
    order.push_back(session->id());
  }
  // Dots of closed sessions go once the handler that closed them has returned.
  for (auto it = dots_.begin(); it != dots_.end();) {
    if (std::find(order.begin(), order.end(), it.key()) == order.end()) {
      // Hidden at once, as deleteLater leaves the widget in being until control is back in the
      // event loop. erase returns the next entry, which keeps the loop valid.
      it.value()->hide();
      it.value()->deleteLater();
      it = dots_.erase(it);
    } else {
      ++it;
    }
  }
  const QHash<QUuid, QString> labels = siblingLabels(sessions);
  const std::optional<QUuid>& activeID = state_.sessions().activeID();
  for (size_t i = 0; i < sessions.size(); ++i) {
    const std::shared_ptr<Session>& session = sessions[i];
    SessionDot* dot = dots_.value(session->id());
    if (!dot) {
      dot = new SessionDot(*this, session, this);
      dots_.insert(session->id(), dot);
      dot->show();
    }
    const auto label = labels.constFind(session->id());
    // Only the first nine sessions get a shortcut number, counted from 1.
    dot->setPlace(activeID == session->id(), i < 9 ? std::optional<int>(static_cast<int>(i) + 1) : std::nullopt,
                  label == labels.constEnd() ? std::nullopt : std::optional<QString>(*label));
  }
  // The first build has no earlier order and places the dots without a slide. Opening or closing a
  // session counts as a new order too. order_ changes only here, so the place calls that setPlace
  // caused above still used the old one.
  const bool reordered = !order_.empty() && order != order_;
  order_ = std::move(order);
  place(reordered);
}

// Stacks the frames from the top padding down, with the spacing between them. With an active dot
// first, its frame starts at 14 and the next one at 14 + 24 + 10 = 48. Ids without a dot are
// passed over, which happens while rebuild is at work.
void SessionRail::place(bool animate) {
  double y = topPadding;
  for (const QUuid& id : order_) {
    SessionDot* dot = dots_.value(id);
    if (!dot) {
      continue;
    }
    const double side = dot->frameSide();
    const bool dragged = draggingID_ == id;
    // The drag offset moves only the dragged dot; y goes on as if it lay in its slot, so the
    // others keep their places. The widget starts a margin above the frame.
    const QRect target(0, static_cast<int>(std::lround(y + (dragged ? dragOffset_ : 0))) - SessionDot::margin, width,
                       static_cast<int>(std::lround(side)) + 2 * SessionDot::margin);
    if (dragged) {
      // Neighbouring widgets overlap, since the two margins add up to 12 and the spacing is 10;
      // the dragged dot has to lie on top.
      dot->raise();
    }
    if (animate && !dragged && dot->geometry().isValid() && dot->pos() != target.topLeft() && isVisible()) {
      // The animation changes only the position, so the size is set beforehand. The dragged dot
      // never slides, as it has to stay with the pointer.
      dot->resize(target.size());
      auto* slide = new QPropertyAnimation(dot, "pos", dot);
      slide->setDuration(160);
      slide->setEasingCurve(QEasingCurve::OutCubic);
      slide->setEndValue(target.topLeft());
      slide->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
      dot->setGeometry(target);
    }
    y += side + spacing;
  }
  refreshOverlay();
}

// The first call of a drag records the starting index, and later calls measure from it. With a
// pitch of 30, start 1 and dy 40, the target is 1 + round(1.33) = 2. Once the list has the session
// at index 2, the same dy leaves an offset of 40 - 30 = 10, so the dot stays under the pointer. A
// move to the next slot happens after half a pitch.
void SessionRail::dragChanged(const QUuid& id, int index, double dy) {
  if (!draggingID_) {
    draggingID_ = id;
    dragStartIndex_ = index;
  }
  const int start = dragStartIndex_.value_or(index);
  int current = indexOf(state_.sessions(), id);
  if (current < 0) {
    current = start;
  }
  dragOffset_ = dy - (current - start) * slotPitch_;
  const int target = start + static_cast<int>(std::round(dy / slotPitch_));
  if (target != current) {
    state_.sessions().move(current, target);
  }
  place(false);
}

// The drag state is cleared before placing, so the dot drops straight into its slot.
void SessionRail::dragEnded() {
  draggingID_.reset();
  dragStartIndex_.reset();
  dragOffset_ = 0;
  place(false);
}

// The first host is kept: later calls return the same overlay whatever host they pass. If the
// overlay is destroyed, the guarded pointer becomes null and the next call makes a new one.
RailOverlay* SessionRail::attachOverlay(QWidget* host) {
  if (!overlay_) {
    overlay_ = new RailOverlay(*this, host);
  }
  return overlay_;
}

void SessionRail::refreshOverlay() {
  if (overlay_) {
    overlay_->update();
  }
}

void SessionRail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor shade = palette().color(QPalette::WindowText);
  // A twentieth of the text colour over the window colour sets the strip off in light and dark
  // palettes alike.
  shade.setAlphaF(0.05f);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.fillRect(rect(), shade);
}

void SessionRail::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(false);
}

void SessionRail::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A move of the rail shifts the dots within the host without any moveEvent of their own.
  refreshOverlay();
}

void SessionRail::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refreshOverlay();
}

void SessionRail::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refreshOverlay();
}

}  // namespace corvane
