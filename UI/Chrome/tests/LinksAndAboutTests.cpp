// The manual and support links by interface language, the support button, and the About window's
// version caption and links.

#include "Platform/Localization.h"
#include "Platform/Workspace.h"
#include "UI/Chrome/AboutView.h"
#include "UI/Chrome/Links.h"
#include "UI/Chrome/SupportHeart.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QTest>

using namespace corvane;
using corvane::testing::pumpEvents;

namespace {

class LinksTest : public ::testing::Test {
 protected:
  // Swaps the process-wide opener for one that records each address in opened_ and reports
  // success, so no browser starts and a test can compare the whole list.
  void SetUp() override {
    platform::setURLOpener([this](const QUrl& url) {
      opened_ << url;
      return true;
    });
  }
  // Puts both process-wide settings back. The recorder holds a pointer to this fixture, so it must
  // be replaced before the fixture goes.
  void TearDown() override {
    platform::setURLOpener({});
    platform::setPreferredLocalizations({});
  }
  QList<QUrl> opened_;
};

TEST_F(LinksTest, TheInterfaceLanguagePicksThePage) {
  struct Case {
    const char* localization;  // the interface's first localisation; empty: none
    const char* segment;       // the path below the base; empty: the base itself
    const char* label;
  };
  const std::vector<Case> cases = {
      {"ko", "", "후원하기"},
      {"zh-Hans", "zh/", "支持开发"},
      {"zh-CN", "zh/", "支持开发"},
      {"zh-Hant", "zh-Hant/", "支援開發"},
      {"zh-TW", "zh-Hant/", "支援開發"},
      {"zh-HK", "zh-Hant/", "支援開發"},
      {"zh-MO", "zh-Hant/", "支援開發"},
      {"pt-BR", "pt/", "Apoiar"},
      {"en-GB", "en/", "Support"},
      {"it", "en/", "Support"},  // not in the table: English
      {"", "en/", "Support"},    // no localisation at all: English
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.localization);
    const QString localization = QString::fromLatin1(c.localization);
    // An empty entry becomes an empty list, not a list holding one empty string, so the last case
    // really has no localisation.
    platform::setPreferredLocalizations(localization.isEmpty() ? QStringList() : QStringList{localization});
    // The segment is appended to the base as it stands: "zh-TW" must give the base plus
    // "zh-Hant/", and "ko" the bare base.
    EXPECT_EQ(ManualLink::url(), QUrl(ManualLink::baseURL() + QString::fromLatin1(c.segment)));
    EXPECT_EQ(SupportLink::url(), QUrl(SupportLink::baseURL() + QString::fromLatin1(c.segment)));
    EXPECT_EQ(SupportLink::label(), QString::fromUtf8(c.label));
  }
  EXPECT_EQ(SupportLink::tooltip(QStringLiteral("it")), SupportLink::tooltip(QStringLiteral("en")));
  EXPECT_EQ(SupportLink::tooltip(QStringLiteral("en")),
            QStringLiteral("If this app helps you, consider supporting its development."));
  // The closing slash matters, because the segments are joined on without one of their own.
  EXPECT_TRUE(ManualLink::baseURL().endsWith(QLatin1String("/products/cor-vane/manual/")));
  EXPECT_TRUE(SupportLink::baseURL().endsWith(QLatin1String("/support/")));
}

TEST_F(LinksTest, SupportButtonOpensThePageInItsLanguage) {
  platform::setPreferredLocalizations({QStringLiteral("ja")});
  SupportButton button;
  EXPECT_EQ(button.text(), QStringLiteral("支援する"));
  EXPECT_EQ(button.toolTip(), QStringLiteral("このアプリが役に立ったら、開発を応援してください。"));
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  QTest::mouseClick(&button, Qt::LeftButton);
  // Comparing the whole list also catches a click that opens the page twice.
  EXPECT_EQ(opened_, (QList<QUrl>{QUrl(SupportLink::baseURL() + QStringLiteral("ja/"))}));
  // A title and tooltip given by the caller win over the language's own, with Japanese still set.
  SupportButton titled(QStringLiteral("A"), QStringLiteral("B"));
  EXPECT_EQ(titled.text(), QStringLiteral("A"));
  EXPECT_EQ(titled.toolTip(), QStringLiteral("B"));
}

TEST_F(LinksTest, AboutShowsTheVersionAndOpensItsLinks) {
  // Each missing part has its own fallback: 1.0.0 for the version and 1 for the build.
  EXPECT_EQ(AboutView::version(std::nullopt, std::nullopt), QStringLiteral("버전 1.0.0 (1)"));
  EXPECT_EQ(AboutView::version(QStringLiteral("2.1"), QStringLiteral("47")), QStringLiteral("버전 2.1 (47)"));
  EXPECT_EQ(AboutView::contactURL().scheme(), QStringLiteral("mailto"));
  EXPECT_EQ(AboutView::contactURL().path(), AboutView::contactAddress());

  AboutView view;
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // The view keeps its own size: its layout fixes it to the content.
  EXPECT_EQ(view.size(), view.sizeHint());
  // Emits the signal directly instead of hitting the link text with the mouse. The empty argument
  // shows that the target comes from the view, not from the label's link. The expected order, home
  // page before contact, relies on the order in which findChildren returns the labels.
  for (QLabel* label : view.findChildren<QLabel*>()) {
    if (label->textFormat() == Qt::RichText) {
      Q_EMIT label->linkActivated(QString());
    }
  }
  EXPECT_EQ(opened_, (QList<QUrl>{AboutView::homePageURL(), AboutView::contactURL()}));
  ASSERT_NE(view.supportButton(), nullptr);
  EXPECT_NE(view.supportButton()->heart(), nullptr);
}

TEST(LocalizationMatch, PreferredLanguagesMeetTheOfferedLocalizations) {
  const QStringList offered = {QStringLiteral("ko"), QStringLiteral("en"), QStringLiteral("zh-Hans"),
                               QStringLiteral("zh-Hant"), QStringLiteral("pt")};
  // Results keep the order of preference and name a localisation once: "zh-CN" and "zh" both lead
  // to zh-Hans, and "en-GB" adds nothing after "en". Region, encoding and underscore do not hinder
  // a match, while "it" and "C" match nothing offered.
  const std::vector<std::pair<QStringList, QStringList>> cases = {
      {{QStringLiteral("pt_BR.UTF-8")}, {QStringLiteral("pt")}},
      {{QStringLiteral("zh-Hant-TW"), QStringLiteral("en-US")}, {QStringLiteral("zh-Hant"), QStringLiteral("en")}},
      {{QStringLiteral("zh-CN"), QStringLiteral("zh")}, {QStringLiteral("zh-Hans")}},
      {{QStringLiteral("it"), QStringLiteral("C")}, {}},
      {{QStringLiteral("en"), QStringLiteral("ko-KR"), QStringLiteral("en-GB")},
       {QStringLiteral("en"), QStringLiteral("ko")}},
  };
  for (const auto& [preferred, expected] : cases) {
    EXPECT_EQ(platform::matchLocalizations(preferred, offered), expected)
        << preferred.join(QLatin1Char(',')).toStdString();
  }
}

}  // namespace
