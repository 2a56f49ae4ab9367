/*
 * Draws a single line of text and scrolls it when it is running and wider than the widget. The
 * text width is measured once per text or font scale change, and scrolling, the frame timer and
 * painting are all decided from it. The timer only requests repaints; each paint reads the clock
 * and works out the position afresh, so late or missed frames do not slow the movement.
 */
#include "UI/Workspace/MarqueeText.h"

#include "UI/Style/Typography.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane {

MarqueeText::MarqueeText(QWidget* parent)
    : QWidget(parent), clock_([] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }) {
  color_ = palette().color(QPalette::WindowText);
  frames_.setInterval(frameMilliseconds);
  connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  // The width must be measured again first, because updateTimer decides from it.
  connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
    measure();
    updateTimer();
    update();
  });
  measure();
}

void MarqueeText::setText(const QString& text) {
  if (text == text_) {
    return;
  }
  text_ = text;
  measure();
  updateTimer();
  updateGeometry();
  update();
}

void MarqueeText::setRunning(bool running) {
  if (running == running_) {
    return;
  }
  running_ = running;
  updateTimer();
  update();
}

void MarqueeText::setColor(const QColor& color) {
  color_ = color;
  update();
}

void MarqueeText::measure() { textWidth_ = QFontMetricsF(Typography::shared().font(11)).horizontalAdvance(text_); }

bool MarqueeText::isScrolling() const { return running_ && available() > 0 && textWidth_ > available(); }

// Enough copies to cover the width plus one cycle that may have slid out on the left: at width 500
// and cycle 100, ceil(600 / 100) = 6. The negated test also catches NaN.
int MarqueeText::copies(double cycle) const {
  if (!(cycle > 0)) {
    return 2;
  }
  const double n = std::ceil((available() + cycle) / cycle);
  return n >= 3 ? static_cast<int>(n) : 2;
}

// With text 150 wide, gap 60 and speed 34, the cycle is 210; after 10 seconds 340 mod 210 gives a
// shift of -130.
double MarqueeText::offset(double seconds) const {
  const double cycle = textWidth_ + gap_;
  if (!(cycle > 0)) {
    return 0;
  }
  return -std::fmod(seconds * speed_, cycle);
}

void MarqueeText::updateTimer() {
  if (isScrolling()) {
    // Starting an active QTimer would restart its interval and delay the next frame.
    if (!frames_.isActive()) {
      frames_.start();
    }
  } else {
    frames_.stop();
  }
}

QSize MarqueeText::sizeHint() const {
  const QFontMetricsF metrics(Typography::shared().font(11));
  return {static_cast<int>(std::ceil(textWidth_)), static_cast<int>(std::ceil(metrics.height()))};
}

void MarqueeText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateTimer();
}

void MarqueeText::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) {
    return;
  }
  QPainter painter(this);
  painter.setClipRect(rect());
  painter.setFont(Typography::shared().font(11));
  painter.setPen(color_);
  const QFontMetricsF metrics(painter.font());
  const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
  if (isScrolling()) {
    const double cycle = textWidth_ + gap_;
    const double shift = offset(clock_());
    const int n = copies(cycle);
    for (int i = 0; i < n; ++i) {
      painter.drawText(QPointF(shift + i * cycle, baseline), text_);
    }
    return;
  }
  const bool leading = running_ || textWidth_ > available();
  const double x = leading ? 0 : (available() - textWidth_) / 2;
  painter.drawText(QPointF(x, baseline), text_);
}

}  // namespace corvane
