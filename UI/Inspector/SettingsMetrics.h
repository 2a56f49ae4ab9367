#pragma once

// The common label column of the site inspector's rows: every row title is drawn at one width, the
// width of the widest title at the current font scale and language, so that all fields start at
// the same place.

#include <QLabel>
#include <QString>
#include <QStringList>

namespace corvane {

namespace SettingsMetrics {

// The inspector's row titles in the current language, in order; built once.
const QStringList& labels();
// The width of the widest title in the label font, rounded up, plus 2 (98 without titles). Measured
// on every call.
double labelWidth();
// The widest of the titles in the label font, rounded up, plus 2; 98 for none.
double labelWidth(const QStringList& titles);
// The label font: scaled size 11, medium.
QFont labelFont();

}  // namespace SettingsMetrics

// One row title, drawn as given (plain text, one line) in the label font, right
// aligned in a frame of the label column's width. Follows the font scale.
class SettingsLabel : public QLabel {
  Q_OBJECT
 public:
  explicit SettingsLabel(const QString& title, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 private:
  void refit();
};

}  // namespace corvane
