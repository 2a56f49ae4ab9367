// The root state's catalogue and session commands, its draft rule and its change notifications.

#include "UI/AppState.h"

#include "Core/tests/support/ReadOnlyFolder.h"
#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace corvane;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;

namespace {

// Commands are called directly on an AppState, without a window, and their effects are read back
// from the store, the sessions, the banner text and the inspector target. The catalogue is a file
// in a temporary folder and the sessions use fake surfaces. Several tests also change the store
// directly, standing in for an edit made elsewhere, and then check how the next command reacts.
// The banner and the target keep their value between commands, so the order of steps within a test
// matters. The last test needs only the process environment.
class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json")));
  }
  // Events left over from the state's destruction run here, while the factory and the folder still
  // exist.
  void TearDown() override {
    state_.reset();
    pumpEvents();
  }

  // The store belongs to the state, so the reference must not be kept past TearDown.
  SiteStore& store() { return state_->store(); }

  // The host defaults to a non-empty text on purpose: an empty stored host is what makes a draft
  // removable, and ordinary sites must not look like one.
  Site addSite(const QString& name, std::optional<QUuid> parent = std::nullopt, QString host = QStringLiteral("h")) {
    Site site;
    site.name = name;
    site.parentID = parent;
    site.host = std::move(host);
    store().add(site);
    return *store().site(site.id);
  }
  SiteFolder addFolder(const QString& name, std::optional<QUuid> parent = std::nullopt) {
    SiteFolder folder;
    folder.name = name;
    folder.parentID = parent;
    store().add(folder);
    return *store().folder(folder.id);
  }

  // Declared before state_, so the folder and the factory are destroyed after the state that uses
  // them.
  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  std::unique_ptr<AppState> state_;
};

// A catalogue change that cannot be written is shown in the banner; the file keeps its last content.
TEST_F(AppStateTest, FailedCatalogueSaveIsShownInTheBanner) {
  const Site kept = addSite(QStringLiteral("kept"));
  QFile file(store().fileURL());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Taken after the first site was saved, so it is a real catalogue to compare with and not an
  // empty file.
  const QByteArray good = file.readAll();
  file.close();
  {
    // Lives only in this block, so the folder is locked for the one failing save and not for the
    // reads below or the cleanup.
    corvane::testing::ReadOnlyFolder readOnly(dir_.path());
    state_->newSite(SiteKind::vnc, std::nullopt);
  }
  ASSERT_TRUE(state_->transitionBanner());
  // Only the beginning is compared, because the reason after the colon comes from the failed write
  // and can vary.
  EXPECT_TRUE(state_->transitionBanner()->startsWith(QStringLiteral("사이트 목록을 저장하지 못했습니다: ")));
  EXPECT_EQ(store().sites().size(), 2);  // the new site is there, in memory
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Byte for byte the same: a failed save must neither truncate the file nor leave half of the new
  // content in it.
  EXPECT_EQ(file.readAll(), good);
}

// The next test builds on these values: it sets the width to 232 and expects no signal.
TEST_F(AppStateTest, StartsWithTheDocumentedViewState) {
  EXPECT_TRUE(state_->isSidebarVisible());
  EXPECT_EQ(state_->sidebarWidth(), 232);
  EXPECT_FALSE(state_->selectedSiteID());
  EXPECT_FALSE(state_->isPaletteVisible());
  EXPECT_FALSE(state_->transitionBanner());
  EXPECT_FALSE(state_->inspectorTarget());
  EXPECT_TRUE(state_->sessions().sessions().empty());
}

// The signals arrive during the setter calls, so the counts are read without running events.
TEST_F(AppStateTest, NotifiesOnlyOnRealChangesExceptTheInspectorTarget) {
  QSignalSpy width(state_.get(), &AppState::sidebarWidthChanged);
  QSignalSpy banner(state_.get(), &AppState::transitionBannerChanged);
  QSignalSpy target(state_.get(), &AppState::inspectorTargetChanged);
  state_->setSidebarWidth(232);
  EXPECT_EQ(width.count(), 0);
  state_->setSidebarWidth(300);
  EXPECT_EQ(width.count(), 1);
  state_->setSidebarWidth(std::nan(""));
  state_->setSidebarWidth(std::nan(""));
  // One signal from 300 and one from each NaN make 3. The second NaN counts too, because NaN
  // differs even from the NaN stored before it.
  EXPECT_EQ(width.count(), 3);  // not a number never equals the stored value
  state_->showBanner(QStringLiteral("A"));
  state_->showBanner(QStringLiteral("A"));
  EXPECT_EQ(banner.count(), 1);
  state_->setInspectorTarget(std::nullopt);
  state_->setInspectorTarget(std::nullopt);
  // The target was empty already, yet both calls notify. A listener must therefore accept a signal
  // that brings no new value.
  EXPECT_EQ(target.count(), 2);
}

// The plain name is already taken in the folder, so the first new site gets the suffix 2. The VNC
// name is free at the top level and stays as it is.
TEST_F(AppStateTest, NewSiteTakesTheNextFreeNameAndOpensItsInspector) {
  const SiteFolder folder = addFolder(QStringLiteral("f"));
  addSite(QStringLiteral("새 Windows 서버"), folder.id);
  state_->newSite(SiteKind::rdp, folder.id);
  ASSERT_TRUE(state_->inspectorTarget());
  const std::optional<Site> created = store().site(state_->inspectorTarget()->id);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, QStringLiteral("새 Windows 서버 2"));
  EXPECT_EQ(created->parentID, folder.id);
  // The empty host together with the draft mark set below is what lets a cancel remove this site
  // again.
  EXPECT_TRUE(created->host.isEmpty());
  EXPECT_EQ(created->kind, SiteKind::rdp);
  EXPECT_EQ(state_->draftCreation(), state_->inspectorTarget());

  state_->newSite(SiteKind::vnc, std::nullopt);
  EXPECT_EQ(store().site(state_->inspectorTarget()->id)->name, QStringLiteral("새 VNC 서버"));
}

// Two conditions must both hold for a cancel to delete a site: it is still the draft, and its
// stored host is empty. The first two sites meet both and go, the third is no longer a draft, and
// the fourth is a draft with a host.
TEST_F(AppStateTest, CancelRemovesOnlyDraftsThatWereNeverGivenAnAddress) {
  // Cancelled at once: the new site goes.
  state_->newSite(SiteKind::rdp, std::nullopt);
  // The id has to be read before the cancel, which clears the target.
  const QUuid first = state_->inspectorTarget()->id;
  state_->cancelInspector();
  EXPECT_FALSE(store().site(first));
  EXPECT_FALSE(state_->inspectorTarget());
  EXPECT_FALSE(state_->draftCreation());

  // A draft whose host was typed but not saved: the stored host is still empty, so it goes.
  state_->newSite(SiteKind::rdp, std::nullopt);
  const QUuid second = state_->inspectorTarget()->id;
  state_->cancelInspector();
  EXPECT_FALSE(store().site(second));

  // Saved with an address, re-opened for editing later and cancelled: it stays.
  state_->newSite(SiteKind::rdp, std::nullopt);
  const QUuid third = state_->inspectorTarget()->id;
  Site saved = *store().site(third);
  saved.host = QStringLiteral("10.0.0.1");
  // update returns something that tests false on success, so this asserts that the change was
  // stored.
  ASSERT_FALSE(store().update(saved));
  state_->setInspectorTarget(std::nullopt);  // the save closes the sheet: no longer a draft
  EXPECT_FALSE(state_->draftCreation());
  // Opening a site through the target does not make it a draft again; the commands that create one
  // do that.
  state_->setInspectorTarget(InspectorTarget::site(third));
  state_->cancelInspector();
  EXPECT_TRUE(store().site(third));

  // A draft that got an address stored while still a draft is not removed either.
  state_->newSite(SiteKind::vnc, std::nullopt);
  Site withHost = *store().site(state_->inspectorTarget()->id);
  withHost.host = QStringLiteral("vnc.local");
  ASSERT_FALSE(store().update(withHost));
  state_->cancelInspector();
  EXPECT_TRUE(store().site(withHost.id));
}

// A folder has no host, so the rule looks at its contents: an empty draft goes, while a draft with
// something in it and an empty folder that is no longer a draft both stay.
TEST_F(AppStateTest, CancelOnASavedFolderKeepsItEvenWhenEmpty) {
  state_->newFolder(std::nullopt);
  const QUuid id = state_->inspectorTarget()->id;
  EXPECT_EQ(store().folder(id)->name, QStringLiteral("새 폴더"));
  state_->setInspectorTarget(std::nullopt);  // saved
  state_->setInspectorTarget(InspectorTarget::folder(id));
  state_->cancelInspector();
  EXPECT_TRUE(store().folder(id));

  // A draft folder is removed, unless something was put into it meanwhile.
  state_->newFolder(std::nullopt);
  const QUuid draft = state_->inspectorTarget()->id;
  // Added straight to the store while the folder is still the draft. Removing the folder on cancel
  // would take its parent away from this site.
  addSite(QStringLiteral("inside"), draft);
  state_->cancelInspector();
  EXPECT_TRUE(store().folder(draft));
  state_->newFolder(std::nullopt);
  const QUuid empty = state_->inspectorTarget()->id;
  state_->cancelInspector();
  EXPECT_FALSE(store().folder(empty));
}

// Refusals come in two kinds. Moving a node onto itself or naming an unknown id is ignored
// silently; a move that breaks a rule of the tree explains itself in the banner. The silent cases
// come first, because a banner text stays once it is set.
TEST_F(AppStateTest, MoveNodeReportsRefusalsAsTheBanner) {
  const SiteFolder outer = addFolder(QStringLiteral("outer"));
  const SiteFolder inner = addFolder(QStringLiteral("inner"), outer.id);
  const Site site = addSite(QStringLiteral("s"));

  EXPECT_FALSE(state_->moveNode(outer.id, outer.id));
  EXPECT_FALSE(state_->transitionBanner());
  EXPECT_FALSE(state_->moveNode(QUuid::createUuid(), std::nullopt));
  EXPECT_FALSE(state_->transitionBanner());

  // inner lies inside outer, so this move would cut both off from the root in a loop.
  EXPECT_FALSE(state_->moveNode(outer.id, inner.id));
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("폴더를 자기 안으로 옮길 수 없습니다"));

  EXPECT_TRUE(state_->moveNode(site.id, inner.id));
  EXPECT_EQ(store().site(site.id)->parentID, inner.id);
  // The first s has just moved into inner, so the name is free at the top level and this add
  // succeeds. Moving the first one back then meets the second.
  addSite(QStringLiteral("s"));
  EXPECT_FALSE(state_->moveNode(site.id, std::nullopt));
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("옮길 곳에 s 서버가 이미 있습니다"));
}

// The selection wins while it names an existing site, then comes the site of the active session,
// and with neither nothing opens.
TEST_F(AppStateTest, EditSelectedSiteFallsBackToTheActiveSession) {
  state_->editSelectedSite();
  EXPECT_FALSE(state_->inspectorTarget());

  const Site selected = addSite(QStringLiteral("selected"));
  const Site opened = addSite(QStringLiteral("opened"));
  state_->setSelectedSiteID(selected.id);
  state_->editSelectedSite();
  EXPECT_EQ(state_->inspectorTarget(), InspectorTarget::site(selected.id));

  // The selection is still on the other site here, so opening a session alone does not change what
  // would be edited. Removing the selected site does.
  state_->open(opened);
  store().removeSite(selected.id);  // the selection names a site that is gone
  state_->editSelectedSite();
  EXPECT_EQ(state_->inspectorTarget(), InspectorTarget::site(opened.id));
}

// The returned pointers are compared, so the second open must give the very same session and not
// an equal new one. Forcing adds another session for the same site and makes it the active one.
TEST_F(AppStateTest, OpenReactivatesUnlessForcedAndShowsTheName) {
  const Site site = addSite(QStringLiteral("alpha"));
  const auto first = state_->open(site);
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("alpha"));
  EXPECT_TRUE(first->state().isConnecting());
  EXPECT_EQ(state_->open(site), first);
  EXPECT_EQ(state_->sessions().sessions().size(), 1u);
  const auto second = state_->open(site, true);
  EXPECT_NE(second, first);
  EXPECT_EQ(state_->sessions().active(), second);
}

// Subfolders are included: a and b lie in the folder itself and c one level down. After two calls
// there are still 3 sessions, not 6, and the banner says 3 although the second call opened nothing
// new.
TEST_F(AppStateTest, OpenAllReactivatesOpenSitesAndCountsThemAll) {
  const SiteFolder folder = addFolder(QStringLiteral("lab"));
  const Site a = addSite(QStringLiteral("a"), folder.id);
  const Site b = addSite(QStringLiteral("b"), folder.id);
  const SiteFolder sub = addFolder(QStringLiteral("sub"), folder.id);
  const Site c = addSite(QStringLiteral("c"), sub.id);
  state_->openAll(folder);
  state_->openAll(folder);
  EXPECT_EQ(state_->sessions().sessions().size(), 3u);
  // c comes last in the walk through the folder, so it ends up active.
  EXPECT_EQ(state_->sessions().active()->site().id, c.id);
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("lab · 서버 3대"));

  const SiteFolder none = addFolder(QStringLiteral("none"));
  // An empty folder still gets a banner, with a count of 0, so the command never looks ignored.
  state_->openAll(none);
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("none · 서버 0대"));
  (void)a;
  (void)b;
}

// With three sessions the valid indices are 0 to 2. Opening leaves the third active, so
// activate(0) is a real change, while 6 is out of range.
TEST_F(AppStateTest, ActivateOutOfRangeKeepsTheActiveSessionAndShowsItAgain) {
  state_->open(addSite(QStringLiteral("one")));
  state_->open(addSite(QStringLiteral("two")));
  state_->open(addSite(QStringLiteral("three")));
  state_->activate(0);
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("one"));
  // Cleared so that the check at the end proves the out-of-range call shows the name again;
  // otherwise the old text would still be there.
  state_->setTransitionBanner(std::nullopt);
  state_->activate(6);
  EXPECT_EQ(state_->sessions().active()->site().name, QStringLiteral("one"));
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("one"));
}

// The zoom flag is kept on the session, so it is read from there and not from the state.
TEST_F(AppStateTest, ToggleZoomFlipsTheActiveSessionOnly) {
  state_->toggleZoom();  // nothing active: nothing happens
  const auto session = state_->open(addSite(QStringLiteral("z")));
  state_->toggleZoom();
  EXPECT_TRUE(session->isZoomed());
  state_->toggleZoom();
  EXPECT_FALSE(session->isZoomed());
}

}  // namespace

namespace {

// The export and import panels start in the documents folder, or at home when there is none.
TEST(CatalogueExchangeFolder, DocumentsWhenTheyExistElseHome) {
  // HOME alone is not enough: Qt also reads the user's folder settings from the configuration
  // folder, and a real one could name a documents folder elsewhere. Both variables therefore point
  // into the temporary home.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray savedHome = qgetenv("HOME");
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  // Documents does not exist yet, so the answer is the home folder itself and not a path that a
  // file panel could not open.
  EXPECT_EQ(AppState::exchangeFolder(), home.path());
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
  EXPECT_EQ(AppState::exchangeFolder(), home.path() + QStringLiteral("/Documents"));
  // The environment is shared by the whole process, so later tests need the real values back.
  qputenv("HOME", savedHome);
  // qgetenv gives an empty result for a variable that was not set. Writing that back would leave
  // it set but empty, so it is removed.
  if (savedConfig.isEmpty())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

}  // namespace
