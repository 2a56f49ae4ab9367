#include "Desktop/RDP/RDPScancode.h"

#include "Platform/KeyCodes.h"

#include <array>

namespace corvane::rdp::RDPScancode {

namespace {

namespace vk = platform::vk;

struct Entry {
  uint16_t keyCode;
  uint8_t code;
  bool extended;
};

// By key code; the key named is the one at that place on the original keyboard's US layout.
constexpr std::array entries{
    Entry{0x00, 0x1E, false},  // A
    Entry{0x01, 0x1F, false},  // S
    Entry{0x02, 0x20, false},  // D
    Entry{0x03, 0x21, false},  // F
    Entry{0x04, 0x23, false},  // H
    Entry{0x05, 0x22, false},  // G
    Entry{0x06, 0x2C, false},  // Z
    Entry{0x07, 0x2D, false},  // X
    Entry{0x08, 0x2E, false},  // C
    Entry{0x09, 0x2F, false},  // V
    Entry{0x0B, 0x30, false},  // B
    Entry{0x0C, 0x10, false},  // Q
    Entry{0x0D, 0x11, false},  // W
    Entry{0x0E, 0x12, false},  // E
    Entry{0x0F, 0x13, false},  // R
    Entry{0x10, 0x15, false},  // Y
    Entry{0x11, 0x14, false},  // T
    Entry{0x12, 0x02, false},  // 1
    Entry{0x13, 0x03, false},  // 2
    Entry{0x14, 0x04, false},  // 3
    Entry{0x15, 0x05, false},  // 4
    Entry{0x16, 0x07, false},  // 6
    Entry{0x17, 0x06, false},  // 5
    Entry{0x18, 0x0D, false},  // =
    Entry{0x19, 0x0A, false},  // 9
    Entry{0x1A, 0x08, false},  // 7
    Entry{0x1B, 0x0C, false},  // -
    Entry{0x1C, 0x09, false},  // 8
    Entry{0x1D, 0x0B, false},  // 0
    Entry{0x1E, 0x1B, false},  // ]
    Entry{0x1F, 0x18, false},  // O
    Entry{0x20, 0x16, false},  // U
    Entry{0x21, 0x1A, false},  // [
    Entry{0x22, 0x17, false},  // I
    Entry{0x23, 0x19, false},  // P
    Entry{0x24, 0x1C, false},  // Return
    Entry{0x25, 0x26, false},  // L
    Entry{0x26, 0x24, false},  // J
    Entry{0x27, 0x28, false},  // apostrophe
    Entry{0x28, 0x25, false},  // K
    Entry{0x29, 0x27, false},  // ;
    Entry{0x2A, 0x2B, false},  // backslash
    Entry{0x2B, 0x33, false},  // ,
    Entry{0x2C, 0x35, false},  // /
    Entry{0x2D, 0x31, false},  // N
    Entry{0x2E, 0x32, false},  // M
    Entry{0x2F, 0x34, false},  // .
    Entry{0x30, 0x0F, false},  // Tab
    Entry{0x31, 0x39, false},  // Space
    Entry{0x32, 0x29, false},  // grave accent
    Entry{0x33, 0x0E, false},  // Delete (backspace)
    Entry{0x35, 0x01, false},  // Escape
    Entry{0x36, 0x5C, true},   // Right Command
    Entry{0x37, 0x5B, true},   // Command
    Entry{0x38, 0x2A, false},  // Shift
    Entry{0x39, 0x3A, false},  // Caps Lock
    Entry{0x3A, 0x38, false},  // Option
    Entry{0x3B, 0x1D, false},  // Control
    Entry{0x3C, 0x36, false},  // Right Shift
    Entry{0x3D, 0x38, true},   // Right Option
    Entry{0x3E, 0x1D, true},   // Right Control
    Entry{0x41, 0x53, false},  // Keypad .
    Entry{0x43, 0x37, false},  // Keypad *
    Entry{0x45, 0x4E, false},  // Keypad +
    Entry{0x47, 0x45, false},  // Keypad Clear
    Entry{0x4B, 0x35, true},   // Keypad /
    Entry{0x4C, 0x1C, true},   // Keypad Enter
    Entry{0x4E, 0x4A, false},  // Keypad -
    Entry{0x52, 0x52, false},  // Keypad 0
    Entry{0x53, 0x4F, false},  // Keypad 1
    Entry{0x54, 0x50, false},  // Keypad 2
    Entry{0x55, 0x51, false},  // Keypad 3
    Entry{0x56, 0x4B, false},  // Keypad 4
    Entry{0x57, 0x4C, false},  // Keypad 5
    Entry{0x58, 0x4D, false},  // Keypad 6
    Entry{0x59, 0x47, false},  // Keypad 7
    Entry{0x5B, 0x48, false},  // Keypad 8
    Entry{0x5C, 0x49, false},  // Keypad 9
    Entry{0x60, 0x3F, false},  // F5
    Entry{0x61, 0x40, false},  // F6
    Entry{0x62, 0x41, false},  // F7
    Entry{0x63, 0x3D, false},  // F3
    Entry{0x64, 0x42, false},  // F8
    Entry{0x65, 0x43, false},  // F9
    Entry{0x67, 0x57, false},  // F11
    Entry{0x6D, 0x44, false},  // F10
    Entry{0x6F, 0x58, false},  // F12
    Entry{0x73, 0x47, true},   // Home
    Entry{0x74, 0x49, true},   // Page Up
    Entry{0x75, 0x53, true},   // Forward Delete
    Entry{0x76, 0x3E, false},  // F4
    Entry{0x77, 0x4F, true},   // End
    Entry{0x78, 0x3C, false},  // F2
    Entry{0x79, 0x51, true},   // Page Down
    Entry{0x7A, 0x3B, false},  // F1
    Entry{0x7B, 0x4B, true},   // Left Arrow
    Entry{0x7C, 0x4D, true},   // Right Arrow
    Entry{0x7D, 0x50, true},   // Down Arrow
    Entry{0x7E, 0x48, true},   // Up Arrow
    // PC keys: the ISO key beside the left Shift, Insert (Help on the original keyboard), Menu,
    // keypad =, Print Screen and Scroll Lock.
    Entry{vk::IsoSection, 0x56, false},
    Entry{vk::Help, 0x52, true},
    Entry{vk::ContextMenu, 0x5D, true},
    Entry{vk::KeypadEquals, 0x59, false},
    Entry{vk::PrintScreen, 0x37, true},
    Entry{vk::ScrollLock, 0x46, false},
};

constexpr Scancode control{0x1D, false};
constexpr Scancode numLock{0x45, false};

}  // namespace

const std::unordered_map<uint16_t, Scancode>& table() {
  static const std::unordered_map<uint16_t, Scancode> map = [] {
    std::unordered_map<uint16_t, Scancode> m;
    for (const Entry& e : entries) m.emplace(e.keyCode, Scancode{e.code, e.extended});
    return m;
  }();
  return map;
}

std::vector<Stroke> strokes(uint16_t keyCode, bool isDown) {
  if (keyCode == vk::Pause) {
    if (!isDown) return {};
    return {{control, true}, {numLock, true}, {numLock, false}, {control, false}};
  }
  const auto& map = table();
  const auto it = map.find(keyCode);
  if (it == map.end()) return {};
  return {{it->second, isDown}};
}

}  // namespace corvane::rdp::RDPScancode
