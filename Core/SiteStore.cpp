/*
 * Holds the catalogue of folders and sites in memory, loads it from a JSON file and writes it back
 * whole after each edit. Folders and sites are two flat lists joined by parentID, so trees, chains
 * and inherited settings are worked out on demand by walking those links. An edit checks its
 * rules, changes the list, emits the change signal and then calls save. If the existing file could
 * not be read, writeProtected_ makes save refuse, which keeps the file's contents. Walks are
 * bounded by a chain limit or a visited set, since a damaged file may contain cycles.
 */
#include "Core/SiteStore.h"

#include "Core/PasswordVault.h"
#include "Core/SiteJSON.h"
#include "Platform/Localization.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace corvane {
namespace {

// Folder chains are followed at most this far: deeper nesting (or a cycle in a damaged file)
// stops there instead of looping.
constexpr int maxChainLength = 64;

// Returns a copy, so changing the result does not change the store. With duplicate ids the first
// node wins.
template <typename Node>
std::optional<Node> findFirst(const QList<Node>& nodes, const QUuid& id) {
  for (const Node& node : nodes) {
    if (node.id == id) {
      return node;
    }
  }
  return std::nullopt;
}

// The C locale has no collation rules (it compares code units and ignores the numeric mode), so
// neutral English rules stand in for it.
QLocale collationLocale() {
  const QLocale locale;
  return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

// Siblings: lower order first, then by name as the file browser sorts names (case-insensitive,
// locale-aware, digit runs by value); stable otherwise.
template <typename Node>
QList<Node> sortedChildren(const QList<Node>& nodes, const std::optional<QUuid>& parentID) {
  QList<Node> result;
  for (const Node& node : nodes) {
    // Absent equals only absent, so an absent parentID selects the top level. A node whose
    // parentID names no existing folder is therefore not listed there.
    if (node.parentID == parentID) {
      result.append(node);
    }
  }
  QCollator collator{collationLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
  std::stable_sort(result.begin(), result.end(), [&](const Node& a, const Node& b) {
    // The name decides only between equal orders: with the same order, "web2" comes before
    // "web10".
    if (a.order != b.order) {
      return a.order < b.order;
    }
    return collator.compare(a.name, b.name) < 0;
  });
  return result;
}

// Compares names by nameKey among the children of one parent. The excluded id lets a node keep its
// own name when it is edited or moved.
template <typename Node>
bool isNameTaken(const QList<Node>& nodes, const QString& name, const std::optional<QUuid>& parentID,
                 const std::optional<QUuid>& excluding) {
  const QString key = SiteStore::nameKey(name);
  return std::any_of(nodes.begin(), nodes.end(), [&](const Node& node) {
    return node.parentID == parentID && (!excluding || node.id != *excluding) && SiteStore::nameKey(node.name) == key;
  });
}

template <typename Node>
QString availableName(const QList<Node>& nodes, const QString& base, const std::optional<QUuid>& parentID,
                      qsizetype upperBound) {
  const QString trimmed = base.trimmed();
  if (!isNameTaken(nodes, trimmed, parentID, std::nullopt)) {
    return trimmed;
  }
  // Tries "Server 2", "Server 3" and so on when "Server" is taken. The callers pass the number of
  // all nodes plus 2, which gives one candidate more than there are nodes, so one of them is free
  // and the final return is not reached for them.
  for (qsizetype n = 2; n <= upperBound; ++n) {
    const QString candidate = trimmed + u' ' + QString::number(n);
    if (!isNameTaken(nodes, candidate, parentID, std::nullopt)) {
      return candidate;
    }
  }
  return trimmed;
}

// Each field takes the first value present: the target already holds the nearer ones.
void fillAbsent(InheritableSettings& target, const InheritableSettings& source) {
  const auto fill = [](auto& into, const auto& from) {
    if (!into) {
      into = from;
    }
  };
  // Every inheritable field needs a line here; a field left out would never be taken from a
  // folder.
  fill(target.color, source.color);
  fill(target.icon, source.icon);
  fill(target.risk, source.risk);
  fill(target.username, source.username);
  fill(target.domain, source.domain);
  fill(target.port, source.port);
  fill(target.storesPassword, source.storesPassword);
  fill(target.sizing, source.sizing);
  fill(target.fixedWidth, source.fixedWidth);
  fill(target.fixedHeight, source.fixedHeight);
  fill(target.colorDepth, source.colorDepth);
  fill(target.sharesClipboard, source.sharesClipboard);
  fill(target.viewOnly, source.viewOnly);
  fill(target.scalesCursor, source.scalesCursor);
}

// The prefix keeps folder and site rows apart, and the depth gives a node a new row ID when it
// appears at another level.
QString rowID(const char* prefix, const QUuid& id, int depth) {
  return QString::fromLatin1(prefix) + uuidText(id) + u'-' + QString::number(depth);
}

}  // namespace

// Loading happens during construction, before anything can be connected to this object, so its
// change signals reach no receiver; callers read the lists directly afterwards.
SiteStore::SiteStore(std::optional<QString> fileURL, QObject* parent)
    : QObject(parent), fileURL_(fileURL ? *fileURL : defaultFileURL()) {
  load();
}

QString SiteStore::defaultFileURL() {
  const QString folder = platform::applicationSupportDirectory();
  // The directory is created here because QSaveFile does not create missing folders.
  QDir().mkpath(folder);
  return folder + QStringLiteral("/sites.json");
}

// Replaces the list without saving; equal content neither changes anything nor emits.
void SiteStore::setFolders(const QList<SiteFolder>& folders) {
  if (folders_ == folders) {
    return;
  }
  folders_ = folders;
  Q_EMIT foldersChanged();
}

void SiteStore::setSites(const QList<Site>& sites) {
  if (sites_ == sites) {
    return;
  }
  sites_ = sites;
  Q_EMIT sitesChanged();
}

void SiteStore::load() {
  const QFileInfo info(fileURL_);
  // No file means a first start with an empty catalogue that may be saved. A link whose target is
  // gone reports that it does not exist, so the link test sends it on to the unreadable case,
  // where nothing is overwritten.
  if (!info.exists() && !info.isSymLink()) {
    return;
  }
  // A file that is there but cannot be read is treated like one that does not decode: whatever it
  // holds must survive this run.
  QFile file(fileURL_);
  std::optional<QList<SiteFolder>> folders;
  std::optional<QList<Site>> sites;
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so the error state is the only sign that
    // the bytes are incomplete.
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (!readFailed && error.error == QJsonParseError::NoError && document.isObject()) {
      const QJsonObject root = document.object();
      folders = json::decodeFolders(root.value(QStringLiteral("folders")));
      sites = json::decodeSites(root.value(QStringLiteral("sites")));
    }
  }
  // Both lists have to decode. Keeping only one would let the next save erase the other from the
  // file.
  if (!folders || !sites) {
    platform::log(QStringLiteral("사이트 목록을 읽지 못했다. 덮어쓰지 않고 비워 둔다."));
    writeProtected_ = true;
    return;
  }
  // Values outside the accepted limits are dropped in memory only; the file keeps them until the
  // next save.
  for (SiteFolder& folder : *folders) {
    folder.settings = folder.settings.normalized();
  }
  for (Site& site : *sites) {
    site.settings = site.settings.normalized();
  }
  setFolders(*folders);
  setSites(*sites);
}

// Writes the complete catalogue and records the outcome in lastSave_, which callers with another
// return type rely on. A failure does not undo the edit in memory, so the next successful save
// includes it.
SiteStore::SaveResult SiteStore::save() {
  if (writeProtected_) {
    lastSave_ = std::unexpected(platform::tr("사이트 목록을 읽지 못해 저장하지 않았습니다"));
    return lastSave_;
  }
  QJsonArray folders;
  for (const SiteFolder& folder : folders_) {
    folders.append(json::encode(folder));
  }
  QJsonArray sites;
  for (const Site& site : sites_) {
    sites.append(json::encode(site));
  }
  QJsonObject root;
  root.insert(QStringLiteral("folders"), folders);
  root.insert(QStringLiteral("sites"), sites);
  const QByteArray bytes = json::write(root, json::Slash::escaped);

  // QSaveFile writes to a temporary file and replaces the target on commit, so a failed or
  // interrupted write leaves the previous catalogue in place.
  QSaveFile file(fileURL_);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    const QString description = file.errorString();
    platform::log(QStringLiteral("사이트 목록 저장 실패: %1").arg(description));
    file.cancelWriting();
    lastSave_ = std::unexpected(platform::tr("사이트 목록을 저장하지 못했습니다: %1", description));
    Q_EMIT saveFailed(lastSave_.error());
    return lastSave_;
  }
  lastSave_ = {};
  return lastSave_;
}

std::optional<Site> SiteStore::site(const QUuid& id) const { return findFirst(sites_, id); }

std::optional<SiteFolder> SiteStore::folder(const QUuid& id) const { return findFirst(folders_, id); }

QList<SiteFolder> SiteStore::childFolders(const std::optional<QUuid>& parentID) const {
  return sortedChildren(folders_, parentID);
}

QList<Site> SiteStore::childSites(const std::optional<QUuid>& parentID) const { return sortedChildren(sites_, parentID); }

// Follows parent links upward from the candidate. In A > B > C, asking whether C lies in A visits
// C, B and A. The comparison comes first, so a folder counts as its own descendant, which
// moveFolder relies on.
bool SiteStore::isDescendant(const QUuid& candidate, const QUuid& ancestor) const {
  QUuid current = candidate;
  for (int i = 0; i < maxChainLength; ++i) {
    if (current == ancestor) {
      return true;
    }
    const std::optional<SiteFolder> node = folder(current);
    if (!node || !node->parentID) {
      return false;
    }
    current = *node->parentID;
  }
  return false;
}

// The form in which names are compared, never shown: " Web " and "web" share a key. Normalization
// makes composed and decomposed spellings of the same letter or Hangul syllable equal.
QString SiteStore::nameKey(const QString& name) {
  return QLocale().toLower(name.trimmed().normalized(QString::NormalizationForm_C));
}

bool SiteStore::isSiteNameTaken(const QString& name, const std::optional<QUuid>& parentID,
                                const std::optional<QUuid>& excluding) const {
  return isNameTaken(sites_, name, parentID, excluding);
}

bool SiteStore::isFolderNameTaken(const QString& name, const std::optional<QUuid>& parentID,
                                  const std::optional<QUuid>& excluding) const {
  return isNameTaken(folders_, name, parentID, excluding);
}

QString SiteStore::availableSiteName(const QString& base, const std::optional<QUuid>& parentID) const {
  return availableName(sites_, base, parentID, folders_.size() + sites_.size() + 2);
}

QString SiteStore::availableFolderName(const QString& base, const std::optional<QUuid>& parentID) const {
  return availableName(folders_, base, parentID, folders_.size() + sites_.size() + 2);
}

// A taken name is changed to a free one instead of being refused. The signal goes out before the
// file is written, so receivers see the new site even when saving fails.
SiteStore::SaveResult SiteStore::add(const Site& site) {
  Site copy = site;
  copy.name = availableSiteName(site.name, site.parentID);
  sites_.append(copy);
  Q_EMIT sitesChanged();
  return save();
}

SiteStore::SaveResult SiteStore::add(const SiteFolder& folder) {
  SiteFolder copy = folder;
  copy.name = availableFolderName(folder.name, folder.parentID);
  folders_.append(copy);
  Q_EMIT foldersChanged();
  return save();
}

// Returns a message when the edit is refused. An absent result means it was accepted, while the
// outcome of the write is in lastSave_.
std::optional<QString> SiteStore::update(const Site& site) {
  const auto it = std::find_if(sites_.begin(), sites_.end(), [&](const Site& s) { return s.id == site.id; });
  if (it == sites_.end()) {
    return platform::tr("서버를 찾을 수 없습니다");
  }
  Site value = site;
  // Position and order come from the stored site, so a stale copy held by an editor cannot move
  // it; moveSite changes the parent.
  value.parentID = it->parentID;
  value.order = it->order;
  // The name is checked only when its key changes. Turning "web" into "Web" passes, and a site
  // that already shares its name with a sibling can still have its other settings edited.
  if (nameKey(value.name) != nameKey(it->name) && isSiteNameTaken(value.name, it->parentID, value.id)) {
    return platform::tr("같은 폴더에 %1 서버가 이미 있습니다", value.name);
  }
  if (*it != value) {
    *it = value;
    Q_EMIT sitesChanged();
  }
  // Saving even an unchanged site gives an earlier failed write another chance.
  save();
  return std::nullopt;
}

std::optional<QString> SiteStore::update(const SiteFolder& folder) {
  const auto it =
      std::find_if(folders_.begin(), folders_.end(), [&](const SiteFolder& f) { return f.id == folder.id; });
  if (it == folders_.end()) {
    return platform::tr("폴더를 찾을 수 없습니다");
  }
  // The same rules as for a site: place and order are kept, and only a changed name key is checked
  // against sibling folders.
  SiteFolder value = folder;
  value.parentID = it->parentID;
  value.order = it->order;
  if (nameKey(value.name) != nameKey(it->name) && isFolderNameTaken(value.name, it->parentID, value.id)) {
    return platform::tr("같은 자리에 %1 폴더가 이미 있습니다", value.name);
  }
  if (*it != value) {
    *it = value;
    Q_EMIT foldersChanged();
  }
  save();
  return std::nullopt;
}

SiteStore::SaveResult SiteStore::removeSite(const QUuid& id) {
  // The password is kept outside the catalogue file under the node's id, so removing the list
  // entry alone would leave it behind.
  PasswordVault::remove(id);
  if (sites_.removeIf([&](const Site& s) { return s.id == id; }) > 0) {
    Q_EMIT sitesChanged();
  }
  return save();
}

std::optional<QString> SiteStore::removeFolder(const QUuid& id) {
  // Refusing a folder with children keeps them from being left with a parentID that names nothing,
  // which would drop them from the tree.
  if (!childFolders(id).isEmpty() || !childSites(id).isEmpty()) {
    return platform::tr("빈 폴더만 삭제할 수 있습니다");
  }
  PasswordVault::remove(id);
  if (folders_.removeIf([&](const SiteFolder& f) { return f.id == id; }) > 0) {
    Q_EMIT foldersChanged();
  }
  save();
  return std::nullopt;
}

std::optional<QString> SiteStore::moveSite(const QUuid& siteID, const std::optional<QUuid>& target) {
  const auto it = std::find_if(sites_.begin(), sites_.end(), [&](const Site& s) { return s.id == siteID; });
  if (it == sites_.end()) {
    return platform::tr("서버를 찾을 수 없습니다");
  }
  // The site itself is excluded, so a move to the folder it is already in is not refused because
  // of its own name.
  if (isSiteNameTaken(it->name, target, siteID)) {
    return platform::tr("옮길 곳에 %1 서버가 이미 있습니다", it->name);
  }
  if (it->parentID != target) {
    // The order value is kept, so the site is sorted among its new siblings by its old order.
    it->parentID = target;
    Q_EMIT sitesChanged();
  }
  save();
  return std::nullopt;
}

std::optional<QString> SiteStore::moveFolder(const QUuid& folderID, const std::optional<QUuid>& target) {
  const auto it =
      std::find_if(folders_.begin(), folders_.end(), [&](const SiteFolder& f) { return f.id == folderID; });
  if (it == folders_.end()) {
    return platform::tr("폴더를 찾을 수 없습니다");
  }
  // Covers the folder itself as well as anything below it. Moving A into its child B would make
  // each the parent of the other and cut both off from the top level.
  if (target && isDescendant(*target, folderID)) {
    return platform::tr("폴더를 자기 안으로 옮길 수 없습니다");
  }
  if (isFolderNameTaken(it->name, target, folderID)) {
    return platform::tr("옮길 곳에 %1 폴더가 이미 있습니다", it->name);
  }
  if (it->parentID != target) {
    it->parentID = target;
    Q_EMIT foldersChanged();
  }
  save();
  return std::nullopt;
}

// ---- Tree, layers and resolution ----

namespace {

// Walks a subtree once per folder, so that a cycle of parent links in a damaged file ends.
struct TreeWalk {
  const SiteStore& store;
  const std::function<bool(const Site&)>& includeSite;
  QSet<QUuid> visited;
  QList<SiteStore::TreeRow> rows;

  // Emits rows in display order: each folder is followed directly by its contents, and the sites
  // of a level come after all its folders.
  void walk(const std::optional<QUuid>& parentID, int depth) {
    for (const SiteFolder& folder : store.childFolders(parentID)) {
      if (visited.contains(folder.id)) {
        continue;
      }
      // Marked before descending, so a link leading back to this folder finds it already visited.
      visited.insert(folder.id);
      rows.append({folder, depth, rowID("f-", folder.id, depth)});
      // A collapsed folder keeps its own row, but nothing below it is visited.
      if (folder.isExpanded) {
        walk(folder.id, depth + 1);
      }
    }
    for (const Site& site : store.childSites(parentID)) {
      // An empty function includes every site. The filter applies to sites alone, so folders
      // without a matching site still get a row.
      if (!includeSite || includeSite(site)) {
        rows.append({site, depth, rowID("s-", site.id, depth)});
      }
    }
  }
};

// Gathers the sites of a whole subtree regardless of isExpanded, those directly in a folder before
// those of its subfolders.
void collectSites(const SiteStore& store, const QUuid& folderID, QSet<QUuid>& visited, QList<Site>& out) {
  visited.insert(folderID);
  out.append(store.childSites(folderID));
  for (const SiteFolder& child : store.childFolders(folderID)) {
    if (!visited.contains(child.id)) {
      collectSites(store, child.id, visited, out);
    }
  }
}

}  // namespace

QList<SiteStore::TreeRow> SiteStore::flattenedTree(const std::optional<QUuid>& parentID, int depth,
                                                   const std::function<bool(const Site&)>& includeSite) const {
  TreeWalk walk{*this, includeSite, {}, {}};
  if (parentID) {
    // The starting folder has no row of its own; marking it keeps a cycle from listing it beneath
    // itself.
    walk.visited.insert(*parentID);
  }
  walk.walk(parentID, depth);
  return walk.rows;
}

QList<Site> SiteStore::allSites(const QUuid& folderID) const {
  QSet<QUuid> visited;
  QList<Site> result;
  collectSites(*this, folderID, visited, result);
  return result;
}

QStringList SiteStore::allTags() const {
  QStringList tags;
  QSet<QString> seen;
  for (const Site& site : sites_) {
    for (const QString& tag : site.tags) {
      // Tags are compared exactly, so spellings that differ in letter case are both listed.
      if (!seen.contains(tag)) {
        seen.insert(tag);
        tags.append(tag);
      }
    }
  }
  // Plain code-point order: UTF-16 code units would misplace characters beyond the basic plane.
  std::sort(tags.begin(), tags.end(), [](const QString& a, const QString& b) {
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
  });
  return tags;
}

// Collected from the nearest folder outward and then reversed, so the outermost comes first. An
// unknown parent ends the chain, and beyond the limit it is the outermost folders that are left
// out.
QList<SiteStore::SettingsLayer> SiteStore::folderChain(std::optional<QUuid> parentID) const {
  QList<SettingsLayer> chain;
  while (parentID && chain.size() < maxChainLength) {
    const std::optional<SiteFolder> node = folder(*parentID);
    if (!node) {
      break;
    }
    chain.append({node->id, node->name, false, node->settings});
    parentID = node->parentID;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// The node itself goes last, as the nearest layer. Its settings come from the argument, not the
// stored list, so a site with unsaved edits can be resolved too.
QList<SiteStore::SettingsLayer> SiteStore::layers(const Site& site) const {
  QList<SettingsLayer> result = folderChain(site.parentID);
  result.append({site.id, site.name, true, site.settings});
  return result;
}

QList<SiteStore::SettingsLayer> SiteStore::layers(const SiteFolder& folder) const {
  QList<SettingsLayer> result = folderChain(folder.parentID);
  result.append({folder.id, folder.name, true, folder.settings});
  return result;
}

std::optional<SiteStore::PasswordSource> SiteStore::passwordSource(const QList<SettingsLayer>& layers) {
  // Searches from the end, where the nearest layer is. If Office and Lab in Office > Lab > site
  // both store a password, Lab's is used.
  for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
    if (it->settings.storesPassword == true) {
      return PasswordSource{it->id, it->name, it->isSelf};
    }
  }
  return std::nullopt;
}

std::optional<SiteStore::PasswordSource> SiteStore::passwordSource(const Site& site) const {
  return passwordSource(layers(site));
}

// Finds the sites that would take this folder's password if it had one. Sites with their own
// password are left out, as are those with a password-storing folder in between.
QList<Site> SiteStore::sitesWouldUsePassword(const QUuid& folderID) const {
  QList<Site> result;
  for (const Site& site : allSites(folderID)) {
    if (site.settings.storesPassword == true) {
      continue;
    }
    bool keep = true;
    std::optional<QUuid> current = site.parentID;
    for (int step = 0; step < maxChainLength && current; ++step) {
      // Tested before the folder's own flag is looked at, so the result does not depend on whether
      // the folder already stores a password.
      if (*current == folderID) {
        break;
      }
      const std::optional<SiteFolder> node = folder(*current);
      if (!node) {
        break;
      }
      if (node->settings.storesPassword == true) {
        keep = false;
        break;
      }
      current = node->parentID;
    }
    if (keep) {
      result.append(site);
    }
  }
  return result;
}

// Starts with the node's own values and fills the gaps from the nearest folder outward. With no
// port on the site, 3390 on Lab and 3391 on the enclosing Office, the result is 3390. The limit
// matches folderChain, so settings and password source are looked up along the same folders.
InheritableSettings SiteStore::merged(const InheritableSettings& own, std::optional<QUuid> parentID) const {
  InheritableSettings result = own;
  for (int count = 0; parentID && count < maxChainLength; ++count) {
    const std::optional<SiteFolder> node = folder(*parentID);
    if (!node) {
      break;
    }
    fillAbsent(result, node->settings);
    parentID = node->parentID;
  }
  return result;
}

ResolvedSettings SiteStore::resolved(const Site& site) const {
  ResolvedSettings result(merged(site.settings, site.parentID), site.effectiveKind());
  // The merged storesPassword tells only that some node in the chain has a password, not which
  // one, so the source is looked up separately.
  if (const std::optional<PasswordSource> source = passwordSource(site)) {
    result.passwordSourceID = source->id;
  }
  return result;
}

// A folder has no kind, so an unset port shows the rdp default of 3389; passwordSourceID is left
// absent.
ResolvedSettings SiteStore::resolved(const SiteFolder& folder) const {
  return ResolvedSettings(merged(folder.settings, folder.parentID), SiteKind::rdp);
}

}  // namespace corvane
