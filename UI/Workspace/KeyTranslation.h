#pragma once

#include "Desktop/DesktopSurface.h"

#include <QChar>
#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

namespace corvane::keys {

// The virtual key code (platform::vk) of a physical key, from its native X11 key code (the evdev
// code plus 8, as the X server and Wayland compositors report it). Absent for keys without one.
std::optional<uint16_t> virtualKeyForNativeScanCode(uint32_t nativeScanCode);

// The character the key produces on the ASCII-capable (US) layout, with Shift as the only modifier
// taken into account. Absent for keys that produce none.
std::optional<QChar> physicalCharacter(uint16_t keyCode, bool shift);

// Keys sent as a press and an immediate release without characters: Return, Tab, Delete, Escape,
// forward delete, Help, Home, End, the page and arrow keys, keypad Enter and Clear, F1 to F20 and
// the modifier keys (the keys the VNC key-symbol table knows by code), and the PC keys Menu, Print
// Screen, Scroll Lock and Pause.
bool isSpecialKey(uint16_t keyCode);

// The modifier bit of a modifier key (54...62 except Caps Lock 57); absent for every other key.
std::optional<KeyModifier> modifierOfKey(uint16_t keyCode);

// Qt's Shift, Control, Alt and Meta (the Super key) as the contract's shift, control, option and
// command. Nothing else is carried.
KeyEvent::Modifiers modifiersFromQt(Qt::KeyboardModifiers modifiers);

}  // namespace corvane::keys
