#pragma once

// The small heart before the support button's label. In an active window it plays a 1.95 s loop:
// it trembles like an egg about to hatch, pops, settles, and a tiny heart in one of eight colours
// jumps out, flies up and fades. With reduced motion, or in an inactive window, it stands still.
// Every frame follows from the clock alone, so all hearts move in step.

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace corvane {

class SupportHeart : public QWidget {
  Q_OBJECT

 public:
  static constexpr double loopSeconds = 1.95;
  // The little heart's drawing area, centred over the big heart.
  static constexpr QSizeF babyArea{52, 78};

  // The big heart's pose: scales, rotation in degrees, and the anchor of the scaling as fractions of
  // its bounds.
  struct Shell {
    double scaleX = 1;
    double scaleY = 1;
    double rotation = 0;
    QPointF anchor{0.5, 0.5};
  };
  // The little heart at one moment, in the coordinates of the drawing area.
  struct Baby {
    QPointF centre;
    double size = 0;
    double rotation = 0;  // degrees
    double opacity = 1;
  };
  // The place in the loop and the little heart's colour for a time in seconds since 1 January 2001.
  struct Phase {
    double p = 0;
    int colourIndex = 0;
  };

  static Phase phase(double seconds);
  static Shell shellShape(double p);
  // The little heart while it is out (1.05 ≤ p < 1.67); absent otherwise.
  static std::optional<Baby> baby(double p, QSizeF area = babyArea);
  // The base colour at the index and its lighter shade (each channel 28 % of the way to 1).
  static std::pair<QColor, QColor> babyShades(int index);
  // A heart outline filling the rectangle (y downwards), tip at the bottom.
  static QPainterPath heartPath(const QRectF& rect);

  explicit SupportHeart(QWidget* parent = nullptr);
  ~SupportHeart() override;

  // The font of the label beside it: the heart is drawn at its size.
  void setTextFont(const QFont& font);
  // Seconds since 1 January 2001; replaceable (tests).
  std::function<double()> clock;

  // Whether the loop plays now: motion not reduced and the window active.
  bool isAnimating() const;
  // The little heart's layer over the window while the loop plays; null otherwise.
  QWidget* babyLayer() const { return layer_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  friend class BabyHeartLayer;
  void refreshMotion();
  void dropLayer();
  void tick();
  double symbolSize() const;
  QRectF heartBox() const;
  Phase currentPhase() const;
  void paintStill(QPainter& painter, const QRectF& box) const;

  double textSize_;
  QTimer frames_;
  QPointer<QWidget> layer_;
};

}  // namespace corvane
