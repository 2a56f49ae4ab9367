/*
 * Feeds input messages one at a time to to_operations and compares the complete list of operations
 * that comes back. A mouse message gives its pointer move first, then the button change if there
 * is one. Values that cannot be used drop only the part they spoil, without an error.
 */
#include <gtest/gtest.h>

#include "Native/rdp/input_translation.h"

using namespace corvane_rdp;
using namespace marlrdp_input::operation;
using marlrdp_input::MouseButton;
using marlrdp_input::Operation;
using marlrdp_input::Scancode;

TEST(InputTranslation, EachMessageKind) {
  struct Case {
    InputMessage in;
    std::vector<Operation> out;
  };
  // A move ignores its button field. 0x1F600 stays one character, while the lone surrogate 0xD800
  // and 0x110000, just past the last code point 0x10FFFF, give no operation.
  const std::vector<Case> cases = {
      {{InputMessage::Mouse{10, 20, CVR_MOUSE_MOVE, CVR_BUTTON_LEFT}}, {PointerMove{10, 20}}},
      {{InputMessage::Mouse{10, 20, CVR_MOUSE_PRESS, CVR_BUTTON_RIGHT}},
       {PointerMove{10, 20}, ButtonDown{MouseButton::Right}}},
      {{InputMessage::Mouse{5, 6, CVR_MOUSE_RELEASE, CVR_BUTTON_MIDDLE}},
       {PointerMove{5, 6}, ButtonUp{MouseButton::Middle}}},
      {{InputMessage::Mouse{5, 6, CVR_MOUSE_PRESS, 3}}, {PointerMove{5, 6}}},  // no such button: the move alone
      {{InputMessage::Mouse{5, 6, 7, CVR_BUTTON_LEFT}}, {PointerMove{5, 6}}},  // no such action
      {{InputMessage::Wheel{-120, false}}, {WheelTurn{false, -120}}},
      {{InputMessage::Key{0x1C, true, true}}, {KeyDown{Scancode::from_u8(true, 0x1C)}}},
      {{InputMessage::Key{0x1E, false, false}}, {KeyUp{Scancode::from_u8(false, 0x1E)}}},
      {{InputMessage::Unicode{0xD55C, true}}, {CharDown{U'\xD55C'}}},
      {{InputMessage::Unicode{0x1F600, false}}, {CharUp{U'\x1F600'}}},
      {{InputMessage::Unicode{0xD800, true}}, {}},
      {{InputMessage::Unicode{0x110000, true}}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<InputMessage> one{c.in};
    EXPECT_EQ(to_operations(one), c.out);
  }
}
