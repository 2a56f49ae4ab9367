/*
 * Draws named symbols from a built-in table of path-building functions, so no font or image
 * resource is involved. A name is looked up to give a box size and a builder; painting insets that
 * box for the line width, lets the builder fill two paths in fractional coordinates, then fills
 * one path and strokes the other in a single colour. Icons are made by running the same painting
 * onto a pixmap, and the widget repeats it on each paint event at the current font scale. The
 * table is shared, built on first use and not changed afterwards. Unknown names still get a size
 * but draw nothing, so layout and painting both tolerate them.
 */
#include "UI/Style/Symbols.h"

#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

namespace corvane::Symbols {

namespace {

// Places points given as fractions of a symbol's box.
struct Box {
  // When called from paint, this is the symbol's box already shrunk by half a line width on each
  // side, so fractions 0 and 1 are where the centre of an outline may run.
  QRectF r;
  // Fractions run from the top left with y growing downwards, and they are not clamped: a value
  // below 0 or above 1 gives a point outside the box.
  QPointF p(double fx, double fy) const { return {r.x() + fx * r.width(), r.y() + fy * r.height()}; }
  // Width and height scale separately, so equal fractions give a square only when the box is
  // square.
  QRectF rect(double fx, double fy, double fw, double fh) const {
    return {p(fx, fy), QSizeF(fw * r.width(), fh * r.height())};
  }
  double w(double f) const { return f * r.width(); }
  double h(double f) const { return f * r.height(); }
};

// What one symbol draws: outlines stroked with the weight's line width, areas filled.
struct Shapes {
  // Builders may use both paths at once. The fill is painted first, so outlines lie on top of it.
  QPainterPath stroke;
  QPainterPath fill;
};

using Build = void (*)(const Box&, Shapes&);

struct Definition {
  double width;   // box width in units of the point size
  double height;  // box height in units of the point size
  // A plain function pointer, so a builder lambda must not capture anything; all it knows comes
  // from the Box it is given.
  Build build;
};

// Each call begins a new subpath with moveTo, so several separate lines can be added to one path
// without being joined to each other.
void polyline(QPainterPath& path, const Box& b, std::initializer_list<std::pair<double, double>> points,
              bool closed = false) {
  bool first = true;
  for (const auto& [x, y] : points) {
    if (first) {
      path.moveTo(b.p(x, y));
      first = false;
    } else {
      path.lineTo(b.p(x, y));
    }
  }
  // Closing joins the last point to the first with a proper corner; repeating the first point
  // instead would leave two line caps there when stroked.
  if (closed) {
    path.closeSubpath();
  }
}

// The position and size follow the box's two axes, but the radius is a fraction of its shorter
// side, so corners stay circular in wide or tall boxes. With a 26 by 20 box, a radius of 0.1 gives
// 2 units both ways.
void roundedRect(QPainterPath& path, const Box& b, double x, double y, double w, double h, double radius) {
  const QRectF rect = b.rect(x, y, w, h);
  const double r = radius * std::min(b.r.width(), b.r.height());
  path.addRoundedRect(rect, r, r);
}

// Measured against the shorter side as well, so the dot is a true circle whatever the box's
// proportions.
void dot(QPainterPath& path, const Box& b, double x, double y, double radius) {
  const double r = radius * std::min(b.r.width(), b.r.height());
  path.addEllipse(b.p(x, y), r, r);
}

using Entry = std::pair<QString, Definition>;

// The definitions as written, one entry a name.
const std::vector<Entry>& entries() {
  // Kept as a list rather than put straight into a map, since a map would silently drop a repeated
  // name and definedNames could no longer show it.
  static const std::vector<Entry> definitions = {
      {QStringLiteral("magnifyingglass"),
       {1.0, 1.0,
        [](const Box& b, Shapes& s) {
          s.stroke.addEllipse(b.p(0.42, 0.42), b.w(0.32), b.h(0.32));
          polyline(s.stroke, b, {{0.66, 0.66}, {0.93, 0.93}});
        }}},
      {QStringLiteral("chevron.right"),
       {0.6, 1.0,
        [](const Box& b, Shapes& s) {
          polyline(s.stroke, b, {{0.25, 0.1}, {0.75, 0.5}, {0.25, 0.9}});
        }}},
      {QStringLiteral("chevron.down"),
       {1.0, 0.6,
        [](const Box& b, Shapes& s) {
          polyline(s.stroke, b, {{0.1, 0.25}, {0.5, 0.75}, {0.9, 0.25}});
        }}},
      {QStringLiteral("folder"),
       {1.38, 1.07,
        [](const Box& b, Shapes& s) {
          polyline(s.stroke, b, {{0.06, 0.1}, {0.38, 0.1}, {0.46, 0.26}, {0.94, 0.26}, {0.94, 0.92}, {0.06, 0.92}},
                   true);
          polyline(s.stroke, b, {{0.06, 0.4}, {0.94, 0.4}});
        }}},
      {QStringLiteral("folder.fill"),
       {1.38, 1.07,
        [](const Box& b, Shapes& s) {
          polyline(s.fill, b, {{0.04, 0.08}, {0.39, 0.08}, {0.47, 0.22}, {0.96, 0.22}, {0.96, 0.94}, {0.04, 0.94}},
                   true);
        }}},
      {QStringLiteral("plus"),
       {1.0, 1.0,
        [](const Box& b, Shapes& s) {
          polyline(s.stroke, b, {{0.5, 0.1}, {0.5, 0.9}});
          polyline(s.stroke, b, {{0.1, 0.5}, {0.9, 0.5}});
        }}},
      {QStringLiteral("lock.fill"),
       {0.8, 1.1,
        [](const Box& b, Shapes& s) {
          s.stroke.moveTo(b.p(0.24, 0.47));
          s.stroke.lineTo(b.p(0.24, 0.3));
          // Qt measures arc angles anticlockwise from the right, so this starts at the left and
          // sweeps clockwise over the top. The rectangle's vertical middle is 0.06 + 0.24 = 0.3,
          // exactly where the previous line ends; changing one without the other would put a kink
          // in the shackle.
          s.stroke.arcTo(b.rect(0.24, 0.06, 0.52, 0.48), 180, -180);
          s.stroke.lineTo(b.p(0.76, 0.47));
          roundedRect(s.fill, b, 0.06, 0.44, 0.88, 0.52, 0.12);
        }}},
      {QStringLiteral("lock.open"),
       {0.95, 1.1,
        [](const Box& b, Shapes& s) {
          s.stroke.moveTo(b.p(0.5, 0.46));
          s.stroke.lineTo(b.p(0.5, 0.28));
          // The arc's middle is 0.05 + 0.23 = 0.28, matching the left leg's top. The right leg
          // then stops at 0.34, short of the body's top at 0.46, which is what makes the lock look
          // open.
          s.stroke.arcTo(b.rect(0.5, 0.05, 0.4, 0.46), 180, -180);
          s.stroke.lineTo(b.p(0.9, 0.34));
          roundedRect(s.stroke, b, 0.06, 0.46, 0.6, 0.48, 0.1);
        }}},
      {QStringLiteral("triangle.fill"),
       {1.1, 1.0,
        [](const Box& b, Shapes& s) {
          polyline(s.fill, b, {{0.5, 0.06}, {0.97, 0.92}, {0.03, 0.92}}, true);
        }}},
      {QStringLiteral("exclamationmark.triangle.fill"),
       {1.1, 1.0,
        [](const Box& b, Shapes& s) {
          QPainterPath triangle;
          polyline(triangle, b, {{0.5, 0.06}, {0.97, 0.92}, {0.03, 0.92}}, true);
          QPainterPath mark;
          roundedRect(mark, b, 0.455, 0.33, 0.09, 0.34, 0.04);
          dot(mark, b, 0.5, 0.78, 0.06);
          // The mark is cut out of the triangle rather than drawn over it: with a single tint it
          // would otherwise be invisible. The background shows through the hole.
          s.fill = triangle.subtracted(mark);
        }}},
      {QStringLiteral("bolt.slash"),
       {1.0, 1.0,
        [](const Box& b, Shapes& s) {
          polyline(s.stroke, b, {{0.58, 0.05}, {0.22, 0.56}, {0.48, 0.56}, {0.40, 0.95}, {0.78, 0.42}, {0.52, 0.42}},
                   true);
          polyline(s.stroke, b, {{0.12, 0.1}, {0.88, 0.9}});
        }}},
      {QStringLiteral("trash"),
       {0.9, 1.05,
        [](const Box& b, Shapes& s) {
          polyline(s.stroke, b, {{0.06, 0.2}, {0.94, 0.2}});
          polyline(s.stroke, b, {{0.36, 0.2}, {0.36, 0.06}, {0.64, 0.06}, {0.64, 0.2}});
          polyline(s.stroke, b, {{0.16, 0.2}, {0.22, 0.94}, {0.78, 0.94}, {0.84, 0.2}});
          polyline(s.stroke, b, {{0.4, 0.36}, {0.42, 0.8}});
          polyline(s.stroke, b, {{0.6, 0.36}, {0.58, 0.8}});
        }}},
      {QStringLiteral("arrow.uturn.backward"),
       {1.0, 0.9,
        [](const Box& b, Shapes& s) {
          s.stroke.moveTo(b.p(0.1, 0.35));
          s.stroke.lineTo(b.p(0.62, 0.35));
          // Starts at the top of the rectangle and sweeps clockwise round its right side to the
          // bottom, at 0.35 + 0.5 = 0.85, the height at which the next line runs back to the left.
          s.stroke.arcTo(b.rect(0.38, 0.35, 0.5, 0.5), 90, -180);
          s.stroke.lineTo(b.p(0.4, 0.85));
          polyline(s.stroke, b, {{0.32, 0.12}, {0.1, 0.35}, {0.32, 0.58}});
        }}},
      {QStringLiteral("paintpalette.fill"),
       {1.15, 1.0,
        [](const Box& b, Shapes& s) {
          QPainterPath palette;
          palette.addEllipse(b.rect(0.04, 0.06, 0.92, 0.88));
          QPainterPath holes;
          dot(holes, b, 0.3, 0.4, 0.09);
          dot(holes, b, 0.5, 0.26, 0.09);
          dot(holes, b, 0.72, 0.38, 0.09);
          dot(holes, b, 0.62, 0.7, 0.13);
          s.fill = palette.subtracted(holes);
        }}},
      {QStringLiteral("star.fill"),
       {1.05, 1.0,
        [](const Box& b, Shapes& s) {
          // Ten corners, 36 degrees apart, alternate between the outer radius 0.5 and the inner
          // 0.225. The first angle is -90 degrees, which points up because y grows downwards: i =
          // 0 gives (0.5, 0.03), and i = 1 gives about (0.63, 0.35).
          for (int i = 0; i < 10; ++i) {
            const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            const double r = i % 2 == 0 ? 0.5 : 0.5 * 0.45;
            const QPointF point = b.p(0.5 + r * std::cos(angle), 0.53 + r * std::sin(angle));
            // The first corner must be a moveTo, or the outline would start from the path's
            // default origin.
            i == 0 ? s.fill.moveTo(point) : s.fill.lineTo(point);
          }
          s.fill.closeSubpath();
        }}},
      {QStringLiteral("exclamationmark.circle.fill"),
       {1.0, 1.0,
        [](const Box& b, Shapes& s) {
          QPainterPath circle;
          circle.addEllipse(b.rect(0, 0, 1, 1));
          QPainterPath mark;
          roundedRect(mark, b, 0.43, 0.2, 0.14, 0.38, 0.07);
          dot(mark, b, 0.5, 0.74, 0.085);
          s.fill = circle.subtracted(mark);
        }}},
      {QStringLiteral("bolt.horizontal.circle"),
       {1.0, 1.0,
        [](const Box& b, Shapes& s) {
          s.stroke.addEllipse(b.rect(0.02, 0.02, 0.96, 0.96));
          polyline(s.fill, b, {{0.22, 0.5}, {0.5, 0.36}, {0.48, 0.47}, {0.78, 0.5}, {0.5, 0.64}, {0.52, 0.53}}, true);
        }}},
      {QStringLiteral("heart.fill"),
       {1.1, 1.0,
        [](const Box& b, Shapes& s) {
          // The two halves mirror each other about x = 0.5, so a change to a control point on one
          // side needs its counterpart (1 - x) on the other. The control points at y = -0.02 only
          // pull the curve; the curve itself stays within the box.
          s.fill.moveTo(b.p(0.5, 0.95));
          s.fill.cubicTo(b.p(0.1, 0.66), b.p(0.0, 0.45), b.p(0.02, 0.3));
          s.fill.cubicTo(b.p(0.06, 0.02), b.p(0.42, -0.02), b.p(0.5, 0.24));
          s.fill.cubicTo(b.p(0.58, -0.02), b.p(0.94, 0.02), b.p(0.98, 0.3));
          s.fill.cubicTo(b.p(1.0, 0.45), b.p(0.9, 0.66), b.p(0.5, 0.95));
          s.fill.closeSubpath();
        }}},
      {QStringLiteral("display"),
       {1.2, 0.95,
        [](const Box& b, Shapes& s) {
          roundedRect(s.stroke, b, 0.04, 0.04, 0.92, 0.68, 0.08);
          polyline(s.stroke, b, {{0.5, 0.72}, {0.5, 0.9}});
          polyline(s.stroke, b, {{0.3, 0.94}, {0.7, 0.94}});
        }}},
      {QStringLiteral("pc"),
       {1.3, 0.95,
        [](const Box& b, Shapes& s) {
          roundedRect(s.stroke, b, 0.03, 0.08, 0.62, 0.6, 0.08);
          polyline(s.stroke, b, {{0.18, 0.9}, {0.5, 0.9}});
          roundedRect(s.stroke, b, 0.74, 0.04, 0.23, 0.92, 0.06);
        }}},
      // The kinds of machine a site can be.
      {QStringLiteral("desktopcomputer"),
       {1.25, 1.0,
        [](const Box& b, Shapes& s) {
          roundedRect(s.stroke, b, 0.05, 0.06, 0.9, 0.62, 0.08);
          polyline(s.stroke, b, {{0.5, 0.68}, {0.5, 0.9}});
          polyline(s.stroke, b, {{0.3, 0.92}, {0.7, 0.92}});
        }}},
      {QStringLiteral("laptopcomputer"),
       {1.45, 0.95,
        [](const Box& b, Shapes& s) {
          roundedRect(s.stroke, b, 0.14, 0.08, 0.72, 0.64, 0.06);
          polyline(s.stroke, b, {{0.03, 0.88}, {0.97, 0.88}});
        }}},
      {QStringLiteral("macpro.gen3"),
       {0.8, 1.1,
        [](const Box& b, Shapes& s) {
          roundedRect(s.stroke, b, 0.1, 0.04, 0.8, 0.92, 0.12);
          for (double y : {0.24, 0.4, 0.56}) {
            dot(s.fill, b, 0.36, y, 0.045);
            dot(s.fill, b, 0.64, y, 0.045);
          }
        }}},
      {QStringLiteral("xserve"),
       {1.3, 0.9,
        [](const Box& b, Shapes& s) {
          roundedRect(s.stroke, b, 0.04, 0.06, 0.92, 0.38, 0.1);
          roundedRect(s.stroke, b, 0.04, 0.56, 0.92, 0.38, 0.1);
          dot(s.fill, b, 0.8, 0.25, 0.06);
          dot(s.fill, b, 0.8, 0.75, 0.06);
        }}},
      {QStringLiteral("square.stack.3d.up"),
       {1.05, 1.05,
        [](const Box& b, Shapes& s) {
          polyline(s.stroke, b, {{0.5, 0.06}, {0.94, 0.3}, {0.5, 0.54}, {0.06, 0.3}}, true);
          polyline(s.stroke, b, {{0.06, 0.5}, {0.5, 0.74}, {0.94, 0.5}});
          polyline(s.stroke, b, {{0.06, 0.7}, {0.5, 0.94}, {0.94, 0.7}});
        }}},
      {QStringLiteral("cpu"),
       {1.0, 1.0,
        [](const Box& b, Shapes& s) {
          roundedRect(s.stroke, b, 0.2, 0.2, 0.6, 0.6, 0.08);
          roundedRect(s.fill, b, 0.36, 0.36, 0.28, 0.28, 0.04);
          // Each pass adds one pin on each of the four sides, ending at the body's edges at 0.2
          // and 0.8, so the pins must move if the body's rectangle does.
          for (double f : {0.35, 0.5, 0.65}) {
            polyline(s.stroke, b, {{f, 0.04}, {f, 0.2}});
            polyline(s.stroke, b, {{f, 0.8}, {f, 0.96}});
            polyline(s.stroke, b, {{0.04, f}, {0.2, f}});
            polyline(s.stroke, b, {{0.8, f}, {0.96, f}});
          }
        }}},
      {QStringLiteral("tv"),
       {1.25, 1.0,
        [](const Box& b, Shapes& s) {
          roundedRect(s.stroke, b, 0.04, 0.06, 0.92, 0.72, 0.08);
          polyline(s.stroke, b, {{0.3, 0.93}, {0.7, 0.93}});
        }}},
      {QStringLiteral("network"),
       {1.0, 1.0,
        [](const Box& b, Shapes& s) {
          s.stroke.addEllipse(b.rect(0.06, 0.06, 0.88, 0.88));
          s.stroke.addEllipse(b.rect(0.3, 0.06, 0.4, 0.88));
          polyline(s.stroke, b, {{0.06, 0.5}, {0.94, 0.5}});
          polyline(s.stroke, b, {{0.14, 0.28}, {0.86, 0.28}});
          polyline(s.stroke, b, {{0.14, 0.72}, {0.86, 0.72}});
        }}},
  };
  return definitions;
}

const std::map<QString, Definition>& table() {
  // Built from the list once. A repeated name keeps a single definition here, and the keys' order
  // is what makes names() sorted.
  static const std::map<QString, Definition> byName(entries().begin(), entries().end());
  return byName;
}

// Thresholds are tested from the heaviest down, so weights between the named ones take the step
// below them, and anything lighter than Medium draws like Normal.
double weightFactor(QFont::Weight weight) {
  if (weight >= QFont::Bold) {
    return 1.6;
  }
  if (weight >= QFont::DemiBold) {
    return 1.35;
  }
  if (weight >= QFont::Medium) {
    return 1.15;
  }
  return 1.0;
}

}  // namespace

bool has(const QString& name) { return table().count(name) > 0; }

QStringList names() {
  QStringList result;
  for (const auto& entry : table()) {
    result.append(entry.first);
  }
  return result;
}

// Reads the list, not the map, so a result longer than that of names() means some name is defined
// twice.
QStringList definedNames() {
  QStringList result;
  for (const auto& entry : entries()) {
    result.append(entry.first);
  }
  return result;
}

// A folder at 20 points takes 1.38 * 20 = 27.6 by 1.07 * 20 = 21.4. The result is fractional;
// callers do their own rounding.
QSizeF size(const QString& name, double pointSize) {
  const auto it = table().find(name);
  if (it == table().end()) {
    return {pointSize, pointSize};
  }
  return {it->second.width * pointSize, it->second.height * pointSize};
}

// At 20 points a normal weight gives 20 * 0.085 = 1.7, and DemiBold 1.7 * 1.35 = 2.295.
double lineWidth(double pointSize, QFont::Weight weight) { return pointSize * 0.085 * weightFactor(weight); }

void paint(QPainter& painter, const QString& name, const QRectF& rect, double pointSize, const QColor& colour,
           QFont::Weight weight) {
  const auto it = table().find(name);
  if (it == table().end()) {
    return;
  }
  const QSizeF box = size(name, pointSize);
  const double line = lineWidth(pointSize, weight);
  // The outlines stay inside the box.
  const QRectF area(rect.center().x() - box.width() / 2 + line / 2, rect.center().y() - box.height() / 2 + line / 2,
                    box.width() - line, box.height() - line);
  Shapes shapes;
  it->second.build(Box{area}, shapes);
  // The render hint set next would otherwise stay on the caller's painter; restore must therefore
  // be reached on every path from here.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (!shapes.fill.isEmpty()) {
    painter.fillPath(shapes.fill, colour);
  }
  if (!shapes.stroke.isEmpty()) {
    // Round caps reach half a line width past an open line's ends, which the inset also allows
    // for.
    painter.strokePath(shapes.stroke, QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
  painter.restore();
}

QIcon icon(const QString& name, double pointSize, const QColor& colour, QFont::Weight weight, double devicePixelRatio) {
  const QSizeF box = size(name, pointSize);
  // toSize rounds to the nearest pixel and may round down, so one spare pixel is added each way. A
  // folder at 15 points and ratio 2 needs 41.4 by 32.1 pixels: rounding gives 41 by 32, and the
  // extra pixel makes 42 by 33.
  QPixmap pixmap((box * devicePixelRatio).toSize() + QSize(1, 1));
  // Set before painting starts, so that paint can work in the same units as box while the pixmap
  // holds the denser pixels.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap's contents are undefined until filled.
  pixmap.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is handed to the icon.
    QPainter painter(&pixmap);
    paint(painter, name, QRectF(QPointF(0, 0), box), pointSize, colour, weight);
  }
  return QIcon(pixmap);
}

}  // namespace corvane::Symbols

namespace corvane {

SymbolView::SymbolView(const QString& name, double baseSize, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), name_(name), baseSize_(baseSize), weight_(weight) {
  // Clicks and hovering go to whatever lies beneath, so a symbol placed on a button or row does
  // not block it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A scale change alters the widget's size as well as its drawing, so it goes to refit rather
  // than update. Qt drops the connection when the view is destroyed.
  connect(&Typography::shared(), &Typography::scaleChanged, this, &SymbolView::refit);
  refit();
}

void SymbolView::setSymbol(const QString& name) {
  if (name == name_) {
    return;
  }
  name_ = name;
  refit();
}

// Colour has no effect on the size, so a repaint is enough.
void SymbolView::setColour(std::optional<QColor> colour) {
  colour_ = colour;
  update();
}

void SymbolView::setFrameWidth(std::optional<double> width) {
  frameWidth_ = width;
  refit();
}

QSize SymbolView::sizeHint() const {
  const QSizeF box = Symbols::size(name_, Typography::shared().scaled(baseSize_));
  const double width = frameWidth_.value_or(box.width());
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(box.height()))};
}

// Must run after a change to the name, frame width or font scale, since the fixed size does not
// follow by itself. The explicit update is needed because the size may come out the same: going
// from "plus" to "cpu" keeps a square box but needs redrawing.
void SymbolView::refit() {
  setFixedSize(sizeHint());
  update();
}

// Scale and palette are read afresh at each paint, so the default colour follows the palette
// without being stored.
void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Symbols::paint(painter, name_, QRectF(rect()), Typography::shared().scaled(baseSize_),
                 colour_.value_or(ViewColors::secondary(palette())), weight_);
}

}  // namespace corvane
