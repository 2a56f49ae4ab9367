/*
 * Looks up interface texts in a replaceable table and works out which offered localisations suit
 * the user's languages. A read-write lock guards the table, so lookups can run side by side while
 * a replacement waits for them. Language codes from the settings, the desktop or a caller are
 * brought to one hyphenated form before they are compared.
 */
#include "Platform/Localization.h"

#include "Platform/UserDefaults.h"

#include <QHash>
#include <QLocale>
#include <QReadWriteLock>

namespace corvane::platform {
namespace {
QReadWriteLock& tableLock() {
  static QReadWriteLock lock;
  return lock;
}
QHash<QString, QString>& table() {
  static QHash<QString, QString> t;
  return t;
}
}  // namespace

QString tr(const QString& key) {
  QReadLocker locker(&tableLock());
  const auto it = table().constFind(key);
  // The result is copied while the read lock is still held, so a table replaced right afterwards
  // cannot affect it.
  return it == table().constEnd() ? key : it.value();
}

QString tr(const char* key) { return tr(QString::fromUtf8(key)); }

void setTranslations(const QHash<QString, QString>& t) {
  QWriteLocker locker(&tableLock());
  table() = t;
}

namespace {
QStringList& fixedLocalizations() {
  static QStringList list;
  return list;
}

// "pt_BR.UTF-8@euro" -> "pt-BR".
QString plainCode(QString code) {
  // The second cut matters for codes with a modifier but no charset: "de_DE@euro" has no dot and
  // still becomes "de-DE".
  code = code.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  code.replace(QLatin1Char('_'), QLatin1Char('-'));
  return code;
}
}  // namespace

QStringList preferredLanguages() {
  QStringList result;
  const QVariant stored = userDefaults().value(QString::fromLatin1(languagesDefaultsKey));
  // A stored value that is not a list is ignored, as are list entries that are not strings; the
  // desktop's languages follow in either case.
  if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList) {
    for (const QVariant& entry : stored.toList()) {
      if (entry.typeId() == QMetaType::QString) {
        result.append(entry.toString());
      }
    }
  }
  for (const QString& code : QLocale::system().uiLanguages()) {
    result.append(plainCode(code));
  }
  return result;
}

// With "zh_TW.UTF-8", "en-GB", "en-US" preferred and "en", "zh-Hant" offered, the result is
// "zh-Hant", "en": the first contains TW, the second is cut to "en", and the third yields "en"
// again and is dropped.
QStringList matchLocalizations(const QStringList& preferred, const QStringList& offered) {
  QStringList result;
  for (const QString& raw : preferred) {
    const QString code = plainCode(raw);
    QString match;
    if (offered.contains(code)) {
      match = code;
    } else if (code.startsWith(QLatin1String("zh"))) {
      const bool traditional = code.contains(QLatin1String("Hant")) || code.contains(QLatin1String("TW")) ||
                               code.contains(QLatin1String("HK")) || code.contains(QLatin1String("MO"));
      match = traditional ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
    } else {
      match = code.section(QLatin1Char('-'), 0, 0, QString::SectionSkipEmpty);
    }
    // The Chinese and language-only guesses have not been checked against the offer yet, so that
    // happens here.
    if (offered.contains(match) && !result.contains(match)) {
      result.append(match);
    }
  }
  return result;
}

QStringList preferredLocalizations() { return fixedLocalizations(); }

void setPreferredLocalizations(const QStringList& localizations) { fixedLocalizations() = localizations; }

}  // namespace corvane::platform
