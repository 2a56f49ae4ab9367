#pragma once

#include <QCalendar>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace corvane {

// A short text with its source, shown as the word of the day.
struct DailyWord {
  QString text;
  std::optional<QString> source;

  bool operator==(const DailyWord&) const = default;
};

namespace DailyWords {
// The built-in table: 366 entries, one per day of a leap year, each with a text and a source, both
// looked up as translation keys. Built on first use and kept for the life of the process.
const QList<DailyWord>& all();
}  // namespace DailyWords

// The list of words in use: the user's file "daily-words.txt" in the application's data folder when
// it yields at least one entry, else the built-in table. The file is read once, when the store is
// made. Also tells its readers when the local day changes, so that a shown word follows the date.
// Main thread only.
class DailyWordStore : public QObject {
  Q_OBJECT

 public:
  // The process-wide store, made on first use with the default file location.
  static DailyWordStore& shared();

  // Absent path: defaultFilePath().
  explicit DailyWordStore(std::optional<QString> filePath = std::nullopt, QObject* parent = nullptr);

  const QList<DailyWord>& words() const { return words_; }
  const QString& filePath() const { return filePath_; }

  // "<data folder>/Corvane/daily-words.txt"; the folder is made when missing (a failure is ignored).
  static QString defaultFilePath();

  // The user file's entries: one a line ("text" or "text|source", trimmed of spaces and tabs);
  // empty lines, lines whose first character is "#" and lines without a text are skipped. Lines end
  // at line feeds; a carriage return before a line feed belongs to the line end, so a file saved
  // with CR LF reads line by line as well.
  static QList<DailyWord> parse(const QString& text);

  // The entry for the date's day of the year (1-based) in the calendar, counted round the list: the
  // first entry on 1 January. Absent for an empty list.
  static std::optional<DailyWord> pick(const QList<DailyWord>& words, QDate date, QCalendar calendar = QCalendar());

  // The word for today in the user's calendar.
  std::optional<DailyWord> today() const;

 Q_SIGNALS:
  // The local date moved on (fired just after midnight): readers pick their word again.
  void dayChanged();

 private:
  void armMidnight();

  QString filePath_;
  QList<DailyWord> words_;
  QTimer midnight_;
  QDate armedFor_;
};

}  // namespace corvane
