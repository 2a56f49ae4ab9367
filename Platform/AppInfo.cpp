/*
 * Returns texts fixed at build time by macros, so nothing is looked up at run time.
 */
#include "Platform/AppInfo.h"

namespace corvane::platform {

QString appIdentifier() { return QStringLiteral(CORVANE_APP_IDENTIFIER); }
QString appVersion() { return QStringLiteral(CORVANE_APP_VERSION); }
std::optional<QString> bundleInfo(const QString& key) {
  QString value;
  if (key == QLatin1String("CFBundleShortVersionString")) {
    value = QStringLiteral(CORVANE_APP_VERSION);
  } else if (key == QLatin1String("CFBundleVersion")) {
    value = QStringLiteral(CORVANE_BUILD_NUMBER);
  }
  // An unknown key leaves the value empty, so it ends up absent just like a macro defined as an
  // empty text.
  return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

QString storeReceiptPath() { return QStringLiteral(CORVANE_STORE_RECEIPT); }

}  // namespace corvane::platform
