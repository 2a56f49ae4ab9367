#pragma once

#include "Core/Session.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace corvane {

// The surface that shows one session's remote desktop and sends it the local input.
//
// Display: the session's latest frame, aspect-fitted on black; the remote pointer shape as the
// cursor while the mouse is over the image; the widget's size in device pixels offered to the
// session, which resizes the remote desktop when the site follows the window.
//
// Painting: a new frame repaints only the rectangle its changes cover on screen (the whole frame
// after a change of size or layout), and repaints are held to one per display refresh, the changes
// of the frames in between gathered into the next one. A frame that fits the canvas at its own size
// in device pixels (to within a pixel) is copied pixel for pixel, without filtering; a scaled frame
// is filtered, and only the damaged part of it is drawn.
//
// Input: mouse buttons, moves and the wheel in remote-image pixels; keys as virtual key codes with
// the character of the key on the ASCII-capable layout; pasted text for the remote clipboard. While
// the canvas has focus it takes every Control and Alt combination; input methods are off.
//
// The host key, Right Ctrl, is the application's: held with a key it runs the window's shortcut of
// Control and that key (with Shift or Alt as held), and neither it nor any key pressed while it is
// held reaches the remote machine. When the canvas loses the keyboard (focus elsewhere, the window
// hidden or inactive, the canvas gone) and before a host-key command, the remote machine is told to
// release every key and button it holds from this canvas.
//
// The session is held weakly: the canvas never keeps it alive. Main thread only.
class DesktopCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit DesktopCanvas(std::shared_ptr<Session> session, QWidget* parent = nullptr);
  ~DesktopCanvas() override;

  std::shared_ptr<Session> session() const { return session_.lock(); }
  const QImage& image() const { return image_; }
  // The rectangle, in widget coordinates, that the image occupies.
  QRect fittedFrame() const;
  // The rectangle the image was last laid out at.
  const QRect& imageFrame() const { return imageFrame_; }
  // Where the image's top-left pixel lands, in device pixels at the ratio, when the image is shown at
  // its own size there (the fitted frame is within a pixel of the image's size); else absent.
  std::optional<QPoint> unscaledOrigin(double devicePixelRatio) const;
  // The factor applied to the remote pointer shape: the on-screen zoom of the desktop when the site
  // scales the cursor, else 1.
  double cursorScale() const;
  const std::optional<QCursor>& remoteCursor() const { return remoteCursor_; }
  const QSize& lastReportedSize() const { return lastReportedSize_; }

  // A remote-image pixel for a widget position; absent outside the image unless clamped.
  std::optional<QPoint> remotePoint(QPointF position, bool clamp) const;

 public Q_SLOTS:
  // Sends the local clipboard's plain text to the remote clipboard (the menu's paste action).
  void paste();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 private:
  friend struct DesktopCanvasTestAccess;

  // Takes the session's frame, cursor and state again.
  void refresh();
  void setImage(QImage image, const QRectF& dirty);
  void layoutImage();
  // The widget rectangle a change of these image pixels repaints (rounded outward).
  QRect damageInView(const QRectF& dirty) const;
  // Repaints the rectangle with the next paint, at most one paint per display refresh.
  void scheduleRepaint(const QRect& damage);
  void repaintDamage();
  void rebuildCursorIfNeeded();
  void applyCursor(std::optional<QPointF> position);
  void reportSizeIfNeeded();

  // The session, when it is connected, not view-only and has an engine.
  std::shared_ptr<Session> inputSession() const;
  void sendToSurface(const PointerEvent& event);
  void sendKey(const KeyEvent& event);
  void keyDown(uint16_t keyCode, const QKeyEvent& event);
  void keyUp(uint16_t keyCode, const QKeyEvent& event);
  void modifierKey(uint16_t keyCode, bool isDown, const QKeyEvent& event);
  KeyEvent keyEvent(uint16_t keyCode, bool isDown, const QKeyEvent& event) const;
  // Forgets the keys held here and has the engine release what the remote machine holds.
  void releaseRemoteInput();

  std::weak_ptr<Session> session_;
  QImage image_;
  QRect imageFrame_;
  QRect pendingDamage_;        // changes not yet handed to a repaint, widget coordinates
  QTimer repaintTimer_;        // holds the next repaint back to the display's refresh
  QElapsedTimer lastRepaint_;  // since the last repaint was asked for
  QSize lastReportedSize_{0, 0};
  std::optional<QCursor> remoteCursor_;
  std::optional<RemoteCursor> currentCursor_;
  std::optional<int64_t> appliedCursorImage_;  // cache key of the shape the cursor was built from
  double appliedCursorScale_ = 0;
  std::set<uint16_t> rawKeysDown_;
  std::set<uint16_t> modifierKeysDown_;
  bool hostKeyDown_ = false;
  std::set<uint16_t> hostKeysDown_;  // pressed while the host key was held: their releases stay here too
};

}  // namespace corvane
