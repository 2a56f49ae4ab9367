/*
 * Checks the feed address once at start and, if it is usable, lets the user open it in the
 * browser.
 */
#include "Platform/SoftwareUpdate.h"

#include "Platform/Workspace.h"

#include <QUrl>

namespace corvane::platform {

QString UpdaterController::configuredFeed() { return QStringLiteral(CORVANE_UPDATE_FEED); }

UpdaterController::UpdaterController(QString feed, QObject* parent) : QObject(parent), feed_(std::move(feed)) {}

void UpdaterController::start() {
  if (started_) {
    return;
  }
  started_ = true;
  const QUrl url(feed_, QUrl::StrictMode);
  // A relative address such as "updates.html" has no scheme, so it does not count as ready.
  const bool ready = !feed_.isEmpty() && url.isValid() && !url.isRelative();
  // Readiness begins as false, so the signal is sent only when the feed proves usable.
  if (ready != canCheck_) {
    canCheck_ = ready;
    Q_EMIT canCheckForUpdatesChanged(canCheck_);
  }
}

void UpdaterController::checkForUpdates() {
  if (!canCheck_) {
    return;
  }
  (void)openURL(QUrl(feed_, QUrl::StrictMode));
}

}  // namespace corvane::platform
