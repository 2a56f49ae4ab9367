/*
 * Draws a one-pixel separator and turns drags on a wider transparent strip into sidebar widths.
 * The strip is a child of another widget, so the handle realigns it on its own move, resize, show
 * and hide events, and filters its pointer events. A press stores the pointer's position, a move
 * past the threshold captures the starting width once and writes clamped widths through the
 * caller's callback, and the release clears that state. Hover and a running drag together light
 * the grip, which fades between its two looks.
 */
#include "UI/Chrome/SidebarHandle.h"

#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane {

// Scale 1 gives 28; scale 0.5 would give 14 and is raised to 24; scale 2 would give 56 and is cut
// to 48.
double SplitGrip::length(double scale) { return std::min(std::max(28 * scale, 24.0), 48.0); }

SplitGrip::SplitGrip(bool isVertical, QWidget* parent) : QWidget(parent), vertical_(isVertical) {
  // Pointer events pass through to the strip beneath, whose events drive hover and drag.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  fade_.setDuration(120);
  fade_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = value.toDouble();
    update();
  });
  connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
    resize(sizeHint());
    updateGeometry();
  });
  resize(sizeHint());
}

void SplitGrip::setActive(bool active) {
  // Each move of a drag ends up here, so an unchanged state must not restart the fade.
  if (active == active_) {
    return;
  }
  active_ = active;
  fade_.stop();
  // Starting from the blend on screen avoids a jump: a hover lost at 0.4 fades from 0.4 to 0.
  fade_.setStartValue(shown_);
  fade_.setEndValue(active ? 1.0 : 0.0);
  fade_.start();
}

QSize SplitGrip::sizeHint() const {
  // Rounded up so that the capsule fits: scale 1.1 gives 30.8, hence 31 pixels.
  const int along = static_cast<int>(std::ceil(length(Typography::shared().scale())));
  return vertical_ ? QSize(6, along) : QSize(along, 6);
}

void SplitGrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette colours = palette();
  const auto mix = [this](QColor plain, QColor lit) {
    const auto f = static_cast<float>(shown_);
    return QColor::fromRgbF(
        plain.redF() + (lit.redF() - plain.redF()) * f, plain.greenF() + (lit.greenF() - plain.greenF()) * f,
        plain.blueF() + (lit.blueF() - plain.blueF()) * f, plain.alphaF() + (lit.alphaF() - plain.alphaF()) * f);
  };
  const double along = length(Typography::shared().scale());
  const QSizeF box = vertical_ ? QSizeF(6, along) : QSizeF(along, 6);
  const QRectF capsule(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box);
  painter.setPen(Qt::NoPen);
  painter.setBrush(mix(ViewColors::withAlpha(ViewColors::primary(colours), 0.09), ViewColors::accent(colours, 0.3)));
  painter.drawRoundedRect(capsule, 3, 3);
  painter.setBrush(mix(ViewColors::secondary(colours), ViewColors::accent(colours)));
  const double dot = 1.8;
  // Centres lie 4.8 apart, so the three dots span 11.4 and fit even the shortest capsule of 24.
  const double step = dot + 3;
  for (int index = -1; index <= 1; ++index) {
    const QPointF centre = capsule.center() + (vertical_ ? QPointF(0, index * step) : QPointF(index * step, 0));
    painter.drawEllipse(centre, dot / 2, dot / 2);
  }
}

namespace {

// The transparent strip that takes the pointer over the line; the handle listens to its events.
class HitStrip : public QWidget {
 public:
  explicit HitStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sidebarHandleStrip"));
    setAttribute(Qt::WA_NoSystemBackground);
    // The cursor belongs to the strip: it goes when the strip goes, so it never stays behind.
    setCursor(Qt::SizeHorCursor);
    setMouseTracking(true);
  }
};

}  // namespace

// The translation counts from the press, not from the last move. From 240, +300 gives 460, and the
// width stays there until the translation falls below 220.
double SidebarHandle::draggedWidth(double start, double translation) {
  return std::min(std::max(start + translation, minimumWidth), maximumWidth);
}

SidebarHandle::SidebarHandle(std::function<double()> width, std::function<void(double)> setWidth,
                             QWidget* overlayParent, QWidget* parent)
    : QWidget(parent), width_(std::move(width)), setWidth_(std::move(setWidth)) {
  setObjectName(QStringLiteral("sidebarHandle"));
  setFixedWidth(1);
  strip_ = new HitStrip(overlayParent);
  // The grip is the strip's child and dies with it: use grip_ only while strip_ is not null.
  grip_ = new SplitGrip(true, strip_);
  strip_->installEventFilter(this);
  strip_->setVisible(false);
}

// The overlay parent owns the strip, which would otherwise outlive the handle. If the overlay went
// first, the QPointer is null and the delete does nothing.
SidebarHandle::~SidebarHandle() { delete strip_.data(); }

void SidebarHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ViewColors::withAlpha(ViewColors::primary(palette()), 0.12));
}

bool SidebarHandle::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange: placeStrip(); break;
    default: break;
  }
  return QWidget::event(event);
}

void SidebarHandle::placeStrip() {
  QWidget* strip = strip_.data();
  if (strip == nullptr) {
    return;
  }
  QWidget* over = strip->parentWidget();
  // isVisibleTo ignores whether the overlay itself is shown yet. The overlay must be an ancestor
  // of the handle, as mapTo below requires it.
  const bool shown = over != nullptr && isVisibleTo(over);
  if (!shown) {
    strip->hide();
    // Cleared without waiting for a Leave, so the grip is not still lit when the strip returns.
    if (hovering_) {
      hovering_ = false;
      refreshGrip();
    }
    return;
  }
  const QPoint topLeft = mapTo(over, QPoint(0, 0));
  // Integer halves centre it: for a line at x = 100, 100 + 0 - 4 puts the strip over 96 to 104.
  strip->setGeometry(topLeft.x() + width() / 2 - stripWidth / 2, topLeft.y(), stripWidth, height());
  grip_->move((strip->width() - grip_->width()) / 2, (strip->height() - grip_->height()) / 2);
  strip->show();
}

bool SidebarHandle::eventFilter(QObject* watched, QEvent* event) {
  QWidget* strip = strip_.data();
  if (strip == nullptr || watched != strip) {
    return QWidget::eventFilter(watched, event);
  }
  switch (event->type()) {
    case QEvent::Enter:
      hovering_ = true;
      refreshGrip();
      break;
    case QEvent::Leave:
      hovering_ = false;
      refreshGrip();
      break;
    case QEvent::Resize:
      grip_->move((strip->width() - grip_->width()) / 2, (strip->height() - grip_->height()) / 2);
      break;
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        // Global coordinates, because the strip travels with the line during the drag and local
        // positions would shift with it.
        pressedAt_ = mouse->globalPosition();
        dragging_ = false;
      }
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!pressedAt_ || !(mouse->buttons() & Qt::LeftButton)) {
        break;
      }
      const QPointF moved = mouse->globalPosition() - *pressedAt_;
      // The distance counts in both directions, the width only horizontally: 6 right and 8 down is
      // exactly 10, so the drag begins and adds 6.
      if (!dragging_ && std::hypot(moved.x(), moved.y()) < dragThreshold) {
        return true;  // not a drag yet
      }
      dragging_ = true;
      // Captured once, since width_() changes with every write below. From 240, translations of 20
      // and then 30 give 260 and 270; reading the width afresh would give 290.
      const double start = startWidth_.value_or(width_());
      if (!startWidth_) {
        startWidth_ = width_();
      }
      setWidth_(draggedWidth(start, moved.x()));
      refreshGrip();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        pressedAt_.reset();
        dragging_ = false;
        startWidth_.reset();
        refreshGrip();
      }
      return true;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// The captured start width keeps the grip lit while a drag carries the pointer off the strip, for
// example beyond a width limit.
void SidebarHandle::refreshGrip() { grip_->setActive(hovering_ || startWidth_.has_value()); }

}  // namespace corvane
