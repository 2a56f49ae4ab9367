#pragma once

// The exchange bundle: the whole catalogue as one JSON file for moving it to another machine.
// Passwords never travel, and neither does the flag that says a node stores one.

#include "Core/Site.h"
#include "Core/SiteStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane::SiteExchange {

// The file name an export proposes.
inline constexpr char defaultExportFileName[] = "cor-vane-sites.json";

struct Bundle {
  int64_t formatVersion = 1;  // always 1 when written; never examined when read
  QString exportedAt;         // ISO 8601 in UTC with whole seconds and "Z"; never examined when read
  QList<SiteFolder> folders;
  QList<Site> sites;

  bool operator==(const Bundle&) const = default;
};

// Copies every node in order without storesPassword; formatVersion 1, exportedAt from now.
Bundle makeBundle(const QList<SiteFolder>& folders, const QList<Site>& sites, const QDateTime& now);

// "2030-05-01T09:30:00Z": the moment in UTC, whole seconds.
QString exportTimestamp(const QDateTime& moment);

// Pretty-printed JSON with sorted keys and "/" written plain. Every bundle value has a JSON form,
// so encoding cannot fail.
QByteArray encode(const Bundle& bundle);

// The bundle in the bytes, or absent when they are not one (not JSON, a missing or mistyped
// member, an invalid node): nothing of a rejected file is used.
std::optional<Bundle> decode(const QByteArray& bytes);

// Merges a bundle into the catalogue and returns the number of sites added. Folders whose
// identifier the catalogue lacks are added first, in file order; then each site whose name no site
// of the catalogue had before the merge (names compared as canonically composed texts) and whose
// identifier the catalogue lacks. The store gives every added node a free name among its siblings
// and saves after each. A node whose folder chain would not reach the top level (its parent is in
// neither the file nor the catalogue, or the folders form a cycle) is placed at the top level, so
// that nothing added stays out of sight.
int merge(SiteStore& store, const Bundle& bundle);

}  // namespace corvane::SiteExchange
