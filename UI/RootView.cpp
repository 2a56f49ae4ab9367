/*
 * Lays out the window's content and keeps it in step with the application state. A row holds the
 * sidebar, its handle, the rail, a divider and the workspace, while the status bar, border,
 * banner, veil and palette are children placed by hand over it. Signals from the state and the
 * session manager lead to refresh methods that read the current state again instead of carrying
 * values along. User actions such as a click on the veil write to the state, and the resulting
 * change signal updates the widgets. placeOverlays() restores geometry and stacking after a resize
 * or a change of banner or palette.
 */
#include "UI/RootView.h"

#include "Core/SiteColor.h"
#include "UI/AppState.h"
#include "UI/Chrome/SidebarHandle.h"
#include "UI/Inspector/SiteInspector.h"
#include "UI/Shot/ScreenshotMode.h"
#include "UI/Sidebar/SitesSidebar.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"
#include "UI/Style/WindowHelpers.h"
#include "UI/Workspace/CommandPalette.h"
#include "UI/Workspace/DesktopCanvas.h"
#include "UI/Workspace/EmptyWorkspace.h"
#include "UI/Workspace/SessionRail.h"
#include "UI/Workspace/StatusBar.h"
#include "UI/Workspace/WorkspaceView.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

namespace {

// The distance between the centres of neighbouring dots that the rail's drag arithmetic uses.
constexpr double railSlotPitch = 30;

}  // namespace

// The banner lies over the workspace, so mouse events have to pass through to what is underneath.
TransitionBanner::TransitionBanner(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TransitionBanner::setText(const QString& text) {
  text_ = text;
  // The font is fetched again on each call, so calling this with an unchanged text after a change
  // of type scale resizes the banner. It must be set before sizeHint() is asked, which measures
  // with font().
  setFont(Typography::shared().roundedFont(30, QFont::DemiBold));
  updateGeometry();
  update();
}

QSize TransitionBanner::sizeHint() const {
  const QFontMetrics metrics(font());
  // The 56 and 32 are twice the insets of 28 and 16 that paintEvent() leaves around the text;
  // change them together or the text is clipped.
  return {metrics.horizontalAdvance(text_) + 56, metrics.height() + 32};
}

void TransitionBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintTranslucentPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, palette());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(rect().adjusted(28, 16, -28, -16), Qt::AlignCenter, text_);
}

// The border widget covers the whole root view, so without this attribute it would swallow every
// click meant for the widgets below.
SiteBorder::SiteBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void SiteBorder::setBorder(double width, QColor color) {
  if (width == width_ && color == color_) {
    return;
  }
  width_ = width;
  color_ = color;
  update();
}

void SiteBorder::paintEvent(QPaintEvent*) {
  if (width_ <= 0 || color_.alpha() == 0) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Stroked inside the edge: the whole width lies within the outermost width_ points.
  const double half = width_ / 2;
  QPainterPath path;
  // The path runs along the middle of the stroke, so its radius shrinks by half the width to keep
  // the outer corner at 10: a width of 3 gives an inset of 1.5 and a radius of 8.5.
  path.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 10 - half, 10 - half);
  painter.setPen(QPen(color_, width_));
  painter.drawPath(path);
}

RegionPlaceholder::RegionPlaceholder(const QString& name, QColor fill, QWidget* parent)
    : QWidget(parent), fill_(fill) {
  setObjectName(name);
}

void RegionPlaceholder::paintEvent(QPaintEvent*) {
  if (fill_.alpha() == 0) {
    return;
  }
  QPainter painter(this);
  painter.fillRect(rect(), fill_);
}

PaletteVeil::PaletteVeil(QWidget* parent) : QWidget(parent) {}

void PaletteVeil::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.18f));
}

void PaletteVeil::mousePressEvent(QMouseEvent* event) {
  // Accepting the press keeps it from travelling on to the parent widget.
  event->accept();
  Q_EMIT clicked();
}

RootView::RootView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  row_ = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row_);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(0);
  const QPalette colours = palette();
  sidebar_ = new SitesSidebar(state_, row_);
  // The handle writes the sidebar's width through the state; its hit strip lies over the row.
  handle_ = new SidebarHandle([this] { return state_.sidebarWidth(); },
                              [this](double width) { state_.setSidebarWidth(width); }, this, row_);
  rail_ = new SessionRail(state_, railSlotPitch, row_);
  divider_ = new RegionPlaceholder(QStringLiteral("railDivider"),
                                   ViewColors::withAlpha(ViewColors::primary(colours), 0.15), row_);
  divider_->setFixedWidth(1);
  workspaceHost_ = new QWidget(row_);
  auto* hostLayout = new QVBoxLayout(workspaceHost_);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  empty_ = new EmptyWorkspace(state_, workspaceHost_);
  hostLayout->addWidget(empty_);
  for (QWidget* item : std::initializer_list<QWidget*>{sidebar_, handle_, rail_, divider_}) {
    rowLayout->addWidget(item);
  }
  rowLayout->addWidget(workspaceHost_, 1);
  // Later siblings paint over earlier ones; raising the rail puts it above the workspace host,
  // which was added after it.
  rail_->raise();

  statusBar_ = new StatusBar(state_, this);
  railOverlay_ = rail_->attachOverlay(this);
  border_ = new SiteBorder(this);
  banner_ = new TransitionBanner(this);
  banner_->hide();
  // The banner owns the effect, and the fade handler below holds a bare pointer to it. Setting
  // another effect on the banner would delete this one and leave that pointer dangling.
  auto* fade = new QGraphicsOpacityEffect(banner_);
  banner_->setGraphicsEffect(fade);
  veil_ = new PaletteVeil(this);
  veil_->hide();

  sidebar_->setFixedWidth(static_cast<int>(std::lround(state_.sidebarWidth())));
  sidebarAnimation_.setDuration(animationMilliseconds);
  sidebarAnimation_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&sidebarAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { sidebar_->setFixedWidth(value.toInt()); });
  // Runs when the animation reaches its end, not when stop() cuts it short, so a collapse that is
  // replaced halfway does not hide the sidebar.
  connect(&sidebarAnimation_, &QVariantAnimation::finished, this, [this] {
    if (sidebarAnimation_.endValue().toInt() == 0) {
      sidebar_->hide();
    }
  });
  bannerFade_.setDuration(150);
  connect(&bannerFade_, &QVariantAnimation::valueChanged, this,
          [fade](const QVariant& value) { fade->setOpacity(value.toDouble()); });
  connect(&bannerFade_, &QVariantAnimation::finished, this, [this] {
    if (bannerFade_.endValue().toDouble() == 0) {
      banner_->hide();
    }
  });

  // The banner's wait is bound to its text: a new text starts it again, the same text does not.
  bannerTimer_.setSingleShot(true);
  bannerTimer_.setTimerType(Qt::PreciseTimer);
  bannerTimer_.setInterval(bannerMilliseconds);
  connect(&bannerTimer_, &QTimer::timeout, this, &RootView::elapseBannerWait);

  // The screenshot mode asks for the About window, whatever else is shown.
  connect(&WindowSnapshot::Notifications::shared(), &WindowSnapshot::Notifications::corvShotAbout, this,
          [this] { Q_EMIT openWindowRequested(QStringLiteral("about")); });
  connect(veil_, &PaletteVeil::clicked, this, [this] { state_.setPaletteVisible(false); });

  connect(&state_, &AppState::isSidebarVisibleChanged, this, [this] { refreshRegions(true); });
  connect(&state_, &AppState::sidebarWidthChanged, this, [this] { refreshRegions(false); });
  connect(&state_, &AppState::transitionBannerChanged, this, &RootView::refreshBanner);
  connect(&state_, &AppState::isPaletteVisibleChanged, this, &RootView::refreshPalette);
  connect(&state_, &AppState::inspectorTargetChanged, this, &RootView::refreshSheet);
  connect(&state_.sessions(), &SessionManager::activeIDChanged, this, &RootView::refresh);
  connect(&state_.sessions(), &SessionManager::sessionsChanged, this, &RootView::refresh);
  connect(&Typography::shared(), &Typography::scaleChanged, this, &RootView::refreshBanner);

  // Set before the first refresh(), so that outside focus mode the first pass sees no change of
  // sidebar visibility to animate.
  lastSidebarShown_ = state_.isSidebarVisible();
  refresh();
  refreshRegions(false);
  refreshBanner();
  refreshPalette();
  refreshSheet();
}

RootView::~RootView() {
  if (sheet_) {
    // The sheet belongs to the window, which may be tearing down its children right now.
    sheet_->disconnect(this);
    sheet_->deleteLater();
  }
}

bool RootView::isFocusMode() const {
  const std::shared_ptr<Session> active = state_.sessions().active();
  return active && active->isZoomed();
}

void RootView::refresh() {
  watchActiveSession();
  refreshWorkspace();
  // The argument is worked out before the call, which is needed because refreshRegions()
  // overwrites lastFocusMode_.
  refreshRegions(isFocusMode() != lastFocusMode_);
  refreshBorder();
}

void RootView::watchActiveSession() {
  const std::shared_ptr<Session> active = state_.sessions().active();
  // watched_ is a weak pointer, so watching does not keep a closed session alive. An expired one
  // compares equal to no active session, and its connections went with the sender.
  if (active == watched_.lock()) {
    return;
  }
  QObject::disconnect(zoomConnection_);
  QObject::disconnect(siteConnection_);
  watched_ = active;
  if (active) {
    // Passing true is harmless when nothing moved: refreshRegions() animates only if the
    // visibility or focus mode really differs from the last pass.
    zoomConnection_ = connect(active.get(), &Session::isZoomedChanged, this, [this] { refreshRegions(true); });
    siteConnection_ = connect(active.get(), &Session::siteChanged, this, &RootView::refreshBorder);
  }
}

void RootView::refreshWorkspace() {
  const std::shared_ptr<Session> active = state_.sessions().active();
  // Each active session gets a fresh workspace of its own.
  if (workspace_ && (!active || workspace_->sessionID() != active->id())) {
    delete workspace_;
    workspace_ = nullptr;
  }
  if (active && !workspace_) {
    workspace_ = new WorkspaceView(state_, active, workspaceHost_);
    workspaceHost_->layout()->addWidget(workspace_);
    workspace_->show();
  }
  empty_->setVisible(!active);
}

// Focus mode hides the sidebar, rail and divider without touching the state's own sidebar flag, so
// leaving it brings back the user's choice. A width change arrives with animate false and is
// applied at once, which lets the sidebar follow a drag of the handle.
void RootView::refreshRegions(bool animate) {
  const bool focus = isFocusMode();
  const bool sidebarShown = state_.isSidebarVisible() && !focus;
  const int width = static_cast<int>(std::lround(state_.sidebarWidth()));
  handle_->setVisible(sidebarShown);
  rail_->setVisible(!focus);
  divider_->setVisible(!focus);
  // Must be compared before the two fields are overwritten below.
  const bool changed = sidebarShown != lastSidebarShown_ || focus != lastFocusMode_;
  lastFocusMode_ = focus;
  lastSidebarShown_ = sidebarShown;
  sidebarAnimation_.stop();
  if (animate && changed) {
    sidebar_->show();
    sidebarAnimation_.setStartValue(sidebar_->isVisibleTo(this) ? sidebar_->width() : 0);
    // An end value of 0 also tells the finished handler to hide the sidebar.
    sidebarAnimation_.setEndValue(sidebarShown ? width : 0);
    sidebarAnimation_.start();
  } else {
    // Sets the full width even when hiding, because a stopped animation may have left the sidebar
    // partly open.
    sidebar_->setFixedWidth(width);
    sidebar_->setVisible(sidebarShown);
  }
}

void RootView::refreshBorder() {
  const std::shared_ptr<Session> active = state_.sessions().active();
  if (!active) {
    // A width of 0 makes the border paint nothing.
    border_->setBorder(0, Qt::transparent);
    return;
  }
  const ResolvedSettings& settings = active->settings();
  border_->setBorder(settings.risk == RiskLevel::production ? 3.0 : 1.5, ViewColors::site(settings.color));
}

void RootView::refreshBanner() {
  const std::optional<QString>& text = state_.transitionBanner();
  if (!text) {
    bannerTimer_.stop();
    // An end value of 0 means a fade-out is already running, which must not be started again from
    // full opacity.
    if (banner_->isVisibleTo(this) && bannerFade_.endValue().toDouble() != 0) {
      bannerFade_.stop();
      bannerFade_.setStartValue(1.0);
      bannerFade_.setEndValue(0.0);
      bannerFade_.start();
    }
    return;
  }
  // A change of type scale also comes through here with the same text; the running timer is then
  // left alone. The same text shown again after being cleared finds the timer stopped and gets a
  // full wait.
  if (*text != bannerWaitText_ || !bannerTimer_.isActive()) {
    bannerWaitText_ = *text;
    bannerTimer_.start();
  }
  banner_->setText(*text);
  // A banner that is shown or fading in just swaps its text. One that is hidden or on its way out
  // fades in from 0.
  if (!banner_->isVisibleTo(this) || bannerFade_.endValue().toDouble() == 0) {
    bannerFade_.stop();
    bannerFade_.setStartValue(0.0);
    bannerFade_.setEndValue(1.0);
    banner_->show();
    banner_->raise();
    bannerFade_.start();
  }
  // Comes last because placeOverlays() skips a hidden banner and takes its size from the new text.
  placeOverlays();
}

// Clears the text only if it is still the one the wait was started for. The fade-out is not
// started here; it follows from the state's change signal through refreshBanner().
void RootView::elapseBannerWait() {
  bannerTimer_.stop();
  const std::optional<QString>& text = state_.transitionBanner();
  if (text && *text == bannerWaitText_) {
    state_.setTransitionBanner(std::nullopt);
  }
}

void RootView::refreshPalette() {
  const bool shown = state_.isPaletteVisible();
  veil_->setVisible(shown);
  if (shown && !palette_) {
    // A fresh palette each time: empty query, first row, focus in the field.
    palette_ = new CommandPalette(state_, this);
    connect(palette_, &CommandPalette::resized, this, &RootView::placeOverlays);
    palette_->show();
    palette_->field()->setFocus(Qt::PopupFocusReason);
  } else if (!shown && palette_) {
    // Deferred: the palette may be running the handler that hid it.
    const bool hadFocus = palette_->isAncestorOf(QApplication::focusWidget());
    palette_->hide();
    palette_->deleteLater();
    // Cleared at once although the widget lives on until the event loop deletes it, so a new
    // request to show builds a new palette.
    palette_ = nullptr;
    if (hadFocus) {
      // Once the command that closed it has run: it may have opened another session's workspace.
      QMetaObject::invokeMethod(
          this,
          [this] {
            // Members are read when the queued call runs, not when it is posted. A palette opened
            // again in the meantime keeps its focus.
            if (workspace_ && !palette_) {
              workspace_->canvas()->setFocus(Qt::PopupFocusReason);
            }
          },
          Qt::QueuedConnection);
    }
  }
  if (shown) {
    veil_->raise();
    palette_->raise();
  }
  placeOverlays();
}

// Compares identities, so a repeated signal for the same target leaves the open sheet and its
// contents untouched. A different target replaces the sheet, and no target closes it.
void RootView::refreshSheet() {
  const std::optional<InspectorTarget>& target = state_.inspectorTarget();
  const QString identity = target ? SheetKind{*target}.identity() : QString();
  if (sheet_ && identity == sheetIdentity_) {
    return;
  }
  if (sheet_) {
    // Without this, close() would run the finished handler, which clears the target in the state,
    // and so would wipe the new target about to be shown.
    sheet_->disconnect(this);
    sheet_->close();
    sheet_->deleteLater();
    sheet_ = nullptr;
  }
  sheetIdentity_ = identity;
  if (!target) {
    return;
  }
  auto* sheet = new SiteInspector(state_, *target, window());
  sheet->setObjectName(QStringLiteral("inspectorSheet"));
  sheet->setProperty("sheetIdentity", identity);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    // Dismissed by the platform (Escape, the window's close button): no target any more.
    if (sheet_ == sheet) {
      // Forgotten before the state is changed, because setInspectorTarget() can lead straight back
      // into refreshSheet(), which must then find no sheet to close.
      sheet_ = nullptr;
      state_.setInspectorTarget(std::nullopt);
    }
  });
  sheet_ = sheet;
  sheet->show();
}

void RootView::finishAnimations() {
  for (QVariantAnimation* animation : {&sidebarAnimation_, &bannerFade_}) {
    if (animation->state() == QAbstractAnimation::Running) {
      // Jumping to the end, unlike stop(), delivers the last value and the finished signal, so the
      // handlers that hide the sidebar and banner still run.
      animation->setCurrentTime(animation->duration());
    }
  }
}

void RootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The root view has no layout of its own, so the row has to be sized by hand here.
  row_->setGeometry(rect());
  placeOverlays();
}

// The order of the raise() calls is the stacking order, from the rail overlay up through the
// handle's strip, border and banner to the veil and palette. A new overlay needs its place in this
// sequence.
void RootView::placeOverlays() {
  const QRect area = rect();
  statusBar_->setGeometry(0, area.height() - statusBarHeight, area.width(), statusBarHeight);
  railOverlay_->setGeometry(area);
  railOverlay_->raise();
  handle_->placeStrip();
  handle_->hitStrip()->raise();
  border_->setGeometry(area);
  border_->raise();
  if (banner_->isVisibleTo(this)) {
    const QSize size = banner_->sizeHint().boundedTo(area.size());
    banner_->setGeometry(QRect(QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size));
    banner_->raise();
  }
  veil_->setGeometry(area);
  // The palette with 120 points of padding below it, centred: it sits 60 points above the centre.
  if (palette_) {
    const QSize size = palette_->size();
    // In an area 800 high, a palette 300 high gets its top at (800 - 300 - 120) / 2 = 190, so its
    // middle is at 340, 60 above 400.
    palette_->move((area.width() - size.width()) / 2, (area.height() - size.height() - 120) / 2);
  }
  if (veil_->isVisibleTo(this)) {
    // The veil goes above the other overlays so that presses outside the palette reach it, and the
    // palette then has to be lifted over the veil again.
    veil_->raise();
    if (palette_) {
      palette_->raise();
    }
  }
}

}  // namespace corvane
