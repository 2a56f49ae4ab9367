/*
 * Builds the menu bar's menus once and keeps their items in step with the program. An item is
 * added under a fixed name, which finds its shortcut and later the action itself; its handler
 * calls the application state, the typography, the updater or one of the caller's hooks. The
 * signals connected at the end of the constructor all lead to refresh(), which works out texts and
 * enabled states anew from current values and moves the session connections to the active session.
 * The state and the updater are held by reference and must outlive this object, which the menu bar
 * owns.
 */
#include "UI/Chrome/MenuCommands.h"

#include "Platform/Localization.h"
#include "Platform/SoftwareUpdate.h"
#include "Platform/Workspace.h"
#include "UI/AppState.h"
#include "UI/Chrome/AppUpdater.h"
#include "UI/Chrome/Links.h"
#include "UI/Style/Typography.h"
#include "UI/Style/WindowHelpers.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace corvane {

namespace {
// These limits only switch the items: at 1.7 the larger-text items are disabled, at 0.85 the
// smaller-text one. The stepping itself is Typography's, so a change of its range has to be
// repeated here.
constexpr double largestScale = 1.7;
constexpr double smallestScale = 0.85;
}  // namespace

CorvaneCommands::CorvaneCommands(AppState& state, QMenuBar& bar, Hooks hooks, platform::UpdaterController& updater)
    : QObject(&bar), state_(state), bar_(bar), hooks_(std::move(hooks)), updater_(updater) {
  // Made before the items because the first refresh() reads it.
  updates_ = new CheckForUpdatesViewModel(updater_, this);
  const auto menuNamed = [this](const char* title) {
    QMenu* made = bar_.addMenu(platform::tr(title));
    // Filed under the untranslated title, so menu("파일") finds it whatever language the bar is
    // shown in.
    menus_.insert(QString::fromUtf8(title), made);
    return made;
  };
  // Handlers capture this local by value, since it is gone by the time they run. Without the hook
  // the items do nothing.
  const auto openWindow = [this](const QString& scene) {
    if (hooks_.openWindow) {
      hooks_.openWindow(scene);
    }
  };

  // File: the new items, exchange, the edit item, settings and quitting.
  QMenu* file = menuNamed("파일");
  add(file, QStringLiteral("newRDP"), platform::tr("Windows(RDP) 추가"),
      [this] { state_.newSite(SiteKind::rdp, std::nullopt); });
  add(file, QStringLiteral("newVNC"), platform::tr("VNC 추가"),
      [this] { state_.newSite(SiteKind::vnc, std::nullopt); });
  add(file, QStringLiteral("newFolder"), platform::tr("폴더 만들기"), [this] { state_.newFolder(std::nullopt); });
  file->addSeparator();
  add(file, QStringLiteral("exportSites"), platform::tr("서버 목록 내보내기…"), [this] { state_.exportSites(); });
  add(file, QStringLiteral("importSites"), platform::tr("서버 목록 들여오기…"), [this] { state_.importBundle(); });
  file->addSeparator();
  add(file, QStringLiteral("editSite"), platform::tr("이 서버 설정…"), [this] { state_.editSelectedSite(); });
  file->addSeparator();
  QAction* settings = add(file, QStringLiteral("settings"), platform::tr("설정…"),
                          [openWindow] { openWindow(QStringLiteral("settings")); });
  // By default Qt guesses a role from the item's text and on macOS may move it to the application
  // menu; NoRole keeps it here.
  settings->setMenuRole(QAction::NoRole);
  file->addSeparator();
  QAction* quit = add(file, QStringLiteral("quit"), platform::tr("종료"), [this] {
    if (hooks_.quit) {
      hooks_.quit();
    }
  });
  quit->setMenuRole(QAction::NoRole);

  // View: the font scale, focus mode and the sidebar.
  QMenu* view = menuNamed("보기");
  add(view, QStringLiteral("fontUp"), platform::tr("글자 크게"), [] { Typography::shared().stepUp(); });
  // The same step under a second key: on many keyboards plus is Shift with "=", and this item lets
  // Ctrl and that key work without Shift.
  add(view, QStringLiteral("fontUpEquals"), platform::tr("글자 크게 (=)"), [] { Typography::shared().stepUp(); });
  add(view, QStringLiteral("fontDown"), platform::tr("글자 작게"), [] { Typography::shared().stepDown(); });
  // The empty title here, and on the two items after the separator, is filled in by refresh(),
  // because it depends on the current state.
  add(view, QStringLiteral("fontReset"), QString(), [] { Typography::shared().setScale(1.0); });
  view->addSeparator();
  add(view, QStringLiteral("focusMode"), QString(), [this] { state_.toggleZoom(); });
  add(view, QStringLiteral("sidebar"), QString(), [this] { state_.setSidebarVisible(!state_.isSidebarVisible()); });

  // Go to: the palette and the sessions by number.
  QMenu* go = menuNamed("이동하기");
  add(go, QStringLiteral("palette"), platform::tr("어디로 갈까…"),
      [this] { state_.setPaletteVisible(!state_.isPaletteVisible()); });
  go->addSeparator();
  for (int n = 1; n <= 9; ++n) {
    // The number is copied into the handler and turned into an index: session1 activates 0,
    // session9 activates 8. refresh() doesn't disable these items, so activate() also gets indexes
    // for which no session is open.
    add(go, QStringLiteral("session%1").arg(n), platform::tr("세션 %1", QString::number(n)),
        [this, n] { state_.activate(n - 1); });
  }

  // Session: the active session's connection, clipboard and closing.
  QMenu* session = menuNamed("세션");
  add(session, QStringLiteral("reconnect"), platform::tr("다시 연결"), [this] {
    // The shared pointer keeps the session alive for the length of the call, even if it leaves the
    // manager meanwhile.
    const std::shared_ptr<Session> active = state_.sessions().active();
    // Tested again when the item runs, so a connection that is up or being made isn't started a
    // second time.
    if (active && !active->state().isConnected() && !active->state().isConnecting()) {
      active->connect();
    }
  });
  add(session, QStringLiteral("disconnect"), platform::tr("연결 끊기"), [this] {
    if (const std::shared_ptr<Session> active = state_.sessions().active()) {
      active->disconnect();
    }
  });
  session->addSeparator();
  add(session, QStringLiteral("pasteToRemote"), platform::tr("클립보드를 원격에 보내기"),
      [this] { state_.pasteClipboardToRemote(); });
  session->addSeparator();
  add(session, QStringLiteral("closeSession"), platform::tr("이 세션 닫기"), [this] {
    // Works on a copy of the id, since closing the session may change the active one.
    if (const std::optional<QUuid> id = state_.sessions().activeID()) {
      state_.sessions().close(*id);
    }
  });

  // Window: bring the main window back.
  QMenu* window = menuNamed("윈도우");
  add(window, QStringLiteral("showMainWindow"), platform::tr("Corvane 창 보기"), [openWindow] {
    // A window is opened only when focusExisting() returns false, so the item doesn't add a second
    // main window.
    if (!MainWindow::focusExisting()) {
      openWindow(QStringLiteral("main"));
    }
  });

  // Help: About, the update check and the manual.
  QMenu* help = menuNamed("도움말");
  QAction* about = add(help, QStringLiteral("about"), platform::tr("Corvane에 관하여"),
                       [openWindow] { openWindow(QStringLiteral("about")); });
  about->setMenuRole(QAction::NoRole);
  help->addSeparator();
  add(help, QStringLiteral("checkForUpdates"), platform::tr("업데이트 확인…"), [this] { updater_.checkForUpdates(); });
  add(help, QStringLiteral("manual"), platform::tr("Corvane 사용 설명서"),
      [] { (void)platform::openURL(ManualLink::url()); });

  // One slot serves these signals: it takes no arguments and reads everything again, so it doesn't
  // matter which of them fired or in what order.
  connect(updates_, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, this, &CorvaneCommands::refresh);
  connect(&state_, &AppState::isSidebarVisibleChanged, this, &CorvaneCommands::refresh);
  connect(&state_, &AppState::selectedSiteIDChanged, this, &CorvaneCommands::refresh);
  connect(&state_.store(), &SiteStore::sitesChanged, this, &CorvaneCommands::refresh);
  connect(&state_.sessions(), &SessionManager::activeIDChanged, this, &CorvaneCommands::refresh);
  connect(&state_.sessions(), &SessionManager::sessionsChanged, this, &CorvaneCommands::refresh);
  connect(&Typography::shared(), &Typography::scaleChanged, this, &CorvaneCommands::refresh);
  // The connections report only later changes, so the starting texts and states are set here. It
  // must follow the add() calls, because refresh() uses the actions it looks up without a null
  // check.
  refresh();
}

CorvaneCommands::~CorvaneCommands() {
  // Cuts the session's signals while the members refresh() reads still exist; QObject's own
  // disconnecting comes only after they are destroyed.
  for (const QMetaObject::Connection& connection : sessionConnections_) {
    QObject::disconnect(connection);
  }
}

QKeySequence CorvaneCommands::shortcut(const QString& name) {
  // The one table of keys, used both for the items and for the texts that name a shortcut, so the
  // two can't differ.
  static const QHash<QString, QKeySequence> keys = [] {
    QHash<QString, QKeySequence> table{
        {QStringLiteral("newRDP"), QKeySequence(Qt::CTRL | Qt::Key_N)},
        {QStringLiteral("newVNC"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N)},
        {QStringLiteral("newFolder"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {QStringLiteral("editSite"), QKeySequence(Qt::CTRL | Qt::Key_I)},
        {QStringLiteral("settings"), QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {QStringLiteral("quit"), QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {QStringLiteral("fontUp"), QKeySequence(Qt::CTRL | Qt::Key_Plus)},
        {QStringLiteral("fontUpEquals"), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
        {QStringLiteral("fontDown"), QKeySequence(Qt::CTRL | Qt::Key_Minus)},
        {QStringLiteral("fontReset"), QKeySequence(Qt::CTRL | Qt::Key_0)},
        {QStringLiteral("focusMode"), QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {QStringLiteral("sidebar"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {QStringLiteral("palette"), QKeySequence(Qt::CTRL | Qt::Key_K)},
        {QStringLiteral("reconnect"), QKeySequence(Qt::CTRL | Qt::Key_R)},
        {QStringLiteral("pasteToRemote"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V)},
        {QStringLiteral("closeSession"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)},
        {QStringLiteral("manual"), QKeySequence(Qt::Key_F1)},
    };
    for (int n = 1; n <= 9; ++n) {
      // Qt's digit keys have consecutive values, so Key_0 + 3 is Key_3 and session3 gets Ctrl+3.
      // Ctrl+0 is left to fontReset.
      table.insert(QStringLiteral("session%1").arg(n), QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + n)));
    }
    return table;
  }();
  // A name without a key, such as "about" or "disconnect", gives an empty sequence, and add() then
  // sets no shortcut.
  return keys.value(name);
}

QString CorvaneCommands::shortcutText(const QString& name) { return shortcut(name).toString(QKeySequence::NativeText); }

QString CorvaneCommands::hostKeyText() { return platform::tr("오른쪽 Ctrl"); }

QString CorvaneCommands::hostShortcutText(const QString& name) {
  const QKeySequence key = shortcut(name);
  // The empty test comes first because key[0] needs at least one key. A shortcut without Ctrl has
  // no host-key form: F1 for the manual returns an empty text.
  if (key.isEmpty() || !(key[0].keyboardModifiers() & Qt::ControlModifier)) {
    return {};
  }
  // Only Ctrl is taken out, as the host key replaces it: Ctrl+K leaves K, and Ctrl+Shift+N leaves
  // Shift+N, which is then put after the host key's name.
  const QKeyCombination rest(key[0].keyboardModifiers() & ~Qt::ControlModifier, key[0].key());
  return hostKeyText() + QLatin1Char('+') + QKeySequence(rest).toString(QKeySequence::NativeText);
}

QAction* CorvaneCommands::add(QMenu* menu, const QString& name, const QString& title, std::function<void()> run) {
  auto* item = menu->addAction(title);
  item->setObjectName(name);
  if (const QKeySequence key = shortcut(name); !key.isEmpty()) {
    item->setShortcut(key);
    // The window's keys, wherever its focus is; the remote desktop's canvas keeps Control and Alt
    // combinations for the remote machine while it has the keyboard, and hands these keys over with
    // its host key (Right Ctrl) instead of Ctrl.
    item->setShortcutContext(Qt::WindowShortcut);
    if (const QString host = hostShortcutText(name); !host.isEmpty()) {
      // Menus hide their items' tooltips by default, so the first item with a host-key form turns
      // them on for its whole menu.
      menu->setToolTipsVisible(true);
      item->setToolTip(platform::tr("원격 화면에서는 %1", host));
    }
  }
  // The state is read again when the item runs.
  connect(item, &QAction::triggered, this, [run = std::move(run)] { run(); });
  // Names have to be unique: a second item with the same name would replace the first here, and
  // refresh() would no longer reach it.
  actions_.insert(name, item);
  return item;
}

// Null for a name that was not added.
QAction* CorvaneCommands::action(const QString& name) const { return actions_.value(name); }

QMenu* CorvaneCommands::menu(const QString& title) const { return menus_.value(title); }

void CorvaneCommands::watchActiveSession() {
  const std::shared_ptr<Session> active = state_.sessions().active();
  // watched_ is weak, so lock() gives null both when no session was watched and when the watched
  // one has been destroyed. With no active session the two look the same; leftover connections
  // then show that there is still something to clear.
  if (active == watched_.lock() && (active || sessionConnections_.isEmpty())) {
    return;
  }
  for (const QMetaObject::Connection& connection : sessionConnections_) {
    QObject::disconnect(connection);
  }
  // Emptied so that a session that is no longer active can't trigger refresh(), and one that
  // becomes active again isn't connected twice.
  sessionConnections_.clear();
  // Held weakly, so the menus don't keep a closed session alive.
  watched_ = active;
  if (active) {
    sessionConnections_.append(connect(active.get(), &Session::stateChanged, this, &CorvaneCommands::refresh));
    sessionConnections_.append(connect(active.get(), &Session::isZoomedChanged, this, &CorvaneCommands::refresh));
  }
}

void CorvaneCommands::refresh() {
  // Comes first, so that the session read below is also the one whose next change leads back here.
  watchActiveSession();
  const std::shared_ptr<Session> active = state_.sessions().active();
  // Idle stands in when there is no session. That alone would enable reconnect, which is why the
  // session items below also test active.
  const ConnectionState connection = active ? active->state() : ConnectionState::idle();
  const double scale = Typography::shared().scale();

  actions_.value(QStringLiteral("checkForUpdates"))->setEnabled(updates_->canCheckForUpdates());
  // Either is enough: a running session can be edited with nothing selected in the list, and a
  // selected site without a session.
  actions_.value(QStringLiteral("editSite"))->setEnabled(active != nullptr || state_.selectedSite().has_value());
  actions_.value(QStringLiteral("fontUp"))->setEnabled(scale < largestScale);
  actions_.value(QStringLiteral("fontUpEquals"))->setEnabled(scale < largestScale);
  actions_.value(QStringLiteral("fontDown"))->setEnabled(scale > smallestScale);
  actions_.value(QStringLiteral("fontReset"))
      ->setText(platform::tr("글자 크기 되돌리기 (%1)", Typography::shared().displayString()));

  QAction* focus = actions_.value(QStringLiteral("focusMode"));
  focus->setText(active && active->isZoomed() ? platform::tr("집중 모드 끄기") : platform::tr("집중 모드 (화면만)"));
  focus->setEnabled(active != nullptr);
  actions_.value(QStringLiteral("sidebar"))
      ->setText(state_.isSidebarVisible() ? platform::tr("서버 목록 숨기기") : platform::tr("서버 목록 보기"));

  const bool idleOrFailed = connection.kind == ConnectionState::Kind::idle || connection.isFailed();
  // An idle or failed session offers only reconnect of these three, a connecting one only
  // disconnect, and a connected one disconnect and pasting.
  actions_.value(QStringLiteral("reconnect"))->setEnabled(active && idleOrFailed);
  actions_.value(QStringLiteral("disconnect"))
      ->setEnabled(active && (connection.isConnecting() || connection.isConnected()));
  actions_.value(QStringLiteral("pasteToRemote"))->setEnabled(active && connection.isConnected());
  actions_.value(QStringLiteral("closeSession"))->setEnabled(active != nullptr);
}

}  // namespace corvane
