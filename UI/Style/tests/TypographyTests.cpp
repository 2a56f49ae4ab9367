// The font scale: reading the stored factor, the ladder, the percentage and the half-point sizes.

#include "UI/Style/Typography.h"

#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace corvane;

namespace {

// An invalid QVariant removes the key, which lets a case stand for a factor that was never stored.
void store(const QVariant& value) {
  if (value.isValid()) {
    platform::userDefaults().setValue(QString::fromLatin1(Typography::defaultsKey), value);
  } else {
    platform::userDefaults().remove(QString::fromLatin1(Typography::defaultsKey));
  }
}

// Zero and -2.0 give 1.0 and not the bottom rung 0.85, because the constructor tests for a
// positive number before it clamps. The text "large" fails the conversion itself.
TEST(TypographyTest, StartsFromTheStoredFactorHeldToTheLadder) {
  struct Case {
    QVariant stored;
    double expected;
  };
  const Case cases[] = {
      {QVariant(), 1.0},
      {0.0, 1.0},
      {-2.0, 1.0},
      {std::numeric_limits<double>::quiet_NaN(), 1.0},
      {QStringLiteral("large"), 1.0},
      {1.35, 1.35},
      {2.0, 1.7},   // beyond the ladder: held to its top
      {0.5, 0.85},  // below it: held to its bottom
      {1e300, 1.7},
  };
  for (const Case& c : cases) {
    // Must come before the object is built: the factor is read in the constructor alone.
    store(c.stored);
    Typography type;
    EXPECT_EQ(type.scale(), c.expected) << c.stored.toString().toStdString();
  }
  store(QVariant());
}

// 1.05 lies equally far from 1.0 and 1.1 and counts as 1.0, so up gives 1.1 and down 0.9. A start
// of 2.0 is first held to 1.7, where up stays and down gives 1.5.
TEST(TypographyTest, StepsFindTheNearestRungWithTiesGoingDown) {
  struct Case {
    double start;
    double up;
    double down;
  };
  const Case cases[] = {{2.0, 1.7, 1.5}, {0.5, 0.9, 0.85}, {1.05, 1.1, 0.9},
                        {1.0, 1.1, 0.9}, {1.7, 1.7, 1.5},  {0.85, 0.9, 0.85}};
  for (const Case& c : cases) {
    store(c.start);
    Typography up;
    up.stepUp();
    EXPECT_DOUBLE_EQ(up.scale(), c.up) << c.start;
    Typography down;
    // stepUp has just overwritten the stored factor, so the start value is set again here.
    down.setScale(c.start);
    down.stepDown();
    EXPECT_DOUBLE_EQ(down.scale(), c.down) << c.start;
  }
  store(QVariant());
}

TEST(TypographyTest, WritesTheDefaultOnEveryAssignmentButNotifiesOnlyOnChange) {
  store(1.7);
  Typography type;
  QSignalSpy changed(&type, &Typography::scaleChanged);
  // With the key removed while the object still holds 1.7, only a write of the unchanged value can
  // bring it back.
  store(QVariant());
  type.stepUp();  // at the top: the same value again
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(platform::userDefaults().value(QString::fromLatin1(Typography::defaultsKey)).toDouble(), 1.7);
  type.stepDown();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(platform::userDefaults().value(QString::fromLatin1(Typography::defaultsKey)).toDouble(), 1.5);
  store(QVariant());
}

TEST(TypographyTest, PercentagesAndHalfPointSizes) {
  Typography type;
  type.setScale(1.0);
  EXPECT_EQ(type.displayString(), QStringLiteral("100%"));
  type.setScale(0.85);
  EXPECT_EQ(type.displayString(), QStringLiteral("85%"));
  EXPECT_EQ(type.scaled(11), 9.5);
  type.setScale(1.35);
  EXPECT_EQ(type.displayString(), QStringLiteral("135%"));
  EXPECT_EQ(type.scaled(13), 17.5);
  type.setScale(1.1);
  EXPECT_EQ(type.scaled(15), 16.5);
  type.setScale(1.7);
  EXPECT_EQ(type.scaled(13), 22);
  // 36 at 1.7 is 61.2, which rounds to 61 in half points; 0.8 of that is 48.8, so the rounding
  // comes before the caller's own factor.
  EXPECT_DOUBLE_EQ(type.scaled(36) * 0.8, 48.8);
  EXPECT_EQ(type.scaled(15), 25.5);
  EXPECT_EQ(type.scaled(11), 18.5);
  store(QVariant());
}

}  // namespace
