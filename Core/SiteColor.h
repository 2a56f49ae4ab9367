/*
 * Defines the colour tags and maps each one to its stored text, its display title and its drawn
 * colour. Reading goes the other way by searching allSiteColors for the tag whose rawValue equals
 * the text, so one table serves both directions. The three switches and the array have to be
 * extended together when a tag is added.
 */
#pragma once

#include "Platform/Localization.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace corvane {

// The colour tag of a site or folder, stored by its raw value.
enum class SiteColor { red, orange, amber, green, teal, blue, indigo, purple, brown, gray };

// A tag left out here could still be written, but siteColorFromRawValue would refuse its text on
// reading.
inline constexpr std::array<SiteColor, 10> allSiteColors{
    SiteColor::red,  SiteColor::orange, SiteColor::amber,  SiteColor::green, SiteColor::teal,
    SiteColor::blue, SiteColor::indigo, SiteColor::purple, SiteColor::brown, SiteColor::gray};

// An sRGB colour with components in 0...1.
struct RGBColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double opacity = 1;
  bool operator==(const RGBColor&) const = default;
};

// These strings are the stored form: changing one makes data already written with it unreadable.
inline QString rawValue(SiteColor color) {
  switch (color) {
    case SiteColor::red: return QStringLiteral("red");
    case SiteColor::orange: return QStringLiteral("orange");
    case SiteColor::amber: return QStringLiteral("amber");
    case SiteColor::green: return QStringLiteral("green");
    case SiteColor::teal: return QStringLiteral("teal");
    case SiteColor::blue: return QStringLiteral("blue");
    case SiteColor::indigo: return QStringLiteral("indigo");
    case SiteColor::purple: return QStringLiteral("purple");
    case SiteColor::brown: return QStringLiteral("brown");
    case SiteColor::gray: return QStringLiteral("gray");
  }
  return {};
}

// The match is exact, including letter case: "red" is found, "Red" yields nothing.
inline std::optional<SiteColor> siteColorFromRawValue(QStringView raw) {
  for (const SiteColor color : allSiteColors) {
    if (raw == rawValue(color)) {
      return color;
    }
  }
  return std::nullopt;
}

// Display text only, passed through platform::tr; storage uses rawValue.
inline QString title(SiteColor color) {
  switch (color) {
    case SiteColor::red: return platform::tr("빨강");
    case SiteColor::orange: return platform::tr("주황");
    case SiteColor::amber: return platform::tr("노랑");
    case SiteColor::green: return platform::tr("초록");
    case SiteColor::teal: return platform::tr("청록");
    case SiteColor::blue: return platform::tr("파랑");
    case SiteColor::indigo: return platform::tr("남색");
    case SiteColor::purple: return platform::tr("보라");
    case SiteColor::brown: return platform::tr("갈색");
    case SiteColor::gray: return platform::tr("회색");
  }
  return {};
}

// The colour drawn for the tag (opacity 1).
inline constexpr RGBColor color(SiteColor color) {
  switch (color) {
    case SiteColor::red: return {0.70, 0.22, 0.17};
    case SiteColor::orange: return {0.88, 0.54, 0.24};
    case SiteColor::amber: return {0.79, 0.63, 0.23};
    case SiteColor::green: return {0.36, 0.62, 0.42};
    case SiteColor::teal: return {0.06, 0.38, 0.44};
    case SiteColor::blue: return {0.29, 0.50, 0.71};
    case SiteColor::indigo: return {0.31, 0.35, 0.62};
    case SiteColor::purple: return {0.48, 0.43, 0.66};
    case SiteColor::brown: return {0.52, 0.42, 0.33};
    case SiteColor::gray: return {0.47, 0.53, 0.56};
  }
  // Reached only by a value outside the enumerators; the default RGBColor is opaque black.
  return {};
}

}  // namespace corvane
