#pragma once

#include <QString>

namespace corvane::platform {

// Writes one diagnostic line "[Corvane] <text>" to standard error and to the system journal.
// Never pass secrets: whatever is given here is readable by anyone who reads the log.
void log(const QString& text);

}  // namespace corvane::platform
