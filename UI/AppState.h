#pragma once

#include "Core/SessionManager.h"
#include "Core/SiteStore.h"
#include "Features/Hotkey/GlobalHotkey.h"
#include "UI/Inspector/InspectorTarget.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// The application's root state: one object for the whole process. Owns the catalogue and the open
// sessions, holds the view state that several views share, and offers the catalogue and session
// commands of the menus, the sidebar, the palette and the empty workspace. Main thread only.
//
// Every observed field has a ...Changed signal that fires only when the written value differs from
// the stored one; inspectorTarget and draftCreation notify on every write.
class AppState : public QObject {
  Q_OBJECT

 public:
  static constexpr double defaultSidebarWidth = 232;
  static constexpr int clipboardIntervalMilliseconds = 400;

  explicit AppState(std::unique_ptr<SiteStore> store, QObject* parent = nullptr);
  ~AppState() override;

  SiteStore& store() const { return *store_; }
  SessionManager& sessions() const { return *sessions_; }

  bool isSidebarVisible() const { return isSidebarVisible_; }
  void setSidebarVisible(bool visible);
  double sidebarWidth() const { return sidebarWidth_; }
  void setSidebarWidth(double width);
  const std::optional<QUuid>& selectedSiteID() const { return selectedSiteID_; }
  void setSelectedSiteID(std::optional<QUuid> id);
  const std::optional<QUuid>& selectedFolderID() const { return selectedFolderID_; }
  void setSelectedFolderID(std::optional<QUuid> id);
  bool isPaletteVisible() const { return isPaletteVisible_; }
  void setPaletteVisible(bool visible);
  const std::optional<QString>& transitionBanner() const { return transitionBanner_; }
  void setTransitionBanner(std::optional<QString> text);
  const std::optional<InspectorTarget>& inspectorTarget() const { return inspectorTarget_; }
  // Also forgets the draft when the target is then absent or names another node.
  void setInspectorTarget(std::optional<InspectorTarget> target);
  const QString& hotkeyStatus() const { return hotkeyStatus_; }
  void setHotkeyStatus(QString status);
  const std::optional<InspectorTarget>& draftCreation() const { return draftCreation_; }
  GlobalHotkey& hotkey() { return hotkey_; }
  const QTimer& clipboardTimer() const { return clipboardTimer_; }

  // The selected site, while it still exists.
  std::optional<Site> selectedSite() const;

  void showBanner(const QString& text);

  // Catalogue commands.
  void newSite(SiteKind kind, const std::optional<QUuid>& parent);
  void newFolder(const std::optional<QUuid>& parent);
  void cancelInspector();
  bool moveNode(const QUuid& id, const std::optional<QUuid>& target);
  void editSelectedSite();

  // Catalogue export and import: each asks for a file, then reports its outcome in the banner.
  void exportSites();
  void importBundle();
  // The file panels of export and import; absent: cancelled. Empty functions use the standard file
  // dialogs. Replaceable, e.g. by tests.
  std::function<std::optional<QString>()> chooseExportFile;
  std::function<std::optional<QString>()> chooseImportFile;
  // Where the file panels start: the user's documents folder when it exists, else the home folder.
  static QString exchangeFolder();

  // Session commands.
  // Gives every open session its site as the catalogue has it now; a deleted site's session keeps
  // what it had. Runs on every catalogue change.
  void refreshOpenSessions();
  // Stores a password typed at connect time for the site, as the inspector does: in the keyring, and
  // the site marked as keeping one. On a keyring failure the banner says so and nothing is marked.
  bool storeSitePassword(const QUuid& siteID, const QString& password);
  std::shared_ptr<Session> open(const Site& site, bool force = false);
  void activate(int index);
  void openAll(const SiteFolder& folder);
  void toggleZoom();

  // Clipboard. One step of the 0.4 s poll: new remote text of the active session goes to the local
  // clipboard; otherwise a new local text goes to the active session when it is connected and
  // shares the clipboard. A session's remote text is written at most once: switching sessions does
  // not bring back another session's old text over what the user copied since.
  void syncClipboard();
  // The command "클립보드를 원격에 보내기": the clipboard's text to the active session, as it is.
  void pasteClipboardToRemote();
  // After a wake from sleep: sessions waiting to reconnect do it now.
  void handleWake();

 Q_SIGNALS:
  void isSidebarVisibleChanged();
  void sidebarWidthChanged();
  void selectedSiteIDChanged();
  void selectedFolderIDChanged();
  void isPaletteVisibleChanged();
  void transitionBannerChanged();
  void inspectorTargetChanged();
  void hotkeyStatusChanged();
  void draftCreationChanged();

 private:
  // Registers Alt+Space, which shows or hides the application, and writes the outcome to
  // hotkeyStatus.
  void registerHotkey();
  // Sessions waiting to reconnect retry at once on wake from sleep.
  void subscribeToWake();
  // Starts the 0.4 s clipboard poll; it runs for the life of the state.
  void startClipboardSync();
  void setDraftCreation(std::optional<InspectorTarget> draft);
  // Writes the value and emits the signal, only when it differs from the stored one.
  template <typename T>
  void assign(T& field, T value, void (AppState::*changed)()) {
    if (field == value) {
      return;
    }
    field = std::move(value);
    Q_EMIT(this->*changed)();
  }

  std::shared_ptr<SessionManager> sessions_;
  bool isSidebarVisible_ = true;
  double sidebarWidth_ = defaultSidebarWidth;
  std::optional<QUuid> selectedSiteID_;
  std::optional<QUuid> selectedFolderID_;
  bool isPaletteVisible_ = false;
  std::optional<QString> transitionBanner_;
  std::optional<InspectorTarget> inspectorTarget_;
  QString hotkeyStatus_;
  GlobalHotkey hotkey_;
  QTimer clipboardTimer_;
  int64_t lastPasteboardChangeCount_ = 0;
  std::optional<QString> lastRemoteClipboardText_;
  // Per session: the remote text already written to the local clipboard.
  QHash<QUuid, QString> writtenRemoteText_;
  std::optional<InspectorTarget> draftCreation_;
  std::unique_ptr<SiteStore> store_;
};

}  // namespace corvane
