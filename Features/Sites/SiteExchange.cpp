/*
 * Turns the catalogue into a JSON bundle and back, and merges a bundle into a store. An export
 * runs makeBundle, which drops the password flags, and then encode; an import runs decode, which
 * yields a whole bundle or nothing, and then merge. The merge works out every folder's future
 * parent before it adds anything, then adds folders ahead of sites so that a site's folder is
 * there first.
 */
#include "Features/Sites/SiteExchange.h"

#include "Core/SiteJSON.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace corvane::SiteExchange {

QString exportTimestamp(const QDateTime& moment) {
  return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

Bundle makeBundle(const QList<SiteFolder>& folders, const QList<Site>& sites, const QDateTime& now) {
  Bundle bundle;
  bundle.formatVersion = 1;
  bundle.exportedAt = exportTimestamp(now);
  bundle.folders = folders;
  bundle.sites = sites;
  // The loops change the bundle's own lists, so the caller's folders and sites keep their flags.
  for (SiteFolder& folder : bundle.folders) {
    folder.settings.storesPassword.reset();
  }
  for (Site& site : bundle.sites) {
    site.settings.storesPassword.reset();
  }
  return bundle;
}

QByteArray encode(const Bundle& bundle) {
  QJsonArray folders;
  for (const SiteFolder& folder : bundle.folders) {
    folders.append(json::encode(folder));
  }
  QJsonArray sites;
  for (const Site& site : bundle.sites) {
    sites.append(json::encode(site));
  }
  QJsonObject root;
  root.insert(QStringLiteral("formatVersion"), static_cast<qint64>(bundle.formatVersion));
  root.insert(QStringLiteral("exportedAt"), bundle.exportedAt);
  root.insert(QStringLiteral("folders"), folders);
  root.insert(QStringLiteral("sites"), sites);
  return json::write(root, json::Slash::plain);
}

std::optional<Bundle> decode(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return std::nullopt;
  }
  const QJsonObject root = document.object();
  const std::optional<int64_t> version = json::integer(root.value(QStringLiteral("formatVersion")));
  const QJsonValue exportedAt = root.value(QStringLiteral("exportedAt"));
  std::optional<QList<SiteFolder>> folders = json::decodeFolders(root.value(QStringLiteral("folders")));
  std::optional<QList<Site>> sites = json::decodeSites(root.value(QStringLiteral("sites")));
  if (!version || !exportedAt.isString() || !folders || !sites) {
    return std::nullopt;
  }
  // Unpaired surrogates in the date are replaced here, so that the bundle still compares equal
  // after being encoded and decoded again.
  return Bundle{*version, json::wellFormed(exportedAt.toString()), std::move(*folders), std::move(*sites)};
}

namespace {

// Folder chains are followed at most this far, as the store does.
constexpr int maxChainLength = 64;

}  // namespace

int merge(SiteStore& store, const Bundle& bundle) {
  // Filled once and not extended while sites are added: two new sites of the same name in the
  // bundle both pass the name check.
  QSet<QString> takenNames;
  for (const Site& site : store.sites()) {
    takenNames.insert(site.name.normalized(QString::NormalizationForm_C));
  }
  // Every folder's parent as it will be once the file's new folders are in.
  QHash<QUuid, std::optional<QUuid>> parentOf;
  for (const SiteFolder& folder : store.folders()) {
    if (!parentOf.contains(folder.id)) {
      parentOf.insert(folder.id, folder.parentID);
    }
  }
  // The catalogue's entries went in first and win: a bundle folder with a known identifier is not
  // added, so its parent must not count either.
  for (const SiteFolder& folder : bundle.folders) {
    if (!parentOf.contains(folder.id)) {
      parentOf.insert(folder.id, folder.parentID);
    }
  }
  // Walks up from a parent until there is none. The step limit also ends cycles: 63 folders above
  // a node still reach the top, 64 do not.
  const auto reachesTop = [&parentOf](std::optional<QUuid> parent) {
    for (int step = 0; step < maxChainLength; ++step) {
      if (!parent) {
        return true;
      }
      const auto it = parentOf.constFind(*parent);
      if (it == parentOf.constEnd()) {
        return false;
      }
      parent = *it;
    }
    return false;
  };

  for (const SiteFolder& folder : bundle.folders) {
    // Asks the store as it is now, so an identifier repeated within the bundle is added only once.
    if (store.folder(folder.id)) {
      continue;
    }
    SiteFolder added = folder;
    if (!reachesTop(added.parentID)) {
      // Breaking the chain here also gives the folders below this one a way to the top.
      added.parentID.reset();
      parentOf.insert(added.id, std::nullopt);
    }
    store.add(added);
  }

  int count = 0;
  for (const Site& site : bundle.sites) {
    if (takenNames.contains(site.name.normalized(QString::NormalizationForm_C)) || store.site(site.id)) {
      continue;
    }
    Site added = site;
    if (!reachesTop(added.parentID)) {
      added.parentID.reset();
    }
    store.add(added);
    ++count;
  }
  return count;
}

}  // namespace corvane::SiteExchange
