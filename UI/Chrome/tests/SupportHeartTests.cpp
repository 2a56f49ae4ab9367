// The support heart's loop: the big heart's poses, the little heart's flight and colours, and when
// the loop plays at all.

#include "Platform/Accessibility.h"
#include "UI/Chrome/SupportHeart.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QTest>

using namespace corvane;

namespace {

constexpr double tolerance = 1e-9;

TEST(SupportHeart, PosesAtTheTurnsOfTheLoop) {
  struct Case {
    double p;
    double scaleX, scaleY, rotation, anchorX, anchorY;
  };
  const std::vector<Case> cases = {
      {0, 1, 1, 0, 0.5, 0.5},
      {1.05, 1.34, 0.74, -7, 0.5, 0.72},  // the pop begins
      {1.14, 1.2, 0.85, 0, 0.5, 0.5},     // the settling begins where the pop ended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    const SupportHeart::Shell pose = SupportHeart::shellShape(c.p);
    EXPECT_NEAR(pose.scaleX, c.scaleX, tolerance);
    EXPECT_NEAR(pose.scaleY, c.scaleY, tolerance);
    EXPECT_NEAR(pose.rotation, c.rotation, tolerance);
    EXPECT_NEAR(pose.anchor.x(), c.anchorX, tolerance);
    EXPECT_NEAR(pose.anchor.y(), c.anchorY, tolerance);
  }
  // The end of the pop reaches scale 1 and no rotation.
  const SupportHeart::Shell popEnd = SupportHeart::shellShape(1.14 - 1e-12);
  EXPECT_NEAR(popEnd.scaleX, 1, 1e-9);
  EXPECT_NEAR(popEnd.rotation, 0, 1e-9);
}

TEST(SupportHeart, TheLittleHeartFliesAndFades) {
  EXPECT_FALSE(SupportHeart::baby(1.04).has_value());
  const auto start = SupportHeart::baby(1.05);
  ASSERT_TRUE(start.has_value());
  EXPECT_NEAR(start->centre.x(), 26, tolerance);
  EXPECT_NEAR(start->centre.y(), 39, tolerance);
  EXPECT_NEAR(start->size, 8.5, tolerance);
  EXPECT_NEAR(start->opacity, 1, tolerance);
  EXPECT_NEAR(SupportHeart::baby(1.515)->opacity, 1, 1e-9);  // u = 0.75: the fade begins
  EXPECT_NEAR(SupportHeart::baby(1.6)->opacity, 4 * (1 - 0.55 / 0.62), 1e-9);
  EXPECT_LT(SupportHeart::baby(1.6)->centre.y(), 39);
  EXPECT_FALSE(SupportHeart::baby(1.67).has_value());
  EXPECT_FALSE(SupportHeart::baby(1.9).has_value());

  // One loop lasts 1.95 s and the colour moves on by one each loop, round the eight.
  const SupportHeart::Phase phase = SupportHeart::phase(1.95 * 9 + 0.5);
  EXPECT_NEAR(phase.p, 0.5, 1e-9);
  EXPECT_EQ(phase.colourIndex, 1);
  const auto [base, light] = SupportHeart::babyShades(0);
  EXPECT_NEAR(base.redF(), 1.0, 1e-4);
  EXPECT_NEAR(light.greenF(), 0.23 + 0.77 * 0.28, 1e-4);
}

TEST(SupportHeart, TheOutlineFillsItsRectangle) {
  const QRectF box(10, 20, 40, 40);
  const QRectF bounds = SupportHeart::heartPath(box).boundingRect();
  EXPECT_NEAR(bounds.left(), box.left(), 0.5);
  EXPECT_NEAR(bounds.right(), box.right(), 0.5);
  EXPECT_NEAR(bounds.bottom(), box.bottom(), 0.5);
  EXPECT_GE(bounds.top(), box.top() - 0.5);
  EXPECT_TRUE(SupportHeart::heartPath(box).contains(box.center()));
}

TEST(SupportHeart, PlaysOnlyInTheActiveWindowWithoutReducedMotion) {
  QWidget window;
  auto* heart = new SupportHeart(&window);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  corvane::testing::pumpEvents();
  EXPECT_TRUE(heart->isAnimating());
  EXPECT_NE(heart->babyLayer(), nullptr);

  // Another window takes the activation: the still heart, without the little one.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  corvane::testing::pumpEvents();
  EXPECT_FALSE(heart->isAnimating());
  EXPECT_EQ(heart->babyLayer(), nullptr);

  // Active again, but the desktop asks for reduced motion.
  platform::setReduceMotionOverride(true);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  corvane::testing::pumpEvents();
  EXPECT_FALSE(heart->isAnimating());
  EXPECT_EQ(heart->babyLayer(), nullptr);
  platform::setReduceMotionOverride(std::nullopt);
}

}  // namespace
