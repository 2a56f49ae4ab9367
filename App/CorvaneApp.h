#pragma once

#include "App/AppDelegate.h"
#include "UI/AppState.h"

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace corvane::CorvaneApp {

// The composition root: installs the delegate and the engine factory, owns the single root state
// (made on first use) and the three kinds of window: the main window ("main", identifier
// "corvane.main", 1280 × 820), the settings window and the About window ("about"). Closing the main
// window ends nothing; re-opening makes a new one over the same state. Main thread only.
class Application : public QObject {
  Q_OBJECT

 public:
  static constexpr QSize mainWindowSize{1280, 820};

  // Steps of start-up that need no window: delegate, engine factory, update controller.
  Application();
  ~Application() override;

  // The root state, made on first use: the catalogue from its default file, then the state.
  AppState& state();
  AppDelegate& delegate() { return delegate_; }

  // Opens a window of a scene: "main" (always a new main window), "about" or "settings" (the one
  // window of the scene, brought to the front).
  QWidget* openWindow(const QString& scene);
  // Asks the delegate and quits when it agrees.
  void requestQuit();
  // "지금 다시 시작": asks the quit question first; only when it is granted, stops listening for later
  // launches (else the new copy would hand over to this one and end), starts a new copy of the
  // program and quits. When the new copy cannot be started, this one listens again and goes on.
  void relaunch();
  bool isListening() const { return server_.isListening(); }

  // Starts a detached copy of a program; true when it started. Replaceable (tests).
  std::function<bool(const QString& program, const QStringList& arguments)> startProcess;
  // Ends the application's event loop. Replaceable (tests).
  std::function<void()> terminate;

  // The name of the local socket through which a second launch asks this one to show its window:
  // the application identifier and the user's name, as a path in $XDG_RUNTIME_DIR when that is set,
  // else a bare name (the temporary folder).
  static QString instanceSocketName();
  // Listens for later launches of the same user. False when the socket cannot be made.
  bool listenForLaterLaunches();
  // Asks an already running copy to show its window. True when one answered.
  static bool askRunningInstanceToShow();

 private:
  QWidget* makeMainWindow();
  void mainContentAppeared();
  void acceptLaterLaunch();

  AppDelegate delegate_;
  std::unique_ptr<AppState> state_;
  QPointer<QWidget> about_;
  QPointer<QWidget> settings_;
  QLocalServer server_;
};

}  // namespace corvane::CorvaneApp
