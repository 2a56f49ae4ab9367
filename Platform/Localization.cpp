#include "Platform/Localization.h"

#include <QHash>
#include <QReadWriteLock>

namespace corvane::platform {
namespace {
QReadWriteLock& tableLock() {
  static QReadWriteLock lock;
  return lock;
}
QHash<QString, QString>& table() {
  static QHash<QString, QString> t;
  return t;
}
}  // namespace

QString tr(const QString& key) {
  QReadLocker locker(&tableLock());
  const auto it = table().constFind(key);
  return it == table().constEnd() ? key : it.value();
}

QString tr(const char* key) { return tr(QString::fromUtf8(key)); }

void setTranslations(const QHash<QString, QString>& t) {
  QWriteLocker locker(&tableLock());
  table() = t;
}

}  // namespace corvane::platform
