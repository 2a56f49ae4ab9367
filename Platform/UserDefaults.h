#pragma once

#include <QSettings>
#include <memory>

namespace corvane::platform {

// The application-wide user defaults, keyed by the program's own key texts
// (for example "reviewPrompt.successfulConnections"). Main thread only.
QSettings& userDefaults();

}  // namespace corvane::platform
