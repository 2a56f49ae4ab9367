#pragma once

// The rows of the site sidebar's tree (one per folder or site, indented by depth) and the small
// marks drawn in them and elsewhere: the colour dot, the risk mark and the open-folder icon.

#include "Core/Site.h"

#include <QMenu>
#include <QPainterPath>
#include <QPoint>
#include <QWidget>

#include <memory>
#include <optional>

class QMimeData;

namespace corvane {

class AppState;

// The row sizes, all following the font scale (S13 is the scaled size of 13).
struct RowMetrics {
  double s13 = 13;
  int indentStep = 12;    // S13 × 0.92, rounded
  int chevronWidth = 10;  // S13 × 0.8, rounded
  int iconWidth = 17;     // S13 × 1.3, rounded

  static RowMetrics current();
  static RowMetrics forScaledSize(double s13);
};

// A node identifier carried by a drag: the 8-4-4-4-12 hexadecimal form in either letter case.
std::optional<QUuid> parseNodeID(const QString& text);
// The node a drop carries: the first text item, when it is an identifier.
std::optional<QUuid> droppedNodeID(const QMimeData* data);

// The colour dot at the end of every row: a filled circle ringed in white.
struct ColorDot {
  // max(8, S13 × 0.77 rounded) and max(1, diameter × 0.13 rounded half to even).
  static int diameter();
  static int lineWidth();
  static void paint(QPainter& painter, const QPointF& centre, const QColor& colour);
};

// The risk-level mark: a filled triangle for production, a 7-point circle otherwise, in a frame 10
// points wide.
class RiskMark : public QWidget {
  Q_OBJECT
 public:
  explicit RiskMark(QWidget* parent = nullptr);
  void setMark(RiskLevel risk, SiteColor colour);
  RiskLevel risk() const { return risk_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Draws the mark centred in the rectangle.
  static void paint(QPainter& painter, const QRectF& rect, RiskLevel risk, const QColor& colour);
  static QSizeF markSize(RiskLevel risk);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  RiskLevel risk_ = RiskLevel::development;
  SiteColor colour_ = SiteColor::gray;
};

// The outline of an open folder in fractions of the rectangle: the back as an open polyline, then
// the front flap as a closed quadrilateral.
namespace OpenFolderShape {
QPainterPath path(const QRectF& rect);
}

// The icon of an expanded folder: the open-folder outline sized to the closed-folder symbol's box,
// so that a folder's name does not move when it opens.
namespace OpenFolderIcon {
// The box of the "folder" symbol at S13.
QSizeF closedFolderSize();
// max(1, S13 × 0.095 rounded half to even).
double lineWidth();
// Draws the icon centred in the rectangle (the row's icon column).
void paint(QPainter& painter, const QRectF& column, const QColor& colour);
}  // namespace OpenFolderIcon

// What a folder row and a site row share: the node copy from the last build, its depth, selection
// on press, dragging the node's identifier, and a context menu.
class TreeRowView : public QWidget {
  Q_OBJECT
 public:
  TreeRowView(AppState& state, QUuid nodeID, int depth, QWidget* parent);

  const QUuid& nodeID() const { return nodeID_; }
  int depth() const { return depth_; }
  virtual bool isSelected() const = 0;
  // The leading padding of the row's content.
  virtual int leadingPadding() const = 0;
  // The row's context menu, owned by the caller; its actions do what the menu items do.
  virtual std::unique_ptr<QMenu> contextMenu() = 0;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Whether a drag or a context menu started from a row is running its own event loop. The tree
  // is not rebuilt meanwhile, so that the row outlives it; nestedLoopFinished says when to catch up.
  static bool isRunningNestedLoop();

 Q_SIGNALS:
  void nestedLoopFinished();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  virtual void select() = 0;

  // The row's content height without the padding of 3 above and below.
  virtual double contentHeight() const;
  void paintBackground(QPainter& painter, bool targeted) const;
  // Draws the name elided into the space from x up to limit, centred vertically.
  void paintName(QPainter& painter, const QString& name, const QFont& font, double x, double limit) const;

  AppState& state_;

 private:
  QUuid nodeID_;
  int depth_;
  std::optional<QPoint> pressPoint_;
};

class FolderRow : public TreeRowView {
  Q_OBJECT
 public:
  FolderRow(AppState& state, const SiteFolder& folder, int depth, QWidget* parent = nullptr);

  const SiteFolder& folder() const { return folder_; }
  void setFolder(const SiteFolder& folder);
  bool isSelected() const override;
  bool isTargeted() const { return isTargeted_; }
  int leadingPadding() const override;
  // The chevron's frame, which takes its own clicks.
  QRect chevronRect() const;
  std::unique_ptr<QMenu> contextMenu() override;
  // Flips the stored folder's expansion.
  void toggleExpand();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void select() override;
  double contentHeight() const override;

 private:
  void setTargeted(bool targeted);

  SiteFolder folder_;
  bool isTargeted_ = false;
};

class SiteRow : public TreeRowView {
  Q_OBJECT
 public:
  SiteRow(AppState& state, const Site& site, int depth, QWidget* parent = nullptr);

  const Site& site() const { return site_; }
  void setSite(const Site& site);
  bool isSelected() const override;
  // Some session, in whatever state, was opened for this site.
  bool isOpen() const;
  int leadingPadding() const override;
  std::unique_ptr<QMenu> contextMenu() override;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void select() override;

 private:
  Site site_;
};

}  // namespace corvane
