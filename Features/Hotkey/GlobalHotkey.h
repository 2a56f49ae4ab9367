#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace corvane {

// One system-wide hot key: a passive grab of a key with modifiers on the X root window, whose
// presses arrive through the application's native event filter and are handed to onPress on the
// main thread. Only on the X11 (xcb) platform; elsewhere registration fails. Main thread only.
class GlobalHotkey : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  // An X key symbol and a core modifier mask (ShiftMask 0x1, ControlMask 0x4, Mod1Mask 0x8 = Alt).
  struct Combo {
    uint32_t keysym = 0;
    uint16_t modifiers = 0;
    bool operator==(const Combo&) const = default;
  };
  static constexpr Combo altSpace{0x20, 0x8};

  enum class Outcome {
    registered,
    taken,        // another client holds the key (BadAccess)
    unavailable,  // no X connection, no key for the symbol, or another error: no handler installed
  };

  explicit GlobalHotkey(QObject* parent = nullptr);
  ~GlobalHotkey() override;

  // Called on the main thread, once per press (held-key repeats do not count again).
  std::function<void()> onPress;

  // Replaces whatever this object registered before. The grab covers the CapsLock and NumLock
  // variants of the modifiers, so the key works whatever those locks are.
  Outcome registerCombo(Combo combo);
  void unregister();
  bool isRegistered() const { return keycode_ != 0; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void ungrab();

  Combo combo_;
  uint8_t keycode_ = 0;  // 0: nothing grabbed
  uint32_t root_ = 0;
  bool filterInstalled_ = false;
  bool held_ = false;
  uint32_t lastReleaseTime_ = 0;
  bool hasLastRelease_ = false;
};

// How the hot key is named to the user.
QString hotkeyDisplayName();
// The sentence the status bar shows about the registration.
QString hotkeyStatusSentence(GlobalHotkey::Outcome outcome);

// Brings the application to the front, or puts it away when it is already there.
namespace AppSummoner {
// In front means: the application is active and one of its windows is shown and not minimised.
// Then every window is minimised; otherwise the shown windows are restored, raised and activated
// (the last one raised ends up active). Windows the user closed stay closed.
void toggle();
}  // namespace AppSummoner

}  // namespace corvane
