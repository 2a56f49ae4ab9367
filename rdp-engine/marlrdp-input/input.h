// The input database: what the client holds down on the remote machine, and the fast-path input
// events that express a list of input operations.
//
//   marlrdp_input::Database db;                                        // one per connection
//   using namespace marlrdp_input::operation;
//   std::vector<marlrdp_input::Operation> ops{PointerMove{10, 20}, ButtonDown{MouseButton::Left}};
//   auto events = db.apply(ops);            // {move to (10, 20)}, {left down at (10, 20)}
//   // hand `events` to the fast-path input encoder (1 to 255 per PDU)
//
// Releases of things that are not down, presses of buttons already down and moves to the current
// position give no event; a repeated key or character press becomes a release and a press.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "marlrdp-pdu/input/fast_path.h"

namespace marlrdp_input {

using FastPathInputEvent = marlrdp_pdu::input::fast_path::FastPathInputEvent;

// A keyboard scan code with its extended (E0) flag.
struct Scancode {
    std::uint8_t code = 0;
    bool extended = false;

    static constexpr Scancode from_u8(bool extended, std::uint8_t code) { return {code, extended}; }
    // 0 to 511: the code, plus 256 when extended.
    constexpr std::size_t as_idx() const { return extended ? std::size_t{code} + 256 : code; }
    bool operator==(const Scancode&) const = default;
};

enum class MouseButton : std::uint8_t { Left = 0, Middle = 1, Right = 2, X1 = 3, X2 = 4 };

struct MousePosition {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const MousePosition&) const = default;
};

namespace operation {
struct ButtonDown {
    MouseButton button;
    bool operator==(const ButtonDown&) const = default;
};
struct ButtonUp {
    MouseButton button;
    bool operator==(const ButtonUp&) const = default;
};
// In remote desktop pixels.
struct PointerMove {
    std::uint16_t x;
    std::uint16_t y;
    bool operator==(const PointerMove&) const = default;
};
// The vertical wheel when `vertical`, else the horizontal one; units as in the wheel-rotation
// field (positive away from the user / to the right).
struct WheelTurn {
    bool vertical;
    std::int16_t units;
    bool operator==(const WheelTurn&) const = default;
};
struct KeyDown {
    Scancode scancode;
    bool operator==(const KeyDown&) const = default;
};
struct KeyUp {
    Scancode scancode;
    bool operator==(const KeyUp&) const = default;
};
// A Unicode scalar value (values that are not one, surrogates or beyond U+10FFFF, are ignored).
struct CharDown {
    char32_t character;
    bool operator==(const CharDown&) const = default;
};
struct CharUp {
    char32_t character;
    bool operator==(const CharUp&) const = default;
};
}  // namespace operation

using Operation = std::variant<operation::ButtonDown, operation::ButtonUp, operation::PointerMove, operation::WheelTurn,
                               operation::KeyDown, operation::KeyUp, operation::CharDown, operation::CharUp>;

class Database {
public:
    // The smallest and largest rotation one mouse event carries.
    static constexpr std::int16_t MIN_WHEEL_UNITS = -256;
    static constexpr std::int16_t MAX_WHEEL_UNITS = 255;

    Database() = default;

    // The events for the operations, in order.
    [[nodiscard]] std::vector<FastPathInputEvent> apply(std::span<const Operation> operations);
    [[nodiscard]] std::vector<FastPathInputEvent> apply(std::initializer_list<Operation> operations) {
        return apply(std::span<const Operation>(operations.begin(), operations.size()));
    }
    // Releases everything that is down (buttons, then keys, then characters); the position stays.
    [[nodiscard]] std::vector<FastPathInputEvent> release_all();

    bool is_key_pressed(Scancode scancode) const { return pressed_keys_.test(scancode.as_idx()); }
    bool is_unicode_key_pressed(char32_t character) const { return pressed_chars_.contains(character); }
    bool is_mouse_button_pressed(MouseButton button) const {
        return (pressed_buttons_ >> static_cast<unsigned>(button) & 1) != 0;
    }
    MousePosition last_position() const { return last_position_; }

private:
    void apply_one(const Operation& op, std::vector<FastPathInputEvent>& out);
    void button_event(MouseButton button, bool down, std::vector<FastPathInputEvent>& out) const;

    std::bitset<512> pressed_keys_;
    std::set<char32_t> pressed_chars_;
    std::uint64_t pressed_buttons_ = 0;
    MousePosition last_position_;
};

}  // namespace marlrdp_input
