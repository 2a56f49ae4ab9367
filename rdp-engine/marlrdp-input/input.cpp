/*
 * Turns input operations into fast-path input events by comparing each one with the state the
 * database keeps: a button bit mask, a key bitset, a character set and the last pointer position.
 * apply passes the operations in order to apply_one, which updates that state and appends the
 * events. Order matters, because button and wheel events carry the position left by the latest
 * move. release_all walks the same state to release whatever is still held, then clears it.
 */
#include "marlrdp-input/input.h"

#include <algorithm>
#include <type_traits>

namespace marlrdp_input {

using marlrdp_pdu::input::MousePdu;
using marlrdp_pdu::input::MouseXPdu;
using marlrdp_pdu::input::PointerFlags;
using marlrdp_pdu::input::PointerXFlags;
using marlrdp_pdu::input::fast_path::KeyboardFlags;
using Event = FastPathInputEvent;

namespace {

// Excludes the surrogate range as well as values past U+10FFFF, so char_events needs at most two
// units and its shifted value fits in 20 bits.
bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Unicode keyboard events for the character's UTF-16 units.
void char_events(char32_t c, std::uint8_t flags, std::vector<Event>& out) {
    if (c < 0x10000) {
        out.push_back(Event{Event::UnicodeKeyboardEvent{flags, static_cast<std::uint16_t>(c)}});
        return;
    }
    // Surrogate pair, high unit first. For U+1F600, v is 0xF600; its top ten bits are 0x3D, giving
    // 0xD83D.
    const char32_t v = c - 0x10000;
    out.push_back(Event{Event::UnicodeKeyboardEvent{flags, static_cast<std::uint16_t>(0xD800 | (v >> 10))}});
    // Taking the low ten bits from c instead of v is equivalent, since 0x10000 has none of them
    // set: 0x1F600 gives 0x200, hence 0xDE00.
    out.push_back(Event{Event::UnicodeKeyboardEvent{flags, static_cast<std::uint16_t>(0xDC00 | (c & 0x3FF))}});
}

Event key_event(Scancode s, bool release) {
    std::uint8_t flags = release ? KeyboardFlags::RELEASE : 0;
    if (s.extended) flags |= KeyboardFlags::EXTENDED;
    return Event{Event::KeyboardEvent{flags, s.code}};
}

}  // namespace

// Changes no state: the caller updates pressed_buttons_. X1 and X2 travel in a different event
// type with their own flag set, hence the two lambdas.
void Database::button_event(MouseButton button, bool down, std::vector<Event>& out) const {
    const auto [x, y] = last_position_;
    auto mouse = [&](std::uint16_t flags) {
        // A release is the button flag without DOWN, so left is 0x9000 when pressed and 0x1000
        // when released.
        if (down) flags |= PointerFlags::DOWN;
        out.push_back(Event{Event::MouseEvent{MousePdu{flags, 0, x, y}}});
    };
    auto extended = [&](std::uint16_t flags) {
        if (down) flags |= PointerXFlags::DOWN;
        out.push_back(Event{Event::MouseEventEx{MouseXPdu{flags, x, y}}});
    };
    switch (button) {
        case MouseButton::Left:
            mouse(PointerFlags::LEFT_BUTTON);
            break;
        case MouseButton::Middle:
            mouse(PointerFlags::MIDDLE_BUTTON_OR_WHEEL);
            break;
        case MouseButton::Right:
            mouse(PointerFlags::RIGHT_BUTTON);
            break;
        case MouseButton::X1:
            extended(PointerXFlags::BUTTON1);
            break;
        case MouseButton::X2:
            extended(PointerXFlags::BUTTON2);
            break;
    }
}

void Database::apply_one(const Operation& op, std::vector<Event>& out) {
    using namespace operation;
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, ButtonDown> || std::is_same_v<T, ButtonUp>) {
                constexpr bool down = std::is_same_v<T, ButtonDown>;
                const std::uint64_t bit = std::uint64_t{1} << static_cast<unsigned>(o.button);
                // Skips operations that change nothing: a press with the bit set (true == true) or
                // a release with it clear (false == false).
                if (((pressed_buttons_ & bit) != 0) == down) return;
                // The bit is now known to differ from the wanted state, so one XOR sets it for a
                // press and clears it for a release.
                pressed_buttons_ ^= bit;
                button_event(o.button, down, out);
            } else if constexpr (std::is_same_v<T, PointerMove>) {
                const MousePosition to{o.x, o.y};
                // The position starts at (0, 0), so a first move there gives no event either.
                if (to == last_position_) return;
                last_position_ = to;
                out.push_back(Event{Event::MouseEvent{MousePdu{PointerFlags::MOVE, 0, to.x, to.y}}});
            } else if constexpr (std::is_same_v<T, WheelTurn>) {
                // Several notches at once can exceed what one event carries: the turn is split into
                // events of at most the encodable amount, so that the distance is kept.
                const std::uint16_t flags = o.vertical ? PointerFlags::VERTICAL_WHEEL : PointerFlags::HORIZONTAL_WHEEL;
                int left = o.units;
                // The body runs at least once, so a turn of 0 units still yields one event.
                do {
                    // The sign of the remainder decides which bound applies, and it shrinks to
                    // exactly 0: -300 gives -256, then -44.
                    const int step = std::clamp<int>(left, MIN_WHEEL_UNITS, MAX_WHEEL_UNITS);
                    out.push_back(Event{Event::MouseEvent{
                        MousePdu{flags, static_cast<std::int16_t>(step), last_position_.x, last_position_.y}}});
                    left -= step;
                } while (left != 0);
            } else if constexpr (std::is_same_v<T, KeyDown>) {
                const std::size_t idx = o.scancode.as_idx();
                // On a repeat the release must precede the new press; the key stays marked as held
                // throughout.
                if (pressed_keys_.test(idx)) out.push_back(key_event(o.scancode, true));
                pressed_keys_.set(idx);
                out.push_back(key_event(o.scancode, false));
            } else if constexpr (std::is_same_v<T, KeyUp>) {
                const std::size_t idx = o.scancode.as_idx();
                if (!pressed_keys_.test(idx)) return;
                pressed_keys_.reset(idx);
                out.push_back(key_event(o.scancode, true));
            } else if constexpr (std::is_same_v<T, CharDown>) {
                if (!is_scalar_value(o.character)) return;
                // insert reports false when the character was already held, which is the repeat
                // case.
                if (!pressed_chars_.insert(o.character).second) char_events(o.character, KeyboardFlags::RELEASE, out);
                char_events(o.character, 0, out);
            } else {
                static_assert(std::is_same_v<T, CharUp>);
                // Needs no scalar check: CharDown never stores an invalid value, so erase finds
                // nothing.
                if (pressed_chars_.erase(o.character) == 0) return;
                char_events(o.character, KeyboardFlags::RELEASE, out);
            }
        },
        op);
}

std::vector<Event> Database::apply(std::span<const Operation> operations) {
    std::vector<Event> out;
    out.reserve(operations.size() + 1);
    for (const auto& op : operations) apply_one(op, out);
    return out;
}

std::vector<Event> Database::release_all() {
    std::vector<Event> out;
    // Relies on the MouseButton values running without gaps from 0 to X2; a button added after X2
    // would be missed here.
    for (unsigned b = 0; b <= static_cast<unsigned>(MouseButton::X2); ++b) {
        if (pressed_buttons_ >> b & 1) button_event(static_cast<MouseButton>(b), false, out);
    }
    for (std::size_t i = 0; i < pressed_keys_.size(); ++i) {
        if (pressed_keys_.test(i)) {
            // Inverse of Scancode::as_idx: index 0x138 becomes code 0x38 with the extended flag.
            out.push_back(key_event(Scancode{static_cast<std::uint8_t>(i & 0xFF), i >= 256}, true));
        }
    }
    // The set iterates in ascending code point order, not in the order of the presses.
    for (char32_t c : pressed_chars_) char_events(c, KeyboardFlags::RELEASE, out);
    // Cleared only after the loops above have read it. A second call then returns nothing, and the
    // next press of a key is not taken for a repeat.
    pressed_buttons_ = 0;
    pressed_keys_.reset();
    pressed_chars_.clear();
    return out;
}

}  // namespace marlrdp_input
