/*
 * Checks that the manager's ordered list of sessions and its one active ID stay in step while
 * sessions are opened, activated, moved and closed. The sessions run on fake surfaces that count
 * connect and disconnect calls and let the test decide how an attempt ends. Results are delivered
 * first and the main queue is pumped before the session's state is read. Tests concerned with
 * order alone open their sessions without connecting.
 */
#include "Core/SessionManager.h"

#include "support/SessionTestSupport.h"

#include <gtest/gtest.h>

using namespace corvane;
using corvane::testing::FakeSurface;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpMainQueue;

namespace {

Site makeSite(const QString& name) {
  Site site;
  site.name = name;
  site.host = name + QStringLiteral(".example");
  return site;
}

class SessionManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { corvane::testing::ensureApplication(); }
  // Runs what is still queued while the manager and the factory exist, since members are destroyed
  // after TearDown().
  void TearDown() override { pumpMainQueue(); }

  FakeSurface& surfaceOf(const std::shared_ptr<Session>& session) {
    // The cast holds because the fixture's factory supplies the surfaces. The reference stays
    // valid after the temporary pointer is gone, as long as the session keeps its surface.
    return *std::static_pointer_cast<FakeSurface>(session->surface());
  }
  // Opens n sessions of distinct sites, without connecting.
  std::vector<std::shared_ptr<Session>> openMany(int n) {
    std::vector<std::shared_ptr<Session>> opened;
    for (int i = 0; i < n; ++i) {
      // The third argument forces a second session for a site that is already open; the fourth
      // says whether to connect.
      opened.push_back(manager_.open(makeSite(QStringLiteral("s%1").arg(i)), ResolvedSettings{}, false, false));
    }
    return opened;
  }
  // Plain pointers are enough to compare order and identity; they own nothing, so the sessions
  // must be held elsewhere.
  std::vector<Session*> rail() const {
    std::vector<Session*> order;
    for (const auto& s : manager_.sessions()) {
      order.push_back(s.get());
    }
    return order;
  }

  // Declared before the manager, so it is constructed first and destroyed last.
  FakeSurfaceFactory factory_;
  SessionManager manager_;
};

}  // namespace

TEST_F(SessionManagerTest, OpeningASiteAgainActivatesItsSessionUnlessForced) {
  const Site site = makeSite(QStringLiteral("a"));
  auto first = manager_.open(site, ResolvedSettings{});
  EXPECT_EQ(manager_.activeID(), first->id());
  EXPECT_EQ(surfaceOf(first).connectCalls, 1);
  auto other = manager_.open(makeSite(QStringLiteral("b")), ResolvedSettings{});
  EXPECT_EQ(manager_.active(), other);

  // The site was edited meanwhile: the open session takes the site as it is now.
  Site edited = site;
  // The copy differs from the open site in its host, so finding the session again cannot depend on
  // the host.
  edited.host = QStringLiteral("elsewhere");
  ResolvedSettings changed;
  changed.port = 4000;
  auto again = manager_.open(edited, changed);
  EXPECT_EQ(again, first);
  EXPECT_EQ(manager_.active(), first);
  EXPECT_EQ(first->site().host, edited.host);
  EXPECT_EQ(first->settings().port, 4000);
  EXPECT_EQ(manager_.sessions().size(), 2u);
  EXPECT_EQ(surfaceOf(first).connectCalls, 1);  // connecting already

  auto forced = manager_.open(edited, changed, true);
  EXPECT_NE(forced, first);
  EXPECT_EQ(forced->settings().port, 4000);
  EXPECT_EQ(manager_.sessions().size(), 3u);
  // A forced session goes to the end of the rail and becomes active; the earlier session of the
  // same site stays.
  EXPECT_EQ(manager_.sessions().back(), forced);
  EXPECT_EQ(manager_.active(), forced);
}

TEST_F(SessionManagerTest, ReopeningConnectsOnlyASessionThatIsNeitherConnectedNorConnecting) {
  auto session = manager_.open(makeSite(QStringLiteral("a")), ResolvedSettings{}, false, false);
  FakeSurface& surface = surfaceOf(session);
  EXPECT_EQ(surface.connectCalls, 0);  // opened without connecting

  manager_.open(session->site(), ResolvedSettings{}, false, false);
  EXPECT_EQ(surface.connectCalls, 0);
  manager_.open(session->site(), ResolvedSettings{});  // idle: connects
  EXPECT_EQ(surface.connectCalls, 1);
  pumpMainQueue();
  surface.complete(std::unexpected(QStringLiteral("no")));
  pumpMainQueue();
  // Has to be failed by now, or the next open would meet a session still connecting and prove
  // nothing about failed ones.
  ASSERT_TRUE(session->state().isFailed());
  manager_.open(session->site(), ResolvedSettings{});  // failed: connects
  EXPECT_EQ(surface.connectCalls, 2);
  pumpMainQueue();
  surface.succeed(100, 100);
  pumpMainQueue();
  ASSERT_TRUE(session->state().isConnected());
  manager_.open(session->site(), ResolvedSettings{});  // connected: left alone
  EXPECT_EQ(surface.connectCalls, 2);
}

TEST_F(SessionManagerTest, ActivateIgnoresPositionsOutsideTheRail) {
  auto opened = openMany(3);
  manager_.activate(0);
  EXPECT_EQ(manager_.active(), opened[0]);
  // Three sessions have positions 0 to 2, so -1 and 3 are the nearest ones outside.
  manager_.activate(-1);
  manager_.activate(3);
  EXPECT_EQ(manager_.active(), opened[0]);
  manager_.activate(2);
  EXPECT_EQ(manager_.active(), opened[2]);

  int notified = 0;
  QObject::connect(&manager_, &SessionManager::activeIDChanged, [&] { ++notified; });
  // Both calls name the session that is already active, one by position and one by ID, so there is
  // no change to notify.
  manager_.activate(2);
  manager_.setActiveID(opened[2]->id());
  EXPECT_EQ(notified, 0);
}

TEST_F(SessionManagerTest, ClosingDisconnectsRemovesAndHandsTheActiveRoleToTheFirstRemaining) {
  auto opened = openMany(3);
  manager_.activate(1);
  manager_.close(opened[1]->id());
  // The test's own shared pointer keeps the closed session and its fake readable after the manager
  // has dropped it.
  EXPECT_EQ(surfaceOf(opened[1]).disconnectCalls, 1);
  EXPECT_TRUE(opened[1]->userClosed());
  EXPECT_EQ(rail(), (std::vector<Session*>{opened[0].get(), opened[2].get()}));
  EXPECT_EQ(manager_.active(), opened[0]);

  // Position 1 is now the third session opened, since closing the second moved it up.
  manager_.activate(1);
  manager_.close(opened[0]->id());  // not the active one
  EXPECT_EQ(manager_.active(), opened[2]);

  manager_.close(QUuid::createUuid());  // unknown: nothing happens
  EXPECT_EQ(manager_.sessions().size(), 1u);
  EXPECT_EQ(surfaceOf(opened[2]).disconnectCalls, 0);

  manager_.close(opened[2]->id());
  EXPECT_TRUE(manager_.sessions().empty());
  EXPECT_FALSE(manager_.activeID());
  EXPECT_EQ(manager_.active(), nullptr);
}

TEST_F(SessionManagerTest, MoveClampsTheTargetAndIgnoresInvalidSources) {
  // The target is the position after the session has been taken out: moving 1 to 2 leaves 0 2 3,
  // and inserting at 2 gives 0 2 1 3. A target of 10 is clamped to 3 and -5 to 0, while a source
  // of 4 or -1 changes nothing.
  struct Case {
    int from;
    int to;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {0, 10, {1, 2, 3, 0}}, {3, -5, {3, 0, 1, 2}}, {4, 0, {0, 1, 2, 3}}, {-1, 2, {0, 1, 2, 3}},
      {1, 2, {0, 2, 1, 3}},  {2, 0, {2, 0, 1, 3}},  {2, 2, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    // A manager of its own for each case, so that every move starts from the order 0 1 2 3.
    SessionManager manager;
    std::vector<Session*> made;
    for (int i = 0; i < 4; ++i) {
      made.push_back(manager.open(makeSite(QStringLiteral("m%1").arg(i)), ResolvedSettings{}, false, false).get());
    }
    manager.activate(1);
    manager.move(c.from, c.to);
    std::vector<int> order;
    for (const auto& s : manager.sessions()) {
      // Turns each pointer back into the number it was opened with.
      order.push_back(static_cast<int>(std::find(made.begin(), made.end(), s.get()) - made.begin()));
    }
    EXPECT_EQ(order, c.expected) << "move(from: " << c.from << ", to: " << c.to << ")";
    // The active role follows the session and not the position: after moving 0 to the end, made[1]
    // stands first and is still active.
    EXPECT_EQ(manager.active().get(), made[1]);
  }
}
