#pragma once

// The program's holder of the software-update controller: made and started once per process at
// launch, and the readiness that enables the menu item "업데이트 확인…". Main thread only.

#include "Platform/SoftwareUpdate.h"

#include <QMetaObject>
#include <QObject>

#include <memory>

namespace corvane {

class AppUpdater {
 public:
  // The one holder; its first use makes the standard controller (the build's feed) and starts it.
  static AppUpdater& shared();

  explicit AppUpdater(std::unique_ptr<platform::UpdaterController> controller);

  platform::UpdaterController& controller() const { return *controller_; }

 private:
  std::unique_ptr<platform::UpdaterController> controller_;
};

// Whether a check may start now, followed from the controller for as long as this model lives.
class CheckForUpdatesViewModel : public QObject {
  Q_OBJECT

 public:
  explicit CheckForUpdatesViewModel(platform::UpdaterController& controller, QObject* parent = nullptr);

  bool canCheckForUpdates() const { return canCheckForUpdates_; }

 Q_SIGNALS:
  void canCheckForUpdatesChanged();

 private:
  void assign(bool value);

  bool canCheckForUpdates_ = false;
};

}  // namespace corvane
