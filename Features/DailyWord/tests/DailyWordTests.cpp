// The word of the day: the user file's format, the pick for a date and the store's fall-backs.

#include "Features/DailyWord/DailyWord.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

using namespace corvane;

namespace {

// The store's midnight timer needs the application's event loop.
class CoreApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QCoreApplication refers to argc and argv for its whole life, so they are static and not
    // locals of SetUp.
    static int argc = 1;
    static char name[] = "corvane_dailyword_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);

// Builds an expected entry from UTF-8 literals; leaving out the source gives an absent one, which
// compares unequal to an empty string.
DailyWord word(const char* text, std::optional<const char*> source = std::nullopt) {
  return DailyWord{QString::fromUtf8(text), source ? std::optional(QString::fromUtf8(*source)) : std::nullopt};
}

struct ParseCase {
  const char* name;
  const char* file;
  std::vector<DailyWord> expected;
};

TEST(DailyWordStore, ParsesTheUserFile) {
  // Each case pairs the raw file text with the full list expected, so a skipped line shows up as a
  // missing entry and not as an empty one.
  const ParseCase cases[] = {
      {"trimmed around text and source", " \t말\t| 출처 \n", {word("말", "출처")}},
      {"no bar, or a bar before blanks only", "하나\n둘 |  \t\n", {word("하나"), word("둘")}},
      {"empty text and blank lines are skipped", "|출처\n   \n\n셋\n", {word("셋")}},
      {"comments after leading blanks", "  # 주석\n#x|y\n넷 # 주석 아님\n", {word("넷 # 주석 아님")}},
      {"only the first bar divides", "a|b|c\n", {word("a", "b|c")}},
      {"CR LF lines read one by one", "# 머리\r\n가|나\r\n다\r\n", {word("가", "나"), word("다")}},
      {"a lone CR is kept in its line", "가\r나\n", {word("가\r나")}},
      {"ideographic space counts as a space", "\u3000말\u3000|\u3000출처\u3000", {word("말", "출처")}},
      {"no final line feed", "끝", {word("끝")}},
  };
  for (const ParseCase& c : cases) {
    // Names the failing case in the output, as all cases share the one assertion below.
    SCOPED_TRACE(c.name);
    const QList<DailyWord> parsed = DailyWordStore::parse(QString::fromUtf8(c.file));
    EXPECT_EQ(std::vector<DailyWord>(parsed.begin(), parsed.end()), c.expected);
  }
}

TEST(DailyWordStore, PicksByTheDayOfTheYear) {
  const QList<DailyWord> three{word("1"), word("2"), word("3")};
  EXPECT_EQ(DailyWordStore::pick(three, QDate(2027, 1, 1)), word("1"));
  EXPECT_EQ(DailyWordStore::pick(three, QDate(2027, 1, 2)), word("2"));
  // Day 4 on a list of three wraps round: (4 - 1) % 3 = 0.
  EXPECT_EQ(DailyWordStore::pick(three, QDate(2027, 1, 4)), word("1"));
  EXPECT_EQ(DailyWordStore::pick({}, QDate(2027, 1, 4)), std::nullopt);
  EXPECT_EQ(DailyWordStore::pick(three, QDate()), word("1"));  // no day known: the first

  const QList<DailyWord>& table = DailyWords::all();
  // These checks are fatal because the picks below index the table up to 365.
  ASSERT_EQ(table.size(), 366);
  for (const DailyWord& entry : table) {
    ASSERT_FALSE(entry.text.isEmpty());
    ASSERT_TRUE(entry.source && !entry.source->isEmpty()) << entry.text.toStdString();
  }
  EXPECT_EQ(DailyWordStore::pick(table, QDate(2027, 1, 1)), table.front());
  // 31 December is day 366 in 2028, hence index 365; in the common year 2027 it is day 365, so the
  // last entry goes unused.
  EXPECT_EQ(DailyWordStore::pick(table, QDate(2028, 12, 31)), table[365]);  // leap year
  EXPECT_EQ(DailyWordStore::pick(table, QDate(2027, 12, 31)), table[364]);
}

// Gives each test a fresh temporary folder, removed again with the fixture.
class DailyWordFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  // Overwrites the same file on every call. The QFile closes on return, so the bytes are on disk
  // before a store opens the path.
  QString write(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("daily-words.txt"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(DailyWordFile, AUsableFileReplacesTheTableOtherwiseTheTableStays) {
  // Each store is a temporary that reads the file in its constructor, so the next write cannot
  // affect a list already checked.
  EXPECT_EQ(DailyWordStore(write("가|나\r\n다\r\n")).words(), (QList<DailyWord>{word("가", "나"), word("다")}));
  // Comments and blanks parse to an empty list, which must not replace the table.
  EXPECT_EQ(DailyWordStore(write("# 주석\n\n   \n")).words().size(), 366);
  // The bytes 0xFF and 0xFE never occur in UTF-8. Decoded leniently, the line would still yield an
  // entry with source "x", so this case depends on the decoder's error check.
  EXPECT_EQ(DailyWordStore(write("\xff\xfe|x\n")).words().size(), 366);  // not UTF-8
  EXPECT_EQ(DailyWordStore(dir_.filePath(QStringLiteral("missing.txt"))).words().size(), 366);
}

TEST(DailyWordStoreDefaults, TheFileLivesInTheApplicationDataFolder) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  // On Linux GenericDataLocation follows XDG_DATA_HOME, which keeps the test out of the user's
  // real data folder.
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  EXPECT_EQ(DailyWordStore::defaultFilePath(), data.path() + QStringLiteral("/Corvane/daily-words.txt"));
  // The folder did not exist before: asking for the path is what creates it.
  EXPECT_TRUE(QFile::exists(data.path() + QStringLiteral("/Corvane")));
}

}  // namespace
