#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane::rdp {

// A PC scan-code set 1 make code; extended keys are the ones the keyboard sends behind an E0 prefix.
struct Scancode {
  uint8_t code = 0;
  bool extended = false;
  bool operator==(const Scancode&) const = default;
};

// The platform's virtual key codes (platform::vk) as the scan codes RDP sends.
namespace RDPScancode {

// Built once, on first use. A key code without an entry sends nothing.
const std::unordered_map<uint16_t, Scancode>& table();

struct Stroke {
  Scancode scancode;
  bool pressed = true;
  bool operator==(const Stroke&) const = default;
};

// What a key press or release sends: the key's own scan code from the table, or nothing for a key
// code without an entry. Pause is the exception: the keyboard sends E1 1D 45 (a Control and Num Lock
// marked by an E1 prefix, which RDP's key events carry only with a flag the engine does not take), so
// its press sends Control and Num Lock pressed and released, and its release nothing.
std::vector<Stroke> strokes(uint16_t keyCode, bool isDown);

}  // namespace RDPScancode
}  // namespace corvane::rdp
