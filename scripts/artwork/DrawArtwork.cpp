// Draws the application's own artwork: the empty page's picture ("EmptyArtwork.png") and the
// application icon ("AppIcon.png"): a crow on a weather vane against the moon, above a screen, on a
// night-blue tile. Run once; its output is kept under App/Resources/.
//
//   corvane_draw_artwork <output folder>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

namespace {

void drawCrow(QPainter& p) {
  // Perched on the vane's shaft at (256, 196), facing left.
  QPainterPath body;
  body.moveTo(300, 150);                       // back of the neck
  body.cubicTo(330, 150, 352, 170, 356, 190);  // back
  body.lineTo(402, 214);                       // tail, upper edge
  body.lineTo(396, 224);
  body.lineTo(350, 206);                       // tail, lower edge
  body.cubicTo(338, 214, 300, 214, 276, 200);  // belly
  body.cubicTo(258, 190, 252, 170, 262, 156);  // breast
  body.closeSubpath();
  QPainterPath head;
  head.addEllipse(QPointF(262, 140), 24, 21);
  QPainterPath beak;
  beak.moveTo(244, 132);
  beak.lineTo(208, 146);
  beak.lineTo(244, 150);
  beak.closeSubpath();
  QPainterPath crow = body.united(head).united(beak);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(12, 14, 24));
  p.drawPath(crow);
  // A wing's edge in a faint blue sheen.
  QPainterPath wing;
  wing.moveTo(292, 166);
  wing.cubicTo(322, 160, 346, 178, 352, 196);
  wing.cubicTo(330, 200, 304, 194, 292, 166);
  p.setBrush(QColor(38, 52, 86));
  p.drawPath(wing);
  // Legs and the eye.
  p.setPen(QPen(QColor(12, 14, 24), 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(292, 206), QPointF(286, 222));
  p.drawLine(QPointF(308, 208), QPointF(306, 222));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(244, 214, 120));
  p.drawEllipse(QPointF(256, 136), 3.2, 3.2);
}

QImage draw(int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(side / 512.0, side / 512.0);

  // The tile.
  QPainterPath tile;
  tile.addRoundedRect(QRectF(16, 16, 480, 480), 108, 108);
  QLinearGradient night(0, 16, 0, 496);
  night.setColorAt(0, QColor(22, 44, 86));
  night.setColorAt(1, QColor(6, 16, 38));
  p.fillPath(tile, night);
  p.setClipPath(tile);

  // Stars.
  QRandomGenerator stars(20261226);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 46; ++i) {
    const double x = 40 + stars.bounded(432);
    const double y = 36 + stars.bounded(250);
    const double r = 0.8 + stars.bounded(18) / 10.0;
    p.setBrush(QColor(255, 255, 255, 70 + stars.bounded(140)));
    p.drawEllipse(QPointF(x, y), r, r);
  }

  // The moon with its glow.
  QRadialGradient glow(QPointF(270, 168), 190);
  glow.setColorAt(0, QColor(255, 240, 200, 90));
  glow.setColorAt(1, QColor(255, 240, 200, 0));
  p.setBrush(glow);
  p.drawEllipse(QPointF(270, 168), 190, 190);
  QRadialGradient moon(QPointF(240, 130), 140);
  moon.setColorAt(0, QColor(255, 250, 232));
  moon.setColorAt(1, QColor(236, 222, 186));
  p.setBrush(moon);
  p.drawEllipse(QPointF(270, 168), 112, 112);

  // The vane: pole, compass arms and the arrow.
  const QColor metal(214, 224, 240);
  p.setPen(QPen(metal, 8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(256, 206), QPointF(256, 356));
  p.setPen(QPen(metal, 6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(196, 300), QPointF(316, 300));
  p.setPen(Qt::NoPen);
  p.setBrush(metal);
  p.drawEllipse(QPointF(256, 300), 10, 10);
  for (const QPointF& end : {QPointF(190, 300), QPointF(322, 300)}) {
    p.drawEllipse(end, 7, 7);
  }
  QPainterPath arrow;
  arrow.moveTo(120, 206);
  arrow.lineTo(156, 190);
  arrow.lineTo(152, 202);
  arrow.lineTo(392, 202);
  arrow.lineTo(392, 210);
  arrow.lineTo(152, 210);
  arrow.lineTo(156, 222);
  arrow.closeSubpath();
  QPainterPath tail;
  tail.moveTo(372, 202);
  tail.lineTo(410, 176);
  tail.lineTo(424, 176);
  tail.lineTo(400, 206);
  tail.lineTo(424, 236);
  tail.lineTo(410, 236);
  tail.lineTo(372, 210);
  tail.closeSubpath();
  p.drawPath(arrow.united(tail));

  drawCrow(p);

  // The screen the vane stands on.
  QPainterPath screen;
  screen.addRoundedRect(QRectF(150, 352, 212, 120), 16, 16);
  p.setBrush(QColor(196, 208, 228));
  p.drawPath(screen);
  QLinearGradient display(0, 364, 0, 460);
  display.setColorAt(0, QColor(40, 190, 196));
  display.setColorAt(1, QColor(24, 110, 168));
  QPainterPath inner;
  inner.addRoundedRect(QRectF(162, 364, 188, 96), 9, 9);
  p.fillPath(inner, display);
  // Two windows on the remote desktop.
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawRoundedRect(QRectF(178, 380, 72, 46), 5, 5);
  p.setBrush(QColor(255, 255, 255, 130));
  p.drawRoundedRect(QRectF(262, 398, 72, 46), 5, 5);
  p.end();
  return image;
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  const bool artwork = draw(1024).save(folder + QStringLiteral("/EmptyArtwork.png"));
  const bool icon = draw(256).save(folder + QStringLiteral("/AppIcon.png"));
  return artwork && icon ? 0 : 1;
}
