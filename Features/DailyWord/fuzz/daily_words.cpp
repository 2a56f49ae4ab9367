// The daily-words file is the user's own text: any bytes must parse into entries whose text is a
// single line, trimmed of spaces and tabs, neither empty nor a comment, with a source only when it
// has one.
#include "Features/DailyWord/DailyWord.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const corvane::DailyWord& word : corvane::DailyWordStore::parse(text)) {
    if (word.text.isEmpty() || word.text.startsWith(QLatin1Char('#')) || word.text.contains(QLatin1Char('\n')) ||
        word.text.contains(QLatin1Char('|')) || isBlank(word.text.front()) || isBlank(word.text.back()) ||
        (word.source && word.source->isEmpty())) {
      std::abort();
    }
  }
  return 0;
}
