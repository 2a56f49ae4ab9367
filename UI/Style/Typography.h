#pragma once

#include <QFont>
#include <QObject>
#include <QString>

#include <array>

namespace corvane {

// The one application-wide text-size factor. Every view asks it for its point sizes, so the whole
// interface grows or shrinks together. The factor moves along a fixed ladder and survives restarts
// in the user defaults under "corvane.fontScale". Main thread only.
class Typography : public QObject {
  Q_OBJECT

 public:
  static constexpr std::array<double, 8> steps{0.85, 0.9, 1.0, 1.1, 1.2, 1.35, 1.5, 1.7};
  static constexpr const char* defaultsKey = "corvane.fontScale";

  static Typography& shared();

  // Reads the stored factor: absent, not positive or not a number gives 1.0; anything else is
  // held to the ladder's range.
  Typography();

  double scale() const { return scale_; }
  // Stores the factor (held to the ladder's range; not a number gives 1.0) and writes the user
  // default on every call; scaleChanged only on a real change.
  void setScale(double value);

  // "100%", "135%": the factor as a whole percentage.
  QString displayString() const;
  // The point size to draw for a designed size, in half points.
  double scaled(double base) const;
  void stepUp();
  void stepDown();

  // The interface font (a Korean-capable family) at scaled(base) points.
  QFont font(double base, QFont::Weight weight = QFont::Normal) const;
  QFont monospacedFont(double base, QFont::Weight weight = QFont::Normal) const;
  // The rounded design of the interface font.
  QFont roundedFont(double base, QFont::Weight weight = QFont::Normal) const;

  // The designed point sizes are screen points: one point is one logical pixel.
  static QFont fontWithPointSize(const QString& family, double points, QFont::Weight weight);

 Q_SIGNALS:
  void scaleChanged();

 private:
  int nearestStep() const;
  static double held(double value);

  double scale_ = 1.0;
};

}  // namespace corvane
