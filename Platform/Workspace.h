#pragma once

// Opening addresses with the user's own programs: web addresses in the default browser, mail
// addresses in the mail program.

#include <QUrl>

#include <functional>

namespace corvane::platform {

// Hands the address to the desktop's handler for its scheme. False when no handler took it.
bool openURL(const QUrl& url);
// Replaces how addresses are opened (tests); an empty function restores the desktop's handler.
void setURLOpener(std::function<bool(const QUrl&)> opener);

}  // namespace corvane::platform
