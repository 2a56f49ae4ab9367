// Corvane: a catalogue of remote machines and their RDP and VNC sessions.

#include "App/CorvaneApp.h"
#include "Platform/Log.h"
#include "UI/Chrome/LanguageSetting.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

int main(int argc, char* argv[]) {
  // The menu bar stays in each main window (also where the desktop offers a global one).
  QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
  // A Korean-capable family, so that every interface text renders.
  QFont font(QStringLiteral("NanumGothic"));
  font.setPointSizeF(QApplication::font().pointSizeF());
  QApplication::setFont(font);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/bundle/AppIcon.png")));
  // The interface language chosen in the settings takes effect now, at start.
  corvane::Languages::applyAtStart();

  // A second launch shows the running copy's window and ends.
  if (corvane::CorvaneApp::Application::askRunningInstanceToShow()) {
    return 0;
  }

  corvane::CorvaneApp::Application corvaneApp;
  if (!corvaneApp.listenForLaterLaunches()) {
    corvane::platform::log(QStringLiteral("later launches cannot reach this copy: the local socket is unavailable"));
  }
  corvaneApp.openWindow(QStringLiteral("main"));
  return QApplication::exec();
}
