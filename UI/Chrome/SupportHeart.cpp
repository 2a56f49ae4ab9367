/*
 * Animates a heart by computing each frame from the time: one function maps the clock to a place
 * in the loop and a colour, others turn that place into the big heart's pose and the small heart's
 * flight. The timer keeps no animation state; it only asks for repaints and moves the layer. The
 * small heart leaves the big one's bounds, so a separate child of the window paints it. Showing
 * the heart or a change of the window's activation decides whether timer and layer run, and hiding
 * ends both. Without the timer the same drawing is painted unposed.
 */
#include "UI/Chrome/SupportHeart.h"

#include "Platform/Accessibility.h"
#include "UI/Style/Symbols.h"

#include <QDateTime>
#include <QEvent>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// 1 January 2001 in seconds since 1970.
constexpr double referenceDate = 978307200;

// The count is tied to the mask 7 in phase and the clamp to 7 in babyShades; change all three
// together.
constexpr std::array<std::array<double, 3>, 8> babyColours = {{
    {1.0, 0.23, 0.36},
    {1.0, 0.54, 0.17},
    {0.85, 0.7, 0.0},
    {0.5, 0.75, 0.18},
    {0.18, 0.75, 0.42},
    {0.08, 0.72, 0.65},
    {0.18, 0.61, 1.0},
    {0.55, 0.36, 0.96},
}};

QColor rgb(double r, double g, double b, double a = 1) {
  return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}

}  // namespace

// The little heart's layer: a click-through child of the window, centred over the heart.
class BabyHeartLayer : public QWidget {
 public:
  BabyHeartLayer(SupportHeart& heart, QWidget* window) : QWidget(window), heart_(&heart) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    resize(SupportHeart::babyArea.toSize());
  }

  void follow() {
    // The window owns the layer and dropLayer deletes it late, so the heart can be gone before it.
    if (!heart_) {
      return;
    }
    const QPointF centre = heart_->mapTo(parentWidget(), heart_->heartBox().center());
    move(QPoint(static_cast<int>(std::lround(centre.x() - width() / 2.0)),
                static_cast<int>(std::lround(centre.y() - height() / 2.0))));
    // Keeps the layer above siblings that were added or raised since the last frame.
    raise();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!heart_) {
      return;
    }
    const SupportHeart::Phase phase = heart_->currentPhase();
    // Absent for most of the loop; the layer then stays in place and paints nothing.
    const std::optional<SupportHeart::Baby> baby = SupportHeart::baby(phase.p, QSizeF(size()));
    if (!baby) {
      return;
    }
    const auto [base, light] = SupportHeart::babyShades(phase.colourIndex);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(baby->opacity);
    painter.translate(baby->centre);
    painter.rotate(baby->rotation);
    const double half = baby->size / 2;
    // The origin is now the small heart's centre, so the gradient turns with it, light at its own
    // top left.
    QLinearGradient fill(QPointF(-half, -half), QPointF(half, half));
    fill.setColorAt(0, light);
    fill.setColorAt(1, base);
    painter.fillPath(SupportHeart::heartPath(QRectF(-half, -half, baby->size, baby->size)), fill);
  }

 private:
  QPointer<SupportHeart> heart_;
};

SupportHeart::Phase SupportHeart::phase(double seconds) {
  const double loop = std::floor(seconds / loopSeconds);
  // At 4.0 seconds loop is 2 and p is 0.1. The clamp keeps p inside [0, 1.95) even when the
  // subtraction rounds to an edge.
  const double p = std::clamp(seconds - loopSeconds * loop, 0.0, std::nextafter(loopSeconds, 0.0));
  const auto index = static_cast<long long>(loop);
  // The mask also works before the reference date: -1 second gives loop -1, p 0.95 and index 7,
  // where a remainder would be negative.
  return {p, static_cast<int>(index & 7)};
}

// Three stretches: a tremble that grows until 1.05, a squash released by 1.14, then a damped
// wobble. At the end of the loop its factor e is about 0.002, so the return to the resting pose at
// p = 0 does not show.
SupportHeart::Shell SupportHeart::shellShape(double p) {
  if (p < 1.05) {
    // e grows from 0 to 1, reaching only 0.35 halfway. A negative p is raised to 0 because a
    // fractional power of it would be NaN.
    const double e = std::pow(std::max(p, 0.0) / 1.05, 1.5);
    const double s = std::sin(13.5 * p);
    const double g = std::sin(8.3 * p + 1.1);
    return {1 + 0.2 * e * s, 1 - 0.16 * e * s, 7.5 * e * g, {0.5 + 0.2 * e * g, 0.5 + 0.16 * e * std::cos(11.7 * p)}};
  }
  if (p < 1.14) {
    const double a = 1 - (p - 1.05) / 0.09;
    // At p = 1.05 the scales are 1.34 and 0.74. With the anchor low at 0.72, the top drops by
    // about 0.19 of the height while the bottom rises by only 0.07.
    return {1 + 0.34 * a, 1 - 0.26 * a, -7 * a, {0.5, 0.72}};
  }
  const double v = p - 1.14;
  const double e = std::exp(-7.5 * v);
  const double f = std::cos(26 * v);
  return {1 + 0.2 * e * f, 1 - 0.15 * e * f, 3.5 * e * std::sin(24 * v), {0.5, 0.5}};
}

std::optional<SupportHeart::Baby> SupportHeart::baby(double p, QSizeF area) {
  if (p < 1.05 || p >= 1.67) {
    return std::nullopt;
  }
  // u runs from 0 to 1 over the 0.62 seconds of flight. At p = 1.36, u is 0.5 and ease about
  // 0.835, so the heart is 16.4 - 3.25 = 13.2 above the centre; by the end the pull has brought it
  // back to 6.7.
  const double u = (p - 1.05) / 0.62;
  const double ease = 1 - std::pow(1 - u, 2.6);
  Baby result;
  // 20 points along a line 10° left of straight up, with a pull back down.
  result.centre =
      QPointF(area.width() / 2 - 3.472963553338606 * ease, area.height() / 2 - 19.69615506024416 * ease + 13 * u * u);
  // Shrinks from 8.5 to 6.8 during the flight.
  result.size = 6.8 * (1 + 0.25 * (1 - u));
  result.rotation = -34 * ease;
  // Both branches meet at 1 when u is 0.75; at 0.9 the opacity is 0.4.
  result.opacity = u < 0.75 ? 1.0 : std::max(0.0, 4 * (1 - u));
  return result;
}

std::pair<QColor, QColor> SupportHeart::babyShades(int index) {
  // An index out of range takes the nearest colour instead of reading past the table: 12 becomes
  // 7.
  const auto& c = babyColours[static_cast<size_t>(std::clamp(index, 0, 7))];
  const auto lift = [](double v) { return v + (1 - v) * 0.28; };
  return {rgb(c[0], c[1], c[2]), rgb(lift(c[0]), lift(c[1]), lift(c[2]))};
}

// Runs from the tip up the left side, over both lobes and down the right. Each lobe is a quarter
// of the width in radius, so the first arc ends at midX where the second begins; a gap there would
// be bridged by a straight line.
QPainterPath SupportHeart::heartPath(const QRectF& rect) {
  const double w = rect.width();
  const double h = rect.height();
  const double midX = rect.center().x();
  const double midY = rect.center().y();
  const double lobeY = rect.top() + 0.28 * h;
  const double radius = 0.25 * w;
  QPainterPath path;
  path.moveTo(midX, rect.bottom());
  path.cubicTo(midX - 0.5 * w, midY + 0.22 * h, rect.left(), midY, rect.left(), lobeY);
  // Qt's angles run counter-clockwise with y upwards on screen: 180° to 0° over the top is a sweep of −180°.
  path.arcTo(QRectF(rect.left(), lobeY - radius, 2 * radius, 2 * radius), 180, -180);
  path.arcTo(QRectF(rect.right() - 2 * radius, lobeY - radius, 2 * radius, 2 * radius), 180, -180);
  path.cubicTo(rect.right(), midY, midX + 0.5 * w, midY + 0.22 * h, midX, rect.bottom());
  path.closeSubpath();
  return path;
}

SupportHeart::SupportHeart(QWidget* parent) : QWidget(parent), textSize_(13) {
  clock = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceDate; };
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // About 60 frames a second. A late tick skips ahead rather than slowing the loop, since the
  // phase comes from the clock.
  frames_.setInterval(16);
  frames_.setTimerType(Qt::PreciseTimer);
  connect(&frames_, &QTimer::timeout, this, &SupportHeart::tick);
}

// As the window's child, the layer would otherwise remain after the heart.
SupportHeart::~SupportHeart() { delete layer_.data(); }

void SupportHeart::setTextFont(const QFont& font) {
  // A font set in points reports a pixel size of -1; QFontInfo then supplies the resolved one.
  textSize_ = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  updateGeometry();
  update();
}

double SupportHeart::symbolSize() const { return textSize_; }

QSize SupportHeart::sizeHint() const {
  // Room for the widest pose (scale 1.34) and the shadow.
  const QSizeF box = Symbols::size(QStringLiteral("heart.fill"), symbolSize());
  return QSize(static_cast<int>(std::ceil(box.width() * 1.4)), static_cast<int>(std::ceil(box.height() * 1.4)));
}

QRectF SupportHeart::heartBox() const {
  const QSizeF box = Symbols::size(QStringLiteral("heart.fill"), symbolSize());
  return QRectF(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box);
}

SupportHeart::Phase SupportHeart::currentPhase() const { return phase(clock()); }

bool SupportHeart::isAnimating() const {
  const QWidget* top = window();
  return !platform::reduceMotion() && top != nullptr && top->isActiveWindow() && isVisible();
}

// Brings timer and layer in line with isAnimating. Repeated calls are harmless, as each is started
// or dropped only when its state differs.
void SupportHeart::refreshMotion() {
  const bool animate = isAnimating();
  if (animate && !frames_.isActive()) {
    frames_.start();
  } else if (!animate && frames_.isActive()) {
    frames_.stop();
  }
  // A heart without a parent is its own window and gets no layer.
  if (animate && !layer_ && window() != this) {
    layer_ = new BabyHeartLayer(*this, window());
    // A child created after its window is shown stays hidden until shown itself.
    layer_->show();
  } else if (!animate && layer_) {
    dropLayer();
  }
  // Places a new layer before its first frame, and repaints the still pose after a stop.
  tick();
}

void SupportHeart::tick() {
  if (auto* layer = static_cast<BabyHeartLayer*>(layer_.data())) {
    layer->follow();
  }
  update();
}

bool SupportHeart::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The window passes its activation on to its children as these two events.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate ||
      event->type() == QEvent::ActivationChange) {
    refreshMotion();
  }
  return handled;
}

void SupportHeart::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refreshMotion();
}

void SupportHeart::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  frames_.stop();
  dropLayer();
}

void SupportHeart::dropLayer() {
  // Deferred: the window may be handing an event to each of its children, the layer among them.
  if (QWidget* layer = layer_.data()) {
    layer->hide();
    layer->deleteLater();
  }
  // Cleared now rather than at the deferred deletion, so refreshMotion can create a new layer
  // while the old one is pending.
  layer_ = nullptr;
}

void SupportHeart::paintStill(QPainter& painter, const QRectF& box) const {
  // The symbol as a mask at device resolution, then filled with the gradient.
  const qreal ratio = devicePixelRatioF();
  const QRect area = rect();
  QImage mask(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  mask.setDevicePixelRatio(ratio);
  mask.fill(Qt::transparent);
  {
    QPainter shape(&mask);
    shape.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(shape, QStringLiteral("heart.fill"), box, symbolSize(), Qt::white);
  }
  // Copied before the gradient goes in; the block above has ended its painter by then.
  QImage shadow = mask;
  {
    QPainter tint(&shadow);
    // SourceIn keeps the mask's alpha and replaces its colour, so filling a plain rectangle yields
    // a heart with its smooth edges.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(shadow.rect(), Qt::black);
  }
  {
    QPainter fill(&mask);
    fill.setCompositionMode(QPainter::CompositionMode_SourceIn);
    fill.setBrushOrigin(box.topLeft());
    QRadialGradient gradient(box.left() + 0.34 * box.width(), box.top() + 0.24 * box.height(), 0.78 * box.width());
    gradient.setColorAt(0, rgb(1.0, 0.62, 0.82));
    gradient.setColorAt(0.5, rgb(1.0, 0.42, 0.72));
    gradient.setColorAt(1, rgb(0.8, 0.18, 0.49));
    QTransform squash;
    squash.translate(box.center().x(), box.center().y());
    // Scaling by height over width about the box's centre makes the round gradient as oval as the
    // box.
    squash.scale(1.0, box.height() / box.width());
    squash.translate(-box.center().x(), -box.center().y());
    QBrush brush(gradient);
    brush.setTransform(squash);
    fill.fillRect(QRectF(area), brush);
  }
  // The shadow: black at 0.26, 0.8 down, softened over a ring of nearby offsets (radius 1.4).
  const std::array<QPointF, 5> spread = {QPointF(0, 0), QPointF(0.7, 0), QPointF(-0.7, 0), QPointF(0, 0.7),
                                         QPointF(0, -0.7)};
  painter.save();
  // About 0.118 for each copy; fewer of the five overlap near the edge, which softens it.
  painter.setOpacity(0.26 / 2.2);
  for (const QPointF& offset : spread) {
    painter.drawImage(QPointF(0, 0.8) + offset, shadow);
  }
  painter.restore();
  painter.drawImage(QPointF(0, 0), mask);
  // The highlight: a soft white ellipse 4.6 × 3.0, 3.0 left and 2.8 up of the centre.
  const QPointF spot = box.center() + QPointF(-3.0, -2.8);
  QRadialGradient glow(spot, 2.3);
  glow.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.38f));
  glow.setColorAt(0.6, QColor::fromRgbF(1, 1, 1, 0.25f));
  glow.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
  painter.save();
  painter.translate(spot);
  painter.scale(1.0, 3.0 / 4.6);
  painter.translate(-spot);
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  // Drawn wider than the gradient's radius of 2.3: beyond it the last, fully transparent stop
  // continues, so the ellipse's own edge never shows.
  painter.drawEllipse(spot, 2.3 + 1.1, 2.3 + 1.1);
  painter.restore();
}

void SupportHeart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = heartBox();
  // Follows the timer rather than isAnimating, so the pose matches what refreshMotion last
  // decided.
  if (frames_.isActive()) {
    const Shell pose = shellShape(currentPhase().p);
    const QPointF centre = box.center();
    const QPointF anchor(box.left() + pose.anchor.x() * box.width(), box.top() + pose.anchor.y() * box.height());
    // Scaled about the anchor, then rotated about the centre.
    painter.translate(centre);
    painter.rotate(pose.rotation);
    painter.translate(-centre);
    painter.translate(anchor);
    painter.scale(pose.scaleX, pose.scaleY);
    painter.translate(-anchor);
  }
  paintStill(painter, box);
}

}  // namespace corvane
