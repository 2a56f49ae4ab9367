#pragma once

#include <QMessageBox>
#include <QObject>

#include <functional>
#include <memory>

namespace corvane::CorvaneApp {

// Answers the two questions the desktop asks the application: may it quit now (with connected
// sessions the user confirms first), and what to do when the user launches it again while it runs
// (bring the main window back, making a new one when it was closed). Main thread only.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(QObject* parent = nullptr);

  // How many sessions are connected; 0 until a main window has come on screen.
  std::function<int()> connectedSessionCount = [] { return 0; };
  // Focuses the main window or makes a new one; does nothing until a main window has appeared.
  std::function<void()> reopenMainWindow = [] {};
  // Runs the confirmation modally and returns the pressed button; replaceable for tests.
  std::function<QMessageBox::ButtonRole(QMessageBox&)> runAlert;

  // Always re-opens through reopenMainWindow and returns false: nothing further is to be done.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  // True: quit now. With connected sessions the user is asked, and "취소" keeps everything running.
  bool applicationShouldTerminate();

  // The warning shown before quitting with n connected sessions.
  static std::unique_ptr<QMessageBox> makeQuitAlert(int connectedSessions);
};

}  // namespace corvane::CorvaneApp
