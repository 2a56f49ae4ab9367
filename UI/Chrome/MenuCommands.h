#pragma once

// The main window's menu bar: the application's commands on the root state, its sessions and the
// font scale. Titles and enabled states follow the state live: every change of the active session,
// its connection state or focus mode, the selection, the sidebar flag, the font scale or the
// updater's readiness builds them again. Main thread only.

#include "Core/Session.h"

#include <QHash>
#include <QKeySequence>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;

namespace corvane {

class AppState;
class CheckForUpdatesViewModel;

namespace platform {
class UpdaterController;
}

class CorvaneCommands : public QObject {
  Q_OBJECT

 public:
  // What the commands ask of the application around them.
  struct Hooks {
    // Opens a window of a scene: "main", "about" or "settings".
    std::function<void(const QString& scene)> openWindow;
    // The quit request (it asks first while sessions are connected).
    std::function<void()> quit;
  };

  // Fills the menu bar. The updater's readiness enables "업데이트 확인…".
  CorvaneCommands(AppState& state, QMenuBar& bar, Hooks hooks, platform::UpdaterController& updater);
  ~CorvaneCommands() override;

  // The items by name: "about", "checkForUpdates", "manual", "settings", "quit", "newRDP", "newVNC",
  // "newFolder", "exportSites", "importSites", "editSite", "palette", "session1" ... "session9",
  // "fontUp", "fontUpEquals", "fontDown", "fontReset", "focusMode", "sidebar", "reconnect",
  // "disconnect", "pasteToRemote", "closeSession", "showMainWindow".
  QAction* action(const QString& name) const;
  // The menus in their order: "파일", "보기", "이동하기", "세션", "윈도우", "도움말".
  QMenu* menu(const QString& title) const;

  // Evaluates every title and enabled state again (done by itself on every change it follows).
  void refresh();

  // The key of an item by its name (empty for the items without one), and its text as menus show
  // it ("Ctrl+Alt+N"): the one source for every place that names the application's keys.
  static QKeySequence shortcut(const QString& name);
  static QString shortcutText(const QString& name);
  // The remote desktop's host key ("오른쪽 Ctrl"): while the canvas has the keyboard it stands in for
  // Ctrl in the keys above. The item's key in that form ("오른쪽 Ctrl+Shift+S"); empty without Ctrl.
  static QString hostKeyText();
  static QString hostShortcutText(const QString& name);

 private:
  QAction* add(QMenu* menu, const QString& name, const QString& title, std::function<void()> run);
  void watchActiveSession();

  AppState& state_;
  QMenuBar& bar_;
  Hooks hooks_;
  platform::UpdaterController& updater_;
  CheckForUpdatesViewModel* updates_;
  QHash<QString, QAction*> actions_;
  QHash<QString, QMenu*> menus_;
  std::weak_ptr<Session> watched_;
  QList<QMetaObject::Connection> sessionConnections_;
};

}  // namespace corvane
