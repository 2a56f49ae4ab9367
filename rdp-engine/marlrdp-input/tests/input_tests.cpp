/*
 * Checks the input database through its public calls. A table of cases pins the exact events for
 * each kind of operation, a second test follows held state through release_all, and a third sends
 * events through the fast-path encoder and decoder and expects them back unchanged. The small
 * builders at the top take raw flag values, so the expected events are spelled out as numbers and
 * do not depend on the named flag constants.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/encode.h"
#include "marlrdp-input/input.h"

using namespace marlrdp_input;
using namespace marlrdp_input::operation;
using Event = FastPathInputEvent;

namespace {

// In the flags, 0x8000 marks a press, 0x0800 a move, 0x0200 the vertical wheel and 0x0400 the
// horizontal one.
Event mouse(std::uint16_t flags, std::int16_t wheel, std::uint16_t x, std::uint16_t y) {
    return Event{Event::MouseEvent{{flags, wheel, x, y}}};
}
// Extra buttons use 0x0001 for X1 and 0x0002 for X2, again with 0x8000 for a press.
Event mouse_x(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    return Event{Event::MouseEventEx{{flags, x, y}}};
}
// Flag 0x01 is a release and 0x02 the extended key, so 0x03 releases an extended key.
Event key(std::uint8_t flags, std::uint8_t code) { return Event{Event::KeyboardEvent{flags, code}}; }
// Takes one UTF-16 unit, so a character outside the BMP needs two of these events for each press
// or release.
Event uni(std::uint8_t flags, std::uint16_t unit) { return Event{Event::UnicodeKeyboardEvent{flags, unit}}; }

// Both constants share code 0x1D and differ only in the extended flag, so they use separate slots
// in the key bitset: 285 here and 29 for the left key.
constexpr Scancode kCtrlRight = Scancode::from_u8(true, 0x1D);
constexpr Scancode kCtrlLeft = Scancode::from_u8(false, 0x1D);

// Each case runs on a fresh database: the setup operations first (their events are not checked),
// then the operations whose events are.
struct Case {
    // Printed when the comparison fails, to tell which row of the table it was.
    const char* what_for;
    std::vector<Operation> setup;
    std::vector<Operation> ops;
    std::vector<Event> expected;
};

TEST(InputDatabase, OperationsToEvents) {
    // Rows that expect an empty list matter as much as the others: they cover operations that must
    // stay silent, such as a repeated move or a release of something not held. The wheel rows
    // cover both ends of the split: 400 becomes 255 and 145, while -32768 divides evenly into 128
    // events of -256, with no trailing zero event.
    const Case cases[] = {
        {"move to the start position", {}, {PointerMove{0, 0}}, {}},
        {"move", {}, {PointerMove{10, 20}}, {mouse(0x0800, 0, 10, 20)}},
        {"same move twice", {PointerMove{10, 20}}, {PointerMove{10, 20}}, {}},
        {"left twice, up twice",
         {PointerMove{3, 4}},
         {ButtonDown{MouseButton::Left}, ButtonDown{MouseButton::Left}, ButtonUp{MouseButton::Left},
          ButtonUp{MouseButton::Left}},
         {mouse(0x9000, 0, 3, 4), mouse(0x1000, 0, 3, 4)}},
        {"middle and right",
         {},
         {ButtonDown{MouseButton::Middle}, ButtonDown{MouseButton::Right}, ButtonUp{MouseButton::Middle}},
         {mouse(0xC000, 0, 0, 0), mouse(0xA000, 0, 0, 0), mouse(0x4000, 0, 0, 0)}},
        {"extra buttons",
         {PointerMove{7, 8}},
         {ButtonDown{MouseButton::X2}, ButtonDown{MouseButton::X1}, ButtonUp{MouseButton::X2},
          ButtonUp{MouseButton::X1}},
         {mouse_x(0x8002, 7, 8), mouse_x(0x8001, 7, 8), mouse_x(0x0002, 7, 8), mouse_x(0x0001, 7, 8)}},
        {"release of a button not down", {}, {ButtonUp{MouseButton::Right}}, {}},
        {"move, press, release in one call",
         {},
         {PointerMove{5, 5}, ButtonDown{MouseButton::Right}, ButtonUp{MouseButton::Right}},
         {mouse(0x0800, 0, 5, 5), mouse(0xA000, 0, 5, 5), mouse(0x2000, 0, 5, 5)}},
        // The wheel keeps its whole distance: split at the encodable amount, not clamped.
        {"wheel within range",
         {PointerMove{1, 2}},
         {WheelTurn{true, -120}, WheelTurn{false, 255}},
         {mouse(0x0200, -120, 1, 2), mouse(0x0400, 255, 1, 2)}},
        {"wheel -300",
         {PointerMove{1, 2}},
         {WheelTurn{true, -300}},
         {mouse(0x0200, -256, 1, 2), mouse(0x0200, -44, 1, 2)}},
        {"wheel 400 horizontal", {}, {WheelTurn{false, 400}}, {mouse(0x0400, 255, 0, 0), mouse(0x0400, 145, 0, 0)}},
        {"wheel -32768", {}, {WheelTurn{true, -32768}}, std::vector<Event>(128, mouse(0x0200, -256, 0, 0))},
        {"wheel 0", {}, {WheelTurn{true, 0}}, {mouse(0x0200, 0, 0, 0)}},
        {"wheel while a button is down",
         {ButtonDown{MouseButton::Left}},
         {WheelTurn{true, 120}},
         {mouse(0x0200, 120, 0, 0)}},
        {"key down", {}, {KeyDown{kCtrlRight}}, {key(0x02, 0x1D)}},
        {"key repeat", {KeyDown{kCtrlRight}}, {KeyDown{kCtrlRight}}, {key(0x03, 0x1D), key(0x02, 0x1D)}},
        {"the plain code is another key", {KeyDown{kCtrlRight}}, {KeyUp{kCtrlLeft}}, {}},
        {"key up", {KeyDown{kCtrlLeft}}, {KeyUp{kCtrlLeft}, KeyUp{kCtrlLeft}}, {key(0x01, 0x1D)}},
        {"char", {}, {CharDown{U'\u00E9'}}, {uni(0, 0x00E9)}},
        {"char outside the BMP", {}, {CharDown{U'\U0001F600'}}, {uni(0, 0xD83D), uni(0, 0xDE00)}},
        {"char repeat outside the BMP",
         {CharDown{U'\U0001F600'}},
         {CharDown{U'\U0001F600'}, CharUp{U'\U0001F600'}},
         {uni(1, 0xD83D), uni(1, 0xDE00), uni(0, 0xD83D), uni(0, 0xDE00), uni(1, 0xD83D), uni(1, 0xDE00)}},
        {"char up never pressed", {}, {CharUp{U'x'}}, {}},
        {"not scalar values", {}, {CharDown{0xD800}, CharDown{0x110000}, CharUp{0xD800}}, {}},
        {"last character U+10FFFF", {}, {CharDown{0x10FFFF}}, {uni(0, 0xDBFF), uni(0, 0xDFFF)}},
    };
    for (const auto& c : cases) {
        // A new database per row keeps held buttons, keys and the position from leaking into the
        // next one.
        Database db;
        (void)db.apply(c.setup);
        EXPECT_EQ(db.apply(c.ops), c.expected) << c.what_for;
    }
}

// Presses happen in a different order from the expected releases: the extended key goes down
// before the plain one, and 'b' before 'a'. This shows that release_all follows button number, key
// index and code point instead of press order.
TEST(InputDatabase, ReleaseAll) {
    Database db;
    (void)db.apply({PointerMove{9, 9}, ButtonDown{MouseButton::Left}, ButtonDown{MouseButton::X1},
                    KeyDown{Scancode::from_u8(true, 0x38)}, KeyDown{Scancode::from_u8(false, 0x2A)}, CharDown{U'b'},
                    CharDown{U'a'}});
    EXPECT_TRUE(db.is_key_pressed(Scancode::from_u8(true, 0x38)));
    // The same code without the extended flag is a different key and must not read as held.
    EXPECT_FALSE(db.is_key_pressed(Scancode::from_u8(false, 0x38)));
    EXPECT_TRUE(db.is_unicode_key_pressed(U'a'));
    EXPECT_TRUE(db.is_mouse_button_pressed(MouseButton::X1));
    EXPECT_FALSE(db.is_mouse_button_pressed(MouseButton::Right));

    // Key 0x2A has index 42 and extended 0x38 has index 312, so the plain key is released first.
    // Both button events carry (9, 9), the position of the earlier move.
    EXPECT_EQ(db.release_all(), (std::vector<Event>{mouse(0x1000, 0, 9, 9), mouse_x(0x0001, 9, 9), key(0x01, 0x2A),
                                                    key(0x03, 0x38), uni(1, 'a'), uni(1, 'b')}));
    // The first call cleared the held state, so nothing is left to release.
    EXPECT_TRUE(db.release_all().empty());
    EXPECT_FALSE(db.is_key_pressed(Scancode::from_u8(true, 0x38)));
    EXPECT_FALSE(db.is_unicode_key_pressed(U'a'));
    EXPECT_FALSE(db.is_mouse_button_pressed(MouseButton::Left));
    // Only presses are forgotten; the pointer stays where it was.
    EXPECT_EQ(db.last_position(), (MousePosition{9, 9}));
    // Pressed again after the release: a plain press, no release first.
    EXPECT_EQ(db.apply({KeyDown{Scancode::from_u8(false, 0x2A)}}), std::vector<Event>{key(0x00, 0x2A)});
}

// Uses operations that expand to several events: one move, two wheel steps, one key press and two
// surrogate units, six events in all.
TEST(InputDatabase, EventsEncodeAsFastPathInput) {
    Database db;
    auto events =
        db.apply({PointerMove{100, 200}, WheelTurn{true, -300}, KeyDown{kCtrlRight}, CharDown{U'\U0001F600'}});
    auto pdu = marlrdp_pdu::input::fast_path::FastPathInput::create(events);
    // ASSERT ends the test here on failure, so the dereference below is reached only with a value.
    ASSERT_TRUE(pdu);
    auto wire = marlrdp_core::encode_vec(*pdu);
    ASSERT_TRUE(wire);
    marlrdp_core::ReadCursor src(*wire);
    auto back = marlrdp_pdu::input::fast_path::FastPathInput::decode(src);
    ASSERT_TRUE(back);
    // Equality covers order as well as content, including the negative wheel steps of -256 and
    // -44.
    EXPECT_EQ(back->events(), events);
}

}  // namespace
