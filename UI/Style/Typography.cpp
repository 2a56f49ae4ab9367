/*
 * Turns designed sizes into fonts through one factor, scale_. The constructor takes it from the
 * user defaults and setScale changes it later, both keeping it between 0.85 and 1.7. Stepping
 * finds the nearest rung and goes through setScale; the font methods pass the base size through
 * scaled to fontWithPointSize, so a font made earlier does not follow a later change.
 */
#include "UI/Style/Typography.h"

#include "Platform/UserDefaults.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace corvane {

Typography& Typography::shared() {
  static Typography* instance = new Typography();  // kept for the life of the process
  return *instance;
}

double Typography::held(double value) {
  if (std::isnan(value)) {
    return 1.0;  // not a number
  }
  return std::clamp(value, steps.front(), steps.back());
}

Typography::Typography() {
  bool ok = false;
  const double stored = platform::userDefaults().value(QString::fromLatin1(defaultsKey)).toDouble(&ok);
  scale_ = ok && stored > 0 ? held(stored) : 1.0;
}

void Typography::setScale(double value) {
  const double next = held(value);
  const bool changed = next != scale_;
  // Assigned before the signal, so a slot that asks for scale() reads the new factor.
  scale_ = next;
  platform::userDefaults().setValue(QString::fromLatin1(defaultsKey), scale_);
  if (changed) {
    Q_EMIT scaleChanged();
  }
}

QString Typography::displayString() const {
  // Rounding matters between rungs: 1.15 * 100 is 114.99999999999999, which the cast alone would
  // cut to 114.
  return QString::number(static_cast<long long>(std::round(scale_ * 100))) + QLatin1Char('%');
}

// Doubling before rounding gives half points: 11 at 0.85 is 9.35, doubled 18.7, rounded 19, halved
// 9.5.
double Typography::scaled(double base) const { return std::round(base * scale_ * 2) / 2; }

int Typography::nearestStep() const {
  int best = 0;
  for (int index = 1; index < static_cast<int>(steps.size()); ++index) {
    // Strictly nearer, so a tie keeps the lower rung: 1.05 counts as 1.0.
    if (std::abs(steps[static_cast<size_t>(index)] - scale_) < std::abs(steps[static_cast<size_t>(best)] - scale_)) {
      best = index;
    }
  }
  return best;
}

void Typography::stepUp() {
  setScale(steps[static_cast<size_t>(std::min(nearestStep() + 1, static_cast<int>(steps.size()) - 1))]);
}

void Typography::stepDown() { setScale(steps[static_cast<size_t>(std::max(nearestStep() - 1, 0))]); }

QFont Typography::fontWithPointSize(const QString& family, double points, QFont::Weight weight) {
  QFont result(family);
  // Qt's point is 1/72 inch; the designed sizes are logical pixels.
  double dpi = 96;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    dpi = screen->logicalDotsPerInch();
  }
  // At 96 dpi a designed size of 13 becomes 9.75 Qt points, at 72 dpi it stays 13.
  result.setPointSizeF(points * 72.0 / dpi);
  result.setWeight(weight);
  return result;
}

QFont Typography::font(double base, QFont::Weight weight) const {
  return fontWithPointSize(QStringLiteral("NanumGothic"), scaled(base), weight);
}

QFont Typography::roundedFont(double base, QFont::Weight weight) const {
  return fontWithPointSize(QStringLiteral("NanumSquareRound"), scaled(base), weight);
}

QFont Typography::monospacedFont(double base, QFont::Weight weight) const {
  QFont result = fontWithPointSize(QStringLiteral("NanumGothicCoding"), scaled(base), weight);
  result.setStyleHint(QFont::Monospace);
  return result;
}

}  // namespace corvane
