// The desktop tests paint text, which needs a GUI application object (off screen).
#include <QCoreApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

class GuiApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt allows one application object per process, so an existing one is left in place; app_ then
    // stays null and TearDown deletes nothing.
    if (QCoreApplication::instance() != nullptr) {
      return;
    }
    // A platform chosen by the caller's environment wins over the default.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // QGuiApplication keeps references to argc and argv, so both must outlive it.
    static int argc = 1;
    static char name[] = "corvane_desktop_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QGuiApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

}  // namespace
