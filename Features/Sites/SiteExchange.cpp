#include "Features/Sites/SiteExchange.h"

#include "Core/SiteJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
  return Bundle{*version, exportedAt.toString(), std::move(*folders), std::move(*sites)};
}

}  // namespace corvane::SiteExchange
