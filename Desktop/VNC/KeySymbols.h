#pragma once

#include "Desktop/DesktopSurface.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace corvane::vnc {

// X11 key symbols for the keys that produce no text of their own (and the modifiers), keyed by the
// platform's virtual key codes (Platform/KeyCodes.h).
namespace RFBKeysym {

// Built once, on first use.
const std::unordered_map<uint16_t, uint32_t>& byKeyCode();

// The key symbol a key event is sent with: the table's entry for its key code; otherwise from the
// first character it produced (Latin-1 as itself, anything beyond as 0x01000000 + the code point).
// Absent for an event without characters or whose first character is a control character.
std::optional<uint32_t> forEvent(const KeyEvent& event);

}  // namespace RFBKeysym
}  // namespace corvane::vnc
