/*
 * Scores how well a query fits a text in one left-to-right pass. Both are lower-cased and split
 * into composed grapheme clusters, so indexes count whole characters, and the pass never goes back
 * to try a later, better match. The bonuses for an early start and a short text are added once the
 * whole query is found.
 */
#include "Features/Sites/PaletteSearch.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace corvane::PaletteSearch {

namespace {

// The text as user-perceived characters, each in its canonical composed form.
QStringList characters(const QString& text) {
  QStringList result;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    result.append(text.mid(start, end - start).normalized(QString::NormalizationForm_C));
    start = end;
  }
  return result;
}

bool isSeparator(const QString& character) {
  return character == QLatin1String("-") || character == QLatin1String("_") || character == QLatin1String(".") ||
         character == QLatin1String("/") || character == QLatin1String(" ");
}

}  // namespace

std::optional<int> score(const QString& text, const QString& query) {
  if (query.isEmpty()) {
    return 0;
  }
  const QStringList t = characters(text.toLower());
  const QStringList q = characters(query.toLower());
  int points = 0;
  qsizetype qi = 0;
  int run = 0;
  std::optional<qsizetype> first;
  if (!t.isEmpty()) {
    if (t[0] == q[0]) {
      points = 6;
      qi = 1;
      run = 1;
      first = 0;
    }
    for (qsizetype j = 1; j < t.size() && qi < q.size(); ++j) {
      if (t[j] == q[qi]) {
        // The run bonus grows with each adjacent match and a mismatch resets it: "abc" in "abc"
        // earns 6, then 2 + 1, then 2 + 2.
        points += 2 + run;
        if (!first) {
          first = j;
        }
        if (isSeparator(t[j - 1])) {
          points += 4;
        }
        ++qi;
        ++run;
      } else {
        run = 0;
      }
    }
  }
  if (qi < q.size() || !first) {
    return std::nullopt;
  }
  points += static_cast<int>(std::max<qsizetype>(0, 10 - *first));
  const qsizetype n = characters(text).size();
  // At 42 characters the term would turn negative, 20 - 21 = -1, so longer texts get no bonus
  // rather than a penalty.
  if (n < 42) {
    points += static_cast<int>(20 - n / 2);
  }
  return points;
}

}  // namespace corvane::PaletteSearch
