// Corvane: a catalogue of remote machines and their RDP and VNC sessions.

#include "App/CorvaneApp.h"
#include "Platform/Log.h"

#include <QApplication>
#include <QFont>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
  // A Korean-capable family, so that every interface text renders.
  QFont font(QStringLiteral("NanumGothic"));
  font.setPointSizeF(QApplication::font().pointSizeF());
  QApplication::setFont(font);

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
