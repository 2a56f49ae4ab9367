/*
 * Maps queued input messages to operations of the input database, keeping the queue's order so
 * that a press stays ahead of its release. One message gives at most two operations. ReleaseAll
 * matches no branch and adds nothing, so letting go of held keys does not happen here.
 */
#include "Native/rdp/input_translation.h"

namespace corvane_rdp {

namespace {

using namespace marlrdp_input::operation;
using marlrdp_input::MouseButton;
using marlrdp_input::Scancode;

// A CvrButton is the input database's button of the same value.
static_assert(static_cast<int>(MouseButton::Left) == CVR_BUTTON_LEFT &&
              static_cast<int>(MouseButton::Middle) == CVR_BUTTON_MIDDLE &&
              static_cast<int>(MouseButton::Right) == CVR_BUTTON_RIGHT);

// Surrogates are code points but not characters: 0xD83D is rejected, 0x1F600 passes.
bool is_scalar_value(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

std::vector<marlrdp_input::Operation> to_operations(std::span<const InputMessage> messages) {
  std::vector<marlrdp_input::Operation> out;
  for (const InputMessage& m : messages) {
    if (const auto* mouse = std::get_if<InputMessage::Mouse>(&m.value)) {
      out.push_back(PointerMove{mouse->x, mouse->y});
      // The move above stands even for an unknown button. This check must precede the cast, since
      // only the values 0 to 2 are tied to a MouseButton.
      if (mouse->button > CVR_BUTTON_RIGHT) continue;
      const auto button = static_cast<MouseButton>(mouse->button);
      if (mouse->action == CVR_MOUSE_PRESS)
        out.push_back(ButtonDown{button});
      else if (mouse->action == CVR_MOUSE_RELEASE)
        out.push_back(ButtonUp{button});
    } else if (const auto* wheel = std::get_if<InputMessage::Wheel>(&m.value)) {
      out.push_back(WheelTurn{wheel->vertical, wheel->units});
    } else if (const auto* key = std::get_if<InputMessage::Key>(&m.value)) {
      const auto code = Scancode::from_u8(key->extended, key->scancode);
      if (key->pressed)
        out.push_back(KeyDown{code});
      else
        out.push_back(KeyUp{code});
    } else if (const auto* u = std::get_if<InputMessage::Unicode>(&m.value)) {
      if (!is_scalar_value(u->code_point)) continue;
      const auto c = static_cast<char32_t>(u->code_point);
      if (u->pressed)
        out.push_back(CharDown{c});
      else
        out.push_back(CharUp{c});
    }
  }
  return out;
}

}  // namespace corvane_rdp
