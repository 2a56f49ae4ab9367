#pragma once

#include "Core/Site.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace corvane {

// The catalogue: every folder and site, held in memory and persisted as one JSON file that is
// rewritten in full after every change. Used on the main thread only. Changes that can be refused
// return the user-facing sentence and change nothing; lookups that find nothing return absent.
//
// A change that was made but could not be written stays in memory and the file keeps its last good
// content: save() and the changes without a sentence return the SaveResult, lastSave() holds the
// outcome of the latest write for the others, and saveFailed carries the banner text.
class SiteStore : public QObject {
  Q_OBJECT

 public:
  // Written, or the sentence for the user when the file was not written.
  using SaveResult = std::expected<void, QString>;

  // One level of a node's folder chain as the inspector shows it.
  struct SettingsLayer {
    QUuid id;
    QString name;
    bool isSelf = false;
    InheritableSettings settings;
    bool operator==(const SettingsLayer&) const = default;
  };

  // The node whose stored password a site uses.
  struct PasswordSource {
    QUuid id;
    QString name;
    bool isSelf = false;
    bool operator==(const PasswordSource&) const = default;
  };

  // One row of the sidebar's flattened tree; id is "f-"/"s-", the node's UUID and "-<depth>".
  struct TreeRow {
    std::variant<SiteFolder, Site> kind;
    int depth = 0;
    QString id;
    bool isFolder() const { return std::holds_alternative<SiteFolder>(kind); }
    bool operator==(const TreeRow&) const = default;
  };

  // Loads the file at once; without a location the default one is used.
  explicit SiteStore(std::optional<QString> fileURL = std::nullopt, QObject* parent = nullptr);

  // "sites.json" in the application's data folder, which is created when missing.
  static QString defaultFileURL();

  const QList<SiteFolder>& folders() const { return folders_; }
  const QList<Site>& sites() const { return sites_; }
  const QString& fileURL() const { return fileURL_; }

  // Direct assignment, for the import command (which then calls save()); notifies on a real change.
  void setFolders(const QList<SiteFolder>& folders);
  void setSites(const QList<Site>& sites);

  // Writes the catalogue file, unless the file found at loading could not be read or decoded (then
  // nothing is written and the result says so, without saveFailed). A failed write is logged,
  // emits saveFailed and is not retried.
  SaveResult save();
  // The outcome of the latest save(); success before the first one.
  const SaveResult& lastSave() const { return lastSave_; }

  // Lookups.
  std::optional<Site> site(const QUuid& id) const;
  std::optional<SiteFolder> folder(const QUuid& id) const;
  QList<SiteFolder> childFolders(const std::optional<QUuid>& parentID) const;
  QList<Site> childSites(const std::optional<QUuid>& parentID) const;
  // Whether the candidate folder is the ancestor or lies inside it.
  bool isDescendant(const QUuid& candidate, const QUuid& ancestor) const;

  // Name rules: names are unique among siblings of one kind by their name key.
  bool isSiteNameTaken(const QString& name, const std::optional<QUuid>& parentID,
                       const std::optional<QUuid>& excluding = std::nullopt) const;
  bool isFolderNameTaken(const QString& name, const std::optional<QUuid>& parentID,
                         const std::optional<QUuid>& excluding = std::nullopt) const;
  QString availableSiteName(const QString& base, const std::optional<QUuid>& parentID) const;
  QString availableFolderName(const QString& base, const std::optional<QUuid>& parentID) const;
  // Trimmed, canonically composed and lower-cased: two names clash when their keys are equal.
  static QString nameKey(const QString& name);

  // Changes. An id that names no node is refused ("서버를 찾을 수 없습니다", "폴더를 찾을 수
  // 없습니다"); removing one removes nothing. Whether an accepted change was written: lastSave().
  SaveResult add(const Site& site);
  SaveResult add(const SiteFolder& folder);
  std::optional<QString> update(const Site& site);
  std::optional<QString> update(const SiteFolder& folder);
  SaveResult removeSite(const QUuid& id);
  std::optional<QString> removeFolder(const QUuid& id);
  std::optional<QString> moveSite(const QUuid& siteID, const std::optional<QUuid>& target);
  std::optional<QString> moveFolder(const QUuid& folderID, const std::optional<QUuid>& target);

  // Tree, layers and settings resolution.
  QList<TreeRow> flattenedTree(const std::optional<QUuid>& parentID, int depth,
                               const std::function<bool(const Site&)>& includeSite) const;
  QList<Site> allSites(const QUuid& folderID) const;
  QStringList allTags() const;
  QList<SettingsLayer> layers(const Site& site) const;
  QList<SettingsLayer> layers(const SiteFolder& folder) const;
  static std::optional<PasswordSource> passwordSource(const QList<SettingsLayer>& layers);
  std::optional<PasswordSource> passwordSource(const Site& site) const;
  QList<Site> sitesWouldUsePassword(const QUuid& folderID) const;
  ResolvedSettings resolved(const Site& site) const;
  ResolvedSettings resolved(const SiteFolder& folder) const;

  // The value of one setting inherited from the ancestors (the node's own layer is skipped) and the
  // name of the layer it comes from; built-in defaults are not consulted.
  template <typename T>
  static std::optional<std::pair<T, QString>> inherited(const QList<SettingsLayer>& layers,
                                                        std::optional<T> InheritableSettings::*field) {
    for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
      if (it->isSelf) {
        continue;
      }
      if (const std::optional<T>& value = it->settings.*field) {
        return std::pair<T, QString>{*value, it->name};
      }
    }
    return std::nullopt;
  }

 Q_SIGNALS:
  void foldersChanged();
  void sitesChanged();
  // A write of the file failed; the text is for the main window's banner.
  void saveFailed(const QString& message);

 private:
  void load();
  QList<SettingsLayer> folderChain(std::optional<QUuid> parentID) const;
  InheritableSettings merged(const InheritableSettings& own, std::optional<QUuid> parentID) const;

  QList<SiteFolder> folders_;
  QList<Site> sites_;
  QString fileURL_;
  // Set when the file found at loading could not be read or decoded: it is never written over.
  bool writeProtected_ = false;
  SaveResult lastSave_;
};

}  // namespace corvane
