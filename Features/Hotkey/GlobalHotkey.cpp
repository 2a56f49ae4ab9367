/*
 * Grabs a key combination on the X root window, turns its events into one callback per physical
 * press, and shows or minimises the application's windows. registerCombo() finds the key code,
 * takes one grab per lock-key variant and installs the event filter only when all of them succeed.
 * The filter matches events against the stored key and modifiers, drops auto-repeat and posts
 * onPress to the main queue. A nonzero keycode_ marks an active grab, and both the filter and
 * ungrab() depend on it.
 */
#include "Features/Hotkey/GlobalHotkey.h"

#include "Platform/Localization.h"
#include "Platform/MainQueue.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace corvane {

namespace {

constexpr uint8_t badAccess = 10;
// X matches a passive grab on the exact modifier state, so each lock combination needs its own
// grab. For Alt (0x8) these are 0x8, 0xA, 0x18 and 0x1A, with Mod2 being NumLock in the usual
// mapping.
constexpr uint16_t lockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The modifier bits of an event's state that take part in matching (not buttons, not the locks).
constexpr uint16_t relevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

// xcb allocates replies and errors with malloc, so they must be released with free and not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Qt owns this connection; callers must not close it. Null means there is no GUI application or it
// runs on another platform.
xcb_connection_t* connection() {
  if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
    return nullptr;
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The first key code that produces the symbol in any column of the keyboard map; 0 when none.
uint8_t keycodeFor(xcb_connection_t* conn, uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  const uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, first, static_cast<uint8_t>(count)), nullptr));
  if (!mapping) {
    return 0;
  }
  const int perCode = mapping->keysyms_per_keycode;
  const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
  if (perCode <= 0) {
    return 0;
  }
  for (int i = 0; i < length; ++i) {
    if (symbols[i] == keysym) {
      // The symbols lie in rows of perCode per key. With first = 8 and perCode = 7, index 400 is
      // in row 400 / 7 = 57, giving key code 65.
      return static_cast<uint8_t>(first + i / perCode);
    }
  }
  return 0;
}

}  // namespace

GlobalHotkey::GlobalHotkey(QObject* parent) : QObject(parent) {}

GlobalHotkey::~GlobalHotkey() { unregister(); }

void GlobalHotkey::ungrab() {
  if (keycode_ == 0) {
    return;
  }
  // The connection can be gone if the application object was destroyed first; the key is then only
  // forgotten.
  if (xcb_connection_t* conn = connection()) {
    for (const uint16_t locks : lockMasks) {
      xcb_ungrab_key(conn, keycode_, root_, static_cast<uint16_t>(combo_.modifiers | locks));
    }
    // A round trip: the key is free for other clients when this returns.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  }
  keycode_ = 0;
}

// Can be called at any time, also when nothing is registered. The hold state is cleared too, so an
// old release time cannot make the first press of a new registration look like a repeat.
void GlobalHotkey::unregister() {
  ungrab();
  if (filterInstalled_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  filterInstalled_ = false;
  held_ = false;
  hasLastRelease_ = false;
}

GlobalHotkey::Outcome GlobalHotkey::registerCombo(Combo combo) {
  // The old grab goes first, so after a failed call nothing is registered, not even the previous
  // combination.
  unregister();
  xcb_connection_t* conn = connection();
  if (!conn || xcb_connection_has_error(conn)) {
    return Outcome::unavailable;
  }
  const uint8_t keycode = keycodeFor(conn, combo.keysym);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  if (keycode == 0 || !screen) {
    return Outcome::unavailable;
  }
  std::array<xcb_void_cookie_t, std::size(lockMasks)> cookies{};
  // All requests are sent before any result is awaited, which saves a round trip per grab.
  for (size_t i = 0; i < std::size(lockMasks); ++i) {
    cookies[i] = xcb_grab_key_checked(conn, 1, screen->root, static_cast<uint16_t>(combo.modifiers | lockMasks[i]),
                                      keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  bool taken = false;
  bool failed = false;
  std::array<bool, std::size(lockMasks)> granted{};
  for (size_t i = 0; i < cookies.size(); ++i) {
    Reply<xcb_generic_error_t> error(xcb_request_check(conn, cookies[i]));
    granted[i] = !error;
    if (error) {
      (error->error_code == badAccess ? taken : failed) = true;
    }
  }
  if (taken || failed) {
    // If another client holds plain Alt+Space, only the first grab fails and the three lock
    // variants are granted. They must be given back, or they would swallow the key with no handler
    // installed.
    for (size_t i = 0; i < granted.size(); ++i) {
      if (granted[i]) {
        xcb_ungrab_key(conn, keycode, screen->root, static_cast<uint16_t>(combo.modifiers | lockMasks[i]));
      }
    }
    // The server handles requests in order, so once this reply arrives the grabs above are
    // released.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    return taken ? Outcome::taken : Outcome::unavailable;
  }
  // The members are set only after full success: ungrab() later needs this same key, root and
  // modifier set to undo the grabs.
  combo_ = combo;
  keycode_ = keycode;
  root_ = screen->root;
  QCoreApplication::instance()->installNativeEventFilter(this);
  filterInstalled_ = true;
  return Outcome::registered;
}

// Returning true consumes the event; false lets Qt handle it as usual.
bool GlobalHotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (keycode_ == 0 || eventType != "xcb_generic_event_t" || !message) {
    return false;
  }
  auto* event = static_cast<xcb_generic_event_t*>(message);
  // The top bit only marks events sent by another client through SendEvent and is not part of the
  // type.
  const uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
    return false;
  }
  // Press and release events share one layout.
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
  if (key->detail != keycode_ || (key->state & relevantModifiers) != combo_.modifiers) {
    // A release after the modifier was let go still ends the hold.
    if (type == XCB_KEY_RELEASE && key->detail == keycode_) {
      held_ = false;
      lastReleaseTime_ = key->time;
      hasLastRelease_ = true;
    }
    return false;
  }
  if (type == XCB_KEY_RELEASE) {
    held_ = false;
    lastReleaseTime_ = key->time;
    hasLastRelease_ = true;
    return true;
  }
  // Auto-repeat comes either as presses without releases (detectable repeat) or as a release and a
  // press with one time stamp; neither is a new press.
  const bool repeat = held_ || (hasLastRelease_ && key->time == lastReleaseTime_);
  // Set for repeats as well. With press at 100, release at 600 and press at 600, the release
  // clears held_, the equal time marks the second press as a repeat, and the hold goes on.
  held_ = true;
  if (!repeat) {
    // The filter returns before the callback runs. The QPointer covers deletion of this object in
    // the meantime, and the local copy of onPress stays valid even if the callback replaces it or
    // deletes the object.
    platform::postToMain([self = QPointer<GlobalHotkey>(this)] {
      const GlobalHotkey* holder = self.data();
      const std::function<void()> press = holder != nullptr ? holder->onPress : nullptr;
      if (press) {
        press();
      }
    });
  }
  return true;
}

// A fixed text, not derived from the registered Combo, so it has to be kept in step with altSpace.
QString hotkeyDisplayName() { return QStringLiteral("Alt+Space"); }

QString hotkeyStatusSentence(GlobalHotkey::Outcome outcome) {
  switch (outcome) {
    case GlobalHotkey::Outcome::registered: return platform::tr("%1로 어디서든 부를 수 있습니다", hotkeyDisplayName());
    case GlobalHotkey::Outcome::taken:
      return platform::tr("%1는 이미 다른 앱에서 사용하고 있습니다", hotkeyDisplayName());
    case GlobalHotkey::Outcome::unavailable: return platform::tr("%1를 등록하지 못했습니다", hotkeyDisplayName());
  }
  return {};
}

namespace AppSummoner {

namespace {

// Leaves out popups, tool tips and other helper windows, which are top-level windows too.
bool isSummonable(const QWindow* window) {
  const Qt::WindowType type = window->type();
  return type == Qt::Window || type == Qt::Dialog;
}

}  // namespace

void toggle() {
  const QWindowList windows = QGuiApplication::topLevelWindows();
  bool inFront = false;
  // Settled before any window is touched, so that all windows move the same way even when some are
  // minimised and others are not.
  if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
    for (const QWindow* window : windows) {
      if (isSummonable(window) && window->isVisible() && !(window->windowStates() & Qt::WindowMinimized)) {
        inFront = true;
        break;
      }
    }
  }
  for (QWindow* window : windows) {
    // A minimised window still counts as visible in Qt, so it passes this check and can be
    // restored.
    if (!isSummonable(window) || !window->isVisible()) {
      continue;
    }
    if (inFront) {
      window->showMinimized();
    } else {
      // Clears only the minimised bit, so a maximised window comes back maximised.
      window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
      window->show();
      window->raise();
      window->requestActivate();
    }
  }
}

}  // namespace AppSummoner

}  // namespace corvane
