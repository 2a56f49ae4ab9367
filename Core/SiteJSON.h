#pragma once

// The JSON form of sites, folders and settings shared by the catalogue file and the exchange
// bundle: member names are the field names, absent optional fields are left out, UUIDs are
// upper-case text and enumerations their raw values.

#include "Core/Site.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <optional>

namespace corvane::json {

QJsonObject encode(const InheritableSettings& settings);
QJsonObject encode(const Site& site);
QJsonObject encode(const SiteFolder& folder);

// Each fails (absent) on a missing required member, a value of the wrong type, a malformed UUID or
// an enumeration value outside its raw values. Unknown members are ignored.
std::optional<InheritableSettings> decodeSettings(const QJsonValue& value);
std::optional<Site> decodeSite(const QJsonValue& value);
std::optional<SiteFolder> decodeFolder(const QJsonValue& value);
std::optional<QList<Site>> decodeSites(const QJsonValue& value);
std::optional<QList<SiteFolder>> decodeFolders(const QJsonValue& value);

// Readers for single members, shared by the documents built on these forms.
std::optional<int64_t> integer(const QJsonValue& value);
// A text as it can be written back unchanged: each unpaired UTF-16 surrogate (which a JSON escape
// such as backslash-u-D800 can produce) becomes U+FFFD. Every text a document yields goes through it.
QString wellFormed(QString value);

// How a "/" inside a text is written: the catalogue file escapes it, the exchange bundle does not.
enum class Slash { escaped, plain };

// Pretty-prints a JSON value: two-space indentation, one member or element per line, members of
// every object sorted by key, "name": value. Integral numbers are written without a fraction.
QByteArray write(const QJsonValue& value, Slash slash);

}  // namespace corvane::json
