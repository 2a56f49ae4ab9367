#pragma once

#include <QString>

#include <optional>

namespace corvane::platform {

// The application's reverse-DNS identifier (a build setting), e.g. for keychain services and thread names.
QString appIdentifier();
// The application's version text, as a store would compare it.
QString appVersion();
// A value of the application's information (the version texts): "CFBundleShortVersionString" is
// the version, "CFBundleVersion" the build number. Absent for any other key and for an empty value.
std::optional<QString> bundleInfo(const QString& key);
// Location of the store receipt of this copy; empty in builds that did not come from a store.
QString storeReceiptPath();

}  // namespace corvane::platform
