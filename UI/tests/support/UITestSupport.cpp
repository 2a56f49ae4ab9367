/*
 * Registers a test environment during static initialisation, so the QApplication is created before
 * the first test runs and deleted after the last. The settings paths lead into one temporary
 * folder, the same one privateFolder returns. connectSession takes a session to its connected
 * state through the fake surface, pumping events before and after the surface reports success.
 */
#include "UITestSupport.h"

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <gtest/gtest.h>

namespace corvane::testing {

namespace {

// Folders of its own for the catalogue, the user defaults and the keychain-free data, set before
// anything reads them.
QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

class WidgetApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("XDG_DATA_HOME", (folder().path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder().path() + QStringLiteral("/config")).toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder().path() + QStringLiteral("/settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder().path() + QStringLiteral("/settings"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // QApplication keeps references to argc and argv, so they have to outlive this function.
    static int argc = 1;
    static char name[] = "corvane_ui_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    pumpEvents();
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WidgetApplicationEnvironment);

}  // namespace

QString privateFolder() { return folder().path(); }

void pumpEvents() {
  // A handler may post more work, which the next round picks up; a chain deeper than the eight
  // rounds can leave some queued. Deferred deletes are sent by name because processEvents leaves
  // them waiting outside a running loop.
  for (int round = 0; round < 8; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

std::shared_ptr<FakeSurface> connectSession(Session& session, FakeSurfaceFactory& factory, int width, int height) {
  std::shared_ptr<FakeSurface> surface;
  // Matched by identity: a session whose surface did not come from this factory gives null.
  for (const auto& made : factory.made) {
    if (made.get() == session.surface().get()) surface = made;
  }
  if (!surface) return nullptr;
  if (!session.state().isConnecting()) session.connect();
  pumpEvents();
  surface->succeed(width, height);
  pumpEvents();
  return surface;
}

}  // namespace corvane::testing
