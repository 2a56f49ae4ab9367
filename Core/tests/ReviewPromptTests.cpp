/*
 * Drives the counter behind the store review request with a receipt file, a request handler and
 * two stored keys that the tests control. Without a receipt a noted connection leaves no trace;
 * with one it raises the stored count, and from the tenth on the stored version decides whether to
 * ask. The handler, the receipt path and the keys live outside the fixture, so it sets them before
 * each test and resets them afterwards.
 */
#include "Core/ReviewPrompt.h"
#include "Platform/AppInfo.h"
#include "Platform/StoreReview.h"
#include "Platform/UserDefaults.h"

#include "support/SessionTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using corvane::ReviewPrompt;
namespace platform = corvane::platform;

namespace {

const QString countKey = QStringLiteral("reviewPrompt.successfulConnections");
// Absent until the first request. An empty version is stored as a present but empty value, so
// isValid() and not the text tells whether a request was made.
const QString askedKey = QStringLiteral("reviewPrompt.askedVersion");

class ReviewPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // Only a path so far: the file appears when a test calls installReceipt().
    receipt_ = folder_.filePath(QStringLiteral("receipt"));
    platform::userDefaults().remove(countKey);
    platform::userDefaults().remove(askedKey);
    platform::setStoreReviewHandler([this] { ++requests_; });
    platform::setStoreReceiptPathOverride(receipt_);
  }
  void TearDown() override {
    platform::setStoreReviewHandler(nullptr);
    // nullopt lifts the override, whereas an empty string is still an override.
    platform::setStoreReceiptPathOverride(std::nullopt);
    platform::userDefaults().remove(countKey);
    platform::userDefaults().remove(askedKey);
  }
  // Opening for writing creates an empty file, and its presence is enough for isAppStoreBuild().
  void installReceipt() {
    QFile file(receipt_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  static QVariant stored(const QString& key) { return platform::userDefaults().value(key); }

  QTemporaryDir folder_;
  QString receipt_;
  int requests_ = 0;
};

}  // namespace

TEST_F(ReviewPromptTest, WithoutAReceiptNothingIsCountedOrAsked) {
  EXPECT_FALSE(ReviewPrompt::isAppStoreBuild());
  for (int i = 0; i < 20; ++i) {
    ReviewPrompt::noteSuccessfulConnection(QStringLiteral("1.0"));
  }
  EXPECT_FALSE(stored(countKey).isValid());
  EXPECT_FALSE(stored(askedKey).isValid());
  EXPECT_EQ(requests_, 0);

  platform::setStoreReceiptPathOverride(QString());  // no receipt location at all
  EXPECT_FALSE(ReviewPrompt::isAppStoreBuild());
  platform::setStoreReceiptPathOverride(folder_.path());  // a folder is not a receipt
  EXPECT_FALSE(ReviewPrompt::isAppStoreBuild());
}

TEST_F(ReviewPromptTest, AsksOnTheTenthConnectionOncePerVersion) {
  installReceipt();
  EXPECT_TRUE(ReviewPrompt::isAppStoreBuild());
  for (int i = 1; i <= 9; ++i) {
    ReviewPrompt::noteSuccessfulConnection(QStringLiteral("1.0"));
  }
  EXPECT_EQ(stored(countKey).toInt(), 9);
  EXPECT_FALSE(stored(askedKey).isValid());
  EXPECT_EQ(requests_, 0);

  ReviewPrompt::noteSuccessfulConnection(QStringLiteral("1.0"));
  EXPECT_EQ(stored(countKey).toInt(), 10);
  EXPECT_EQ(stored(askedKey).toString(), QStringLiteral("1.0"));
  EXPECT_EQ(requests_, 1);

  ReviewPrompt::noteSuccessfulConnection(QStringLiteral("1.0"));
  EXPECT_EQ(stored(countKey).toInt(), 11);
  EXPECT_EQ(requests_, 1);

  // An update: the next counted connection asks again at once, then not again.
  ReviewPrompt::noteSuccessfulConnection(QStringLiteral("1.1"));
  ReviewPrompt::noteSuccessfulConnection(QStringLiteral("1.1"));
  // The count runs on across versions: 11 before the update plus two makes 13, so version 1.1 is
  // past ten from its first connection.
  EXPECT_EQ(stored(countKey).toInt(), 13);
  EXPECT_EQ(stored(askedKey).toString(), QStringLiteral("1.1"));
  EXPECT_EQ(requests_, 2);
}

TEST_F(ReviewPromptTest, AnEmptyVersionIsAskedForOnce) {
  installReceipt();
  // Calls 10 to 15 are all past the threshold with the same empty version; only the first of them
  // may ask.
  for (int i = 0; i < 15; ++i) {
    ReviewPrompt::noteSuccessfulConnection(QString());
  }
  EXPECT_EQ(requests_, 1);
  EXPECT_TRUE(stored(askedKey).isValid());
  EXPECT_EQ(stored(askedKey).toString(), QString());
}

TEST_F(ReviewPromptTest, TheRunningVersionIsTheApplicationVersion) {
  installReceipt();
  // With 20 stored, a single call is enough to ask.
  platform::userDefaults().setValue(countKey, 20);
  ReviewPrompt::noteSuccessfulConnection();
  EXPECT_EQ(stored(askedKey).toString(), platform::appVersion());
  EXPECT_EQ(requests_, 1);
}
