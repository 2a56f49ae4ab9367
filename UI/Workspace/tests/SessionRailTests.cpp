// The session rail: sibling letters, the drag arithmetic, what a dot shows for each state, its menu
// and click, and the overflowing active bar drawn over the window.

#include "UI/AppState.h"
#include "UI/RootView.h"
#include "UI/Workspace/SessionRail.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>

using namespace corvane;
using corvane::testing::FakeSurface;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;

namespace {

// Runs the rail against a real AppState with a site store in a temporary directory, while fake
// surfaces stand in for the remote desktops. A test stores a site, opens sessions for it and reads
// the result from the dots; state changes are fed in through the fake surface and pumped through
// the event loop before they are checked. The rail is built alone by rail(), or inside a RootView
// when the drawing outside its bounds matters. Sessions are opened without connecting, so a test
// that needs a connection attempt calls connect() itself.
class SessionRailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json")));
  }
  void TearDown() override {
    // The views were built on a reference to the state, so they are destroyed before it; pending
    // events are pumped last.
    root_.reset();
    rail_.reset();
    state_.reset();
    pumpEvents();
  }

  Site addSite(const QString& name, RiskLevel risk = RiskLevel::development, SiteColor color = SiteColor::teal) {
    Site site;
    site.name = name;
    site.host = QStringLiteral("h");
    site.kind = SiteKind::vnc;
    site.settings.risk = risk;
    site.settings.color = color;
    state_->store().add(site);
    return *state_->store().site(site.id);
  }
  // Goes to the session list directly: each call adds a session, even for a site that already has
  // one, which the letter and drag tests depend on.
  std::shared_ptr<Session> open(const Site& site) {
    return state_->sessions().open(site, state_->store().resolved(site), true, false);
  }
  // Built at the first call, so sessions opened earlier are already in the list when the rail
  // appears, and the test that uses a RootView has no second rail.
  SessionRail& rail() {
    if (!rail_) {
      rail_ = std::make_unique<SessionRail>(*state_, 30);
      rail_->resize(SessionRail::width, 600);
      rail_->show();
      pumpEvents();
    }
    return *rail_;
  }
  // The session's dot; a test without one fails here rather than dereferencing nothing.
  SessionDot* dotOf(const std::shared_ptr<Session>& session) {
    SessionDot* dot = rail().dot(session->id());
    if (dot == nullptr) {
      ADD_FAILURE() << "no dot";
      static SessionRail* spareRail = new SessionRail(*state_, 30);
      static SessionDot* spare = new SessionDot(*spareRail, session, spareRail);
      return spare;
    }
    return dot;
  }
  // Read from the session list and not from the dots, so the drag tests check that a drag reorders
  // the sessions themselves.
  std::vector<QUuid> order() const {
    std::vector<QUuid> ids;
    for (const auto& session : state_->sessions().sessions()) ids.push_back(session->id());
    return ids;
  }

  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<SessionRail> rail_;
  std::unique_ptr<RootView> root_;
};

TEST_F(SessionRailTest, LettersTellSessionsOfOneSiteApart) {
  // The index counts from zero and the alphabet ends at 25; from there the label is the index plus
  // one, so 26 gives "27".
  EXPECT_EQ(SessionRail::letter(0), QStringLiteral("A"));
  EXPECT_EQ(SessionRail::letter(25), QStringLiteral("Z"));
  EXPECT_EQ(SessionRail::letter(26), QStringLiteral("27"));

  const Site x = addSite(QStringLiteral("X"));
  const Site y = addSite(QStringLiteral("Y"));
  const auto x1 = open(x);
  const auto y1 = open(y);
  const auto x2 = open(x);
  const auto x3 = open(x);
  const QHash<QUuid, QString> labels = SessionRail::siblingLabels(state_->sessions().sessions());
  EXPECT_EQ(labels.value(x1->id()), QStringLiteral("A"));
  // A site with a single session gets no entry at all, rather than an "A".
  EXPECT_FALSE(labels.contains(y1->id()));
  EXPECT_EQ(labels.value(x2->id()), QStringLiteral("B"));
  EXPECT_EQ(labels.value(x3->id()), QStringLiteral("C"));
  EXPECT_EQ(dotOf(x3)->siblingLabel(), QStringLiteral("C"));
  EXPECT_FALSE(dotOf(y1)->siblingLabel());

  for (int i = 0; i < 24; ++i) open(x);  // 27 sessions of X, with Y second
  const auto& sessions = state_->sessions().sessions();
  const QHash<QUuid, QString> many = SessionRail::siblingLabels(sessions);
  // Y sits at index 1, so from index 2 on a session's place among those of X is one less than its
  // index: 26 has place 25, "Z", and 27 has place 26, "27".
  EXPECT_EQ(many.value(sessions[26]->id()), QStringLiteral("Z"));  // the 26th session of X
  EXPECT_EQ(many.value(sessions[27]->id()), QStringLiteral("27"));
}

TEST_F(SessionRailTest, DragMovesTheDotOneSlotPerPitchAndKeepsItUnderThePointer) {
  const Site site = addSite(QStringLiteral("s"));
  std::vector<std::shared_ptr<Session>> s;
  for (int i = 0; i < 4; ++i) s.push_back(open(site));
  SessionRail& view = rail();
  const QUuid first = s[0]->id();

  struct Step {
    double dy;
    double offset;
    int index;
  };
  // dy is the whole distance from where the drag began, not the change since the last step. With a
  // pitch of 30, the target slot is dy / 30 rounded and kept within 0 to 3: 44 gives 1, 46 gives
  // 2, -20 is held at 0 and 400 at 3. The offset is dy less 30 for each slot already moved: 46 -
  // 30 = 16 from slot 1, then 46 - 60 = -14 from slot 2.
  const Step steps[] = {{44, 44, 1}, {46, 16, 2}, {46, -14, 2}, {-20, -20 - 60, 0}, {400, 400, 3}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.dy);
    const std::vector<QUuid> was = order();
    // The caller passes the current index, so it is looked up again before each step; the step
    // before may have moved the session.
    view.dragChanged(first, static_cast<int>(std::find(was.begin(), was.end(), first) - was.begin()), step.dy);
    EXPECT_EQ(view.draggingID(), first);
    // The start index stays fixed while the dot changes slots, since every offset is measured from
    // it.
    EXPECT_EQ(view.dragStartIndex(), 0);
    const std::vector<QUuid> now = order();
    const int index = static_cast<int>(std::find(now.begin(), now.end(), first) - now.begin());
    EXPECT_EQ(index, step.index);
    // The offset is computed from the slot before this step's move.
    EXPECT_DOUBLE_EQ(view.dragOffset(), step.offset);
  }
  view.dragEnded();
  EXPECT_FALSE(view.draggingID());
  EXPECT_FALSE(view.dragStartIndex());
  EXPECT_EQ(view.dragOffset(), 0);
  pumpEvents();
  // Every dot back in its slot, in list order.
  int previousTop = -1;
  for (SessionDot* dot : view.dots()) {
    EXPECT_GT(dot->y(), previousTop);
    previousTop = dot->y();
  }
}

TEST_F(SessionRailTest, ShortMovementsClickAndLongerOnesDragWithTheMouse) {
  const Site site = addSite(QStringLiteral("s"));
  const auto a = open(site);
  const auto b = open(site);
  SessionRail& view = rail();
  // The session opened last is the active one, so clicking the first dot makes a change that can
  // be seen.
  ASSERT_EQ(state_->sessions().activeID(), b->id());
  SessionDot* dot = dotOf(a);
  const QPoint centre = dot->frameRect().center().toPoint();

  // Five points: a click that activates the session and names it.
  QTest::mousePress(dot, Qt::LeftButton, {}, centre);
  QTest::mouseMove(dot, centre + QPoint(0, 5));
  QTest::mouseRelease(dot, Qt::LeftButton, {}, centre + QPoint(0, 5));
  EXPECT_EQ(state_->sessions().activeID(), a->id());
  EXPECT_EQ(state_->transitionBanner(), QStringLiteral("s"));
  EXPECT_EQ(order(), (std::vector<QUuid>{a->id(), b->id()}));

  // Forty points down: the first dot moves below the second and the active session stays.
  state_->setTransitionBanner(std::nullopt);
  QTest::mousePress(dot, Qt::LeftButton, {}, centre);
  // Built by hand to carry the held left button, and sent straight to the dot, so it has been
  // handled when the next line runs. Forty points over a pitch of 30 round to one slot.
  QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(0, 40)),
                   dot->mapToGlobal(QPointF(centre + QPoint(0, 40))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(dot, &move);
  EXPECT_EQ(view.draggingID(), a->id());
  QTest::mouseRelease(dot, Qt::LeftButton, {}, centre + QPoint(0, 40));
  EXPECT_EQ(order(), (std::vector<QUuid>{b->id(), a->id()}));
  EXPECT_FALSE(view.draggingID());
  EXPECT_FALSE(state_->transitionBanner());
}

TEST_F(SessionRailTest, DotsShowStateShortcutAndMenu) {
  const Site prod = addSite(QStringLiteral("db"), RiskLevel::production, SiteColor::teal);
  const auto session = state_->sessions().open(prod, state_->store().resolved(prod), true, false);
  // The session was just opened, so the newest surface made by the factory is its own.
  FakeSurface& surface = *factory_.made.back();
  SessionDot* dot = dotOf(session);
  EXPECT_TRUE(dot->isActive());
  EXPECT_EQ(dot->helpText(), QStringLiteral("db · 운영 (Ctrl+1)"));
  EXPECT_EQ(dot->frameSide(), 24);

  session->connect();
  pumpEvents();
  EXPECT_TRUE(dot->isRingTurning());
  EXPECT_EQ(dot->frameSide(), 28);
  // No parent is given, so the test owns the menu. While connecting it offers closing but no
  // reconnect.
  std::unique_ptr<QMenu> menu(dot->buildMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("닫기"));

  // A failed attempt arrives twice: as a state reported by the surface and as the result of the
  // pending connect.
  surface.report(DesktopSurfaceState::failed(QStringLiteral("거부됨")));
  surface.complete(std::unexpected(QStringLiteral("거부됨")));
  pumpEvents();
  EXPECT_FALSE(dot->isRingTurning());
  EXPECT_EQ(dot->subtitle(), QStringLiteral("거부됨"));
  EXPECT_EQ(dot->helpText(), QStringLiteral("db · 거부됨 (Ctrl+1)"));
  // Built again because the entries are chosen from the session's state when the menu is made.
  menu.reset(dot->buildMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("다시 연결"));
  menu->actions()[0]->trigger();
  pumpEvents();
  EXPECT_TRUE(session->state().isConnecting());
  // One call from connect() above and one from the menu: with the site unchanged, the reconnect
  // uses the same surface.
  EXPECT_EQ(surface.connectCalls, 2);
  menu->actions()[1]->trigger();  // "닫기"
  pumpEvents();
  EXPECT_TRUE(state_->sessions().sessions().empty());
  EXPECT_TRUE(rail().dots().empty());

  // The tenth dot has no shortcut.
  const Site plain = addSite(QStringLiteral("p"));
  for (int i = 0; i < 10; ++i) open(plain);
  const auto& sessions = state_->sessions().sessions();
  // Indexes count from zero: the session at 8 is the ninth and gets Ctrl+9, the one at 9 gets no
  // number and its help text no parenthesis.
  EXPECT_EQ(dotOf(sessions[8])->shortcutNumber(), 9);
  EXPECT_FALSE(dotOf(sessions[9])->shortcutNumber());
  EXPECT_EQ(dotOf(sessions[9])->helpText(), QStringLiteral("p · 개발"));
}

// The tooltip as Qt shows it: text that looks like markup is rendered as markup.
QString shownToolTip(const QString& tip) {
  return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

TEST_F(SessionRailTest, TooltipShowsNameAndFailureAsTheyStand) {
  const Site site = addSite(QStringLiteral("<b>db</b> & co"), RiskLevel::production);
  const auto session = state_->sessions().open(site, state_->store().resolved(site), true, false);
  FakeSurface& surface = *factory_.made.back();
  SessionDot* dot = dotOf(session);
  // Compared after rendering, because the raw tooltip may be escaped. If the name went in as it
  // is, Qt would take the tags as markup and show "db & co".
  EXPECT_EQ(shownToolTip(dot->toolTip()), QStringLiteral("<b>db</b> & co · 운영 (Ctrl+1)"));

  // A failure message comes from the server.
  session->connect();
  surface.report(DesktopSurfaceState::failed(QStringLiteral("<img src=\"x\"> <i>refused</i>")));
  surface.complete(std::unexpected(QStringLiteral("<img src=\"x\"> <i>refused</i>")));
  pumpEvents();
  EXPECT_EQ(shownToolTip(dot->toolTip()), dot->helpText());
  // The help text itself stays plain, with the characters of the name and the message unescaped.
  EXPECT_EQ(dot->helpText(), QStringLiteral("<b>db</b> & co · <img src=\"x\"> <i>refused</i> (Ctrl+1)"));
}

TEST_F(SessionRailTest, TheActiveBarAndTheBalloonReachBeyondTheRail) {
  const Site site = addSite(QStringLiteral("teal"), RiskLevel::staging, SiteColor::teal);
  const auto session = open(site);
  root_ = std::make_unique<RootView>(*state_);
  root_->resize(1000, 700);
  root_->show();
  pumpEvents();
  SessionRail* view = root_->sessionRail();
  SessionDot* dot = view->dot(session->id());
  ASSERT_TRUE(dot != nullptr && view != nullptr);
  QTest::qWait(200);  // the active state's short animation
  const QImage image = root_->grab().toImage();
  // The dot's frame is moved into window coordinates, because the image is grabbed from the whole
  // window. They serve as pixel positions as long as the device pixel ratio is 1.
  const QRectF frame = dot->frameRect().translated(QPointF(dot->mapTo(root_.get(), QPoint(0, 0))));
  // Half of the 24 point frame leads to its left edge, and 11.5 more to a point on the bar.
  const QPoint bar(static_cast<int>(frame.center().x() - 12 - 11.5), static_cast<int>(frame.center().y()));
  EXPECT_LT(bar.x(), view->mapTo(root_.get(), QPoint(0, 0)).x() + 1);  // left of the rail's own area
  // The bar has the dot's own colour.
  const QColor drawn = image.pixelColor(bar);
  // Only the hue is compared, so a difference in lightness between bar and dot does not matter.
  EXPECT_NEAR(drawn.hueF(), image.pixelColor(frame.center().toPoint()).hueF(), 0.05) << drawn.name().toStdString();

  // The balloon comes with the hover, to the right of the rail, and takes no clicks.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(dot, &enter);
  QTest::qWait(200);
  EXPECT_TRUE(dot->isHovered());
  EXPECT_DOUBLE_EQ(dot->balloonOpacity(), 1.0);
  EXPECT_TRUE(root_->railOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
  const QImage hovered = root_->grab().toImage();
  const int balloonX = static_cast<int>(frame.center().x() - 12 + 46 + 20);
  // The same pixel before and after the hover: a change there means the balloon was painted over
  // the workspace.
  EXPECT_NE(hovered.pixelColor(balloonX, static_cast<int>(frame.center().y())),
            image.pixelColor(balloonX, static_cast<int>(frame.center().y())));
}

}  // namespace
