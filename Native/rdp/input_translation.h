// Queued input messages as input operations for the input database.
#pragma once

#include <span>
#include <vector>

#include "Native/rdp/records.h"
#include "marlrdp-input/input.h"

namespace corvane_rdp {

// Mouse: a move to (x, y), then for a CvrButton a press (CVR_MOUSE_PRESS) or release (CVR_MOUSE_RELEASE);
// wheel: one turn; key: a press or release of the scan code; Unicode: a press or release of the
// character, dropped unless it is a Unicode scalar value.
std::vector<marlrdp_input::Operation> to_operations(std::span<const InputMessage> messages);

}  // namespace corvane_rdp
