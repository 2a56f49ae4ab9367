/*
 * Gives each risk level a fixed text for storage and a translated title for display, and turns
 * stored text back into a level. The way back compares with rawValue itself, so both directions
 * share one spelling.
 */
#pragma once

#include "Platform/Localization.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace corvane {

// How critical a machine is, stored by its raw value. Production forces the red colour.
enum class RiskLevel { development, staging, production };

// The lookup by raw value walks this list, so a level missing here could be written but not read
// back.
inline constexpr std::array<RiskLevel, 3> allRiskLevels{RiskLevel::development, RiskLevel::staging,
                                                        RiskLevel::production};

inline QString rawValue(RiskLevel risk) {
  switch (risk) {
    case RiskLevel::development: return QStringLiteral("development");
    case RiskLevel::staging: return QStringLiteral("staging");
    case RiskLevel::production: return QStringLiteral("production");
  }
  return {};
}

// The match is exact: "staging" is found, "Staging" is not.
inline std::optional<RiskLevel> riskLevelFromRawValue(QStringView raw) {
  for (const RiskLevel risk : allRiskLevels) {
    if (raw == rawValue(risk)) {
      return risk;
    }
  }
  return std::nullopt;
}

inline QString title(RiskLevel risk) {
  switch (risk) {
    case RiskLevel::development: return platform::tr("개발");
    case RiskLevel::staging: return platform::tr("스테이징");
    case RiskLevel::production: return platform::tr("운영");
  }
  return {};
}

}  // namespace corvane
