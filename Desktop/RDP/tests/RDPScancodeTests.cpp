// The virtual key codes as set-1 scan codes, with the extended flag.

#include "Desktop/RDP/RDPScancode.h"
#include "Platform/KeyCodes.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvane::rdp {
namespace {

namespace vk = platform::vk;
using RDPScancode::Stroke;

// Looks a key up with find, so a key without an entry comes back as nullopt and can be compared in
// the same expectation as a key that has one.
std::optional<Scancode> lookUp(uint16_t keyCode) {
  const auto& table = RDPScancode::table();
  const auto it = table.find(keyCode);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

TEST(RDPScancodeTest, LeftAndRightKeysAndThePCKeys) {
  // Several pairs share a code and differ only in the extended flag: 0x48 is UpArrow with it and
  // Keypad8 without it, so a lost flag would turn one key into the other. Pause is expected to be
  // absent because an entry holds a single scan code, while its strokes use two.
  const std::pair<uint16_t, std::optional<Scancode>> cases[] = {
      {vk::A, Scancode{0x1E, false}},
      {vk::Control, Scancode{0x1D, false}},
      {vk::RightControl, Scancode{0x1D, true}},
      {vk::Option, Scancode{0x38, false}},
      {vk::RightOption, Scancode{0x38, true}},
      {vk::Return, Scancode{0x1C, false}},
      {vk::KeypadEnter, Scancode{0x1C, true}},
      {vk::KeypadClear, Scancode{0x45, false}},
      {vk::KeypadDivide, Scancode{0x35, true}},
      {vk::Command, Scancode{0x5B, true}},
      {vk::RightCommand, Scancode{0x5C, true}},
      {vk::UpArrow, Scancode{0x48, true}},
      {vk::Keypad8, Scancode{0x48, false}},
      {vk::F11, Scancode{0x57, false}},
      // PC keys this platform's keyboards have.
      {vk::IsoSection, Scancode{0x56, false}},
      {vk::Help, Scancode{0x52, true}},  // Insert
      {vk::ContextMenu, Scancode{0x5D, true}},
      {vk::KeypadEquals, Scancode{0x59, false}},
      {vk::PrintScreen, Scancode{0x37, true}},
      {vk::ScrollLock, Scancode{0x46, false}},
      // Keys without an entry send nothing.
      {vk::Function, std::nullopt},
      {vk::F13, std::nullopt},
      {vk::VolumeUp, std::nullopt},
      {vk::JisYen, std::nullopt},
      {vk::Pause, std::nullopt},
      {0xFFFF, std::nullopt},
  };
  for (const auto& [keyCode, expected] : cases) {
    // EXPECT keeps the loop going after a mismatch; the key code is printed in decimal, so 0xFFFF
    // shows as 65535.
    EXPECT_EQ(lookUp(keyCode), expected) << keyCode;
  }
}

TEST(RDPScancodeTest, StrokesOfAKeyAndOfPause) {
  // The inner braces hold the scan code and its extended flag, the outer bool says whether the key
  // goes down.
  EXPECT_EQ(RDPScancode::strokes(vk::End, true), (std::vector{Stroke{{0x4F, true}, true}}));
  EXPECT_EQ(RDPScancode::strokes(vk::End, false), (std::vector{Stroke{{0x4F, true}, false}}));
  EXPECT_TRUE(RDPScancode::strokes(vk::Function, true).empty());
  // Pause is Control and Num Lock, all on the press, as the keyboard sends it.
  EXPECT_EQ(RDPScancode::strokes(vk::Pause, true),
            (std::vector{Stroke{{0x1D, false}, true}, Stroke{{0x45, false}, true}, Stroke{{0x45, false}, false},
                         Stroke{{0x1D, false}, false}}));
  // The press has already let both keys go, so the release has nothing left to send.
  EXPECT_TRUE(RDPScancode::strokes(vk::Pause, false).empty());
}

}  // namespace
}  // namespace corvane::rdp
