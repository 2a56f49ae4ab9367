/*
 * Answers quit and repeated-launch requests through replaceable hooks. A quit reads the session
 * count first; from one upward the alert is built and handed to runAlert, and only AcceptRole
 * grants the quit.
 */
#include "App/AppDelegate.h"

#include "Platform/Localization.h"

#include <QAbstractButton>
#include <QPushButton>

namespace corvane::CorvaneApp {

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {
  runAlert = [](QMessageBox& alert) {
    alert.exec();
    QAbstractButton* pressed = alert.clickedButton();
    // A null clickedButton counts as a refusal, so quitting needs a button that was really
    // pressed.
    return pressed != nullptr ? alert.buttonRole(pressed) : QMessageBox::RejectRole;
  };
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
  reopenMainWindow();
  return false;
}

std::unique_ptr<QMessageBox> AppDelegate::makeQuitAlert(int connectedSessions) {
  auto alert = std::make_unique<QMessageBox>();
  alert->setIcon(QMessageBox::Warning);
  alert->setText(platform::tr("%1개의 세션이 연결되어 있습니다.", QString::number(connectedSessions)));
  alert->setInformativeText(platform::tr("Corvane을 종료하시겠습니까?"));
  QPushButton* quit = alert->addButton(platform::tr("종료"), QMessageBox::AcceptRole);
  alert->addButton(platform::tr("취소"), QMessageBox::RejectRole);
  // Return confirms the quit; Escape takes the only RejectRole button.
  alert->setDefaultButton(quit);
  return alert;
}

bool AppDelegate::applicationShouldTerminate() {
  const int connected = connectedSessionCount();
  if (connected < 1) {
    return true;
  }
  const std::unique_ptr<QMessageBox> alert = makeQuitAlert(connected);
  return runAlert(*alert) == QMessageBox::AcceptRole;
}

}  // namespace corvane::CorvaneApp
