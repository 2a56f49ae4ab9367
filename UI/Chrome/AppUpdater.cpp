/*
 * Creates and starts the update controller on first use, and mirrors its readiness into a model
 * that signals only when the value changes.
 */
#include "UI/Chrome/AppUpdater.h"

namespace corvane {

AppUpdater& AppUpdater::shared() {
  static AppUpdater* holder = [] {
    auto* made =
        new AppUpdater(std::make_unique<platform::UpdaterController>(platform::UpdaterController::configuredFeed()));
    made->controller().start();
    return made;
  }();  // kept for the life of the process
  return *holder;
}

AppUpdater::AppUpdater(std::unique_ptr<platform::UpdaterController> controller) : controller_(std::move(controller)) {}

CheckForUpdatesViewModel::CheckForUpdatesViewModel(platform::UpdaterController& controller, QObject* parent)
    : QObject(parent) {
  // The initial value, then every new one.
  assign(controller.canCheckForUpdates());
  connect(&controller, &platform::UpdaterController::canCheckForUpdatesChanged, this,
          [this](bool value) { assign(value); });
}

void CheckForUpdatesViewModel::assign(bool value) {
  // The flag starts false, so a controller that is ready at construction emits before a listener
  // can have connected; listeners read canCheckForUpdates() once themselves.
  if (value != canCheckForUpdates_) {
    canCheckForUpdates_ = value;
    Q_EMIT canCheckForUpdatesChanged();
  }
}

}  // namespace corvane
