/*
 * Appends the application's folder name to the user's generic data location without creating the
 * folder.
 */
#include "Platform/Paths.h"

#include <QStandardPaths>

namespace corvane::platform {

QString applicationSupportDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Corvane");
}

}  // namespace corvane::platform
