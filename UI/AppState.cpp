/*
 * Ties the site catalogue, the open sessions and the desktop together. The constructor connects
 * the store's signals, registers the hotkey, subscribes to wakes and starts the clipboard timer;
 * from then on work arrives as view commands, store signals and timer ticks. Catalogue edits come
 * back through the change signals to refreshOpenSessions, and outcomes go to the transition
 * banner. A new node is added to the store, marked as the draft and then shown in the inspector,
 * which lets cancelInspector remove it again. The clipboard poll depends on the last seen change
 * count and the remembered remote texts.
 */
#include "UI/AppState.h"

#include "Core/PasswordVault.h"
#include "Platform/Localization.h"
#include "Platform/Pasteboard.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace corvane {

AppState::AppState(std::unique_ptr<SiteStore> store, QObject* parent)
    : QObject(parent),
      sessions_(SessionManager::make()),
      lastPasteboardChangeCount_(platform::Pasteboard::general().changeCount()),
      store_(std::move(store)) {
  // A catalogue change that could not be written stays in memory; the user learns it from the banner.
  QObject::connect(store_.get(), &SiteStore::saveFailed, this, &AppState::showBanner);
  // Open sessions follow their sites' edits (a folder's edit reaches the sites below it).
  QObject::connect(store_.get(), &SiteStore::sitesChanged, this, &AppState::refreshOpenSessions);
  QObject::connect(store_.get(), &SiteStore::foldersChanged, this, &AppState::refreshOpenSessions);
  // The current pasteboard count was stored as already seen, so text copied before launch does not
  // count as a new local change on the first tick.
  registerHotkey();
  subscribeToWake();
  startClipboardSync();
}

AppState::~AppState() = default;

void AppState::registerHotkey() {
  hotkey_.onPress = [] { AppSummoner::toggle(); };
  setHotkeyStatus(hotkeyStatusSentence(hotkey_.registerCombo(GlobalHotkey::altSpace)));
}

void AppState::subscribeToWake() {
  platform::subscribeToWake(this, [this] { handleWake(); });
}

void AppState::startClipboardSync() {
  // Owned by the state, so a tick never outlives it. Qt timers also fire while a menu or a modal
  // dialog runs its own event loop.
  clipboardTimer_.setInterval(clipboardIntervalMilliseconds);
  connect(&clipboardTimer_, &QTimer::timeout, this, &AppState::syncClipboard);
  clipboardTimer_.start();
  // A closed session's memory goes with it.
  connect(sessions_.get(), &SessionManager::sessionsChanged, this, [this] {
    // erase returns the entry after the removed one, so the loop advances exactly once whether an
    // entry is kept or dropped.
    for (auto it = writtenRemoteText_.begin(); it != writtenRemoteText_.end();) {
      const QUuid id = it.key();
      const bool open = std::any_of(sessions_->sessions().begin(), sessions_->sessions().end(),
                                    [&id](const std::shared_ptr<Session>& session) { return session->id() == id; });
      it = open ? std::next(it) : writtenRemoteText_.erase(it);
    }
  });
}

void AppState::syncClipboard() {
  platform::Pasteboard& pasteboard = platform::Pasteboard::general();
  const std::shared_ptr<Session> active = sessions_->active();
  if (active && active->remoteClipboard()) {
    const QString& remote = *active->remoteClipboard();
    const auto written = writtenRemoteText_.constFind(active->id());
    // Compared with this session's own record. If A's "x" was written and then B's "y", going back
    // to A finds "x" already recorded and leaves the clipboard alone.
    const bool isNew = written == writtenRemoteText_.constEnd() || *written != remote;
    // The second test covers another session that holds the same text: with "y" written last, a
    // session newly reporting "y" is only recorded below, and the tick goes on to look for local
    // changes.
    if (isNew && (!lastRemoteClipboardText_ || *lastRemoteClipboardText_ != remote)) {
      writtenRemoteText_.insert(active->id(), remote);
      lastRemoteClipboardText_ = remote;
      pasteboard.setText(remote);
      // Read again after the write, so the next tick does not take our own change for a local copy
      // and send it back to the remote.
      lastPasteboardChangeCount_ = pasteboard.changeCount();
      return;
    }
    if (isNew) {
      writtenRemoteText_.insert(active->id(), remote);  // already on the clipboard from elsewhere
    }
  }
  if (pasteboard.changeCount() == lastPasteboardChangeCount_) {
    return;
  }
  // Marked as seen before the checks below, so a change that fails them is not offered again by
  // later ticks.
  lastPasteboardChangeCount_ = pasteboard.changeCount();
  const std::optional<QString> text = pasteboard.text();
  // Text equal to the last remote text is treated as an echo and not sent.
  if (!text || (lastRemoteClipboardText_ && *lastRemoteClipboardText_ == *text) || !active) {
    return;
  }
  if (active->state().isConnected() && active->settings().sharesClipboard && active->surface()) {
    active->surface()->sendClipboard(*text);
  }
}

// Looks at neither the change count nor the last remote text, so the same text can be sent
// repeatedly. The session must still be connected, share its clipboard and have a surface, as in
// the poll.
void AppState::pasteClipboardToRemote() {
  const std::shared_ptr<Session> active = sessions_->active();
  if (!active) {
    return;
  }
  const std::optional<QString> text = platform::Pasteboard::general().text();
  if (!text) {
    setTransitionBanner(platform::tr("클립보드에 글자가 없습니다"));
    return;
  }
  if (active->state().isConnected() && active->settings().sharesClipboard && active->surface()) {
    active->surface()->sendClipboard(*text);
  }
}

void AppState::handleWake() {
  // A copy: reconnecting may report states that change the list.
  const std::vector<std::shared_ptr<Session>> sessions = sessions_->sessions();
  for (const std::shared_ptr<Session>& session : sessions) {
    session->reconnectNowIfWaiting();
  }
}

void AppState::setSidebarVisible(bool visible) {
  assign(isSidebarVisible_, visible, &AppState::isSidebarVisibleChanged);
}

// A width that is not a number always counts as a change (it never equals anything).
void AppState::setSidebarWidth(double width) { assign(sidebarWidth_, width, &AppState::sidebarWidthChanged); }

void AppState::setSelectedSiteID(std::optional<QUuid> id) {
  assign(selectedSiteID_, id, &AppState::selectedSiteIDChanged);
}

void AppState::setSelectedFolderID(std::optional<QUuid> id) {
  assign(selectedFolderID_, id, &AppState::selectedFolderIDChanged);
}

void AppState::setPaletteVisible(bool visible) {
  assign(isPaletteVisible_, visible, &AppState::isPaletteVisibleChanged);
}

void AppState::setTransitionBanner(std::optional<QString> text) {
  assign(transitionBanner_, std::move(text), &AppState::transitionBannerChanged);
}

void AppState::setInspectorTarget(std::optional<InspectorTarget> target) {
  inspectorTarget_ = target;
  // Checked after the new target is stored: the draft lasts only while the inspector shows that
  // same node. Listeners to draftCreationChanged therefore already read the new target.
  if (draftCreation_ && (!inspectorTarget_ || !inspectorTarget_->isSameNode(*draftCreation_))) {
    setDraftCreation(std::nullopt);
  }
  Q_EMIT inspectorTargetChanged();
}

void AppState::setHotkeyStatus(QString status) {
  assign(hotkeyStatus_, std::move(status), &AppState::hotkeyStatusChanged);
}

void AppState::setDraftCreation(std::optional<InspectorTarget> draft) {
  draftCreation_ = draft;
  Q_EMIT draftCreationChanged();
}

std::optional<Site> AppState::selectedSite() const {
  if (!selectedSiteID_) {
    return std::nullopt;
  }
  return store_->site(*selectedSiteID_);
}

void AppState::showBanner(const QString& text) { setTransitionBanner(text); }

void AppState::newSite(SiteKind kind, const std::optional<QUuid>& parent) {
  Site site;
  site.parentID = parent;
  site.name = kind == SiteKind::rdp ? platform::tr("새 Windows 서버") : platform::tr("새 VNC 서버");
  site.kind = kind;
  store_->add(site);
  // Set before the target, because setInspectorTarget keeps a draft that names the node it is
  // given, and listeners to inspectorTargetChanged then already see the draft.
  setDraftCreation(InspectorTarget::site(site.id));
  setInspectorTarget(InspectorTarget::site(site.id));
}

void AppState::newFolder(const std::optional<QUuid>& parent) {
  SiteFolder folder;
  folder.parentID = parent;
  folder.name = platform::tr("새 폴더");
  folder.isExpanded = true;
  store_->add(folder);
  setDraftCreation(InspectorTarget::folder(folder.id));
  setInspectorTarget(InspectorTarget::folder(folder.id));
}

// Removes the shown node only when it is the current draft. A draft site that has been given a
// host is kept, and one that is already gone from the catalogue fails the lookup and is skipped.
void AppState::cancelInspector() {
  if (draftCreation_ && inspectorTarget_ && draftCreation_->isSameNode(*inspectorTarget_)) {
    const InspectorTarget draft = *draftCreation_;
    if (draft.kind == InspectorTarget::Kind::folder) {
      store_->removeFolder(draft.id);  // a folder that gained children meanwhile stays
    } else if (const std::optional<Site> site = store_->site(draft.id); site && site->host.isEmpty()) {
      store_->removeSite(draft.id);
    }
  }
  // Cleared first, so setInspectorTarget finds no draft left to drop and draftCreationChanged
  // fires once instead of twice.
  setDraftCreation(std::nullopt);
  setInspectorTarget(std::nullopt);
}

// The id may belong to a site or a folder, so both lookups are tried in turn. An unknown id, or a
// folder dropped on itself, returns false without a banner; a refusal by the store is shown to the
// user.
bool AppState::moveNode(const QUuid& id, const std::optional<QUuid>& target) {
  std::optional<QString> refusal;
  if (store_->site(id)) {
    refusal = store_->moveSite(id, target);
  } else if (!store_->folder(id)) {
    return false;
  } else {
    if (target && *target == id) {
      return false;
    }
    refusal = store_->moveFolder(id, target);
  }
  if (refusal) {
    showBanner(*refusal);
    return false;
  }
  return true;
}

void AppState::editSelectedSite() {
  // A selected site that has since been deleted counts as no selection, so the active session's
  // site is used then too.
  if (const std::optional<Site> site = selectedSite()) {
    setInspectorTarget(InspectorTarget::site(site->id));
  } else if (const std::shared_ptr<Session> active = sessions_->active()) {
    setInspectorTarget(InspectorTarget::site(active->site().id));
  }
}

void AppState::refreshOpenSessions() {
  for (const std::shared_ptr<Session>& session : sessions_->sessions()) {
    // A deleted site's session keeps what it had.
    if (const std::optional<Site> site = store_->site(session->site().id)) {
      // Resolved anew for each session, because an edit to a folder can change the effective
      // settings of a site that was itself not touched.
      session->update(*site, store_->resolved(*site));
    }
  }
}

bool AppState::storeSitePassword(const QUuid& siteID, const QString& password) {
  std::optional<Site> site = store_->site(siteID);
  if (!site || password.isEmpty()) {
    return false;
  }
  // The keyring comes first: the site is marked only once the password is really stored, so a
  // failure leaves the catalogue as it was.
  if (!PasswordVault::save(password, site->id, PasswordVault::label(site->name, false))) {
    setTransitionBanner(platform::tr("키링에 저장하지 못했습니다"));
    return false;
  }
  // Skipped when the site is already marked, so saving a new password for it does not rewrite the
  // catalogue.
  if (site->settings.storesPassword != true) {
    site->settings.storesPassword = true;
    site->settings = site->settings.normalized();
    (void)store_->update(*site);
  }
  return true;
}

std::shared_ptr<Session> AppState::open(const Site& given, bool force) {
  // The caller's copy may be out of date, so the catalogue's version wins; the given site is used
  // only when its id is not in the catalogue.
  const Site site = store_->site(given.id).value_or(given);
  const ResolvedSettings settings = store_->resolved(site);
  std::shared_ptr<Session> session = sessions_->open(site, settings, force, true);
  showBanner(session->site().name);
  return session;
}

void AppState::activate(int index) {
  sessions_->activate(index);
  // Names whichever session is active after the call, not the one the index asked for; with none
  // active the banner stays as it was.
  if (const std::shared_ptr<Session> active = sessions_->active()) {
    showBanner(active->site().name);
  }
}

void AppState::openAll(const SiteFolder& folder) {
  const QList<Site> sites = store_->allSites(folder.id);
  for (const Site& site : sites) {
    // Goes to the manager directly rather than through open(), which would show a banner for every
    // site before the summary.
    sessions_->open(site, store_->resolved(site), false, true);
  }
  // Both values go into one arg call, which fills the markers in a single pass. With chained calls
  // a folder named "A%2" holding 3 sites would appear as "A3".
  showBanner(platform::tr("%1 · 서버 %2대").arg(folder.name, QString::number(sites.size())));
}

void AppState::toggleZoom() {
  if (const std::shared_ptr<Session> active = sessions_->active()) {
    active->setZoomed(!active->isZoomed());
  }
}

}  // namespace corvane
