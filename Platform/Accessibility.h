#pragma once

// The desktop's accessibility preferences that change how the interface moves.

#include <optional>

namespace corvane::platform {

// True when the desktop asks for reduced motion: the GNOME interface setting "enable-animations" is
// off. Without that schema (another desktop, no settings service) motion is not reduced.
bool reduceMotion();
// Fixes the answer (tests); absent returns to the desktop's setting.
void setReduceMotionOverride(std::optional<bool> value);

}  // namespace corvane::platform
