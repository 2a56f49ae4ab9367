#pragma once

// The colours every view draws with: the hierarchical text styles, the accent colour at a given
// opacity, and the colour of a site's colour tag. Views take them from here instead of mixing
// their own, so that the interface reads as one.

#include "Core/SiteColor.h"

#include <QColor>
#include <QPalette>

namespace corvane::ViewColors {

// The colour with its opacity replaced (0...1).
QColor withAlpha(QColor colour, double alpha);

// The opacities of the secondary and tertiary text styles over the text colour.
inline constexpr double secondaryOpacity = 0.55;
inline constexpr double tertiaryOpacity = 0.3;

// The ordinary text colour of the palette.
QColor primary(const QPalette& palette);
// Secondary text (captions, symbols beside a label): the text colour at secondaryOpacity.
QColor secondary(const QPalette& palette);
// Tertiary text (counts, hints): the text colour at tertiaryOpacity.
QColor tertiary(const QPalette& palette);
// The accent (selection) colour of the palette at the given opacity.
QColor accent(const QPalette& palette, double alpha = 1.0);

// An sRGB colour of the catalogue's colour tables.
QColor fromRGB(const RGBColor& colour);
// The colour drawn for a site's or folder's colour tag.
QColor site(SiteColor colour);
// The green of the "session open" dot.
QColor openGreen();

}  // namespace corvane::ViewColors
