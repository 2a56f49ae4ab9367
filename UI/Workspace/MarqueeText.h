#pragma once

#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace corvane {

// One line of text in whatever width it is given. Drawn still when it fits or when scrolling is off
// (from the leading edge while running or too wide, centred otherwise, cut off without an
// ellipsis); when running and too wide, copies of it glide right to left in an endless loop, `gap`
// points apart, at `speed` points per second. The position is a function of the clock, and a
// frame timer runs only while the text scrolls. Measured in the interface font at scaled(11).
class MarqueeText : public QWidget {
  Q_OBJECT

 public:
  static constexpr int frameMilliseconds = 16;

  explicit MarqueeText(QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setRunning(bool running);
  bool isRunning() const { return running_; }
  void setSpeed(double pointsPerSecond) { speed_ = pointsPerSecond; }
  void setGap(double points) { gap_ = points; }
  void setColor(const QColor& color);

  double textWidth() const { return textWidth_; }
  double available() const { return width(); }
  bool isScrolling() const;
  // The number of copies drawn for a cycle length (text width plus gap).
  int copies(double cycle) const;
  // The row's horizontal shift at a time in seconds: in (-cycle, 0].
  double offset(double seconds) const;
  bool isFrameTimerActive() const { return frames_.isActive(); }

  // Seconds on the clock that drives the scrolling; tests put their own here.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void measure();
  void updateTimer();

  QString text_;
  bool running_ = false;
  double speed_ = 34;
  double gap_ = 60;
  double textWidth_ = 0;
  QColor color_;
  QTimer frames_;
  std::function<double()> clock_;
};

}  // namespace corvane
