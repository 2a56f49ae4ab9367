/*
 * Measures a fixed list of row titles in the label font and gives every SettingsLabel the width of
 * the widest. Each label measures again when the font scale changes, so all of them arrive at the
 * same new width.
 */
#include "UI/Inspector/SettingsMetrics.h"

#include "Platform/Localization.h"
#include "UI/Style/Typography.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace corvane {

// The titles are translated on the first call and kept, so the language must be set before it.
const QStringList& SettingsMetrics::labels() {
  static const QStringList titles = [] {
    QStringList result;
    for (const char* key :
         {"이름", "종류", "서버 주소", "태그", "아이콘", "주의 등급", "색상", "사용자", "도메인", "포트", "패스워드",
          "화면 크기", "가로", "세로", "색 심도", "클립보드 공유", "보기 전용", "원격 커서를 화면 배율에 맞춤"}) {
      result.append(platform::tr(key));
    }
    return result;
  }();
  return titles;
}

QFont SettingsMetrics::labelFont() { return Typography::shared().font(11, QFont::Medium); }

double SettingsMetrics::labelWidth(const QStringList& titles) {
  if (titles.isEmpty()) {
    return 98;
  }
  const QFontMetricsF metrics(labelFont());
  double widest = 0;
  for (const QString& title : titles) {
    widest = std::max(widest, metrics.horizontalAdvance(title));
  }
  // A widest title of 73.2 gives 74 + 2 = 76.
  return std::ceil(widest) + 2;
}

double SettingsMetrics::labelWidth() { return labelWidth(labels()); }

SettingsLabel::SettingsLabel(const QString& title, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(title);
  setWordWrap(false);
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  refit();
  connect(&Typography::shared(), &Typography::scaleChanged, this, &SettingsLabel::refit);
}

void SettingsLabel::refit() {
  setFont(SettingsMetrics::labelFont());
  // The width comes from the list and not from this label's title, so a longer title has to be
  // added to labels() to fit.
  setFixedWidth(static_cast<int>(std::ceil(SettingsMetrics::labelWidth())));
  updateGeometry();
}

QSize SettingsLabel::sizeHint() const {
  return {static_cast<int>(std::ceil(SettingsMetrics::labelWidth())), QLabel::sizeHint().height()};
}

QSize SettingsLabel::minimumSizeHint() const { return sizeHint(); }

}  // namespace corvane
