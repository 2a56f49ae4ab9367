// Start-up and shutdown: the quit confirmation, re-opening the main window over the same state, the
// scenes' windows and the single-launch socket.

#include "App/AppDelegate.h"
#include "App/CorvaneApp.h"
#include "UI/RootView.h"
#include "UI/Style/WindowHelpers.h"
#include "UI/Workspace/WorkspaceView.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace corvane;
using corvane::CorvaneApp::AppDelegate;
using corvane::CorvaneApp::Application;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;

namespace {

// Counts by object name, which leaves out the about and settings windows, as these are named after
// their scenes. Hidden windows count too.
int mainWindowCount() {
  int count = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == MainWindow::tag()) ++count;
  }
  return count;
}

// A window with WA_DeleteOnClose is deleted only when events run after close(), so they are pumped
// before a caller counts or destroys anything.
void closeAllWindows() {
  for (QWidget* window : QApplication::topLevelWidgets()) window->close();
  pumpEvents();
}

// Gives each test its own Application and fake engines. The order matters both ways: the
// Application constructor installs the real factory, so the fake must come after it, and teardown
// closes the windows while the Application and state they refer to still exist.
class AppShellTest : public ::testing::Test {
 protected:
  // instanceSocketName() reads USER at every call, so this moves both the listening and the asking
  // side. The process id keeps parallel runs apart; tests within one process share the name.
  void SetUp() override {
    // A socket name of this test's own, so that no running copy is reached.
    qputenv("USER", QByteArray("corvane-test-") + QByteArray::number(QCoreApplication::applicationPid()));
    app_ = std::make_unique<Application>();
    factory_ = std::make_unique<FakeSurfaceFactory>();  // replaces the real engines
  }
  void TearDown() override {
    closeAllWindows();
    factory_.reset();
    app_.reset();
    pumpEvents();
  }

  // Works without a window, because state() makes the store on first use.
  Site addSite(const QString& name) {
    Site site;
    site.name = name;
    site.host = QStringLiteral("h");
    app_->state().store().add(site);
    return site;
  }

  std::unique_ptr<Application> app_;
  std::unique_ptr<FakeSurfaceFactory> factory_;
};

// A delegate that nobody has wired counts zero sessions, and 0 < 1 grants the quit before any
// alert is built. runAlert is replaced so that an unexpected question is recorded and does not
// block the run in a modal box.
TEST(AppDelegateTest, BeforeAnyWindowQuitIsGrantedAndReopenDoesNothing) {
  AppDelegate delegate;
  bool asked = false;
  delegate.runAlert = [&](QMessageBox&) {
    asked = true;
    return QMessageBox::RejectRole;
  };
  EXPECT_TRUE(delegate.applicationShouldTerminate());
  EXPECT_FALSE(asked);
  EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
}

// The expected texts are the source strings with %1 filled by 1, so the test relies on an
// interface language that leaves them untranslated.
TEST(AppDelegateTest, TheWarningNamesTheConnectedSessions) {
  const auto alert = AppDelegate::makeQuitAlert(1);
  EXPECT_EQ(alert->icon(), QMessageBox::Warning);
  EXPECT_EQ(alert->text(), QStringLiteral("1개의 세션이 연결되어 있습니다."));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("Corvane을 종료하시겠습니까?"));
  const auto buttons = alert->buttons();
  ASSERT_EQ(buttons.size(), 2);
  // Only the presence of the labels matters, not the order in which buttons() returns them.
  QStringList labels;
  for (QAbstractButton* button : buttons) labels << button->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("종료")));
  EXPECT_TRUE(labels.contains(QStringLiteral("취소")));
}

TEST_F(AppShellTest, QuitAsksOnlyWhileSessionsAreConnected) {
  // Showing the window makes mainContentAppeared() replace the default count hook. Without it the
  // count would stay 0 and no question would be asked.
  app_->openWindow(QStringLiteral("main"));
  pumpEvents();
  int asked = 0;
  QMessageBox::ButtonRole answer = QMessageBox::RejectRole;
  QString message;
  // answer is captured by reference, so changing it later changes what the next question returns.
  app_->delegate().runAlert = [&](QMessageBox& alert) {
    ++asked;
    message = alert.text();
    return answer;
  };
  // Connecting and failed sessions do not count.
  const auto connecting = app_->state().open(addSite(QStringLiteral("a")));
  EXPECT_TRUE(app_->delegate().applicationShouldTerminate());
  EXPECT_EQ(asked, 0);

  const auto connected = app_->state().open(addSite(QStringLiteral("b")));
  corvane::testing::connectSession(*connected, *factory_);
  EXPECT_FALSE(app_->delegate().applicationShouldTerminate());  // "취소"
  EXPECT_EQ(asked, 1);
  // Two sessions are open but one is connected, so the text must say 1 and not 2.
  EXPECT_EQ(message, QStringLiteral("1개의 세션이 연결되어 있습니다."));
  EXPECT_TRUE(connected->state().isConnected());
  answer = QMessageBox::AcceptRole;  // "종료"
  // applicationShouldTerminate() only answers. Ending the event loop is left to requestQuit() and
  // relaunch(), so a granted quit does not stop the test run.
  EXPECT_TRUE(app_->delegate().applicationShouldTerminate());
  (void)connecting;
}

TEST_F(AppShellTest, ReopenFocusesTheMainWindowOrMakesANewOneOverTheSameState) {
  QWidget* first = app_->openWindow(QStringLiteral("main"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
  EXPECT_EQ(first->size(), Application::mainWindowSize);
  const auto session = app_->state().open(addSite(QStringLiteral("kept")));
  // The delegate ignores the argument. What decides is MainWindow::focusExisting(), which finds
  // the first window here, so the count stays 1.
  app_->delegate().applicationShouldHandleReopen(true);
  pumpEvents();
  EXPECT_EQ(mainWindowCount(), 1);

  // Closing the main window ends nothing; re-opening builds a new one over the same sessions.
  first->close();
  pumpEvents();
  EXPECT_EQ(mainWindowCount(), 0);
  EXPECT_FALSE(MainWindow::focusExisting());
  // The sessions belong to the state owned by the Application, not to the window, so the one
  // opened above outlives it.
  EXPECT_EQ(app_->state().sessions().sessions().size(), 1u);
  // The hook captures the Application and not the closed window, so it can still run; with nothing
  // to focus, it opens a new window.
  app_->delegate().applicationShouldHandleReopen(false);
  pumpEvents();
  ASSERT_EQ(mainWindowCount(), 1);
  // The reopening hook returns nothing, so the new window is looked up by its tag.
  QWidget* second = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == MainWindow::tag()) second = window;
  }
  ASSERT_NE(second, nullptr);
  RootView* root = second->findChild<RootView*>();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->workspace(), nullptr);
  EXPECT_EQ(root->workspace()->sessionID(), session->id());
}

TEST_F(AppShellTest, TheAboutWindowIsOneWindow) {
  QWidget* about = app_->openWindow(QStringLiteral("about"));
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->windowTitle(), QStringLiteral("Corvane에 관하여"));
  // The second call finds about_ still set and only brings that window forward. The QPointer
  // becomes null once the window is deleted, and the next call would then build another.
  EXPECT_EQ(app_->openWindow(QStringLiteral("about")), about);
  EXPECT_EQ(about->minimumSize(), about->maximumSize());  // takes exactly its content's size
  // An unknown scene gives null and opens nothing.
  EXPECT_EQ(app_->openWindow(QStringLiteral("elsewhere")), nullptr);
}

TEST_F(AppShellTest, TheMainWindowsMenuBarHoldsEveryKeyOnce) {
  QWidget* window = app_->openWindow(QStringLiteral("main"));
  // Shortcuts fire only in the active window, so activation is awaited before any key is sent.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->isNativeMenuBar());
  // Every key of the window belongs to one action: two with one key would make neither fire.
  QList<QKeySequence> keys;
  for (QAction* action : window->findChildren<QAction*>()) {
    // Two actions without a key would compare equal and look like a duplicate.
    if (action->shortcut().isEmpty()) continue;
    EXPECT_FALSE(keys.contains(action->shortcut())) << action->shortcut().toString().toStdString();
    keys << action->shortcut();
  }
  EXPECT_TRUE(keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));
  int quits = 0;
  // The real hook would quit the test's own application. With no session connected, requestQuit()
  // reaches it without a question.
  app_->terminate = [&] { ++quits; };
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
  // Ctrl+, opens the settings window.
  QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
  pumpEvents();
  bool settingsShown = false;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    settingsShown |= top->objectName() == QStringLiteral("settings") && top->isVisible();
  }
  EXPECT_TRUE(settingsShown);
}

// Each replaced hook writes its name into steps, so one list shows both what ran and in which
// order. The same Application goes through three restarts: refused, granted, and granted with a
// copy that fails to start.
TEST_F(AppShellTest, RestartAsksFirstThenReleasesTheSocketStartsTheCopyAndQuits) {
  app_->openWindow(QStringLiteral("main"));
  pumpEvents();
  ASSERT_TRUE(app_->listenForLaterLaunches());
  const auto connected = app_->state().open(addSite(QStringLiteral("kept")));
  corvane::testing::connectSession(*connected, *factory_);
  QStringList steps;
  QMessageBox::ButtonRole answer = QMessageBox::RejectRole;
  app_->delegate().runAlert = [&](QMessageBox&) {
    steps << QStringLiteral("ask");
    return answer;
  };
  bool starts = true;
  app_->startProcess = [&](const QString& program, const QStringList& arguments) {
    // The label records the socket's state at the moment of starting, so closing it too late would
    // show up as a different step.
    steps << (app_->isListening() ? QStringLiteral("start while listening") : QStringLiteral("start"));
    EXPECT_EQ(program, QCoreApplication::applicationFilePath());
    EXPECT_TRUE(arguments.isEmpty());
    return starts;
  };
  app_->terminate = [&] { steps << QStringLiteral("quit"); };

  // "취소": nothing else happens; this copy keeps listening and its session.
  app_->relaunch();
  EXPECT_EQ(steps, QStringList{QStringLiteral("ask")});
  EXPECT_TRUE(app_->isListening());
  EXPECT_TRUE(connected->state().isConnected());

  // "종료": the socket is released before the new copy starts, then this one quits.
  steps.clear();
  answer = QMessageBox::AcceptRole;
  // The replaced terminate only records its step. The Application therefore lives on with its
  // socket closed and has to listen again before the next part.
  app_->relaunch();
  EXPECT_EQ(steps, (QStringList{QStringLiteral("ask"), QStringLiteral("start"), QStringLiteral("quit")}));

  // A copy that cannot start: this one listens again and goes on.
  ASSERT_TRUE(app_->listenForLaterLaunches());
  steps.clear();
  // relaunch() notes whether it was listening before it closes the socket, and listens again only
  // in that case. No quit step may follow the failed start.
  starts = false;
  app_->relaunch();
  EXPECT_EQ(steps, (QStringList{QStringLiteral("ask"), QStringLiteral("start")}));
  EXPECT_TRUE(app_->isListening());
}

TEST_F(AppShellTest, ALaterLaunchCanOnlyAskToShowTheWindow) {
  ASSERT_TRUE(app_->listenForLaterLaunches());
  int reopened = 0;
  app_->delegate().reopenMainWindow = [&] { ++reopened; };

  // Anything but the one request is dropped.
  {
    QLocalSocket other;
    other.connectToServer(Application::instanceSocketName());
    ASSERT_TRUE(other.waitForConnected(2000));
    // The server reads at most six bytes, one more than the five of the real request. Here it gets
    // "open /", which does not match, and disconnects without calling the hook.
    other.write("open /etc/passwd\n");
    other.flush();
    // Server and client share this thread, so the server accepts, reads and closes only while
    // events are pumped. The loop gives it up to 20 turns.
    for (int i = 0; i < 20 && other.state() == QLocalSocket::ConnectedState; ++i) {
      pumpEvents();
      other.waitForDisconnected(50);
    }
  }
  pumpEvents();
  EXPECT_EQ(reopened, 0);

  // True says only that a connection was made. The request itself is handled in this thread's
  // event loop, hence the pumping below, which stops at the first reopening or after 50 turns.
  EXPECT_TRUE(Application::askRunningInstanceToShow());
  for (int i = 0; i < 50 && reopened == 0; ++i) {
    pumpEvents();
    QTest::qSleep(10);
  }
  EXPECT_EQ(reopened, 1);
}

TEST_F(AppShellTest, TheLaunchSocketLivesInTheRuntimeFolderWhenThereIsOne) {
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  struct Case {
    // nullopt unsets the variable, while an empty QString sets it to nothing; both must lead to
    // the bare name.
    std::optional<QString> value;
    bool inRuntime;
  };
  for (const Case& c : {Case{runtime.path(), true}, Case{std::nullopt, false}, Case{QString(), false},
                        Case{QStringLiteral("relative/dir"), false}}) {
    if (c.value)
      qputenv("XDG_RUNTIME_DIR", c.value->toLocal8Bit());
    else
      qunsetenv("XDG_RUNTIME_DIR");
    const QString name = Application::instanceSocketName();
    EXPECT_EQ(name.startsWith(runtime.path() + QLatin1Char('/')), c.inRuntime) << name.toStdString();
    // A bare name has no slash at all, which rules out a path in some other folder as well.
    EXPECT_EQ(name.contains(QLatin1Char('/')), c.inRuntime) << name.toStdString();
    Application app;
    ASSERT_TRUE(app.listenForLaterLaunches());
    // QLocalServer places a bare name in the temporary folder, so the file is looked for there.
    const QString file = c.inRuntime ? name : QDir(QDir::tempPath()).filePath(name);
    EXPECT_TRUE(QFileInfo(file).exists()) << file.toStdString();
  }
  // qgetenv() returns an empty value for an unset variable too, so wasSet is needed to restore the
  // exact earlier state.
  if (wasSet)
    qputenv("XDG_RUNTIME_DIR", saved);
  else
    qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
