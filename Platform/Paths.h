#pragma once

#include <QString>

namespace corvane::platform {

// The application's own data folder ($XDG_DATA_HOME/Corvane), created on demand by callers.
QString applicationSupportDirectory();

}  // namespace corvane::platform
