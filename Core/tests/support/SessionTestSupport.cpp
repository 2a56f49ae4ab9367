#include "SessionTestSupport.h"

#include <QEvent>
#include <QSettings>
#include <QTemporaryDir>

namespace corvane::testing {

namespace {

// The tests' user defaults live in a folder of their own, set before anything reads them.
struct PrivateUserDefaults {
  PrivateUserDefaults() {
    if (folder.isValid()) {
      QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
      QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    }
  }
  QTemporaryDir folder;
};
const PrivateUserDefaults privateUserDefaults;

}  // namespace

void ensureApplication() {
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "corvane_core_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives until the process ends
  }
}

void pumpMainQueue() {
  // Posted calls may post more; a few rounds settle everything the tests start.
  for (int round = 0; round < 8; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace corvane::testing
