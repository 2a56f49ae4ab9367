// The interface language: reading the stored override, storing a choice, and the settings view's
// notice and restart button.

#include "Platform/Localization.h"
#include "Platform/UserDefaults.h"
#include "UI/Chrome/LanguageSetting.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QPushButton>

using namespace corvane;

namespace {

const QString key = QString::fromLatin1(platform::languagesDefaultsKey);

class LanguageSettingTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::userDefaults().remove(key); }
  void TearDown() override { platform::userDefaults().remove(key); }
};

TEST_F(LanguageSettingTest, StoredCodesReadAsTheirLanguage) {
  const std::vector<std::pair<QStringList, LanguageSetting>> cases = {
      {{}, LanguageSetting::system},
      {{QStringLiteral("system")}, LanguageSetting::system},
      {{QStringLiteral("xx")}, LanguageSetting::system},
      {{QStringLiteral("zh")}, LanguageSetting::system},
      {{QStringLiteral("pt-BR")}, LanguageSetting::portuguese},
      {{QStringLiteral("fr-CA"), QStringLiteral("de")}, LanguageSetting::french},
      {{QStringLiteral("-fr")}, LanguageSetting::french},
      {{QStringLiteral("zh-Hant")}, LanguageSetting::chineseTraditional},
      {{QStringLiteral("zh-Hant-TW")}, LanguageSetting::chineseTraditional},
      {{QStringLiteral("zh-Hans-CN")}, LanguageSetting::chinese},
      {{QStringLiteral("ha")}, LanguageSetting::hausa},
  };
  for (const auto& [codes, expected] : cases) {
    EXPECT_EQ(Languages::fromStored(codes), expected) << codes.join(QLatin1Char(',')).toStdString();
  }
}

TEST_F(LanguageSettingTest, ChoiceRoundTripsThroughTheUserDefaults) {
  EXPECT_EQ(Languages::current(), LanguageSetting::system);  // nothing stored
  for (LanguageSetting language : Languages::all()) {
    Languages::apply(language);
    EXPECT_EQ(Languages::current(), language) << Languages::rawValue(language).toStdString();
  }
  Languages::apply(LanguageSetting::chineseTraditional);
  EXPECT_EQ(platform::userDefaults().value(key).toStringList(), QStringList{QStringLiteral("zh-Hant")});
  Languages::apply(LanguageSetting::system);
  EXPECT_FALSE(platform::userDefaults().contains(key));
  // A stored value that is not a list of texts reads as system and is left as it is.
  platform::userDefaults().setValue(key, 42);
  EXPECT_EQ(Languages::current(), LanguageSetting::system);
  EXPECT_EQ(platform::userDefaults().value(key).toInt(), 42);
  // The chosen language comes first among the preferred ones.
  Languages::apply(LanguageSetting::german);
  EXPECT_EQ(platform::preferredLanguages().value(0), QStringLiteral("de"));
}

TEST_F(LanguageSettingTest, ChoosingShowsTheRestartNoticeOnce) {
  int relaunches = 0;
  LanguageSettingsView view([&] { ++relaunches; });
  view.show();
  corvane::testing::pumpEvents();
  EXPECT_EQ(view.width(), 420);  // the form's fixed width, whatever its rows need
  EXPECT_EQ(view.windowTitle(), QStringLiteral("설정"));
  QComboBox* picker = view.picker();
  EXPECT_EQ(picker->currentText(), QStringLiteral("시스템 설정 따름"));
  EXPECT_EQ(picker->count(), 22);  // system, a divider, twenty languages
  EXPECT_EQ(picker->itemText(2), QStringLiteral("한국어"));
  EXPECT_EQ(picker->itemText(21), QStringLiteral("Hausa"));
  EXPECT_FALSE(view.needsRestart());
  EXPECT_TRUE(view.restartRow()->isHidden());

  picker->setCurrentIndex(picker->findText(QStringLiteral("繁體中文")));
  EXPECT_TRUE(view.needsRestart());
  EXPECT_FALSE(view.restartRow()->isHidden());
  EXPECT_EQ(Languages::current(), LanguageSetting::chineseTraditional);
  // Back to the first choice: stored as system, and the notice stays.
  picker->setCurrentIndex(0);
  EXPECT_FALSE(platform::userDefaults().contains(key));
  EXPECT_TRUE(view.needsRestart());
  view.restartButton()->click();
  EXPECT_EQ(relaunches, 1);

  // A fresh view starts from the stored choice, without the notice.
  Languages::apply(LanguageSetting::english);
  LanguageSettingsView again([] {});
  EXPECT_EQ(again.picker()->currentText(), QStringLiteral("English"));
  EXPECT_FALSE(again.needsRestart());
}

}  // namespace

namespace {

// Qt's own dialogs speak the interface language: Korean by default, another when chosen.
TEST(QtTranslations, FollowTheInterfaceLanguage) {
  ASSERT_TRUE(Languages::installQtTranslations(QStringLiteral("ko")));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("취소"));
  ASSERT_TRUE(Languages::installQtTranslations(QStringLiteral("ja")));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
  // No translation for a language Qt does not ship: its texts stay English, none left installed.
  EXPECT_FALSE(Languages::installQtTranslations(QStringLiteral("tlh")));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

}  // namespace
