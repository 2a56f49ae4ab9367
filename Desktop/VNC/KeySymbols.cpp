/*
 * Picks the X11 key symbol for a key event. The key code is looked up first in a fixed table; only
 * a miss falls back to the text the key produced. The order matters because keys such as Return
 * may carry a control character as text, which the fallback refuses.
 */
#include "Desktop/VNC/KeySymbols.h"

#include "Platform/KeyCodes.h"

#include <array>
#include <utility>

namespace corvane::vnc::RFBKeysym {

const std::unordered_map<uint16_t, uint32_t>& byKeyCode() {
  namespace vk = platform::vk;
  static const std::unordered_map<uint16_t, uint32_t> table = [] {
    // The size must match the number of rows: with fewer rows the rest would be filled with zeros
    // and enter the map as key code 0.
    static constexpr std::array<std::pair<uint16_t, uint32_t>, 45> rows{{
        {vk::Return, 0xFF0D},       {vk::Tab, 0xFF09},          {vk::Delete, 0xFF08},
        {vk::Escape, 0xFF1B},       {vk::ForwardDelete, 0xFFFF}, {vk::Help, 0xFF63},
        {vk::Home, 0xFF50},         {vk::End, 0xFF57},          {vk::PageUp, 0xFF55},
        {vk::PageDown, 0xFF56},     {vk::LeftArrow, 0xFF51},    {vk::RightArrow, 0xFF53},
        {vk::DownArrow, 0xFF54},    {vk::UpArrow, 0xFF52},      {vk::KeypadEnter, 0xFF8D},
        {vk::KeypadClear, 0xFF7F},  {vk::F1, 0xFFBE},           {vk::F2, 0xFFBF},
        {vk::F3, 0xFFC0},           {vk::F4, 0xFFC1},           {vk::F5, 0xFFC2},
        {vk::F6, 0xFFC3},           {vk::F7, 0xFFC4},           {vk::F8, 0xFFC5},
        {vk::F9, 0xFFC6},           {vk::F10, 0xFFC7},          {vk::F11, 0xFFC8},
        {vk::F12, 0xFFC9},          {vk::F13, 0xFFCA},          {vk::F14, 0xFFCB},
        {vk::F15, 0xFFCC},          {vk::F16, 0xFFCD},          {vk::F17, 0xFFCE},
        {vk::F18, 0xFFCF},          {vk::F19, 0xFFD0},          {vk::F20, 0xFFD1},
        {vk::Shift, 0xFFE1},        {vk::RightShift, 0xFFE2},   {vk::Control, 0xFFE3},
        {vk::RightControl, 0xFFE4}, {vk::Option, 0xFFE9},       {vk::CapsLock, 0xFFE5},
        {vk::RightOption, 0xFF31},  {vk::RightCommand, 0xFF34}, {vk::Command, 0xFFEB},
    }};
    return std::unordered_map<uint16_t, uint32_t>(rows.begin(), rows.end());
  }();
  return table;
}

std::optional<uint32_t> forEvent(const KeyEvent& event) {
  const auto& table = byKeyCode();
  if (const auto found = table.find(event.keyCode); found != table.end()) return found->second;
  if (!event.characters || event.characters->isEmpty()) return std::nullopt;
  // Decoding to code points joins surrogate pairs, so a character outside the 16-bit range counts
  // as one. Only the first is used.
  const QList<uint> scalars = event.characters->toUcs4();
  if (scalars.isEmpty()) return std::nullopt;
  const uint32_t c = scalars.front();
  // Refuses both control ranges, 0 to 31 and 127 to 159, so what passes the next line is printable
  // Latin-1.
  if (c < 32 || (c >= 127 && c <= 159) || c > 0x10FFFF) return std::nullopt;
  if (c <= 255) return c;
  // U+D55C becomes 0x0100D55C.
  return 0x01000000u + c;
}

}  // namespace corvane::vnc::RFBKeysym
