// The status bar: its content with and without a session, the production tint, the word of the day
// and its scrolling, the host key's hint, and which item gives up room first.

#include "Features/DailyWord/DailyWord.h"
#include "UI/AppState.h"
#include "UI/Workspace/StatusBar.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;

namespace {

// Builds the status bar before any session exists, so what it shows later has come to it through
// changes of the AppState. Tests open sessions, drive them with the fake surface or resize the
// bar, then read its labels and their geometry. The bar describes the active session, which is the
// one opened last. The layout tests measure the items' natural widths first and derive the bar's
// width from them, so they do not depend on the font.
class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(dir_.path() + QStringLiteral("/sites.json")));
    bar_ = std::make_unique<StatusBar>(*state_);
    bar_->resize(1200, StatusBar::height);
    bar_->show();
    pumpEvents();
  }
  void TearDown() override {
    // The bar was built on a reference to the state and goes first.
    bar_.reset();
    state_.reset();
    pumpEvents();
  }
  // Opens without connecting, so the session starts idle and the state label reads "대기" until a
  // test calls connect().
  std::shared_ptr<Session> open(RiskLevel risk, QString user = QStringLiteral("ops")) {
    Site site;
    site.name = QStringLiteral("db");
    site.host = QStringLiteral("10.0.0.7");
    site.kind = SiteKind::vnc;
    site.settings.risk = risk;
    site.settings.color = SiteColor::teal;
    site.settings.username = std::move(user);
    state_->store().add(site);
    return state_->sessions().open(site, state_->store().resolved(site), true, false);
  }

  QTemporaryDir dir_;
  FakeSurfaceFactory factory_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<StatusBar> bar_;
};

TEST_F(StatusBarTest, WithoutASessionItNamesNoServerAndTheHotKey) {
  StatusBar& bar = *bar_;
  EXPECT_EQ(bar.noServer()->text(), QStringLiteral("연결된 서버 없음"));
  EXPECT_TRUE(bar.noServer()->isVisibleTo(&bar));
  EXPECT_FALSE(bar.riskMark()->isVisibleTo(&bar));
  EXPECT_FALSE(bar.stateLabel()->isVisibleTo(&bar));
  // Off screen there is no X server: the registration failed, and says so without blaming others.
  EXPECT_EQ(state_->hotkeyStatus(), QStringLiteral("Alt+Space를 등록하지 못했습니다"));
  EXPECT_TRUE(bar.separator()->isVisibleTo(&bar));
  EXPECT_EQ(bar.hotkeyStatus()->text(), state_->hotkeyStatus());

  // An empty status takes the separator away together with the label, so no divider is left with
  // nothing behind it.
  state_->setHotkeyStatus(QString());
  EXPECT_FALSE(bar.separator()->isVisibleTo(&bar));
  EXPECT_FALSE(bar.hotkeyStatus()->isVisibleTo(&bar));
  EXPECT_FALSE(bar.isTinted());
}

TEST_F(StatusBarTest, ASessionShowsRiskStatusLineAndState) {
  const auto session = open(RiskLevel::production);
  StatusBar& bar = *bar_;
  EXPECT_FALSE(bar.noServer()->isVisibleTo(&bar));
  EXPECT_EQ(bar.riskMark()->risk(), RiskLevel::production);
  EXPECT_EQ(bar.riskTitle()->text(), QStringLiteral("운영"));
  EXPECT_EQ(bar.statusLine()->text(), session->statusLine());
  EXPECT_EQ(bar.stateLabel()->text(), QStringLiteral("대기"));
  EXPECT_TRUE(bar.isTinted());

  const auto surface = factory_.made.back();
  session->connect();
  pumpEvents();
  EXPECT_EQ(bar.stateLabel()->text(), QStringLiteral("연결 중"));
  surface->succeed(1024, 768);
  pumpEvents();
  EXPECT_EQ(bar.stateLabel()->text(), QStringLiteral("연결됨"));
  // Compared with the session's line as it is now: the line changes once the desktop's size is
  // known, and the label has to follow.
  EXPECT_EQ(bar.statusLine()->text(), session->statusLine());  // now with the size
  EXPECT_TRUE(bar.statusLine()->text().contains(QStringLiteral("1024")));
  // The connection is ended first, so the failure below belongs to a new attempt and not to the
  // running session.
  surface->report(DesktopSurfaceState::disconnected());
  pumpEvents();
  session->connect();
  pumpEvents();
  surface->report(DesktopSurfaceState::failed(QStringLiteral("인증에 실패했습니다")));
  surface->complete(std::unexpected(QStringLiteral("인증에 실패했습니다")));
  pumpEvents();
  // A failure is shown by its own message, not by a general word for the state.
  EXPECT_EQ(bar.stateLabel()->text(), QStringLiteral("인증에 실패했습니다"));

  // A development site: no tint.
  open(RiskLevel::development);
  EXPECT_FALSE(bar.isTinted());
  EXPECT_EQ(bar.riskTitle()->text(), QStringLiteral("개발"));
}

TEST_F(StatusBarTest, TheWordOfTheDayScrollsOnAClick) {
  StatusBar& bar = *bar_;
  const std::optional<DailyWord> word = DailyWordStore::shared().today();
  // The expected text below joins the word and its source, so a word without a source stops the
  // test here.
  ASSERT_TRUE(word && word->source);
  EXPECT_EQ(bar.word()->text(), word->text + QStringLiteral("  — ") + *word->source);
  EXPECT_FALSE(bar.isWordScrolling());
  EXPECT_EQ(bar.word()->toolTip(), QStringLiteral("눌러서 흐르게 한다"));
  QTest::mouseClick(bar.word(), Qt::LeftButton, {}, bar.word()->rect().center());
  EXPECT_TRUE(bar.isWordScrolling());
  // The bar's own flag and the marquee's running flag have to change together. Neither says that
  // the text moves, which also depends on its width.
  EXPECT_TRUE(bar.word()->isRunning());
  EXPECT_EQ(bar.word()->toolTip(), QStringLiteral("눌러서 멈춘다"));
  QTest::mouseClick(bar.word(), Qt::LeftButton, {}, bar.word()->rect().center());
  EXPECT_FALSE(bar.isWordScrolling());
  // Without a focus policy, a click on the word leaves the keyboard focus where it was.
  EXPECT_EQ(bar.word()->focusPolicy(), Qt::NoFocus);
}

TEST_F(StatusBarTest, TheWordGivesUpRoomBeforeTheStatusLineAndTheState) {
  open(RiskLevel::staging, QString(60, QLatin1Char('u')));
  StatusBar& bar = *bar_;
  LineLabel* line = bar.statusLine();
  const int natural = line->naturalWidth();
  // The widths of the items that are not to be shortened; the rest of the bar is shared by the
  // status line, the hint, the word and the gaps.
  const int others = bar.riskMark()->width() + bar.riskTitle()->naturalWidth() + bar.stateLabel()->naturalWidth();

  // Room for everything but the whole word: the status line is whole, the word is squeezed.
  bar.resize(others + natural + 200, StatusBar::height);
  pumpEvents();
  EXPECT_EQ(line->shownText(), line->text());
  EXPECT_GT(bar.word()->width(), 0);
  EXPECT_LT(bar.word()->width(), bar.word()->textWidth());
  EXPECT_GE(bar.word()->x(), line->geometry().right() + 12);

  // Less room: the word has none left, the status line loses its middle, the state stays whole.
  bar.resize(others + natural / 2 + 100, StatusBar::height);
  pumpEvents();
  EXPECT_EQ(bar.word()->width(), 0);
  EXPECT_NE(line->shownText(), line->text());
  // U+2026 is the ellipsis. The line still begins with the protocol, so the cut is not at its
  // start.
  EXPECT_TRUE(line->shownText().contains(QChar(0x2026)));
  EXPECT_TRUE(line->shownText().startsWith(QStringLiteral("VNC")));
  EXPECT_EQ(bar.stateLabel()->width(), bar.stateLabel()->naturalWidth());
  EXPECT_LE(bar.stateLabel()->geometry().right(), bar.width() - 12);
}

TEST_F(StatusBarTest, TheHostKeyIsNamedWhereTheWordLeavesRoomForIt) {
  StatusBar& bar = *bar_;
  LineLabel* hint = bar.hostKeyHint();
  // With no session there is no remote screen to take the keys, and the hint stays hidden.
  EXPECT_FALSE(hint->isVisibleTo(&bar));
  open(RiskLevel::development);
  pumpEvents();
  EXPECT_EQ(hint->text(), QStringLiteral("앱 단축키: 오른쪽 Ctrl"));
  EXPECT_EQ(hint->toolTip(), QStringLiteral("원격 화면을 쓰는 동안에는 메뉴 단축키의 Ctrl 대신 오른쪽 Ctrl을 "
                                            "누릅니다. 왼쪽 Ctrl은 원격 컴퓨터로 갑니다."));
  // Room enough: whole, between the status line and the word.
  EXPECT_EQ(hint->width(), hint->naturalWidth());
  // The order from left to right is status line, hint, word, with no overlap.
  EXPECT_GT(hint->x(), bar.statusLine()->geometry().right());
  EXPECT_GT(bar.word()->x(), hint->geometry().right());

  // Short of room: the status line stays whole and the hint goes, rather than show cut.
  const int others = bar.riskMark()->width() + bar.riskTitle()->naturalWidth() + bar.stateLabel()->naturalWidth();
  // Beyond the whole status line there is half a hint's width plus 100, which margins and gaps
  // also draw on. The hint is shown whole or not at all, so its width drops to zero instead of to
  // a part.
  bar.resize(others + bar.statusLine()->naturalWidth() + 100 + hint->naturalWidth() / 2, StatusBar::height);
  pumpEvents();
  EXPECT_EQ(bar.statusLine()->shownText(), bar.statusLine()->text());
  EXPECT_EQ(hint->width(), 0);
}

}  // namespace
