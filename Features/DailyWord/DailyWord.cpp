/*
 * Supplies the word of the day from a list fixed when the store is built, and signals when the
 * local date moves on. The constructor starts with the built-in table and swaps in the user's
 * entries only if the file opens, decodes cleanly and parses to something. today() then picks by
 * day of the year, while a single-shot timer rearms itself after each firing to watch for the next
 * midnight.
 */
#include "Features/DailyWord/DailyWord.h"

#include "Platform/Localization.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>

namespace corvane {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimmed(QStringView text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isBlank(text[start])) {
    ++start;
  }
  while (end > start && isBlank(text[end - 1])) {
    --end;
  }
  return text.sliced(start, end - start).toString();
}

}  // namespace

DailyWordStore& DailyWordStore::shared() {
  static DailyWordStore* store = new DailyWordStore();  // lives for the process
  return *store;
}

DailyWordStore::DailyWordStore(std::optional<QString> filePath, QObject* parent)
    : QObject(parent), filePath_(filePath ? *filePath : defaultFilePath()), words_(DailyWords::all()) {
  QFile file(filePath_);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // One malformed UTF-8 sequence rejects the whole file, so words_ keeps the built-in table.
    if (!decoder.hasError()) {
      QList<DailyWord> parsed = parse(text);
      if (!parsed.isEmpty()) {
        words_ = std::move(parsed);
      }
    }
  }
  midnight_.setSingleShot(true);
  connect(&midnight_, &QTimer::timeout, this, [this] {
    // The timer may fire while the date is still the armed one, for instance after a clock change;
    // it is then only armed again, without a signal.
    if (QDate::currentDate() != armedFor_) {
      Q_EMIT dayChanged();
    }
    armMidnight();
  });
  armMidnight();
}

void DailyWordStore::armMidnight() {
  const QDateTime now = QDateTime::currentDateTime();
  armedFor_ = now.date();
  // startOfDay() gives the first valid moment of the day, which matters where a daylight-saving
  // change skips midnight.
  const QDateTime next = armedFor_.addDays(1).startOfDay();
  // A moment after midnight, so that the date read then is the new one.
  midnight_.start(static_cast<int>(std::clamp<qint64>(now.msecsTo(next) + 500, 500, 24LL * 3600 * 1000)));
}

QString DailyWordStore::defaultFilePath() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Corvane");
  QDir().mkpath(folder);
  return folder + QStringLiteral("/daily-words.txt");
}

QList<DailyWord> DailyWordStore::parse(const QString& text) {
  QList<DailyWord> result;
  for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) {
      line.chop(1);
    }
    const QString entry = trimmed(line);
    if (entry.isEmpty() || entry.startsWith(QLatin1Char('#'))) {
      continue;
    }
    const qsizetype bar = entry.indexOf(QLatin1Char('|'));
    // For "a|b|c" the first bar is at 1, so the text is "a" and the source "b|c".
    const QString first = trimmed(QStringView(entry).first(bar < 0 ? entry.size() : bar));
    if (first.isEmpty()) {
      continue;
    }
    std::optional<QString> source;
    if (bar >= 0) {
      QString second = trimmed(QStringView(entry).sliced(bar + 1));
      if (!second.isEmpty()) {
        source = std::move(second);
      }
    }
    result.append(DailyWord{first, source});
  }
  return result;
}

std::optional<DailyWord> DailyWordStore::pick(const QList<DailyWord>& words, QDate date, QCalendar calendar) {
  if (words.isEmpty()) {
    return std::nullopt;
  }
  int day = date.dayOfYear(calendar);
  // dayOfYear() gives 0 for an invalid date; without this the index below would be negative.
  if (day < 1) {
    day = 1;
  }
  // With three words, day 4 gives (4 - 1) % 3 = 0, the first word again.
  return words[(day - 1) % words.size()];
}

std::optional<DailyWord> DailyWordStore::today() const { return pick(words_, QDate::currentDate()); }

}  // namespace corvane
