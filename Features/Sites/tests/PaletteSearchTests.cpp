// The palette's match score: the worked examples and the edges of the subsequence match.

#include "Features/Sites/PaletteSearch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace corvane;

namespace {

struct ScoreCase {
  const char* text;
  const char* query;
  std::optional<int> expected;
};

TEST(PaletteSearch, ScoresTheWorkedExamples) {
  const QString longText(45, QLatin1Char('a'));
  const ScoreCase cases[] = {
      {"", "", 0},  // an empty query matches everything with 0, no length bonus
      {"anything at all", "", 0},
      {"", "a", std::nullopt},         // an empty text matches no query
      {"ba", "ab", std::nullopt},      // in order only
      {"web-01", "w01", 42},           // 6 + (2+0+4) + (2+1) + 10 + 17
      {"build server", "server", 49},  // first match after a space at index 6
      {"db-primary", "DBP", 40},       // case is ignored on both sides
      {"DB-Primary", "dbp", 40},
      {"xxxxxxxxxxa", "a", 17},               // first match at index 10 earns nothing for being early
      {"a-b-c", "abc", 6 + 6 + 6 + 10 + 18},  // the separator bonus whatever the run
      {"Ünicode", "üni", 6 + 3 + 4 + 10 + 17},
  };
  for (const ScoreCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.query);
    EXPECT_EQ(PaletteSearch::score(QString::fromUtf8(c.text), QString::fromUtf8(c.query)), c.expected);
  }
  EXPECT_EQ(PaletteSearch::score(longText, QStringLiteral("a")), 16);  // 6 + 10, no length bonus
}

TEST(PaletteSearch, ComparesUserPerceivedCharactersByCanonicalForm) {
  // "é" written precomposed in the text and decomposed in the query is one equal character.
  const QString composed = QString::fromUtf8("caf\u00e9");
  const QString decomposed = QString::fromUtf8("cafe\u0301");
  EXPECT_EQ(PaletteSearch::score(composed, decomposed), PaletteSearch::score(composed, composed));
  // A combining accent is part of its character: "e" alone does not match "é".
  EXPECT_EQ(PaletteSearch::score(composed, QStringLiteral("cafe")), std::nullopt);
  // The length bonus counts characters, not code units: four characters give 20 - 2.
  EXPECT_EQ(PaletteSearch::score(decomposed, QStringLiteral("c")), 6 + 10 + 18);
}

}  // namespace
