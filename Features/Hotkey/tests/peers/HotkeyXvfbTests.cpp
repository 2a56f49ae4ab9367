// The global hot key on a private X server (Xvfb) with the xcb platform: a key held by another
// client gives the failure sentence, and Alt+Space typed through XTest toggles the window, once per
// press however long the key is held.

#include "Features/Hotkey/GlobalHotkey.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QProcess>
#include <QRasterWindow>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;

namespace {

// Xvfb on a display number of its own choosing (-displayfd), stopped at the end of the run.
class PrivateXServer {
 public:
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) {
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return false;
    }
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      stop();
      return false;
    }
    display_ = ":" + number;
    return true;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

PrivateXServer& server() {
  static PrivateXServer instance;
  return instance;
}

bool serverStarted = false;

class XcbApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    serverStarted = QStandardPaths_findXvfb() && server().start();
    if (!serverStarted) {
      return;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(server().display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "corvane_hotkey_peer_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    server().stop();
  }

 private:
  static bool QStandardPaths_findXvfb() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }
  std::unique_ptr<QGuiApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new XcbApplicationEnvironment);

// xdotool against the private display; true when it ran and succeeded.
bool xdotool(const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server().display()));
  process.setProcessEnvironment(env);
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(10'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class HotkeyOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!serverStarted) {
      GTEST_SKIP() << "Xvfb is not available";
    }
  }
};

TEST_F(HotkeyOnXvfb, AKeyHeldByAnotherClientIsReportedAsTaken) {
  // Another client grabs Alt+Space (without the lock variants) first.
  xcb_connection_t* other = xcb_connect(server().display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_setup_t* setup = xcb_get_setup(other);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  xcb_keycode_t space = 0;
  {
    auto* mapping = xcb_get_keyboard_mapping_reply(
        other,
        xcb_get_keyboard_mapping(other, setup->min_keycode,
                                 static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    ASSERT_NE(mapping, nullptr);
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(mapping) && space == 0; ++i) {
      if (symbols[i] == 0x20) space = static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
    }
    std::free(mapping);
  }
  ASSERT_NE(space, 0);
  xcb_generic_error_t* error = xcb_request_check(
      other,
      xcb_grab_key_checked(other, 1, screen->root, XCB_MOD_MASK_1, space, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  GlobalHotkey hotkey;
  const GlobalHotkey::Outcome outcome = hotkey.registerCombo(GlobalHotkey::altSpace);
  EXPECT_EQ(outcome, GlobalHotkey::Outcome::taken);
  EXPECT_FALSE(hotkey.isRegistered());
  EXPECT_EQ(hotkeyStatusSentence(outcome), QStringLiteral("Alt+Space는 이미 다른 앱에서 사용하고 있습니다"));
  // The variants it did get (CapsLock, NumLock) were given back: once the other client lets go,
  // the whole grab succeeds.
  xcb_disconnect(other);
  EXPECT_EQ(hotkey.registerCombo(GlobalHotkey::altSpace), GlobalHotkey::Outcome::registered);
}

TEST_F(HotkeyOnXvfb, AltSpaceTogglesTheWindowOncePerPress) {
  GlobalHotkey hotkey;
  int presses = 0;
  hotkey.onPress = [&presses] {
    ++presses;
    AppSummoner::toggle();
  };
  ASSERT_EQ(hotkey.registerCombo(GlobalHotkey::altSpace), GlobalHotkey::Outcome::registered);
  EXPECT_EQ(hotkeyStatusSentence(GlobalHotkey::Outcome::registered),
            QStringLiteral("Alt+Space로 어디서든 부를 수 있습니다"));

  QRasterWindow window;
  window.resize(320, 200);
  window.show();
  window.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // In front: the press puts the window away.
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+space")}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 5000));
  EXPECT_TRUE(window.windowStates() & Qt::WindowMinimized);

  // Put away: the next press brings it back and activates it, with CapsLock on as well.
  ASSERT_TRUE(xdotool(
      {QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("alt+space"), QStringLiteral("Caps_Lock")}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return presses == 2; }, 5000));
  EXPECT_FALSE(window.windowStates() & Qt::WindowMinimized);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&window));

  // Held past the auto-repeat delay: one press only.
  ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("alt+space")}));
  QTest::qWait(1500);
  ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("alt+space")}));
  QTest::qWait(300);
  EXPECT_EQ(presses, 3);

  // Unregistered: the key reaches nobody.
  hotkey.unregister();
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+space")}));
  QTest::qWait(300);
  EXPECT_EQ(presses, 3);
}

}  // namespace
