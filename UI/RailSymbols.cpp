/*
 * Paints small named symbols as vector shapes and supplies two colour helpers. paintRailSymbol()
 * fits a centred square into the target rectangle, picks a branch by the name and draws with
 * lengths that are fractions of the square's side, so a symbol scales with its rectangle. Nothing
 * is kept between calls.
 */
#include "UI/RailSymbols.h"

#include <QPainterPath>
#include <QPalette>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane {

namespace {

// Takes the shorter side and keeps the centre, so symbols are not stretched: a 30 by 20 rectangle
// at the origin gives a box of side 20 at x = 5, y = 0.
QRectF square(const QRectF& rect) {
  const double side = std::min(rect.width(), rect.height());
  return QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
}

QPainterPath star(const QRectF& box) {
  QPainterPath path;
  const QPointF c = box.center();
  const double outer = box.width() / 2;
  const double inner = outer * 0.45;
  for (int i = 0; i < 10; ++i) {
    // The y axis points down, so -pi/2 is the top tip. Each step turns 36 degrees; even steps land
    // on the outer radius, odd ones on the inner.
    const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    const double r = i % 2 == 0 ? outer : inner;
    const QPointF p(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
    i == 0 ? path.moveTo(p) : path.lineTo(p);
  }
  path.closeSubpath();
  return path;
}

}  // namespace

QColor railColor(SiteColor siteColor) {
  const RGBColor c = color(siteColor);
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(c.opacity));
}

// Replaces the alpha of the text colour instead of scaling it, so opacity must lie within 0 to 1.
QColor textShade(const QPalette& palette, double opacity) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

void paintRailSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
  const QRectF box = square(rect);
  const double s = box.width();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (name == QLatin1String("star.fill")) {
    painter.fillPath(star(box), color);
  } else if (name == QLatin1String("triangle.fill")) {
    QPainterPath path;
    path.moveTo(box.center().x(), box.top() + s * 0.08);
    path.lineTo(box.right(), box.bottom() - s * 0.08);
    path.lineTo(box.left(), box.bottom() - s * 0.08);
    path.closeSubpath();
    painter.fillPath(path, color);
  } else if (name == QLatin1String("exclamationmark.circle.fill")) {
    // The circle in the colour with the mark cut out in white.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(box);
    painter.setBrush(Qt::white);
    const double w = s * 0.14;
    painter.drawRoundedRect(QRectF(box.center().x() - w / 2, box.top() + s * 0.2, w, s * 0.38), w / 2, w / 2);
    painter.drawEllipse(QRectF(box.center().x() - w * 0.6, box.top() + s * 0.66, w * 1.2, w * 1.2));
  } else if (name == QLatin1String("magnifyingglass")) {
    // Below a side of about 11 the floor of 1.2 takes over from s * 0.11 and keeps the stroke from
    // thinning away.
    QPen pen(color, std::max(1.2, s * 0.11), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF lens(box.left() + s * 0.08, box.top() + s * 0.08, s * 0.6, s * 0.6);
    painter.drawEllipse(lens);
    // Offset on each axis from the lens centre to its rim at 45 degrees, so the handle starts on
    // the circle: with s = 100 the radius is 30 and k about 21.2.
    const double k = std::numbers::sqrt2 / 2 * lens.width() / 2;
    painter.drawLine(QPointF(lens.center().x() + k, lens.center().y() + k), QPointF(box.right() - s * 0.06, box.bottom() - s * 0.06));
  } else if (name == QLatin1String("bolt.horizontal.circle")) {
    painter.setPen(QPen(color, std::max(1.0, s * 0.08)));
    painter.setBrush(Qt::NoBrush);
    // The inset leaves room for the outer half of the stroke: at s = 20 the pen is 1.6 wide, and
    // its half, 0.8, fits in the inset of 1.
    painter.drawEllipse(box.adjusted(s * 0.05, s * 0.05, -s * 0.05, -s * 0.05));
    QPolygonF bolt;
    const double x = box.left();
    const double y = box.top();
    // The last three points are the first three turned by 180 degrees about the centre; move them
    // in pairs to keep the bolt symmetric.
    bolt << QPointF(x + s * 0.22, y + s * 0.5) << QPointF(x + s * 0.5, y + s * 0.36) << QPointF(x + s * 0.48, y + s * 0.47)
         << QPointF(x + s * 0.78, y + s * 0.5) << QPointF(x + s * 0.5, y + s * 0.64) << QPointF(x + s * 0.52, y + s * 0.53);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(bolt);
  } else if (name == QLatin1String("display") || name == QLatin1String("pc")) {
    const double line = std::max(1.0, s * 0.08);
    painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (name == QLatin1String("display")) {
      painter.drawRoundedRect(QRectF(box.left() + s * 0.06, box.top() + s * 0.16, s * 0.88, s * 0.56), s * 0.06, s * 0.06);
      painter.drawLine(QPointF(box.center().x(), box.top() + s * 0.72), QPointF(box.center().x(), box.top() + s * 0.84));
      painter.drawLine(QPointF(box.left() + s * 0.3, box.top() + s * 0.86), QPointF(box.right() - s * 0.3, box.top() + s * 0.86));
    } else {
      painter.drawRoundedRect(QRectF(box.left() + s * 0.04, box.top() + s * 0.18, s * 0.6, s * 0.46), s * 0.05, s * 0.05);
      painter.drawLine(QPointF(box.left() + s * 0.2, box.top() + s * 0.8), QPointF(box.left() + s * 0.48, box.top() + s * 0.8));
      painter.drawRoundedRect(QRectF(box.left() + s * 0.72, box.top() + s * 0.14, s * 0.24, s * 0.72), s * 0.04, s * 0.04);
    }
  }
  // Undoes the pen, brush and render hint, so the caller's painter state survives each branch and
  // an unknown name too.
  painter.restore();
}

}  // namespace corvane
