// The marquee's copies, its clock-driven offset and its frame timer.

#include "UI/Workspace/MarqueeText.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvane;

namespace {

// Checks a scrolling text widget through its public queries, without looking at pixels. The first
// test hands copies() a width and a cycle directly; the second sets text, gap, speed and size,
// then reads isScrolling(), the frame timer and offset(). Movement needs running to be on and the
// text to be wider than the widget, so each condition is switched while the other holds.
TEST(MarqueeText, CopiesCoverTheWidthWithAtLeastTwo) {
  MarqueeText marquee;
  struct Case {
    int available;
    double cycle;
    int copies;
  };
  // The count is (available + cycle) / cycle rounded up, with a floor of two: (1000 + 500) / 500 =
  // 3. A cycle of zero, below zero or NaN gives the floor.
  const Case cases[] = {
      {200, 360, 2},    // 300 wide + 60 in 200: ceil(560 / 360) = 2
      {1000, 1260, 2},  // 1200 wide + 60 in 1000
      {1000, 500, 3},
      {1000, 100, 11},
      {1000, 0, 2},
      {1000, -5, 2},
      {1000, std::numeric_limits<double>::quiet_NaN(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycle);
    marquee.resize(c.available, 20);
    EXPECT_EQ(marquee.copies(c.cycle), c.copies);
  }
}

TEST(MarqueeText, ScrollsOnlyWhenRunningAndTooWideDrivenByTheClock) {
  MarqueeText marquee;
  marquee.setGap(60);
  marquee.setSpeed(34);
  marquee.setText(QStringLiteral("한 줄로는 다 들어가지 않는 꽤 긴 오늘의 말 — 출처"));
  const double width = marquee.textWidth();
  ASSERT_GT(width, 100);
  marquee.resize(static_cast<int>(width / 2), 20);
  marquee.show();
  EXPECT_FALSE(marquee.isScrolling());  // not running: still, from the leading edge
  EXPECT_FALSE(marquee.isFrameTimerActive());

  marquee.setRunning(true);
  EXPECT_TRUE(marquee.isScrolling());
  EXPECT_TRUE(marquee.isFrameTimerActive());
  const double cycle = width + 60;
  double now = 0;
  marquee.setClock([&now] { return now; });
  for (const double t : {0.0, 1.0, 10.0, cycle / 34, 1e9 + 0.5}) {
    SCOPED_TRACE(t);
    const double offset = marquee.offset(t);
    EXPECT_LE(offset, 0);
    EXPECT_GT(offset, -cycle);
    // With a cycle of 300, t = 10 gives 340 mod 300 = 40, so an offset of -40.
    EXPECT_NEAR(offset, -std::fmod(t * 34, cycle), 1e-6);
  }

  // Room enough: nothing scrolls and the timer stops; the same when stopped.
  marquee.resize(static_cast<int>(width) + 10, 20);
  EXPECT_FALSE(marquee.isScrolling());
  EXPECT_FALSE(marquee.isFrameTimerActive());
  marquee.resize(static_cast<int>(width / 2), 20);
  EXPECT_TRUE(marquee.isFrameTimerActive());
  marquee.setRunning(false);
  EXPECT_FALSE(marquee.isFrameTimerActive());

  // No text: nothing to scroll.
  marquee.setRunning(true);
  // Running is on again, so the empty text is what keeps it still.
  marquee.setText(QString());
  EXPECT_EQ(marquee.textWidth(), 0);
  EXPECT_FALSE(marquee.isScrolling());
}

}  // namespace
