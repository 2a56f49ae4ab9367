/*
 * Builds the per-user settings object on the first call and hands out that same object afterwards.
 */
#include "Platform/UserDefaults.h"

#include "Platform/AppInfo.h"

namespace corvane::platform {

QSettings& userDefaults() {
  static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvane"),
                            appIdentifier());
  return settings;
}

}  // namespace corvane::platform
