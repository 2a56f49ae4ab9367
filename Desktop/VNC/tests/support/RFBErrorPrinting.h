#pragma once

// Shows an RFBError in test failure messages by its case and localized text.

#include "Desktop/VNC/RFBError.h"

#include <ostream>

namespace corvane::vnc {

inline void PrintTo(const RFBError& error, std::ostream* out) {
  *out << "RFBError(" << static_cast<int>(error.kind) << ": " << error.localizedDescription().toStdString() << ")";
}

}  // namespace corvane::vnc
