#pragma once

// The thin separator between the site sidebar and the session rail. Dragging it changes the
// sidebar's width between 180 and 460 points; over its 9-point hit strip the pointer becomes the
// resize cursor and the small grip on it lights up.

#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

// A small capsule with three dots; the accent colour while active.
class SplitGrip : public QWidget {
  Q_OBJECT
 public:
  // The grip's length at a font scale: 28 × scale, held between 24 and 48.
  static double length(double scale);

  SplitGrip(bool isVertical, QWidget* parent = nullptr);
  bool isActive() const { return active_; }
  void setActive(bool active);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool vertical_;
  bool active_ = false;
  double shown_ = 0;  // 0 plain … 1 active, animated
  QVariantAnimation fade_;
};

class SidebarHandle : public QWidget {
  Q_OBJECT

 public:
  static constexpr double minimumWidth = 180;
  static constexpr double maximumWidth = 460;
  static constexpr double dragThreshold = 10;
  static constexpr int stripWidth = 9;

  // The width after a drag of `translation` points that started at `start`.
  static double draggedWidth(double start, double translation);

  // width: reads the bound sidebar width; setWidth writes it. The hit strip lies on `overlayParent`
  // so that it reaches 4 points into both neighbours.
  SidebarHandle(std::function<double()> width, std::function<void(double)> setWidth, QWidget* overlayParent,
                QWidget* parent = nullptr);
  ~SidebarHandle() override;

  QWidget* hitStrip() const { return strip_; }
  SplitGrip* grip() const { return grip_; }
  bool isHovering() const { return hovering_; }
  const std::optional<double>& startWidth() const { return startWidth_; }
  // Puts the strip over the line, shown while the line is (its stacking is the owner's).
  void placeStrip();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshGrip();

  std::function<double()> width_;
  std::function<void(double)> setWidth_;
  QPointer<QWidget> strip_;
  SplitGrip* grip_;
  std::optional<double> startWidth_;
  bool hovering_ = false;
  std::optional<QPointF> pressedAt_;
  bool dragging_ = false;
};

}  // namespace corvane
