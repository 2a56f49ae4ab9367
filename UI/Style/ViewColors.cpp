/*
 * Derives view colours from the palette handed in at each call, so nothing is cached and a changed
 * palette takes effect at the next call. The text styles share the WindowText colour and differ in
 * opacity alone; site tags go through the colour table and fromRGB instead.
 */
#include "UI/Style/ViewColors.h"

namespace corvane::ViewColors {

QColor withAlpha(QColor colour, double alpha) {
  // Changes the by-value copy, and replaces the opacity instead of multiplying it.
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QColor secondary(const QPalette& palette) { return withAlpha(primary(palette), secondaryOpacity); }

QColor tertiary(const QPalette& palette) { return withAlpha(primary(palette), tertiaryOpacity); }

QColor accent(const QPalette& palette, double alpha) { return withAlpha(palette.color(QPalette::Highlight), alpha); }

QColor fromRGB(const RGBColor& c) {
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(c.opacity));
}

QColor site(SiteColor colour) { return fromRGB(color(colour)); }

QColor openGreen() { return QColor::fromRgbF(0.20f, 0.78f, 0.35f); }

}  // namespace corvane::ViewColors
