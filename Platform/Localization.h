#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace corvane::platform {

// The application's texts are Korean sentences that double as localisation keys.
// tr() returns the translation for the current interface language, or the key itself.
// Arguments replace %1, %2, ... in order (the key's own placeholders are written that way).
QString tr(const char* key);
QString tr(const QString& key);
template <typename... Args>
QString tr(const char* key, const Args&... args) {
  QString text = tr(key);
  ((text = text.arg(args)), ...);
  return text;
}

// Installs a translation table for the current language (key -> text). Empty clears it.
void setTranslations(const QHash<QString, QString>& table);

// The user default holding the application's own choice of interface language: a list with one
// language code; absent when the interface follows the system.
inline constexpr const char* languagesDefaultsKey = "AppleLanguages";

// The languages the user prefers, best first: the application's own choice when one is stored, then
// the desktop's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), as codes such as "pt-BR".
QStringList preferredLanguages();
// The offered localisations (codes such as "ko", "zh-Hant") that match the preferred languages, best
// first, each once: a code matches itself; a Chinese code matches "zh-Hant" when it names Hant,
// TW, HK or MO and "zh-Hans" otherwise; any other code matches its language alone. Empty when
// nothing matches.
QStringList matchLocalizations(const QStringList& preferred, const QStringList& offered);
// The localisations the interface is shown in, best first, as fixed at start-up (empty until then,
// and when no offered localisation matched).
QStringList preferredLocalizations();
void setPreferredLocalizations(const QStringList& localizations);

}  // namespace corvane::platform
