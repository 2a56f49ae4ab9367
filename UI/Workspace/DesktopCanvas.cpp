#include "UI/Workspace/DesktopCanvas.h"

#include "Platform/KeyCodes.h"
#include "UI/Shot/ScreenshotMode.h"
#include "UI/Workspace/KeyTranslation.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

namespace corvane {

namespace {

// The pixel ratio used for sizes before the canvas is on screen.
constexpr double scaleWithoutWindow = 2;
// The display refresh assumed when the screen tells none, per second.
constexpr double defaultRefreshRate = 60;
// How far, in image pixels, a changed pixel reaches into a scaled picture through the filter.
constexpr int filterMargin = 1;

// Fills what of the area lies outside the inner rectangle: up to four bands.
void fillOutside(QPainter& painter, const QRect& area, const QRect& inner, const QColor& colour) {
  const QRect in = area & inner;
  if (in.isEmpty()) {
    painter.fillRect(area, colour);
    return;
  }
  const QRect bands[] = {
      QRect(QPoint(area.left(), area.top()), QPoint(area.right(), in.top() - 1)),
      QRect(QPoint(area.left(), in.bottom() + 1), QPoint(area.right(), area.bottom())),
      QRect(QPoint(area.left(), in.top()), QPoint(in.left() - 1, in.bottom())),
      QRect(QPoint(in.right() + 1, in.top()), QPoint(area.right(), in.bottom())),
  };
  for (const QRect& band : bands) {
    if (!band.isEmpty()) {
      painter.fillRect(band, colour);
    }
  }
}

QRect scaledOut(const QRect& r, double ratio) {
  return QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio).toAlignedRect();
}

PointerEvent pointerEvent(PointerEvent::Kind kind, QPoint at) { return PointerEvent{kind, at.x(), at.y()}; }

PointerEvent::Button buttonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return PointerEvent::Button::left;
    case Qt::RightButton: return PointerEvent::Button::right;
    default: return PointerEvent::Button::middle;  // whichever other button was pressed
  }
}

}  // namespace

DesktopCanvas::DesktopCanvas(std::shared_ptr<Session> session, QWidget* parent) : QWidget(parent), session_(session) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(true);
  repaintTimer_.setSingleShot(true);
  repaintTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&repaintTimer_, &QTimer::timeout, this, &DesktopCanvas::repaintDamage);
  if (session) {
    Session* observed = session.get();
    connect(observed, &Session::frameChanged, this, &DesktopCanvas::refresh);
    connect(observed, &Session::remoteCursorChanged, this, &DesktopCanvas::refresh);
    connect(observed, &Session::stateChanged, this, &DesktopCanvas::refresh);
  }
  refresh();
}

// Another session's workspace takes the place of this one, or the session closes.
DesktopCanvas::~DesktopCanvas() { releaseRemoteInput(); }

void DesktopCanvas::refresh() {
  const std::shared_ptr<Session> session = session_.lock();
  const std::optional<DesktopFrame>* frame = session ? &session->frame() : nullptr;
  if (frame != nullptr && frame->has_value()) {
    setImage((*frame)->image, (*frame)->dirty);
  } else {
    setImage(QImage(), QRectF());
  }
  currentCursor_ = session ? session->remoteCursor() : std::nullopt;
  rebuildCursorIfNeeded();
  reportSizeIfNeeded();
}

void DesktopCanvas::setImage(QImage image, const QRectF& dirty) {
  const bool bothAbsent = image.isNull() && image_.isNull();
  if (bothAbsent || (!image.isNull() && !image_.isNull() && image.cacheKey() == image_.cacheKey())) {
    return;  // the same image object: nothing to show anew
  }
  const bool sameSize = !image.isNull() && !image_.isNull() && image.size() == image_.size();
  image_ = std::move(image);
  if (!sameSize) {
    layoutImage();
    QWidget::update(imageFrame_);
    return;
  }
  // The frame before this one is on screen or on its way there: only the changes need painting.
  scheduleRepaint(damageInView(dirty));
}

std::optional<QPoint> DesktopCanvas::unscaledOrigin(double devicePixelRatio) const {
  if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0 || width() <= 0 || height() <= 0) {
    return std::nullopt;
  }
  const double iw = image_.width();
  const double ih = image_.height();
  const double s = std::min(height() / ih, width() / iw);
  if (std::abs(iw * s * devicePixelRatio - iw) >= 1 || std::abs(ih * s * devicePixelRatio - ih) >= 1) {
    return std::nullopt;
  }
  // The fitted frame's unrounded origin, down to whole device pixels.
  const double x = (width() - iw * s) * 0.5 * devicePixelRatio;
  const double y = (height() - ih * s) * 0.5 * devicePixelRatio;
  return QPoint(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

QRect DesktopCanvas::damageInView(const QRectF& dirty) const {
  if (image_.isNull() || dirty.isEmpty()) {
    return imageFrame_;  // a frame that does not say what changed
  }
  const QRect changed = dirty.toAlignedRect() & image_.rect();
  if (changed.isEmpty()) {
    return {};
  }
  const double ratio = devicePixelRatioF();
  if (const std::optional<QPoint> origin = unscaledOrigin(ratio)) {
    const QRectF device(changed.translated(*origin));
    const QRectF points(device.x() / ratio, device.y() / ratio, device.width() / ratio, device.height() / ratio);
    return points.toAlignedRect() & imageFrame_;
  }
  // Filtered: each changed pixel also reaches its neighbours on screen.
  const QRect reach = changed.adjusted(-filterMargin, -filterMargin, filterMargin, filterMargin) & image_.rect();
  const double kx = static_cast<double>(imageFrame_.width()) / image_.width();
  const double ky = static_cast<double>(imageFrame_.height()) / image_.height();
  const QRectF mapped(imageFrame_.x() + reach.x() * kx, imageFrame_.y() + reach.y() * ky, reach.width() * kx,
                      reach.height() * ky);
  return mapped.toAlignedRect() & imageFrame_;
}

void DesktopCanvas::scheduleRepaint(const QRect& damage) {
  if (damage.isEmpty()) {
    return;
  }
  pendingDamage_ |= damage;
  if (repaintTimer_.isActive()) {
    return;  // the next repaint, already due, takes these changes too
  }
  const QScreen* shown = screen();
  const double rate = shown != nullptr && shown->refreshRate() > 1 ? shown->refreshRate() : defaultRefreshRate;
  const auto interval = static_cast<qint64>(1e9 / rate);
  const qint64 since = lastRepaint_.isValid() ? lastRepaint_.nsecsElapsed() : interval;
  if (since >= interval) {
    repaintDamage();
    return;
  }
  repaintTimer_.start(static_cast<int>((interval - since + 999'999) / 1'000'000));
}

void DesktopCanvas::repaintDamage() {
  if (!pendingDamage_.isEmpty()) {
    QWidget::update(pendingDamage_);
    pendingDamage_ = QRect();
  }
  lastRepaint_.start();
}

QRect DesktopCanvas::fittedFrame() const {
  const double bw = width();
  const double bh = height();
  if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0) {
    return rect();
  }
  const double iw = image_.width();
  const double ih = image_.height();
  const double s = std::min(bh / ih, bw / iw);
  const double w = iw * s;
  const double h = ih * s;
  const double x = (bw - w) * 0.5;
  const double y = (bh - h) * 0.5;
  // Origin down and far edges up to whole points.
  const int left = static_cast<int>(std::floor(x));
  const int top = static_cast<int>(std::floor(y));
  const int right = static_cast<int>(std::ceil(x + w));
  const int bottom = static_cast<int>(std::ceil(y + h));
  return QRect(left, top, right - left, bottom - top);
}

void DesktopCanvas::layoutImage() {
  const QRect frame = fittedFrame();
  if (frame != imageFrame_) {
    imageFrame_ = frame;
    QWidget::update();
  }
  rebuildCursorIfNeeded();
  reportSizeIfNeeded();
}

double DesktopCanvas::cursorScale() const {
  const std::shared_ptr<Session> session = session_.lock();
  if (!session || !session->settings().scalesCursor || image_.isNull() || image_.width() <= 0) {
    return 1;
  }
  const double q = static_cast<double>(imageFrame_.width()) / image_.width();
  return q > 0 ? q : 1;
}

void DesktopCanvas::rebuildCursorIfNeeded() {
  const double s = cursorScale();
  const std::optional<int64_t> shape =
      currentCursor_ ? std::optional<int64_t>(currentCursor_->image.cacheKey()) : std::nullopt;
  if (shape == appliedCursorImage_ && s == appliedCursorScale_) {
    return;
  }
  appliedCursorImage_ = shape;
  appliedCursorScale_ = s;
  if (currentCursor_ && !currentCursor_->image.isNull()) {
    const QImage& shapeImage = currentCursor_->image;
    const double ratio = devicePixelRatioF();
    const QSize pixels(std::max(1, static_cast<int>(std::lround(shapeImage.width() * s * ratio))),
                       std::max(1, static_cast<int>(std::lround(shapeImage.height() * s * ratio))));
    QPixmap pixmap = QPixmap::fromImage(shapeImage.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    // The hot spot is measured from the top-left corner, in points of the scaled shape.
    remoteCursor_ = QCursor(pixmap, static_cast<int>(std::lround(currentCursor_->hotSpot.x() * s)),
                            static_cast<int>(std::lround(currentCursor_->hotSpot.y() * s)));
  } else {
    remoteCursor_.reset();
  }
  applyCursor(std::nullopt);
}

void DesktopCanvas::applyCursor(std::optional<QPointF> position) {
  const QPointF at = position ? *position : QPointF(mapFromGlobal(QCursor::pos()));
  // The remote shape shows only over the image, not over the black bars.
  if (remoteCursor_ && imageFrame_.contains(at.toPoint())) {
    setCursor(*remoteCursor_);
  } else {
    unsetCursor();
  }
}

void DesktopCanvas::reportSizeIfNeeded() {
  const QWindow* handle = window() != nullptr ? window()->windowHandle() : nullptr;
  const double scale = handle != nullptr ? devicePixelRatioF() : scaleWithoutWindow;
  const int w = static_cast<int>(std::round(width() * scale));
  const int h = static_cast<int>(std::round(height() * scale));
  if (w <= 0 || h <= 0 || QSize(w, h) == lastReportedSize_) {
    return;
  }
  const std::shared_ptr<Session> session = session_.lock();
  // Logged before the session is asked, so a size it refuses is logged again when offered again.
  WindowSnapshot::appendSizeLog(QSizeF(w, h), QRectF(rect()), session && session->state().isConnected(),
                                QSizeF(lastReportedSize_));
  if (session) {
    if (session->viewSizeChanged(w, h)) {
      lastReportedSize_ = QSize(w, h);
    }
  }
}

void DesktopCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (image_.isNull()) {
    painter.fillRect(event->rect(), Qt::black);
    return;
  }
  // The ratio of what is painted into (the window's backing store, or whatever the widget is
  // rendered into).
  const QPaintDevice* target = painter.paintEngine() != nullptr ? painter.paintEngine()->paintDevice() : nullptr;
  const double ratio = target != nullptr ? target->devicePixelRatioF() : devicePixelRatioF();
  if (const std::optional<QPoint> origin = unscaledOrigin(ratio)) {
    // In device pixels, where the picture is a plain copy of its pixels.
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    const QRect area = scaledOut(event->rect(), ratio);
    const QRect drawn = QRect(*origin, image_.size()) & scaledOut(imageFrame_, ratio);
    fillOutside(painter, area, drawn, Qt::black);
    const QRect copied = area & drawn;
    if (!copied.isEmpty()) {
      painter.drawImage(copied.topLeft(), image_, copied.translated(-*origin));
    }
    return;
  }
  fillOutside(painter, event->rect(), imageFrame_, Qt::black);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(imageFrame_), image_);
}

void DesktopCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutImage();
}

std::optional<QPoint> DesktopCanvas::remotePoint(QPointF position, bool clamp) const {
  if (image_.isNull()) {
    return std::nullopt;
  }
  const QRect f = imageFrame_;
  if (f.width() <= 0 || f.height() <= 0) {
    return std::nullopt;
  }
  const int iw = image_.width();
  const int ih = image_.height();
  int x = static_cast<int>(std::floor(iw * (position.x() - f.x()) / f.width()));
  int y = static_cast<int>(std::floor(ih * (position.y() - f.y()) / f.height()));  // row 0 is the top row
  const double ratio = devicePixelRatioF();
  if (const std::optional<QPoint> origin = unscaledOrigin(ratio)) {
    // Shown pixel for pixel: the pixel under the point.
    x = static_cast<int>(std::floor(position.x() * ratio)) - origin->x();
    y = static_cast<int>(std::floor(position.y() * ratio)) - origin->y();
  }
  if (clamp) {
    x = std::min(iw - 1, std::max(0, x));
    y = std::min(ih - 1, std::max(0, y));
    return QPoint(x, y);
  }
  if (x < 0 || x >= iw || y < 0 || y >= ih) {
    return std::nullopt;
  }
  return QPoint(x, y);
}

std::shared_ptr<Session> DesktopCanvas::inputSession() const {
  std::shared_ptr<Session> session = session_.lock();
  if (!session || !session->state().isConnected() || session->settings().viewOnly || !session->surface()) {
    return nullptr;
  }
  return session;
}

void DesktopCanvas::sendToSurface(const PointerEvent& event) {
  if (const std::shared_ptr<Session> session = inputSession()) {
    session->surface()->send(event);
  }
}

void DesktopCanvas::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const std::shared_ptr<Session> session = session_.lock();
  if (event->button() == Qt::LeftButton) {
    setFocus(Qt::MouseFocusReason);  // a press anywhere on the canvas takes the keyboard
    if (!session) {
      return;
    }
    if (const std::optional<QPoint> at = remotePoint(event->position(), false)) {
      sendToSurface(pointerEvent(PointerEvent::Down{PointerEvent::Button::left}, *at));
    }
    return;
  }
  if (!session) {
    return;
  }
  if (const std::optional<QPoint> at = remotePoint(event->position(), false)) {
    session->send(pointerEvent(PointerEvent::Down{buttonOf(event->button())}, *at));
  }
}

void DesktopCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  // The remote machine makes its own double clicks out of two presses.
  mousePressEvent(event);
}

void DesktopCanvas::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const std::shared_ptr<Session> session = session_.lock();
  if (!session) {
    return;
  }
  if (const std::optional<QPoint> at = remotePoint(event->position(), true)) {
    session->send(pointerEvent(PointerEvent::Up{buttonOf(event->button())}, *at));
  }
}

void DesktopCanvas::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  applyCursor(event->position());
  const bool buttonHeld = event->buttons() != Qt::NoButton;
  // Moves without a button are followed only while the window is the active one.
  if (!buttonHeld && (window() == nullptr || !window()->isActiveWindow())) {
    return;
  }
  if (!session_.lock()) {
    return;
  }
  if (const std::optional<QPoint> at = remotePoint(event->position(), buttonHeld)) {
    sendToSurface(pointerEvent(PointerEvent::Move{}, *at));
  }
}

void DesktopCanvas::wheelEvent(QWheelEvent* event) {
  event->accept();
  double dx = 0;
  double dy = 0;
  if (!event->pixelDelta().isNull()) {
    // Trackpads and smooth-scrolling devices: ten pixels make one step.
    dx = event->pixelDelta().x() / 10.0;
    dy = event->pixelDelta().y() / 10.0;
  } else {
    dx = event->angleDelta().x() / 120.0;  // one notch of a wheel is 120
    dy = event->angleDelta().y() / 120.0;
  }
  const int stepsX = static_cast<int>(std::round(dx));
  const int stepsY = static_cast<int>(std::round(dy));
  if (stepsX == 0 && stepsY == 0) {
    return;
  }
  if (const std::optional<QPoint> at = remotePoint(event->position(), false)) {
    sendToSurface(pointerEvent(PointerEvent::Scroll{stepsX, stepsY}, *at));
  }
}

bool DesktopCanvas::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (hostKeyDown_) {
      // The host key is held: the key goes to the window's shortcuts. What the remote machine holds
      // is let go first, since the command may take the keyboard, the session or the window away.
      const std::optional<uint16_t> keyCode = keys::virtualKeyForNativeScanCode(key->nativeScanCode());
      if (!keyCode || !keys::modifierOfKey(*keyCode)) {
        releaseRemoteInput();
      }
      return QWidget::event(event);
    }
    // Control and Alt combinations belong to the remote machine while the canvas has focus; the
    // application's own commands stay reachable through the menu bar.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
      key->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

bool DesktopCanvas::focusNextPrevChild(bool) {
  return false;  // Tab goes to the remote machine
}

void DesktopCanvas::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // The releases of the keys held now go elsewhere (another widget, another window): the remote
  // machine lets go of them at once instead of reading the next keys with them.
  releaseRemoteInput();
  hostKeyDown_ = false;
  hostKeysDown_.clear();
}

void DesktopCanvas::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  releaseRemoteInput();
}

void DesktopCanvas::releaseRemoteInput() {
  rawKeysDown_.clear();
  modifierKeysDown_.clear();
  // Without a connection test: the engine knows what it sent and releases only that.
  if (const std::shared_ptr<Session> session = session_.lock(); session && session->surface()) {
    session->surface()->releaseInput();
  }
}

QVariant DesktopCanvas::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImEnabled) {
    return false;
  }
  return QWidget::inputMethodQuery(query);
}

void DesktopCanvas::sendKey(const KeyEvent& event) {
  if (const std::shared_ptr<Session> session = inputSession()) {
    session->surface()->send(event);
  }
}

KeyEvent DesktopCanvas::keyEvent(uint16_t keyCode, bool isDown, const QKeyEvent& event) const {
  KeyEvent key;
  key.keyCode = keyCode;
  const KeyEvent::Modifiers modifiers = keys::modifiersFromQt(event.modifiers());
  if (const std::optional<QChar> character = keys::physicalCharacter(keyCode, modifiers.contains(KeyModifier::shift))) {
    key.characters = QString(*character);
  } else if (const QString text = event.text(); text.size() == 1 && text.at(0).isPrint()) {
    key.characters = text;
  }
  key.isDown = isDown;
  key.modifiers = modifiers;
  return key;
}

void DesktopCanvas::keyPressEvent(QKeyEvent* event) {
  event->accept();
  const std::optional<uint16_t> keyCode = keys::virtualKeyForNativeScanCode(event->nativeScanCode());
  if (!keyCode) {
    return;
  }
  if (*keyCode == platform::vk::RightControl) {
    hostKeyDown_ = true;  // the application's key, never the remote machine's
    return;
  }
  if (hostKeyDown_) {
    hostKeysDown_.insert(*keyCode);  // no shortcut took it: it is dropped
    return;
  }
  if (*keyCode == platform::vk::CapsLock) {
    if (!event->isAutoRepeat()) {
      // Every switch of the lock, on or off, is one press and release.
      sendKey(KeyEvent{*keyCode, std::nullopt, true, {}});
      sendKey(KeyEvent{*keyCode, std::nullopt, false, {}});
    }
    return;
  }
  if (keys::modifierOfKey(*keyCode)) {
    if (!event->isAutoRepeat()) {
      modifierKey(*keyCode, true, *event);
    }
    return;
  }
  if (*keyCode == platform::vk::Function) {
    return;
  }
  keyDown(*keyCode, *event);
}

void DesktopCanvas::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
  if (event->isAutoRepeat()) {
    return;  // a held key repeats its press; the release comes once, at the end
  }
  const std::optional<uint16_t> keyCode = keys::virtualKeyForNativeScanCode(event->nativeScanCode());
  if (!keyCode) {
    return;
  }
  if (*keyCode == platform::vk::RightControl) {
    hostKeyDown_ = false;
    return;
  }
  if (hostKeysDown_.erase(*keyCode) > 0 || *keyCode == platform::vk::CapsLock || *keyCode == platform::vk::Function) {
    return;
  }
  if (keys::modifierOfKey(*keyCode)) {
    modifierKey(*keyCode, false, *event);
    return;
  }
  keyUp(*keyCode, *event);
}

void DesktopCanvas::keyDown(uint16_t keyCode, const QKeyEvent& event) {
  const KeyEvent::Modifiers modifiers = keys::modifiersFromQt(event.modifiers());
  const KeyEvent::Modifiers held =
      KeyEvent::Modifiers(KeyModifier::control) | KeyModifier::option | KeyModifier::command;
  if (!(modifiers & held).isEmpty()) {
    // A shortcut for the remote machine: the release follows when the key is let go.
    rawKeysDown_.insert(keyCode);
    sendKey(keyEvent(keyCode, true, event));
    return;
  }
  if (keys::isSpecialKey(keyCode)) {
    sendKey(KeyEvent{keyCode, std::nullopt, true, {}});
    sendKey(KeyEvent{keyCode, std::nullopt, false, {}});
    return;
  }
  const std::optional<QChar> character = keys::physicalCharacter(keyCode, modifiers.contains(KeyModifier::shift));
  if (!character) {
    return;
  }
  sendKey(KeyEvent{keyCode, QString(*character), true, {}});
  sendKey(KeyEvent{keyCode, QString(*character), false, {}});
}

void DesktopCanvas::keyUp(uint16_t keyCode, const QKeyEvent& event) {
  if (rawKeysDown_.erase(keyCode) == 0) {
    return;
  }
  sendKey(keyEvent(keyCode, false, event));
}

void DesktopCanvas::modifierKey(uint16_t keyCode, bool isDown, const QKeyEvent& event) {
  const KeyModifier bit = *keys::modifierOfKey(keyCode);
  if (isDown) {
    modifierKeysDown_.insert(keyCode);
  } else {
    modifierKeysDown_.erase(keyCode);
  }
  // The key's own bit follows the keys of that kind still held (left and right count alike), so
  // releasing one Shift while the other is held is a release that still carries shift.
  KeyEvent::Modifiers modifiers = keys::modifiersFromQt(event.modifiers());
  modifiers.remove(bit);
  for (const uint16_t held : modifierKeysDown_) {
    if (keys::modifierOfKey(held) == bit) {
      modifiers.insert(bit);
    }
  }
  sendKey(KeyEvent{keyCode, std::nullopt, isDown, modifiers});
}

void DesktopCanvas::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) {
    return;
  }
  const std::shared_ptr<Session> session = session_.lock();
  if (!session || !session->state().isConnected() || !session->settings().sharesClipboard || !session->surface()) {
    return;
  }
  session->surface()->sendClipboard(text);
}

}  // namespace corvane
