/*
 * Validates an address, then passes it to the replacement opener if one is set, else to the
 * desktop.
 */
#include "Platform/Workspace.h"

#include <QDesktopServices>

namespace corvane::platform {

namespace {
std::function<bool(const QUrl&)>& opener() {
  static std::function<bool(const QUrl&)> replaced;
  return replaced;
}
}  // namespace

bool openURL(const QUrl& url) {
  // Refused before the replacement is asked, so a replaced opener does not see invalid addresses.
  if (!url.isValid()) {
    return false;
  }
  if (opener()) {
    return opener()(url);
  }
  return QDesktopServices::openUrl(url);
}

void setURLOpener(std::function<bool(const QUrl&)> replacement) { opener() = std::move(replacement); }

}  // namespace corvane::platform
