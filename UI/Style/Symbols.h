#pragma once

// The interface's small vector symbols, drawn by the program itself and keyed by the symbol names
// the views use ("folder", "chevron.right", "lock.fill", the site icons' names, ...). Each symbol
// has a box proportional to the point size it is drawn at (as a symbol font's glyphs do), is
// tinted with one colour, and draws its lines thicker for heavier weights.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace corvane::Symbols {

// Whether a symbol of that name exists.
bool has(const QString& name);
// Every symbol name, sorted.
QStringList names();
// The names of the table's definitions in the order they are written, a name defined twice
// listed twice (for checking the table itself).
QStringList definedNames();

// The box a symbol takes at a point size; an unknown name takes a square of the point size.
QSizeF size(const QString& name, double pointSize);
// The line width the symbol's outlines are drawn with at a point size and weight.
double lineWidth(double pointSize, QFont::Weight weight);

// Draws the symbol centred in rect at the point size (its box, not stretched to rect), tinted with
// the colour. An unknown name draws nothing. The painter's state is kept.
void paint(QPainter& painter, const QString& name, const QRectF& rect, double pointSize, const QColor& colour,
           QFont::Weight weight = QFont::Normal);

// The symbol as an icon (for buttons and menu items), at the point size in the colour.
QIcon icon(const QString& name, double pointSize, const QColor& colour, QFont::Weight weight = QFont::Normal,
           double devicePixelRatio = 2.0);

}  // namespace corvane::Symbols

namespace corvane {

// One symbol as a widget: drawn at Typography's scaled size of a designed base size, in the palette's
// secondary text colour unless a colour is set, centred in a frame of its own box or of a fixed
// width. Follows the font scale.
class SymbolView : public QWidget {
  Q_OBJECT
 public:
  SymbolView(const QString& name, double baseSize, QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);

  const QString& symbol() const { return name_; }
  void setSymbol(const QString& name);
  // Absent: the secondary text colour.
  void setColour(std::optional<QColor> colour);
  // A frame of this width (height from the symbol); absent: the symbol's own width.
  void setFrameWidth(std::optional<double> width);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refit();

  QString name_;
  double baseSize_;
  QFont::Weight weight_;
  std::optional<QColor> colour_;
  std::optional<double> frameWidth_;
};

}  // namespace corvane
