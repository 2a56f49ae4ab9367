/*
 * Checks how a catalogue of sites and folders behaves in memory, in its JSON file and in its log
 * output. Fixture tests work in their own temporary folder: they drive a store through its public
 * calls, then compare its lists, the bytes on disk or the captured standard error. A second store
 * opened on the same path shows whether what was written reads back equal. Updates, moves and
 * folder removals return a refusal sentence or nothing, so EXPECT_FALSE there means the change was
 * accepted, while adding and saving return a result that is true once the file is written.
 */
#include "Core/PasswordVault.h"
#include "Core/SiteStore.h"
#include "Core/tests/support/CatalogueTestSupport.h"
#include "Core/tests/support/ReadOnlyFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace corvane;
using corvane::testing::readFile;
using corvane::testing::ReadOnlyFolder;
using corvane::testing::StderrCapture;
using corvane::testing::writeFile;

namespace {

// Searched for as a whole in the captured log, so it must match the store's wording exactly. It
// says that the site list could not be read and is left empty instead of being overwritten.
const QString undecodableLine = QStringLiteral("[Corvane] 사이트 목록을 읽지 못했다. 덮어쓰지 않고 비워 둔다.");

// Pads n with zeros to 12 decimal digits, so fixedID(3) gives
// 00000000-0000-4000-8000-000000000003. Ids that do not vary between runs allow a saved file to be
// compared with a stored one.
QUuid fixedID(int n) { return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar(u'0'))); }

// The id comes from Site's own default, and tests rely on it being different for each call. The
// parent is not checked, so it may name a folder that no store holds.
Site makeSite(const QString& name, std::optional<QUuid> parent = std::nullopt, int64_t order = 0) {
  Site site;
  site.name = name;
  site.host = QStringLiteral("host");
  site.parentID = parent;
  site.order = order;
  return site;
}

// Leaves the order at its default, so folders made here tie on it and are listed by name.
SiteFolder makeFolder(const QString& name, std::optional<QUuid> parent = std::nullopt) {
  SiteFolder folder;
  folder.name = name;
  folder.parentID = parent;
  return folder;
}

// Accepts any list whose elements have a name, so it serves sites and folders alike, and keeps the
// order of the list, which the ordering test depends on.
QStringList names(const auto& nodes) {
  QStringList result;
  for (const auto& node : nodes) result.append(node.name);
  return result;
}

// Exercises every kind of change on a store.
void makeEveryChange(SiteStore& store) {
  // The local copies keep their ids, so the later calls can address the same records after the
  // store has taken them in.
  SiteFolder folder = makeFolder(QStringLiteral("F"));
  store.add(folder);
  Site site = makeSite(QStringLiteral("S"));
  store.add(site);
  site.host = QStringLiteral("changed");
  store.update(site);
  folder.isExpanded = false;
  store.update(folder);
  store.moveSite(site.id, folder.id);
  // Taking the site out again leaves the folder empty, which removeFolder requires. Nothing added
  // here remains at the end, so a caller that then adds one site can expect a count of 1.
  store.moveSite(site.id, std::nullopt);
  store.removeSite(site.id);
  store.removeFolder(folder.id);
  store.save();
}

// GoogleTest builds a new fixture object for each test, so no catalogue file is carried from one
// test to the next; the folder and its content go when dir is destroyed.
class SiteStoreTest : public ::testing::Test {
 protected:
  // Only composes the name. The file exists once a test or a store has written it.
  QString path() const { return dir.filePath(QStringLiteral("sites.json")); }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(SiteStoreTest, MissingFileGivesEmptyCatalogueAndFirstChangeCreatesIt) {
  // Starts before the store is built, because loading happens in the constructor and a log line
  // from it would otherwise be missed.
  StderrCapture log;
  SiteStore store(path());
  EXPECT_TRUE(store.sites().isEmpty());
  EXPECT_TRUE(store.folders().isEmpty());
  EXPECT_EQ(store.fileURL(), path());
  EXPECT_FALSE(QFile::exists(path()));
  store.add(makeSite(QStringLiteral("a")));
  EXPECT_TRUE(QFile::exists(path()));
  EXPECT_TRUE(log.text().isEmpty());
  // Opened while the first store is still alive, which shows that add() has written the file by
  // the time it returns and not on destruction.
  SiteStore reloaded(path());
  EXPECT_EQ(reloaded.sites(), store.sites());
}

TEST_F(SiteStoreTest, UndecodableFileIsLoggedAndNeverWrittenOver) {
  // Each entry fails in its own way: no JSON, no content, a top level that is not an object, a
  // missing list, a list of the wrong type, a kind or colour depth that is not accepted, and bytes
  // that are not UTF-8. One bad record is enough to reject the whole catalogue.
  const char* const documents[] = {
      "not json",
      "",
      R"([])",
      R"({"sites": []})",
      R"({"folders": []})",
      R"({"folders": [], "sites": {}})",
      R"({"folders": [], "sites": [{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","host":"h","tags":[],)"
      R"("settings":{},"order":0,"kind":"ssh"}]})",
      R"({"folders": [{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","settings":{"colorDepth":8},)"
      R"("order":0,"isExpanded":true}], "sites": []})",
      "{\"folders\": [], \"sites\": [], \"x\": \"\xff\xfe\"}",
  };
  for (const char* document : documents) {
    // Takes the characters as raw bytes, so \xff\xfe reaches the file without a text conversion
    // that would replace them.
    const QByteArray bytes(document);
    writeFile(path(), bytes);
    // A new capture for each document, so that a line logged for an earlier one cannot satisfy the
    // check.
    StderrCapture log;
    SiteStore store(path());
    EXPECT_TRUE(store.sites().isEmpty()) << document;
    EXPECT_TRUE(store.folders().isEmpty()) << document;
    EXPECT_TRUE(log.text().contains(undecodableLine)) << document;
    makeEveryChange(store);
    store.add(makeSite(QStringLiteral("kept in memory")));
    // The store still accepts edits in memory after a failed load; makeEveryChange has removed its
    // own records, so only the last site counts.
    EXPECT_EQ(store.sites().size(), 1);
    EXPECT_EQ(readFile(path()), bytes) << document;
    // The phrase is part of the log line for a failed save. Its absence shows that a withheld
    // write is not reported as one that went wrong.
    EXPECT_FALSE(log.text().contains(QStringLiteral("저장 실패"))) << document;
  }
}

TEST_F(SiteStoreTest, UnreadableFileIsTreatedLikeAnUndecodableOne) {
  // A directory where the file should be cannot be read even by root.
  ASSERT_TRUE(QDir().mkpath(path()));
  {
    StderrCapture log;
    SiteStore store(path());
    EXPECT_TRUE(store.sites().isEmpty());
    EXPECT_TRUE(log.text().contains(undecodableLine));
    makeEveryChange(store);
    store.add(makeSite(QStringLiteral("a")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("저장 실패")));  // no write was even attempted
    EXPECT_TRUE(QFileInfo(path()).isDir());
    // A temporary file left by a save would show up here, even a hidden one. The directory at
    // path() is not listed, since only files are asked for.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
  }
}

// A write that fails is reported by the change and by saveFailed (with the banner text); the change
// stays in memory and the file keeps its last good content.
TEST_F(SiteStoreTest, FailedWriteIsReportedAndLeavesTheLastGoodFile) {
  SiteStore store(path());
  Site site = makeSite(QStringLiteral("kept"));
  // This first save must succeed while the folder is still writable: it creates the good content
  // that the failed writes may not damage.
  ASSERT_TRUE(store.add(site));
  const QByteArray good = readFile(path());
  QStringList banners;
  QObject::connect(&store, &SiteStore::saveFailed, [&](const QString& text) { banners.append(text); });
  StderrCapture log;
  {
    // Without write permission on the folder no file can be created or replaced in it, which makes
    // the saves in this block fail. Permissions return at the closing brace.
    ReadOnlyFolder readOnly(dir.path());
    const SiteStore::SaveResult added = store.add(makeSite(QStringLiteral("new")));
    ASSERT_FALSE(added);
    // Only the start of the sentence is fixed; the reason after the colon is left open.
    EXPECT_TRUE(added.error().startsWith(QStringLiteral("사이트 목록을 저장하지 못했습니다: ")));
    site.host = QStringLiteral("changed");
    EXPECT_FALSE(store.update(site));  // accepted: no refusal sentence ...
    EXPECT_FALSE(store.lastSave());    // ... but not written
    EXPECT_FALSE(store.save());
  }
  // One banner for each attempt: add, update and the explicit save. The first equals the last
  // error, so repeated failures with the same cause give the same text.
  EXPECT_EQ(banners.size(), 3);
  EXPECT_EQ(banners.value(0), store.lastSave().error());
  EXPECT_TRUE(log.text().contains(QStringLiteral("[Corvane] 사이트 목록 저장 실패: ")));
  EXPECT_EQ(store.sites().size(), 2);
  EXPECT_EQ(store.site(site.id)->host, QStringLiteral("changed"));
  EXPECT_EQ(readFile(path()), good);
  // Writable again: the next change writes everything held in memory.
  EXPECT_TRUE(store.removeSite(QUuid::createUuid()));
  EXPECT_TRUE(store.lastSave());
  // The removed id matched no site, yet the call saved the whole list, so the file now holds both
  // the added site and the changed host that earlier writes could not store.
  EXPECT_EQ(SiteStore(path()).sites(), store.sites());
}

TEST_F(SiteStoreTest, FileWithoutReadPermissionIsNeverWrittenOver) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not stop root from reading";
  }
  // A valid, empty catalogue, so the missing permission is the only reason why loading can fail.
  const QByteArray bytes(R"({"folders": [], "sites": []})");
  writeFile(path(), bytes);
  ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::Permissions{}));
  StderrCapture log;
  SiteStore store(path());
  EXPECT_TRUE(log.text().contains(undecodableLine));
  store.add(makeSite(QStringLiteral("a")));
  // The test itself needs read access again to compare the bytes; the site added above must not be
  // among them.
  QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(readFile(path()), bytes);
}

TEST_F(SiteStoreTest, LoadingNormalizesAndTheNextSaveWritesCleanedValues) {
  // Loading changes something in both records: port 0, a false storesPassword and a fixedWidth of
  // 100 are dropped, " u " is trimmed to "u", and the key "unknown" is ignored.
  const QByteArray bytes(R"({"folders": [{"id":"00000000-0000-4000-8000-000000000001","name":"f",)"
                         R"("settings":{"port":0,"storesPassword":false},"order":0,"isExpanded":true}],)"
                         R"("sites": [{"id":"00000000-0000-4000-8000-000000000002","name":"s","host":"h",)"
                         R"("tags":[],"settings":{"fixedWidth":100,"username":" u "},"order":0,"unknown":1}]})");
  writeFile(path(), bytes);
  SiteStore store(path());
  ASSERT_EQ(store.sites().size(), 1);
  EXPECT_FALSE(store.sites()[0].settings.fixedWidth);
  EXPECT_EQ(store.sites()[0].settings.username, QStringLiteral("u"));
  // Port 0 and storesPassword false both count as unset, so the folder's settings equal a
  // default-constructed value.
  EXPECT_EQ(store.folders()[0].settings, InheritableSettings{});
  EXPECT_EQ(readFile(path()), bytes);  // loading writes nothing
  store.save();
  const QByteArray saved = readFile(path());
  // Searching the raw bytes shows that an unset value is left out with its key, not written as
  // null, and that unknown keys do not survive a save.
  EXPECT_FALSE(saved.contains("fixedWidth"));
  EXPECT_FALSE(saved.contains("port"));
  EXPECT_FALSE(saved.contains("unknown"));
  EXPECT_TRUE(saved.contains("\"username\": \"u\""));
}

TEST_F(SiteStoreTest, UnpairedSurrogatesBecomeReplacementCharactersSoThatSavingIsStable) {
  writeFile(path(), R"({"folders": [{"id":"00000000-0000-4000-8000-000000000001","name":"f\ud800",)"
                    R"("settings":{},"order":0,"isExpanded":true}],)"
                    R"("sites": [{"id":"00000000-0000-4000-8000-000000000002","name":"s\udc00","host":"h",)"
                    R"("tags":["\ud800x"],"settings":{},"order":0}]})");
  SiteStore store(path());
  ASSERT_EQ(store.sites().size(), 1);
  EXPECT_EQ(store.folders()[0].name, QStringLiteral("f\ufffd"));
  EXPECT_EQ(store.sites()[0].name, QStringLiteral("s\ufffd"));
  EXPECT_EQ(store.sites()[0].tags, QStringList{QStringLiteral("\ufffdx")});
  store.save();
  // An unpaired surrogate has no valid UTF-8 form, so one kept in memory could come back
  // different. Equal lists after a reload show that the replacement was made on loading.
  const SiteStore again(path());
  EXPECT_EQ(again.sites(), store.sites());
  EXPECT_EQ(again.folders(), store.folders());
}

TEST_F(SiteStoreTest, FileLayoutMatchesTheGoldenCatalogue) {
  SiteStore store(path());
  SiteFolder folder;
  // The ids must be fixed, because a random one would make the saved file differ from the golden
  // one on every run.
  folder.id = fixedID(1);
  folder.name = QStringLiteral("Prod / Seoul");
  folder.order = 2;
  folder.settings.risk = RiskLevel::production;
  folder.settings.storesPassword = true;
  folder.settings.username = QStringLiteral("admin");
  store.add(folder);
  SiteFolder child;
  child.id = fixedID(2);
  child.parentID = folder.id;
  child.name = QStringLiteral("빈 폴더");
  child.isExpanded = false;
  store.add(child);
  Site site;
  site.id = fixedID(3);
  site.parentID = folder.id;
  // Quotes, slashes, a backslash and Korean text in these fields pin down how strings are escaped
  // in the file.
  site.name = QStringLiteral("web \"01\"");
  site.host = QStringLiteral("https://10.0.0.1/x");
  site.tags = {QStringLiteral("b/c"), QStringLiteral("웹")};
  site.kind = SiteKind::vnc;
  site.order = -1;
  site.settings.color = SiteColor::teal;
  site.settings.icon = SiteIcon::virtualMachine;
  site.settings.domain = QStringLiteral("CORP\\ops");
  site.settings.port = 5901;
  site.settings.sizing = DesktopSizing::fixed;
  site.settings.fixedWidth = 1920;
  site.settings.fixedHeight = 1080;
  site.settings.colorDepth = ColorDepth::bpp24;
  site.settings.sharesClipboard = false;
  site.settings.viewOnly = true;
  site.settings.scalesCursor = false;
  store.add(site);
  // Sets no settings, kind or tags, so it pins down what the file holds for a site left at its
  // defaults.
  Site bare;
  bare.id = fixedID(4);
  bare.name = QStringLiteral("bare");
  bare.host = QStringLiteral("h");
  store.add(bare);

  // The macro must expand to a string literal, since it is joined with the rest of the path at
  // compile time.
  const QByteArray golden = readFile(QStringLiteral(CORVANE_TEST_DATA_DIR "/tests/fixtures/golden-sites.json"));
  // readFile also returns an empty array when the file cannot be opened, so this tells an absent
  // fixture from a difference in layout.
  ASSERT_FALSE(golden.isEmpty());
  // The whole text is compared, so key order, indentation and line ends count as well as the
  // values.
  EXPECT_EQ(QString::fromUtf8(readFile(path())), QString::fromUtf8(golden));

  // The golden file reads back as the same catalogue.
  writeFile(path(), golden);
  SiteStore reloaded(path());
  EXPECT_EQ(reloaded.folders(), store.folders());
  EXPECT_EQ(reloaded.sites(), store.sites());
}

TEST_F(SiteStoreTest, FailedSaveIsLoggedAndMemoryKeepsTheChange) {
  // The folder "missing" does not exist and the store does not create it for a path it is given,
  // so the save fails without any change of permissions.
  SiteStore store(dir.filePath(QStringLiteral("missing/sites.json")));
  StderrCapture log;
  store.add(makeSite(QStringLiteral("a")));
  EXPECT_EQ(store.sites().size(), 1);
  EXPECT_TRUE(log.text().contains(QStringLiteral("[Corvane] 사이트 목록 저장 실패: "))) << log.text().toStdString();
}

TEST_F(SiteStoreTest, DefaultLocationIsInTheApplicationDataFolder) {
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  // The variable applies to the whole process and must be set before the default path is asked
  // for; pointing it at the temporary folder keeps the test away from the user's own catalogue.
  qputenv("XDG_DATA_HOME", dir.path().toUtf8());
  const QString expected = dir.filePath(QStringLiteral("Corvane/sites.json"));
  EXPECT_EQ(SiteStore::defaultFileURL(), expected);
  // Asking for the default path is enough to create the folder; no store has been built yet.
  EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("Corvane"))).isDir());
  {
    SiteStore store;
    EXPECT_EQ(store.fileURL(), expected);
    store.add(makeSite(QStringLiteral("a")));
    EXPECT_TRUE(QFile::exists(expected));
  }
  qputenv("XDG_DATA_HOME", saved);
}

TEST_F(SiteStoreTest, NameKeysAndAvailableNames) {
  // The key drops outer white space, lowers the case and joins e with its combining accent into a
  // single character, so names that look alike are compared as equal.
  EXPECT_EQ(SiteStore::nameKey(QStringLiteral(" \n Caf\u0065\u0301 ")), QStringLiteral("caf\u00e9"));
  SiteStore store(path());
  SiteFolder folder = makeFolder(QStringLiteral("Web"));
  store.add(folder);
  // The folder "Web" beside it does not count: sites clash only with sites, and folders with
  // folders.
  store.add(makeSite(QStringLiteral("Web")));
  store.add(makeSite(QStringLiteral("  web \t")));
  // "WEB" is taken by "Web", and "WEB 2" has the same key as the "web 2" given to the site before,
  // so the number goes on to 3. The typed case is kept and outer white space is dropped.
  store.add(makeSite(QStringLiteral("WEB")));
  store.add(makeSite(QStringLiteral("web"), folder.id));  // another folder: no clash
  EXPECT_EQ(names(store.sites()),
            (QStringList{QStringLiteral("Web"), QStringLiteral("web 2"), QStringLiteral("WEB 3"), QStringLiteral("web")}));
  // Proposes a name without reserving it. The site "web 2" at the same level does not matter, and
  // the folder added next still gets the number 2.
  EXPECT_EQ(store.availableFolderName(QStringLiteral(" web "), std::nullopt), QStringLiteral("web 2"));
  store.add(makeFolder(QStringLiteral("Web")));
  EXPECT_EQ(store.folders().last().name, QStringLiteral("Web 2"));
  EXPECT_TRUE(store.isSiteNameTaken(QStringLiteral("WEB 2"), std::nullopt));
  // Passing the site's own id leaves it out of the search, so keeping its present name is no
  // clash.
  EXPECT_FALSE(store.isSiteNameTaken(QStringLiteral("web 2"), std::nullopt, store.sites()[1].id));
  EXPECT_FALSE(store.isSiteNameTaken(QStringLiteral("web 2"), folder.id));

}

TEST_F(SiteStoreTest, UpdateKeepsPlaceAndRefusesSiblingNameClashes) {
  SiteStore store(path());
  SiteFolder folder = makeFolder(QStringLiteral("F"));
  store.add(folder);
  store.add(makeSite(QStringLiteral("alpha"), folder.id, 5));
  store.add(makeSite(QStringLiteral("beta"), folder.id));
  store.add(makeSite(QStringLiteral("gamma")));

  // A copy: edits to it do not reach the store until update() accepts them.
  Site beta = store.sites()[1];
  beta.name = QStringLiteral(" ALPHA ");
  // The clash is found by key, but the sentence quotes the name as typed, hence the two spaces on
  // each side of ALPHA.
  EXPECT_EQ(store.update(beta), QStringLiteral("같은 폴더에  ALPHA  서버가 이미 있습니다"));
  EXPECT_EQ(store.sites()[1].name, QStringLiteral("beta"));

  Site alpha = store.sites()[0];
  alpha.name = QStringLiteral("ALPHA ");  // same key: accepted as typed
  alpha.parentID.reset();
  alpha.order = 99;
  alpha.host = QStringLiteral("new");
  // Parent and order in the passed record are ignored: the site stays in its folder with order 5,
  // not 99, while name and host are taken over. Changing the parent is left to moveSite.
  EXPECT_FALSE(store.update(alpha));
  EXPECT_EQ(store.sites()[0].name, QStringLiteral("ALPHA "));
  EXPECT_EQ(store.sites()[0].parentID, folder.id);
  EXPECT_EQ(store.sites()[0].order, 5);
  EXPECT_EQ(store.sites()[0].host, QStringLiteral("new"));

  Site gamma = store.sites()[2];
  gamma.name = QStringLiteral("beta");  // other parent: no clash
  EXPECT_FALSE(store.update(gamma));

  // An id that names nothing is refused, not reported as done, and nothing is written.
  const QByteArray before = readFile(path());
  EXPECT_EQ(store.update(makeSite(QStringLiteral("unknown"))), QStringLiteral("서버를 찾을 수 없습니다"));
  EXPECT_EQ(store.update(makeFolder(QStringLiteral("unknown"))), QStringLiteral("폴더를 찾을 수 없습니다"));
  EXPECT_EQ(readFile(path()), before);

  store.add(makeFolder(QStringLiteral("G")));
  SiteFolder g = store.folders()[1];
  g.name = QStringLiteral("f");
  // "f" has the same key as the sibling folder "F", so the rename is refused although the case
  // differs.
  EXPECT_EQ(store.update(g), QStringLiteral("같은 자리에 f 폴더가 이미 있습니다"));
  g.name = QStringLiteral("H");
  g.isExpanded = false;
  EXPECT_FALSE(store.update(g));
  EXPECT_EQ(store.folders()[1].name, QStringLiteral("H"));
  EXPECT_FALSE(store.folders()[1].isExpanded);
}

TEST_F(SiteStoreTest, MovesTestNamesAndFolderNesting) {
  SiteStore store(path());
  // The tree is A > B > C with a second folder "b" at the top; site "s" goes into A and "S" into
  // B. Ids exist as soon as the records are made, so a child can name its parent before either is
  // added.
  SiteFolder a = makeFolder(QStringLiteral("A"));
  SiteFolder b = makeFolder(QStringLiteral("B"), a.id);
  SiteFolder c = makeFolder(QStringLiteral("C"), b.id);
  SiteFolder topB = makeFolder(QStringLiteral("b"));
  store.add(a);
  store.add(b);
  store.add(c);
  store.add(topB);
  Site s = makeSite(QStringLiteral("s"), a.id);
  store.add(s);
  store.add(makeSite(QStringLiteral("S"), b.id));

  EXPECT_EQ(store.moveFolder(a.id, a.id), QStringLiteral("폴더를 자기 안으로 옮길 수 없습니다"));
  // C lies in B, which lies in A, so this move would close a loop and cut all three off from the
  // top level.
  EXPECT_EQ(store.moveFolder(a.id, c.id), QStringLiteral("폴더를 자기 안으로 옮길 수 없습니다"));
  // B and the top-level "b" share a key. The sentence quotes the name of the folder being moved,
  // not of the one in its way.
  EXPECT_EQ(store.moveFolder(b.id, std::nullopt), QStringLiteral("옮길 곳에 B 폴더가 이미 있습니다"));
  EXPECT_EQ(store.moveSite(s.id, b.id), QStringLiteral("옮길 곳에 s 서버가 이미 있습니다"));
  // A refused move leaves the parent as it was.
  EXPECT_EQ(store.folder(b.id)->parentID, a.id);
  EXPECT_EQ(store.site(s.id)->parentID, a.id);

  EXPECT_FALSE(store.moveFolder(c.id, std::nullopt));
  EXPECT_EQ(store.folder(c.id)->parentID, std::nullopt);
  EXPECT_FALSE(store.moveSite(s.id, c.id));
  EXPECT_EQ(store.site(s.id)->parentID, c.id);
  EXPECT_EQ(store.moveSite(QUuid::createUuid(), std::nullopt), QStringLiteral("서버를 찾을 수 없습니다"));
  EXPECT_EQ(store.moveFolder(QUuid::createUuid(), std::nullopt), QStringLiteral("폴더를 찾을 수 없습니다"));

  // Moving into the folder it is already in succeeds and writes the file.
  QFile::remove(path());
  EXPECT_FALSE(store.moveSite(s.id, c.id));
  EXPECT_TRUE(QFile::exists(path()));

  // Asks whether the first folder lies in the second, and a folder counts as lying in itself. An
  // id that names no folder gives false.
  EXPECT_TRUE(store.isDescendant(c.id, c.id));
  EXPECT_TRUE(store.isDescendant(b.id, a.id));
  EXPECT_FALSE(store.isDescendant(a.id, b.id));
  EXPECT_FALSE(store.isDescendant(QUuid::createUuid(), a.id));
}

TEST_F(SiteStoreTest, RemovingFoldersNeverCascadesAndDeletesTheirPasswords) {
  SiteStore store(path());
  SiteFolder outer = makeFolder(QStringLiteral("outer"));
  SiteFolder inner = makeFolder(QStringLiteral("inner"), outer.id);
  store.add(outer);
  store.add(inner);
  // The password is filed under the folder's id and not its name, which is how removal can find
  // it.
  ASSERT_TRUE(PasswordVault::save(QStringLiteral("folder secret"), outer.id, PasswordVault::label(outer.name, true)));

  // The refusal comes before anything is deleted: the inner folder and the outer one's password
  // are both still there.
  EXPECT_EQ(store.removeFolder(outer.id), QStringLiteral("빈 폴더만 삭제할 수 있습니다"));
  EXPECT_EQ(store.folders().size(), 2);
  EXPECT_EQ(PasswordVault::password(outer.id), QStringLiteral("folder secret"));
  // Inner goes first, which leaves outer empty and so removable.
  EXPECT_FALSE(store.removeFolder(inner.id));
  EXPECT_FALSE(store.removeFolder(outer.id));
  EXPECT_TRUE(store.folders().isEmpty());
  EXPECT_FALSE(PasswordVault::password(outer.id));

  Site site = makeSite(QStringLiteral("s"));
  store.add(site);
  ASSERT_TRUE(PasswordVault::save(QStringLiteral("site secret"), site.id, PasswordVault::label(site.name, false)));
  store.removeSite(site.id);
  EXPECT_TRUE(store.sites().isEmpty());
  EXPECT_FALSE(PasswordVault::password(site.id));
  // Both passwords saved above contain this word, so one search shows that neither has reached the
  // catalogue file.
  EXPECT_FALSE(readFile(path()).contains("secret"));

  // Removing an unknown site still deletes its item and writes the file.
  const QUuid orphan = QUuid::createUuid();
  ASSERT_TRUE(PasswordVault::save(QStringLiteral("x"), orphan, QStringLiteral("l")));
  QFile::remove(path());
  store.removeSite(orphan);
  EXPECT_FALSE(PasswordVault::password(orphan));
  EXPECT_TRUE(QFile::exists(path()));
}

TEST_F(SiteStoreTest, SiblingsListByOrderThenNaturalCaseInsensitiveName) {
  SiteStore store(path());
  store.add(makeSite(QStringLiteral("server 10")));
  store.add(makeSite(QStringLiteral("Server 9")));
  store.add(makeSite(QStringLiteral("zulu"), std::nullopt, -1));
  store.add(makeSite(QStringLiteral("alpha")));
  store.add(makeSite(QStringLiteral("Beta")));
  store.add(makeSite(QStringLiteral("aardvark"), std::nullopt, 3));
  // Its parent names no folder in the store. The site is still accepted, but it is not listed at
  // the top level.
  store.add(makeSite(QStringLiteral("elsewhere"), QUuid::createUuid()));
  // Order decides first: zulu with -1 leads and aardvark with 3 comes last in spite of its name.
  // The four at 0 follow by name, ignoring case, with 9 before 10 because digits compare as
  // numbers.
  EXPECT_EQ(names(store.childSites(std::nullopt)),
            (QStringList{QStringLiteral("zulu"), QStringLiteral("alpha"), QStringLiteral("Beta"),
                         QStringLiteral("Server 9"), QStringLiteral("server 10"), QStringLiteral("aardvark")}));
  store.add(makeFolder(QStringLiteral("f10")));
  store.add(makeFolder(QStringLiteral("F9")));
  EXPECT_EQ(names(store.childFolders(std::nullopt)), (QStringList{QStringLiteral("F9"), QStringLiteral("f10")}));
}

TEST_F(SiteStoreTest, ObserversHearOnlyRealChanges) {
  SiteStore store(path());
  int siteSignals = 0;
  int folderSignals = 0;
  QObject::connect(&store, &SiteStore::sitesChanged, [&] { ++siteSignals; });
  QObject::connect(&store, &SiteStore::foldersChanged, [&] { ++folderSignals; });
  Site site = makeSite(QStringLiteral("s"));
  store.add(site);
  EXPECT_EQ(siteSignals, 1);
  // Three calls that change nothing: an equal record, an equal list and a move to where the site
  // already is. The counter has to stay at 1.
  store.update(*store.site(site.id));
  store.setSites(store.sites());
  store.moveSite(site.id, std::nullopt);
  EXPECT_EQ(siteSignals, 1);
  site.host = QStringLiteral("other");
  store.update(site);
  EXPECT_EQ(siteSignals, 2);
  QList<Site> appended = store.sites();
  appended.append(makeSite(QStringLiteral("imported")));
  // Replaces the whole list in one step and is announced once.
  store.setSites(appended);
  EXPECT_EQ(siteSignals, 3);
  EXPECT_EQ(folderSignals, 0);
  store.add(makeFolder(QStringLiteral("f")));
  // Setting an equal list is silent, so the count of 1 comes from the add alone.
  store.setFolders(store.folders());
  EXPECT_EQ(folderSignals, 1);
}
