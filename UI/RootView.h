#pragma once

#include "Core/Session.h"
#include "UI/Workspace/CommandPalette.h"
#include "UI/Workspace/SessionRail.h"
#include "UI/Workspace/StatusBar.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>

namespace corvane {

class AppState;
class EmptyWorkspace;
class SidebarHandle;
class WorkspaceView;

// The short text shown in the middle of the window after a command ("transition banner").
class TransitionBanner : public QWidget {
  Q_OBJECT
 public:
  explicit TransitionBanner(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The rounded border in the active site's colour, drawn over the main row; takes no pointer events.
class SiteBorder : public QWidget {
  Q_OBJECT
 public:
  explicit SiteBorder(QWidget* parent = nullptr);
  void setBorder(double width, QColor color);
  double borderWidth() const { return width_; }
  QColor borderColor() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double width_ = 0;
  QColor color_ = Qt::transparent;
};

// A region whose own view comes later: it only takes its place and paints its background.
class RegionPlaceholder : public QWidget {
  Q_OBJECT
 public:
  RegionPlaceholder(const QString& name, QColor fill, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
};

// The veil over the whole window while the command palette shows; a click on it hides the palette.
class PaletteVeil : public QWidget {
  Q_OBJECT
 public:
  explicit PaletteVeil(QWidget* parent = nullptr);

 Q_SIGNALS:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

// The content of the main window. It decides which regions exist (sidebar with its handle, session
// rail, the active session's workspace or the empty page, status bar), draws the active site's
// border, shows and clears the transition banner, veils the window for the palette and presents the
// inspector sheet while the root state names a node. It holds no state of its own.
class RootView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int bannerMilliseconds = 1500;
  static constexpr int animationMilliseconds = 120;
  static constexpr int railWidth = 44;
  static constexpr int statusBarHeight = 24;

  explicit RootView(AppState& state, QWidget* parent = nullptr);
  ~RootView() override;

  AppState& state() const { return state_; }

  // Regions, for the views that later fill them and for tests.
  QWidget* sidebar() const { return sidebar_; }
  SidebarHandle* sidebarHandle() const { return handle_; }
  SessionRail* sessionRail() const { return rail_; }
  RailOverlay* railOverlay() const { return railOverlay_; }
  QWidget* railDivider() const { return divider_; }
  StatusBar* statusBar() const { return statusBar_; }
  EmptyWorkspace* emptyWorkspace() const { return empty_; }
  WorkspaceView* workspace() const { return workspace_; }
  SiteBorder* border() const { return border_; }
  TransitionBanner* banner() const { return banner_; }
  PaletteVeil* veil() const { return veil_; }
  // The palette while it is shown; null otherwise (each showing builds a fresh one).
  CommandPalette* commandPalette() const { return palette_; }
  QDialog* inspectorSheet() const { return sheet_; }

  bool isFocusMode() const;
  // Ends the banner's wait as if 1.5 s had passed.
  void elapseBannerWait();
  bool isBannerWaitPending() const { return bannerTimer_.isActive(); }
  // Jumps the sidebar and banner animations to their ends.
  void finishAnimations();

 Q_SIGNALS:
  // Asks the application to open a window of a scene ("about").
  void openWindowRequested(const QString& scene);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void refreshWorkspace();
  void refreshRegions(bool animate);
  void refreshBorder();
  void refreshBanner();
  void refreshPalette();
  void refreshSheet();
  void watchActiveSession();
  void placeOverlays();

  AppState& state_;
  QWidget* row_;
  QWidget* sidebar_;
  SidebarHandle* handle_;
  SessionRail* rail_;
  RailOverlay* railOverlay_;
  QWidget* divider_;
  QWidget* workspaceHost_;
  EmptyWorkspace* empty_;
  WorkspaceView* workspace_ = nullptr;
  StatusBar* statusBar_;
  SiteBorder* border_;
  TransitionBanner* banner_;
  PaletteVeil* veil_;
  CommandPalette* palette_ = nullptr;  // owned as a child; deleted when hidden
  QPointer<QDialog> sheet_;
  QString sheetIdentity_;
  QTimer bannerTimer_;
  QString bannerWaitText_;
  QVariantAnimation sidebarAnimation_;
  QVariantAnimation bannerFade_;
  std::weak_ptr<Session> watched_;
  QMetaObject::Connection zoomConnection_;
  QMetaObject::Connection siteConnection_;  // the active session's site edits redraw the border
  QMetaObject::Connection borderConnection_;
  bool lastFocusMode_ = false;
  bool lastSidebarShown_ = true;
};

}  // namespace corvane
