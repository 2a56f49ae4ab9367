/*
 * Checks the exchange bundle from export to merge. The first tests build bundles in memory or from
 * JSON text and compare the encoded bytes, the decoded values and the cases that must be rejected.
 * The MergeTest cases run merge against a real SiteStore kept in a temporary directory, and look
 * at the returned count, the stored nodes and the tree that would be shown. The last test covers
 * text that is not valid Unicode.
 */
#include "Features/Sites/SiteExchange.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>

using namespace corvane;

namespace {

// 18:30 at nine hours east of UTC is 09:30 UTC, and the 750 milliseconds must be cut off, so one
// value checks both the zone conversion and the whole seconds.
QDateTime moment() { return QDateTime(QDate(2030, 5, 1), QTime(18, 30, 0, 750), QTimeZone(9 * 3600)); }

}  // namespace

TEST(SiteExchange, EmptyCatalogue) {
  const SiteExchange::Bundle bundle = SiteExchange::makeBundle({}, {}, moment());
  EXPECT_EQ(bundle.formatVersion, 1);
  EXPECT_EQ(bundle.exportedAt, QStringLiteral("2030-05-01T09:30:00Z"));
  // The exact bytes are compared, which pins the key order, the two-space indent, the form of
  // empty arrays and the absence of a final newline.
  EXPECT_EQ(SiteExchange::encode(bundle),
            QByteArray("{\n  \"exportedAt\": \"2030-05-01T09:30:00Z\",\n  \"folders\": [],\n"
                       "  \"formatVersion\": 1,\n  \"sites\": []\n}"));
  EXPECT_STREQ(SiteExchange::defaultExportFileName, "cor-vane-sites.json");
}

// Names and host contain "/" on purpose, so that the search for an escaped slash below has
// something to find if the writer ever escapes it.
TEST(SiteExchange, PasswordFlagsStayBehindAndEverythingElseTravels) {
  SiteFolder folder;
  folder.name = QStringLiteral("ops/seoul");
  folder.settings.storesPassword = true;
  folder.isExpanded = false;
  folder.order = 4;
  Site site;
  site.parentID = folder.id;
  site.name = QStringLiteral("a/b");
  site.host = QStringLiteral("10.0.0.1/24");
  site.tags = {QStringLiteral("x")};
  site.kind = SiteKind::vnc;
  site.settings.storesPassword = true;
  site.settings.color = SiteColor::purple;
  site.settings.port = 5901;
  const SiteExchange::Bundle bundle = SiteExchange::makeBundle({folder}, {site}, moment());
  const QByteArray bytes = SiteExchange::encode(bundle);
  EXPECT_FALSE(bytes.contains("storesPassword"));
  EXPECT_FALSE(bytes.contains("\\/"));
  EXPECT_TRUE(bytes.contains("\"host\": \"10.0.0.1/24\""));
  EXPECT_TRUE(bytes.contains("\"settings\": {}"));  // the folder's only setting was the flag

  const std::optional<SiteExchange::Bundle> decoded = SiteExchange::decode(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bundle);
  // Equality with the bundle only shows that the JSON round trip loses nothing. Comparing with the
  // original nodes, less the flag, also shows that makeBundle changed nothing else.
  Site expectedSite = site;
  expectedSite.settings.storesPassword.reset();
  SiteFolder expectedFolder = folder;
  expectedFolder.settings.storesPassword.reset();
  EXPECT_EQ(decoded->sites, QList<Site>{expectedSite});
  EXPECT_EQ(decoded->folders, QList<SiteFolder>{expectedFolder});
}

// Versions 2 and 0 and a date of "whenever" are accepted, because decode checks only that the
// version is an integer and the date a string. One invalid site rejects the whole document.
TEST(SiteExchange, VersionAndDateAreNotExaminedButMustBeThere) {
  struct Case {
    const char* document;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"formatVersion": 2, "exportedAt": "whenever", "folders": [], "sites": []})", true},
      {R"({"formatVersion": 0, "exportedAt": "", "folders": [], "sites": []})", true},
      {R"({"formatVersion": "1", "exportedAt": "x", "folders": [], "sites": []})", false},
      {R"({"formatVersion": 1, "folders": [], "sites": []})", false},
      {R"({"formatVersion": 1, "exportedAt": 5, "folders": [], "sites": []})", false},
      {R"({"formatVersion": 1, "exportedAt": "x", "sites": []})", false},
      {R"({"formatVersion": 1, "exportedAt": "x", "folders": []})", false},
      {R"({"formatVersion": 1, "exportedAt": "x", "folders": [], "sites": [{"id": "bad"}]})", false},
      {R"([1])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SiteExchange::decode(QByteArray(c.document)).has_value(), c.accepted) << c.document;
  }
}

// The password flag is removed by makeBundle, on export. Decoding leaves a flag found in the file
// as it is, and a port of 0 is neither rejected nor replaced.
TEST(SiteExchange, ImportedSettingsAreTakenAsTheyAre) {
  const QByteArray bytes(R"({"formatVersion": 1, "exportedAt": "x", "folders": [], "sites": [{
      "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "n", "host": "h", "tags": [], "order": 0,
      "settings": {"storesPassword": true, "port": 0}}]})");
  const auto bundle = SiteExchange::decode(bytes);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->sites[0].settings.storesPassword, true);
  EXPECT_EQ(bundle->sites[0].settings.port, 0);
}

// ---- Merging a bundle into the catalogue ----

namespace {

// Gives each test its own catalogue file. The store is created on first use, after SetUp has
// confirmed that the directory exists.
class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  SiteStore& store() {
    if (!store_) {
      store_ = std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json"));
    }
    return *store_;
  }
  // The tests link nodes through the identifier a default-built node already has, so each call
  // must yield a different one.
  static SiteFolder folder(const QString& name, std::optional<QUuid> parent = std::nullopt) {
    SiteFolder f;
    f.name = name;
    f.parentID = parent;
    return f;
  }
  static Site site(const QString& name, std::optional<QUuid> parent = std::nullopt) {
    Site s;
    s.name = name;
    s.host = QStringLiteral("h");
    s.parentID = parent;
    return s;
  }
  // The names the sidebar's tree shows, in order, with every folder expanded.
  QStringList visibleNames() {
    QStringList names;
    // Reads the tree rather than the plain lists, so a node that was stored but cannot be reached
    // from the top level would be missing from the result.
    for (const SiteStore::TreeRow& row : store().flattenedTree(std::nullopt, 0, {})) {
      names.append(row.isFolder() ? std::get<SiteFolder>(row.kind).name : std::get<Site>(row.kind).name);
    }
    return names;
  }

  // Declared before the store so that it is destroyed after it: the directory must outlive the
  // object that uses a file in it.
  QTemporaryDir dir_;
  std::unique_ptr<SiteStore> store_;
};

}  // namespace

TEST_F(MergeTest, ReimportingAnExportAddsNothing) {
  const SiteFolder ops = folder(QStringLiteral("ops"));
  store().add(ops);
  store().add(site(QStringLiteral("a"), ops.id));
  store().add(site(QStringLiteral("b")));
  const SiteExchange::Bundle bundle = SiteExchange::makeBundle(store().folders(), store().sites(), moment());
  // A site renamed locally is still recognised by its identifier.
  Site renamed = store().sites().front();
  renamed.name = QStringLiteral("a-new");
  ASSERT_FALSE(store().update(renamed));

  // The renamed site's old name is no longer taken, so only the identifier check can skip it. The
  // other site is skipped by its name already.
  EXPECT_EQ(SiteExchange::merge(store(), bundle), 0);
  EXPECT_EQ(store().folders().size(), 1);
  EXPECT_EQ(store().sites().size(), 2);
}

// Skipping a site looks at names in the whole catalogue, while the numbering of equal names
// concerns only siblings in one folder.
TEST_F(MergeTest, NamesAreComparedAcrossTheCatalogueAndFreedAmongSiblings) {
  const SiteFolder ops = folder(QStringLiteral("ops"));
  store().add(ops);
  store().add(site(QStringLiteral("web"), ops.id));
  store().add(site(QStringLiteral("caf\u00e9")));
  SiteExchange::Bundle bundle;
  bundle.sites = {site(QStringLiteral("web")),         // taken in another folder: skipped
                  site(QStringLiteral("cafe\u0301")),  // the same text decomposed: skipped
                  site(QStringLiteral("Web")),         // case counts: added
                  site(QStringLiteral("new"), ops.id), site(QStringLiteral("new"), ops.id)};
  // "Web" and both "new" sites are added. The second "new" is not skipped, because the taken names
  // are those from before the merge; the store then names it "new 2".
  EXPECT_EQ(SiteExchange::merge(store(), bundle), 3);
  QStringList inOps;
  for (const Site& s : store().childSites(ops.id)) {
    inOps.append(s.name);
  }
  EXPECT_EQ(inOps, (QStringList{QStringLiteral("new"), QStringLiteral("new 2"), QStringLiteral("web")}));
}

TEST_F(MergeTest, ExistingFoldersStayAndAFolderMayComeAfterItsSubFolder) {
  SiteFolder ops = folder(QStringLiteral("ops"));
  store().add(ops);
  SiteFolder changed = ops;
  changed.name = QStringLiteral("other");
  const SiteFolder parent = folder(QStringLiteral("parent"));
  const SiteFolder child = folder(QStringLiteral("child"), parent.id);
  SiteExchange::Bundle bundle;
  // The first entry has the identifier of the existing "ops" and must not rename it. The child
  // comes before its parent, which works only because merge records the parents of all bundle
  // folders before it tests any chain.
  bundle.folders = {changed, child, parent};
  bundle.sites = {site(QStringLiteral("deep"), child.id)};
  EXPECT_EQ(SiteExchange::merge(store(), bundle), 1);
  EXPECT_EQ(store().folder(ops.id)->name, QStringLiteral("ops"));
  EXPECT_EQ(store().folder(child.id)->parentID, parent.id);
  EXPECT_EQ(visibleNames(), (QStringList{QStringLiteral("ops"), QStringLiteral("parent"), QStringLiteral("child"),
                                         QStringLiteral("deep")}));
}

TEST_F(MergeTest, NodesThatWouldNeverBeShownGoToTheTopLevel) {
  const QUuid nowhere = QUuid::createUuid();
  SiteFolder a = folder(QStringLiteral("a"));
  SiteFolder b = folder(QStringLiteral("b"), a.id);
  a.parentID = b.id;  // a cycle
  SiteExchange::Bundle bundle;
  // Folder a comes first, so the cycle is cut there: a loses its parent, and b, tested next,
  // reaches the top through a and keeps its place. "lost" names a parent that neither side has.
  bundle.folders = {a, b, folder(QStringLiteral("lost"), nowhere)};
  bundle.sites = {site(QStringLiteral("orphan"), nowhere), site(QStringLiteral("in-b"), b.id)};
  // Only sites are counted, so the three added folders do not show in the result.
  EXPECT_EQ(SiteExchange::merge(store(), bundle), 2);
  EXPECT_EQ(store().folder(a.id)->parentID, std::nullopt);
  EXPECT_EQ(store().folder(b.id)->parentID, a.id);
  EXPECT_EQ(visibleNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("in-b"),
                                         QStringLiteral("lost"), QStringLiteral("orphan")}));
}

// The raw string passes the escapes to the JSON parser unchanged, which makes them lone surrogates
// in the decoded text. UTF-8 has no form for those, so each must become U+FFFD on decoding for a
// second round trip to give equal values.
TEST(SiteExchange, UnpairedSurrogatesAreMadeWholeSoThatEncodingIsStable) {
  const QByteArray file = R"({"formatVersion": 1, "exportedAt": "x\ud800", "folders": [], "sites": [
    {"id": "AAAAAAAA-0000-0000-0000-000000000001", "name": "a\udc00b\ud83d\ude00", "host": "\ud800",
     "tags": ["t\udbff"], "settings": {"username": "\udfff"}, "order": 0}]})";
  const std::optional<SiteExchange::Bundle> bundle = SiteExchange::decode(file);
  ASSERT_TRUE(bundle);
  const Site& s = bundle->sites.front();
  EXPECT_EQ(s.name, QStringLiteral("a\ufffdb\U0001F600"));  // a whole pair stays
  EXPECT_EQ(s.host, QStringLiteral("\ufffd"));
  EXPECT_EQ(s.tags, QStringList{QStringLiteral("t\ufffd")});
  EXPECT_EQ(s.settings.username, QStringLiteral("\ufffd"));
  EXPECT_EQ(bundle->exportedAt, QStringLiteral("x\ufffd"));
  // Both sides are optionals, so a second decode that failed would also fail the comparison.
  EXPECT_EQ(SiteExchange::decode(SiteExchange::encode(*bundle)), bundle);
}
