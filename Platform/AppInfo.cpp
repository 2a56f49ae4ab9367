#include "Platform/AppInfo.h"

namespace corvane::platform {

QString appIdentifier() { return QStringLiteral(CORVANE_APP_IDENTIFIER); }
QString appVersion() { return QStringLiteral(CORVANE_APP_VERSION); }
QString storeReceiptPath() { return QStringLiteral(CORVANE_STORE_RECEIPT); }

}  // namespace corvane::platform
