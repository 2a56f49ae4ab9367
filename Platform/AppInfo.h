#pragma once

#include <QString>

namespace corvane::platform {

// The application's reverse-DNS identifier (a build setting), e.g. for keychain services and thread names.
QString appIdentifier();
// The application's version text, as a store would compare it.
QString appVersion();
// Location of the store receipt of this copy; empty in builds that did not come from a store.
QString storeReceiptPath();

}  // namespace corvane::platform
