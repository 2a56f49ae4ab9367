/*
 * Finds a main window by its object name and brings it forward, and offers sizing and painting
 * helpers for sheets and panels. tagAsMainWindow has to run on a window before focusExisting can
 * find it, since both compare against tag().
 */
#include "UI/Style/WindowHelpers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainterPath>
#include <QWindow>

namespace corvane {

QString MainWindow::tag() { return QStringLiteral("corvane.main"); }

bool MainWindow::focusExisting() {
  const QString wanted = tag();
  // The application's windows in the order they were made (the widget list itself has no order).
  QList<QWidget*> ordered;
  const QWidgetList widgets = QApplication::topLevelWidgets();
  for (QWindow* handle : QGuiApplication::topLevelWindows()) {
    for (QWidget* widget : widgets) {
      if (widget->windowHandle() == handle) {
        ordered.append(widget);
      }
    }
  }
  for (QWidget* widget : widgets) {
    // Widgets without a native window go last, so a tagged window that already has one is
    // preferred.
    if (widget->windowHandle() == nullptr) {
      ordered.append(widget);  // never shown yet
    }
  }
  for (QWidget* window : ordered) {
    if (window->objectName() != wanted) {
      continue;
    }
    // A plain show() would leave the window minimized, while showNormal() on the others would undo
    // a maximized state.
    if (window->isMinimized()) {
      window->showNormal();
    } else {
      window->show();
    }
    window->raise();
    window->activateWindow();
    return true;
  }
  return false;
}

void MainWindow::tagAsMainWindow(QWidget* window) {
  if (window != nullptr) {
    window->setObjectName(tag());
  }
}

void makeResizableSheet(QWidget* sheet, int minWidth, int minHeight) {
  sheet->setMinimumSize(minWidth, minHeight);
  sheet->setMaximumSize(4000, 4000);
}

void paintTranslucentPanel(QPainter& painter, const QRectF& rect, double radius, const QPalette& palette) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  QColor fill = palette.color(QPalette::Window);
  fill.setAlphaF(0.86f);
  painter.fillPath(path, fill);
  QColor edge = palette.color(QPalette::WindowText);
  edge.setAlphaF(0.12f);
  painter.setPen(QPen(edge, 1));
  // The pen is centred on the path, so half of the one-unit edge falls outside rect.
  painter.drawPath(path);
  painter.restore();
}

}  // namespace corvane
