#pragma once

#include "Core/Session.h"

#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class AppState;
class SessionRail;

// One open session in the rail: a round dot in the site's own colour (dimmed when failed), a red
// ring and a star for production, the sibling letter, a turning ring while connecting, a mark when
// failed. A click activates the session, the context menu connects it again or closes it, and a drag
// up or down reorders the rail. The widget is as wide as the rail; the dot sits in its middle.
class SessionDot : public QWidget {
  Q_OBJECT

 public:
  // Room above and below the dot's frame for the failure mark, which hangs out of it.
  static constexpr int margin = 6;

  SessionDot(SessionRail& rail, std::shared_ptr<Session> session, QWidget* parent);

  std::shared_ptr<Session> session() const { return session_.lock(); }
  const QUuid& sessionID() const { return id_; }

  void setPlace(bool active, std::optional<int> shortcutNumber, std::optional<QString> siblingLabel);
  bool isActive() const { return active_; }
  const std::optional<QString>& siblingLabel() const { return siblingLabel_; }
  std::optional<int> shortcutNumber() const { return shortcutNumber_; }
  bool isHovered() const { return hovered_; }
  // The side of the dot's square frame: the circle (20, or 24 when active), or the 28-point ring
  // while connecting.
  double frameSide() const;
  // The circle's diameter (moves between 20 and 24 as the active state changes).
  double diameter() const;
  // The dot's frame in this widget's coordinates.
  QRectF frameRect() const;
  bool isRingTurning() const { return ring_.state() == QAbstractAnimation::Running; }

  // "name · risk or failure[ (Ctrl+n)]".
  QString helpText() const;
  // The balloon's second line: the risk title, or the failure text when failed.
  QString subtitle() const;
  // The context menu as it opens now ("다시 연결" only when neither connected nor connecting).
  QMenu* buildMenu(QWidget* parent);

  // The balloon's opacity, 0 to 1 (fades with the hover).
  double balloonOpacity() const { return balloonValue_; }
  double activeValue() const { return activeValue_; }

 Q_SIGNALS:
  void hoverChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void refresh();
  void setHovered(bool hovered);
  int index() const;

  SessionRail& rail_;
  std::weak_ptr<Session> session_;
  QUuid id_;
  bool active_ = false;
  std::optional<int> shortcutNumber_;
  std::optional<QString> siblingLabel_;
  bool hovered_ = false;
  QVariantAnimation activeness_;  // 0 inactive ... 1 active
  QVariantAnimation ring_;        // the connecting ring's turn in degrees
  QVariantAnimation balloonFade_;
  double activeValue_ = 0;
  double ringAngle_ = 0;
  double balloonValue_ = 0;
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
};

// The parts of the rail that reach beyond its edges, drawn over the whole window without taking
// pointer events: the active dot's bar (left of the rail) and the hovered dot's name balloon (over
// the workspace).
class RailOverlay : public QWidget {
  Q_OBJECT
 public:
  RailOverlay(SessionRail& rail, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SessionRail& rail_;
};

// The narrow strip of session dots between the sidebar and the workspace, in the order of the
// session list, with the state of a drag in progress. Main thread only.
class SessionRail : public QWidget {
  Q_OBJECT

 public:
  static constexpr int width = 44;
  static constexpr int topPadding = 14;
  static constexpr int spacing = 10;

  SessionRail(AppState& state, double slotPitch, QWidget* parent = nullptr);

  AppState& state() const { return state_; }
  double slotPitch() const { return slotPitch_; }

  // "A" to "Z" for 0 to 25, then the decimal text of n + 1.
  static QString letter(int n);
  // Letters for the sessions of sites with more than one session, in rail order.
  static QHash<QUuid, QString> siblingLabels(const std::vector<std::shared_ptr<Session>>& sessions);

  // The drag of one dot: dy is the vertical distance from where the drag began.
  void dragChanged(const QUuid& id, int index, double dy);
  void dragEnded();
  const std::optional<QUuid>& draggingID() const { return draggingID_; }
  double dragOffset() const { return dragOffset_; }
  const std::optional<int>& dragStartIndex() const { return dragStartIndex_; }

  // The dots in rail order (those of closed sessions are gone).
  std::vector<SessionDot*> dots() const;
  SessionDot* dot(const QUuid& id) const { return dots_.value(id); }

  // Makes the overlay for the overflowing parts as a child of the host (the window's content).
  RailOverlay* attachOverlay(QWidget* host);
  RailOverlay* overlay() const { return overlay_; }

  QSize sizeHint() const override { return {width, 200}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class SessionDot;
  void rebuild();
  void place(bool animate);
  void refreshOverlay();

  AppState& state_;
  double slotPitch_;
  QHash<QUuid, SessionDot*> dots_;
  std::vector<QUuid> order_;
  std::optional<QUuid> draggingID_;
  double dragOffset_ = 0;
  std::optional<int> dragStartIndex_;
  QPointer<RailOverlay> overlay_;
};

}  // namespace corvane
