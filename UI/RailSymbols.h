#pragma once

#include "Core/SiteColor.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace corvane {

// Small vector drawings of our own for the few system symbols the session rail, the status bar and
// the command palette name ("star.fill", "triangle.fill", "exclamationmark.circle.fill",
// "magnifyingglass", "bolt.horizontal.circle", "display", "pc"), filled or stroked in one colour and
// fitted into the rectangle. An unknown name draws nothing.
void paintRailSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);

// The colour of a site colour tag.
QColor railColor(SiteColor color);
// The window's text colour at an opacity: 0.55 is the secondary style, 0.3 the tertiary.
QColor textShade(const QPalette& palette, double opacity);
inline constexpr double secondaryOpacity = 0.55;
inline constexpr double tertiaryOpacity = 0.3;

}  // namespace corvane
