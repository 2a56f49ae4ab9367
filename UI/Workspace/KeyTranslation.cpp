/*
 * Converts native key codes and Qt modifier flags into the virtual key codes, characters and
 * modifier bits used elsewhere. A native scan code is looked up in one table to get a virtual key
 * code, and that code is the input to the other lookups: the character on a US layout, whether the
 * key is sent without characters, and which modifier it stands for. Qt's modifier flags are
 * converted separately, with no key code involved. Nothing is remembered between calls apart from
 * two constant tables, each built on first use, and an absent result means the key has no entry.
 */
#include "UI/Workspace/KeyTranslation.h"

#include "Platform/KeyCodes.h"

#include <array>
#include <unordered_map>

namespace corvane::keys {

namespace vk = platform::vk;

namespace {

// evdev key code -> virtual key code (the key at the same place on the ANSI layout).
const std::unordered_map<uint32_t, uint16_t>& evdevTable() {
  // Built once, on the first call, and kept for the life of the process, so the returned reference
  // stays valid. Give each evdev code a single entry: when an initialiser list repeats a key, it
  // is unspecified which entry survives. Codes left out, such as 84, have no virtual key. PC keys
  // take the code of the key in the same position, so evdev 14 (Backspace) becomes vk::Delete
  // while 111 becomes vk::ForwardDelete.
  static const std::unordered_map<uint32_t, uint16_t> table = {
      {1, vk::Escape},
      {2, vk::Digit1},
      {3, vk::Digit2},
      {4, vk::Digit3},
      {5, vk::Digit4},
      {6, vk::Digit5},
      {7, vk::Digit6},
      {8, vk::Digit7},
      {9, vk::Digit8},
      {10, vk::Digit9},
      {11, vk::Digit0},
      {12, vk::Minus},
      {13, vk::Equal},
      {14, vk::Delete},
      {15, vk::Tab},
      {16, vk::Q},
      {17, vk::W},
      {18, vk::E},
      {19, vk::R},
      {20, vk::T},
      {21, vk::Y},
      {22, vk::U},
      {23, vk::I},
      {24, vk::O},
      {25, vk::P},
      {26, vk::LeftBracket},
      {27, vk::RightBracket},
      {28, vk::Return},
      {29, vk::Control},
      {30, vk::A},
      {31, vk::S},
      {32, vk::D},
      {33, vk::F},
      {34, vk::G},
      {35, vk::H},
      {36, vk::J},
      {37, vk::K},
      {38, vk::L},
      {39, vk::Semicolon},
      {40, vk::Quote},
      {41, vk::Grave},
      {42, vk::Shift},
      {43, vk::Backslash},
      {44, vk::Z},
      {45, vk::X},
      {46, vk::C},
      {47, vk::V},
      {48, vk::B},
      {49, vk::N},
      {50, vk::M},
      {51, vk::Comma},
      {52, vk::Period},
      {53, vk::Slash},
      {54, vk::RightShift},
      {55, vk::KeypadMultiply},
      {56, vk::Option},
      {57, vk::Space},
      {58, vk::CapsLock},
      {59, vk::F1},
      {60, vk::F2},
      {61, vk::F3},
      {62, vk::F4},
      {63, vk::F5},
      {64, vk::F6},
      {65, vk::F7},
      {66, vk::F8},
      {67, vk::F9},
      {68, vk::F10},
      {69, vk::KeypadClear},
      {71, vk::Keypad7},
      {72, vk::Keypad8},
      {73, vk::Keypad9},
      {74, vk::KeypadMinus},
      {75, vk::Keypad4},
      {76, vk::Keypad5},
      {77, vk::Keypad6},
      {78, vk::KeypadPlus},
      {79, vk::Keypad1},
      {80, vk::Keypad2},
      {81, vk::Keypad3},
      {82, vk::Keypad0},
      {83, vk::KeypadDecimal},
      {86, vk::IsoSection},
      {87, vk::F11},
      {88, vk::F12},
      {89, vk::JisUnderscore},
      {96, vk::KeypadEnter},
      {97, vk::RightControl},
      {98, vk::KeypadDivide},
      {100, vk::RightOption},
      {102, vk::Home},
      {103, vk::UpArrow},
      {104, vk::PageUp},
      {105, vk::LeftArrow},
      {106, vk::RightArrow},
      {107, vk::End},
      {108, vk::DownArrow},
      {109, vk::PageDown},
      {110, vk::Help},
      {111, vk::ForwardDelete},
      {113, vk::Mute},
      {114, vk::VolumeDown},
      {115, vk::VolumeUp},
      {117, vk::KeypadEquals},
      {121, vk::JisKeypadComma},
      {124, vk::JisYen},
      {125, vk::Command},
      {126, vk::RightCommand},
      {127, vk::ContextMenu},
      {183, vk::F13},
      {184, vk::F14},
      {185, vk::F15},
      {186, vk::F16},
      {187, vk::F17},
      {188, vk::F18},
      {189, vk::F19},
      {190, vk::F20},
      // PC keys without a place on the original keyboard.
      {70, vk::ScrollLock},
      {99, vk::PrintScreen},
      {119, vk::Pause},
  };
  return table;
}

// What one key types without and with Shift. A key that Shift does not change, such as Space or a
// keypad key, holds the same character twice, so the lookup needs no special case for it.
struct CharacterPair {
  char16_t plain;
  char16_t shifted;
};

// Characters by virtual key code, assembled by a lambda that runs once, on the first call. Entries
// are assigned with operator[], so if a code were listed twice the later group would replace the
// earlier one. Keys such as vk::Return, vk::Tab and vk::JisYen have no entry and therefore no
// character.
const std::unordered_map<uint16_t, CharacterPair>& characterTable() {
  static const std::unordered_map<uint16_t, CharacterPair> table = [] {
    std::unordered_map<uint16_t, CharacterPair> t;
    const std::array<std::pair<uint16_t, char>, 26> letters{{
        {vk::A, 'a'}, {vk::B, 'b'}, {vk::C, 'c'}, {vk::D, 'd'}, {vk::E, 'e'}, {vk::F, 'f'}, {vk::G, 'g'},
        {vk::H, 'h'}, {vk::I, 'i'}, {vk::J, 'j'}, {vk::K, 'k'}, {vk::L, 'l'}, {vk::M, 'm'}, {vk::N, 'n'},
        {vk::O, 'o'}, {vk::P, 'p'}, {vk::Q, 'q'}, {vk::R, 'r'}, {vk::S, 's'}, {vk::T, 't'}, {vk::U, 'u'},
        {vk::V, 'v'}, {vk::W, 'w'}, {vk::X, 'x'}, {vk::Y, 'y'}, {vk::Z, 'z'},
    }};
    // The capital is found by the letter's distance from 'a', as both alphabets are contiguous in
    // ASCII: for 'c', 99 - 97 + 65 = 67, which is 'C'.
    for (const auto& [code, letter] : letters) {
      t[code] = {static_cast<char16_t>(letter), static_cast<char16_t>(letter - 'a' + 'A')};
    }
    // Keep the array size equal to the number of entries. Too many entries fail to compile, but
    // too few leave zeroed tuples at the end, and the loop below would then store NUL characters
    // under key code 0. The same holds for the other two arrays in this function.
    const std::array<std::tuple<uint16_t, char16_t, char16_t>, 33> others{{
        {vk::Digit1, u'1', u'!'},         {vk::Digit2, u'2', u'@'},       {vk::Digit3, u'3', u'#'},
        {vk::Digit4, u'4', u'$'},         {vk::Digit5, u'5', u'%'},       {vk::Digit6, u'6', u'^'},
        {vk::Digit7, u'7', u'&'},         {vk::Digit8, u'8', u'*'},       {vk::Digit9, u'9', u'('},
        {vk::Digit0, u'0', u')'},         {vk::Minus, u'-', u'_'},        {vk::Equal, u'=', u'+'},
        {vk::LeftBracket, u'[', u'{'},    {vk::RightBracket, u']', u'}'}, {vk::Backslash, u'\\', u'|'},
        {vk::Semicolon, u';', u':'},      {vk::Quote, u'\'', u'"'},       {vk::Grave, u'`', u'~'},
        {vk::Comma, u',', u'<'},          {vk::Period, u'.', u'>'},       {vk::Slash, u'/', u'?'},
        {vk::Space, u' ', u' '},          {vk::IsoSection, u'§', u'±'},   {vk::KeypadDecimal, u'.', u'.'},
        {vk::KeypadMultiply, u'*', u'*'}, {vk::KeypadPlus, u'+', u'+'},   {vk::KeypadDivide, u'/', u'/'},
        {vk::KeypadMinus, u'-', u'-'},    {vk::KeypadEquals, u'=', u'='}, {vk::Keypad0, u'0', u'0'},
        {vk::Keypad1, u'1', u'1'},        {vk::Keypad2, u'2', u'2'},      {vk::Keypad3, u'3', u'3'},
    }};
    for (const auto& [code, plain, shifted] : others) {
      t[code] = {plain, shifted};
    }
    const std::array<std::pair<uint16_t, char16_t>, 6> keypad{{
        {vk::Keypad4, u'4'},
        {vk::Keypad5, u'5'},
        {vk::Keypad6, u'6'},
        {vk::Keypad7, u'7'},
        {vk::Keypad8, u'8'},
        {vk::Keypad9, u'9'},
    }};
    // Keypad digits are the same with and without Shift, and Num Lock is not consulted. Digits 0
    // to 3 and the keypad operators come from the group above.
    for (const auto& [code, digit] : keypad) {
      t[code] = {digit, digit};
    }
    return t;
  }();
  return table;
}

}  // namespace

std::optional<uint16_t> virtualKeyForNativeScanCode(uint32_t nativeScanCode) {
  // The subtraction below is unsigned, so a value under 8 would wrap round to a huge number; 0 to
  // 7 are turned away first. 8 itself passes and gives evdev code 0, which the table does not
  // hold.
  if (nativeScanCode < 8) {
    return std::nullopt;
  }
  const auto& table = evdevTable();
  // Native code 38 becomes evdev 30 and so vk::A; native code 9 becomes 1, vk::Escape.
  const auto it = table.find(nativeScanCode - 8);
  if (it == table.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<QChar> physicalCharacter(uint16_t keyCode, bool shift) {
  const auto& table = characterTable();
  const auto it = table.find(keyCode);
  if (it == table.end()) {
    return std::nullopt;
  }
  // vk::Digit2 gives '2', or '@' with Shift. Caps Lock plays no part, so vk::A without Shift is
  // 'a' whatever the lock state.
  return QChar(shift ? it->second.shifted : it->second.plain);
}

bool isSpecialKey(uint16_t keyCode) {
  // Plain virtual key codes, with the four PC keys added by name. The size must match the list
  // here too: spare elements would be zero, and key code 0 would then count as special.
  static constexpr std::array<uint16_t, 49> codes{36,
                                                  48,
                                                  51,
                                                  53,
                                                  117,
                                                  114,
                                                  115,
                                                  119,
                                                  116,
                                                  121,
                                                  123,
                                                  124,
                                                  125,
                                                  126,
                                                  76,
                                                  71,
                                                  122,
                                                  120,
                                                  99,
                                                  118,
                                                  96,
                                                  97,
                                                  98,
                                                  100,
                                                  101,
                                                  109,
                                                  103,
                                                  111,
                                                  105,
                                                  107,
                                                  113,
                                                  106,
                                                  64,
                                                  79,
                                                  80,
                                                  90,
                                                  56,
                                                  60,
                                                  59,
                                                  62,
                                                  58,
                                                  57,
                                                  61,
                                                  54,
                                                  55,
                                                  vk::ContextMenu,
                                                  vk::PrintScreen,
                                                  vk::ScrollLock,
                                                  vk::Pause};
  for (const uint16_t code : codes) {
    if (code == keyCode) {
      return true;
    }
  }
  return false;
}

// Left and right keys fold into the same modifier, so the result alone cannot tell which side was
// pressed; a caller that tracks held keys needs the key code as well. Caps Lock falls to the
// default and is absent, although isSpecialKey accepts it.
std::optional<KeyModifier> modifierOfKey(uint16_t keyCode) {
  switch (keyCode) {
    case vk::RightCommand:
    case vk::Command: return KeyModifier::command;
    case vk::Shift:
    case vk::RightShift: return KeyModifier::shift;
    case vk::Option:
    case vk::RightOption: return KeyModifier::option;
    case vk::Control:
    case vk::RightControl: return KeyModifier::control;
    default: return std::nullopt;
  }
}

// Each flag is tested on its own, so Ctrl+Shift yields both control and shift. Control stays
// control and only Meta becomes command. Other Qt flags, such as KeypadModifier, are dropped.
KeyEvent::Modifiers modifiersFromQt(Qt::KeyboardModifiers modifiers) {
  KeyEvent::Modifiers result;
  if (modifiers & Qt::ShiftModifier) result.insert(KeyModifier::shift);
  if (modifiers & Qt::ControlModifier) result.insert(KeyModifier::control);
  if (modifiers & Qt::AltModifier) result.insert(KeyModifier::option);
  if (modifiers & Qt::MetaModifier) result.insert(KeyModifier::command);
  return result;
}

}  // namespace corvane::keys
