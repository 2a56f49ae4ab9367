#pragma once

#include <QString>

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

}  // namespace corvane::platform
