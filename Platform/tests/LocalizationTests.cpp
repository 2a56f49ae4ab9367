/*
 * Checks that tr gives back its key until setTranslations supplies a text for it.
 */
#include "Platform/Localization.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace corvane::platform;

TEST(Localization, KeyIsTheTextUntilATranslationExists) {
  EXPECT_EQ(tr("보기 전용"), QStringLiteral("보기 전용"));
  EXPECT_EQ(tr("클립보드 %1자", 12), QStringLiteral("클립보드 12자"));
  setTranslations({{QStringLiteral("보기 전용"), QStringLiteral("View only")}});
  EXPECT_EQ(tr("보기 전용"), QStringLiteral("View only"));
  // The table is process-wide, so emptying it also keeps this entry from reaching later tests.
  setTranslations({});
  EXPECT_EQ(tr("보기 전용"), QStringLiteral("보기 전용"));
}
