#include "App/CorvaneApp.h"

#include "App/SurfaceFactory.h"
#include "Platform/AppInfo.h"
#include "Platform/Localization.h"
#include "Platform/Log.h"
#include "UI/Chrome/AboutView.h"
#include "UI/Chrome/AppUpdater.h"
#include "UI/Chrome/LanguageSetting.h"
#include "UI/Chrome/MenuCommands.h"
#include "UI/RootView.h"
#include "UI/Shot/ScreenshotMode.h"
#include "UI/Style/WindowHelpers.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>

namespace corvane::CorvaneApp {

namespace {

// What a later launch sends: the one request this socket understands.
constexpr QByteArrayView showRequest = "show\n";
constexpr int requestTimeoutMs = 2000;

// A top-level window that tells its owner each time it comes on screen.
class SceneWindow : public QWidget {
 public:
  explicit SceneWindow(std::function<void()> appeared = {}) : appeared_(std::move(appeared)) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (appeared_ && !event->spontaneous()) {
      appeared_();
    }
  }

 private:
  std::function<void()> appeared_;
};

void centreOnScreen(QWidget* window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
  }
}

}  // namespace

Application::Application() {
  // Windows never merge into tabs here: every scene is a plain top-level window.
  // Closing the last window ends nothing; the application quits only through requestQuit().
  QApplication::setQuitOnLastWindowClosed(false);
  installSurfaceFactory();
  // The software-update controller starts with the application, once per process.
  (void)AppUpdater::shared();
  startProcess = [](const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
  };
  terminate = [] { QCoreApplication::quit(); };
}

Application::~Application() = default;

AppState& Application::state() {
  if (!state_) {
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>());
  }
  return *state_;
}

QWidget* Application::openWindow(const QString& scene) {
  if (scene == QLatin1String("main")) {
    return makeMainWindow();
  }
  if (scene == QLatin1String("about") || scene == QLatin1String("settings")) {
    QPointer<QWidget>& slot = scene == QLatin1String("about") ? about_ : settings_;
    if (!slot) {
      auto* window = new SceneWindow();
      window->setAttribute(Qt::WA_DeleteOnClose);
      window->setObjectName(scene);
      auto* layout = new QVBoxLayout(window);
      layout->setContentsMargins(0, 0, 0, 0);
      if (scene == QLatin1String("about")) {
        // The window takes exactly the content's size and cannot be resized.
        window->setWindowTitle(platform::tr("Corvane에 관하여"));
        layout->addWidget(new AboutView(window));
        layout->setSizeConstraint(QLayout::SetFixedSize);
      } else {
        auto* content = new LanguageSettingsView([this] { relaunch(); }, window);
        window->setWindowTitle(content->windowTitle());
        layout->addWidget(content);
        // As wide as the form; as high as its rows, growing when the restart row appears.
        layout->setSizeConstraint(QLayout::SetFixedSize);
      }
      window->adjustSize();
      centreOnScreen(window);
      slot = window;
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
  }
  return nullptr;
}

QWidget* Application::makeMainWindow() {
  AppState& root = state();
  auto* window = new SceneWindow([this] { mainContentAppeared(); });
  window->setAttribute(Qt::WA_DeleteOnClose);
  MainWindow::tagAsMainWindow(window);
  window->setWindowTitle(QStringLiteral("Corvane"));
  window->resize(mainWindowSize);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  // The menu bar stays in the window: every main window has its own.
  auto* bar = new QMenuBar(window);
  bar->setNativeMenuBar(false);
  layout->setMenuBar(bar);
  CorvaneCommands::Hooks hooks;
  hooks.openWindow = [this](const QString& scene) { openWindow(scene); };
  hooks.quit = [this] { requestQuit(); };
  new CorvaneCommands(root, *bar, std::move(hooks), AppUpdater::shared().controller());
  auto* content = new RootView(root, window);
  connect(content, &RootView::openWindowRequested, this, [this](const QString& scene) { openWindow(scene); });
  layout->addWidget(content);
  window->show();
  return window;
}

void Application::mainContentAppeared() {
  // Started when the command line asks for it; it acts at most once per process.
  WindowSnapshot::runIfRequested(state());
  delegate_.connectedSessionCount = [this] {
    int connected = 0;
    for (const auto& session : state().sessions().sessions()) {
      if (session->state().isConnected()) {
        ++connected;
      }
    }
    return connected;
  };
  delegate_.reopenMainWindow = [this] {
    if (!MainWindow::focusExisting()) {
      openWindow(QStringLiteral("main"));
    }
  };
}

void Application::requestQuit() {
  if (delegate_.applicationShouldTerminate()) {
    terminate();
  }
}

void Application::relaunch() {
  if (!delegate_.applicationShouldTerminate()) {
    return;  // the user keeps this copy and its sessions
  }
  const bool wasListening = server_.isListening();
  server_.close();
  if (!startProcess(QCoreApplication::applicationFilePath(), {})) {
    platform::log(QStringLiteral("the new copy of the program could not be started; this one goes on"));
    if (wasListening && !server_.listen(instanceSocketName())) {
      platform::log(QStringLiteral("later launches cannot reach this copy: the local socket is unavailable"));
    }
    return;
  }
  terminate();
}

QString Application::instanceSocketName() {
  QString user = qEnvironmentVariable("USER");
  if (user.isEmpty()) {
    user = QString::number(::getuid());
  }
  const QString name = platform::appIdentifier() + QLatin1Char('.') + user;
  // The per-user runtime folder when the session has one; a bare name lands in the temporary folder.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
    return QDir(runtime).filePath(name);
  }
  return name;
}

bool Application::listenForLaterLaunches() {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = instanceSocketName();
  if (!server_.listen(name)) {
    // A socket left behind by a copy that ended without closing it.
    QLocalServer::removeServer(name);
    if (!server_.listen(name)) {
      return false;
    }
  }
  connect(&server_, &QLocalServer::newConnection, this, &Application::acceptLaterLaunch, Qt::UniqueConnection);
  return true;
}

void Application::acceptLaterLaunch() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Only the same user may ask, and only to show the window.
    ucred peer{};
    socklen_t length = sizeof peer;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* buffer = new QByteArray();
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, &QLocalSocket::abort);
    connect(socket, &QLocalSocket::disconnected, socket, [socket, buffer] {
      delete buffer;
      socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      buffer->append(socket->read(static_cast<qint64>(showRequest.size()) + 1 - buffer->size()));
      if (buffer->size() < showRequest.size()) {
        return;
      }
      const bool understood = QByteArrayView(*buffer) == showRequest;
      socket->disconnectFromServer();
      if (understood) {
        delegate_.applicationShouldHandleReopen(true);
      }
    });
    deadline->start(requestTimeoutMs);
  }
}

bool Application::askRunningInstanceToShow() {
  QLocalSocket socket;
  socket.connectToServer(instanceSocketName());
  if (!socket.waitForConnected(requestTimeoutMs)) {
    return false;
  }
  socket.write(showRequest.data(), showRequest.size());
  socket.waitForBytesWritten(requestTimeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) {
    socket.waitForDisconnected(requestTimeoutMs);
  }
  return true;
}

}  // namespace corvane::CorvaneApp
