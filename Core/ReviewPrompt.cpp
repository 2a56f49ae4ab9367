/*
 * Puts each successful connection through three checks in order: store install, number of
 * connections, version not yet asked. The count is stored before the last two, so it goes on
 * growing in a version that was asked already.
 */
#include "Core/ReviewPrompt.h"

#include "Platform/AppInfo.h"
#include "Platform/StoreReview.h"
#include "Platform/UserDefaults.h"

namespace corvane {
namespace {
const QString countKey = QStringLiteral("reviewPrompt.successfulConnections");
const QString askedVersionKey = QStringLiteral("reviewPrompt.askedVersion");
}  // namespace

bool ReviewPrompt::isAppStoreBuild() { return platform::isStoreInstall(); }

void ReviewPrompt::noteSuccessfulConnection() { noteSuccessfulConnection(platform::appVersion()); }

void ReviewPrompt::noteSuccessfulConnection(const QString& appVersion) {
  if (!isAppStoreBuild()) {
    return;
  }
  QSettings& defaults = platform::userDefaults();
  const qlonglong count = defaults.value(countKey, 0).toLongLong() + 1;
  defaults.setValue(countKey, count);
  // A stored 9 becomes 10 here, and 10 is not below 10, so the tenth connection is the first to
  // pass.
  if (count < connectionsBeforeAsking) {
    return;
  }
  const QVariant asked = defaults.value(askedVersionKey);
  if (asked.isValid() && asked.toString() == appVersion) {
    return;  // this version was asked already
  }
  defaults.setValue(askedVersionKey, appVersion);
  defaults.sync();
  platform::requestStoreReview();
}

}  // namespace corvane
