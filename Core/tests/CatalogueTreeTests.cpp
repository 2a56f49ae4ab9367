/*
 * Exercises how the catalogue store walks its parent links: settings resolved along the ancestor
 * chain, password sources, the flattened sidebar rows, and the sites and tags it collects. Each
 * test starts with an empty store on a file in its own temporary directory. Nodes are built from
 * the top down through the fixture's helpers, because a child needs the id of a parent that
 * already exists. The cycle test assigns whole lists instead, and the long-chain test passes the
 * folder limit by one level.
 */
#include "Core/SiteStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

class CatalogueTreeTest : public ::testing::Test {
 protected:
  // Returns the node as the store holds it, looked up again by id. A default-constructed folder
  // already carries its own id, so the caller can use the result as a parent straight away. The
  // lookup is dereferenced unchecked and so relies on add() having kept the folder in memory.
  SiteFolder addFolder(const QString& name, std::optional<QUuid> parent = std::nullopt,
                       InheritableSettings settings = {}) {
    SiteFolder folder;
    folder.name = name;
    folder.parentID = parent;
    folder.settings = settings;
    store.add(folder);
    return *store.folder(folder.id);
  }
  Site addSite(const QString& name, std::optional<QUuid> parent = std::nullopt, InheritableSettings settings = {},
               QStringList tags = {}) {
    Site site;
    site.name = name;
    // The host is the same for all sites made here; no expectation in these tests depends on it.
    site.host = QStringLiteral("h");
    site.parentID = parent;
    site.settings = settings;
    site.tags = tags;
    store.add(site);
    return *store.site(site.id);
  }
  static InheritableSettings user(const QString& name) {
    InheritableSettings s;
    s.username = name;
    return s;
  }
  static InheritableSettings storing() {
    InheritableSettings s;
    s.storesPassword = true;
    return s;
  }
  QStringList rowIDs(const QList<SiteStore::TreeRow>& rows) {
    QStringList ids;
    for (const auto& row : rows) ids.append(row.id);
    return ids;
  }

  // Must stay declared before the store: members are initialised in order, so the directory exists
  // when the store takes its path, and destruction runs in reverse, so the store is gone before
  // the directory is deleted.
  QTemporaryDir dir;
  SiteStore store{dir.filePath(QStringLiteral("sites.json"))};
};

QStringList names(const QList<Site>& sites) {
  QStringList result;
  for (const Site& site : sites) result.append(site.name);
  return result;
}

}  // namespace

// Builds A > B > C > S, with each level setting different fields. The nearest level that sets a
// field wins, so the port is C's 3390 and not A's 2222, while the colour depth comes all the way
// from A.
TEST_F(CatalogueTreeTest, SettingsResolveDownAThreeLevelChain) {
  InheritableSettings top = user(QStringLiteral("u1"));
  top.risk = RiskLevel::production;
  top.port = 2222;
  top.colorDepth = ColorDepth::bpp16;
  top.storesPassword = true;
  const SiteFolder a = addFolder(QStringLiteral("A"), std::nullopt, top);
  InheritableSettings middle = user(QStringLiteral("u2"));
  middle.color = SiteColor::blue;
  middle.viewOnly = true;
  const SiteFolder b = addFolder(QStringLiteral("B"), a.id, middle);
  InheritableSettings inner;
  inner.domain = QStringLiteral("corp");
  inner.port = 3390;
  const SiteFolder c = addFolder(QStringLiteral("C"), b.id, inner);
  InheritableSettings own;
  own.viewOnly = false;
  Site s = addSite(QStringLiteral("S"), c.id, own);

  ResolvedSettings r = store.resolved(s);
  EXPECT_EQ(r.username, QStringLiteral("u2"));
  EXPECT_EQ(r.domain, QStringLiteral("corp"));
  EXPECT_EQ(r.port, 3390);
  EXPECT_EQ(r.colorDepth, ColorDepth::bpp16);
  EXPECT_EQ(r.risk, RiskLevel::production);
  // The production risk inherited from A forces red over B's blue; rawColor keeps the blue as it
  // was before that rule.
  EXPECT_EQ(r.color, SiteColor::red);
  EXPECT_EQ(r.rawColor, SiteColor::blue);
  EXPECT_FALSE(r.viewOnly);  // the site's own false wins over B's true
  EXPECT_TRUE(r.sharesClipboard);
  // B, C and S leave storesPassword unset, so the search climbs to A.
  EXPECT_EQ(r.passwordSourceID, a.id);

  const QList<SiteStore::SettingsLayer> layers = store.layers(s);
  // Layers run from the outermost folder to the node itself: A, B, C, S.
  ASSERT_EQ(layers.size(), 4);
  EXPECT_EQ(layers[0].id, a.id);
  EXPECT_EQ(layers[2].id, c.id);
  EXPECT_TRUE(layers[3].isSelf);
  EXPECT_FALSE(layers[2].isSelf);
  EXPECT_EQ(SiteStore::inherited(layers, &InheritableSettings::username),
            (std::pair<QString, QString>{QStringLiteral("u2"), QStringLiteral("B")}));
  EXPECT_EQ(SiteStore::inherited(layers, &InheritableSettings::viewOnly),
            (std::pair<bool, QString>{true, QStringLiteral("B")}));  // own layer skipped
  EXPECT_FALSE(SiteStore::inherited(layers, &InheritableSettings::sizing));  // defaults not consulted
  // The folder's own layer counts as self here, so B's "u2" is skipped and the value comes from A.
  EXPECT_EQ(SiteStore::inherited(store.layers(*store.folder(b.id)), &InheritableSettings::username),
            (std::pair<QString, QString>{QStringLiteral("u1"), QStringLiteral("A")}));

  SiteFolder cleared = *store.folder(b.id);
  cleared.settings.username.reset();
  // An empty result means the change was accepted; a refusal would hold the sentence for the user.
  ASSERT_FALSE(store.update(cleared));
  EXPECT_EQ(store.resolved(s).username, QStringLiteral("u1"));

  // The site's own risk lifts the production colour rule.
  s.settings.risk = RiskLevel::staging;
  ASSERT_FALSE(store.update(s));
  r = store.resolved(*store.site(s.id));
  EXPECT_EQ(r.color, SiteColor::blue);

  // A folder resolves with kind rdp and never names a password source.
  const ResolvedSettings folderSettings = store.resolved(*store.folder(c.id));
  EXPECT_EQ(folderSettings.port, 3390);
  EXPECT_FALSE(folderSettings.passwordSourceID);
  // Still red: the staging risk was set on the site below and has no effect on the folder, which
  // inherits production from A.
  EXPECT_EQ(folderSettings.color, SiteColor::red);
}

// F and G store a password, H does not; S3 stores its own inside G. S2 therefore stops at G, while
// S4 passes through H and reaches F.
TEST_F(CatalogueTreeTest, PasswordSourcesFollowTheNearestStoringNode) {
  const SiteFolder f = addFolder(QStringLiteral("F"), std::nullopt, storing());
  const SiteFolder g = addFolder(QStringLiteral("G"), f.id, storing());
  const SiteFolder h = addFolder(QStringLiteral("H"), f.id);
  const Site s1 = addSite(QStringLiteral("S1"), f.id);
  const Site s2 = addSite(QStringLiteral("S2"), g.id);
  const Site s3 = addSite(QStringLiteral("S3"), g.id, storing());
  const Site s4 = addSite(QStringLiteral("S4"), h.id);
  const Site loose = addSite(QStringLiteral("loose"));

  EXPECT_EQ(store.passwordSource(s1), (SiteStore::PasswordSource{f.id, QStringLiteral("F"), false}));
  EXPECT_EQ(store.passwordSource(s2), (SiteStore::PasswordSource{g.id, QStringLiteral("G"), false}));
  EXPECT_EQ(store.passwordSource(s3), (SiteStore::PasswordSource{s3.id, QStringLiteral("S3"), true}));
  EXPECT_EQ(store.passwordSource(s4)->id, f.id);
  EXPECT_FALSE(store.passwordSource(loose));
  EXPECT_EQ(store.resolved(s3).passwordSourceID, s3.id);
  EXPECT_FALSE(store.resolved(loose).passwordSourceID);

  // Only sites for which F is the nearest storing node: S2 is served by G and S3 by itself. S3 is
  // left out of G's list for the same reason.
  EXPECT_EQ(names(store.sitesWouldUsePassword(f.id)), (QStringList{QStringLiteral("S1"), QStringLiteral("S4")}));
  EXPECT_EQ(names(store.sitesWouldUsePassword(g.id)), QStringList{QStringLiteral("S2")});
  EXPECT_EQ(names(store.allSites(f.id)),
            (QStringList{QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3"), QStringLiteral("S4")}));
}

TEST_F(CatalogueTreeTest, ChainsStopAtMissingFoldersAndAfterSixtyFourLevels) {
  // The parent id names no folder, so the chain ends at once and only the site's own layer
  // remains.
  const Site orphan = addSite(QStringLiteral("orphan"), QUuid::createUuid(), user(QStringLiteral("me")));
  EXPECT_EQ(store.layers(orphan).size(), 1);
  EXPECT_EQ(store.resolved(orphan).username, QStringLiteral("me"));
  for (const auto& row : store.flattenedTree(std::nullopt, 0, {})) {
    // A site with an unknown parent is not treated as top-level: this is the id its row would have
    // at the root.
    EXPECT_NE(row.id, QStringLiteral("s-%1-0").arg(uuidText(orphan.id)));
  }

  InheritableSettings deep = user(QStringLiteral("too far"));
  deep.port = 1000;
  std::optional<QUuid> parent;
  QList<QUuid> chain;
  // L0 is the root and L64 the direct parent of the site. Its 64 nearest ancestors are L64 up to
  // L1, so the port set on L1 is still seen and the values on L0 are not.
  for (int level = 0; level < 65; ++level) {
    InheritableSettings settings = level == 0 ? deep : InheritableSettings{};
    if (level == 1) settings.port = 1001;
    parent = addFolder(QStringLiteral("L%1").arg(level), parent, settings).id;
    chain.append(*parent);
  }
  const Site bottom = addSite(QStringLiteral("bottom"), parent);
  const ResolvedSettings r = store.resolved(bottom);
  EXPECT_FALSE(r.username);  // set only on the 65th ancestor
  EXPECT_EQ(r.port, 1001);   // the 64th ancestor still counts
  // 64 folders plus the site's own layer.
  EXPECT_EQ(store.layers(bottom).size(), 65);
  EXPECT_EQ(store.layers(bottom).first().id, chain[1]);
}

// Folders come before sites on each level, and a folder's content follows it directly. "archive"
// is listed before "ops" although it was added later, so siblings do not keep insertion order. A
// collapsed folder keeps its row but hides its content, here the site "hidden".
TEST_F(CatalogueTreeTest, FlattenedTreeListsFoldersBeforeSitesAndHidesCollapsedOnes) {
  const SiteFolder ops = addFolder(QStringLiteral("ops"));
  const SiteFolder db = addFolder(QStringLiteral("db"), ops.id);
  SiteFolder closed = addFolder(QStringLiteral("archive"));
  closed.isExpanded = false;
  store.update(closed);
  const Site inner = addSite(QStringLiteral("pg"), db.id, {}, {QStringLiteral("sql")});
  addSite(QStringLiteral("hidden"), closed.id);
  const Site web = addSite(QStringLiteral("web"), ops.id);
  const Site top = addSite(QStringLiteral("top"));

  const auto rows = store.flattenedTree(std::nullopt, 0, [](const Site&) { return true; });
  EXPECT_EQ(rowIDs(rows), (QStringList{
                              QStringLiteral("f-%1-0").arg(uuidText(closed.id)),
                              QStringLiteral("f-%1-0").arg(uuidText(ops.id)),
                              QStringLiteral("f-%1-1").arg(uuidText(db.id)),
                              QStringLiteral("s-%1-2").arg(uuidText(inner.id)),
                              QStringLiteral("s-%1-1").arg(uuidText(web.id)),
                              QStringLiteral("s-%1-0").arg(uuidText(top.id)),
                          }));
  EXPECT_TRUE(rows[0].isFolder());
  EXPECT_EQ(std::get<Site>(rows[3].kind).name, QStringLiteral("pg"));
  EXPECT_EQ(rows[3].depth, 2);

  // A filter that matches nothing still lists every folder of the expanded levels.
  const auto none = store.flattenedTree(std::nullopt, 0, [](const Site&) { return false; });
  // The three are archive, ops and db.
  EXPECT_EQ(none.size(), 3);
  // The same node at another depth is another row.
  const auto sub = store.flattenedTree(ops.id, 5, [](const Site&) { return true; });
  // The depth passed in is where numbering starts, so the children of ops get 5 and the row id
  // ends in it.
  EXPECT_EQ(sub.first().id, QStringLiteral("f-%1-5").arg(uuidText(db.id)));
}

TEST_F(CatalogueTreeTest, CyclesInParentLinksDoNotLoop) {
  // A damaged file can link folders in a circle; moves never produce that, so it is built directly.
  SiteFolder a;
  a.name = QStringLiteral("a");
  SiteFolder b;
  b.name = QStringLiteral("b");
  a.parentID = b.id;
  b.parentID = a.id;
  SiteFolder self;
  self.name = QStringLiteral("self");
  self.parentID = self.id;
  // Direct assignment takes the lists as they are, which lets a and b be each other's parent and
  // "self" its own.
  store.setFolders({a, b, self});
  Site s;
  s.name = QStringLiteral("s");
  s.parentID = a.id;
  s.settings.storesPassword = std::nullopt;
  store.setSites({s});
  // a is reachable again through b, yet its site is collected once.
  EXPECT_EQ(names(store.allSites(a.id)), QStringList{QStringLiteral("s")});
  EXPECT_EQ(store.allSites(self.id).size(), 0);
  EXPECT_EQ(store.flattenedTree(a.id, 0, {}).size(), 2);  // b, then s
  EXPECT_EQ(store.flattenedTree(self.id, 0, {}).size(), 0);
  // The walk s, a, b, a, b and so on has no end of its own; the limit of 64 folders stops it, and
  // the site's own layer makes 65.
  EXPECT_EQ(store.layers(s).size(), 65);
  // No layer sets a port, so the built-in default applies after the walk stops.
  EXPECT_EQ(store.resolved(s).port, 3389);
  EXPECT_FALSE(store.isDescendant(a.id, QUuid::createUuid()));
  // s lies in a, whose parent is b, and nothing on the way stores a password, so b would supply
  // it.
  EXPECT_EQ(names(store.sitesWouldUsePassword(b.id)), QStringList{QStringLiteral("s")});
}

// Tags differing only in case stay separate, and "web", used by both sites, appears once. The last
// two entries tell code points from UTF-16 units: U+1F600 starts with the surrogate 0xD83D, below
// 0xFB01, so comparing units would put the emoji before the ligature.
TEST_F(CatalogueTreeTest, AllTagsAreUniqueInCodePointOrder) {
  addSite(QStringLiteral("a"), std::nullopt, {}, {QStringLiteral("web"), QStringLiteral("Web"), QStringLiteral("db")});
  addSite(QStringLiteral("b"), std::nullopt, {},
          {QStringLiteral("web"), QStringLiteral("\U0001F600"), QStringLiteral("\uFB01"), QStringLiteral("서버")});
  EXPECT_EQ(store.allTags(), (QStringList{QStringLiteral("Web"), QStringLiteral("db"), QStringLiteral("web"),
                                          QStringLiteral("서버"), QStringLiteral("\uFB01"),
                                          QStringLiteral("\U0001F600")}));
}
