// The catalogue file is read at start-up from disk: any content must load or be refused cleanly,
// and what loads must be written back in a form that loads to the same catalogue.
#include "Core/SiteStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("sites.json"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return 0;
    }
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  corvane::SiteStore store(path);
  if (store.sites().isEmpty() && store.folders().isEmpty()) {
    return 0;
  }
  // Resolution and the tree walk every loaded link, including damaged ones.
  for (const corvane::Site& site : store.sites()) {
    (void)store.resolved(site);
  }
  (void)store.flattenedTree(std::nullopt, 0, {});
  store.save();
  corvane::SiteStore reloaded(path);
  if (reloaded.sites() != store.sites() || reloaded.folders() != store.folders()) {
    std::abort();
  }
  return 0;
}
