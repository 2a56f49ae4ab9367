#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace corvane {

// The main window's identity and the operation that brings an existing one to the front.
namespace MainWindow {
// The window identifier of every main window (its objectName).
QString tag();
// Shows, raises and activates the first top-level window tagged as a main window (in the order the
// application lists them). False when none exists.
bool focusExisting();
// Gives the window the main window's identifier.
void tagAsMainWindow(QWidget* window);
}  // namespace MainWindow

// Lets a sheet be resized between the given minimum and 4000 × 4000 points.
void makeResizableSheet(QWidget* sheet, int minWidth, int minHeight);

// The translucent panel behind banners and notices: a semi-opaque fill in the window's colour with
// a hairline edge, clipped to a rounded rectangle (behind-window blur is not available here).
void paintTranslucentPanel(QPainter& painter, const QRectF& rect, double radius, const QPalette& palette);

}  // namespace corvane
