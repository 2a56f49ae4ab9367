/*
 * Maps the interface languages between enum, stored code and shown name through one table, and
 * moves the choice in and out of the user defaults. The settings view stores a new choice with
 * apply and then only offers a restart. At the next launch applyAtStart matches the preferred
 * languages with the offered codes and fixes the localisations, the default locale and Qt's own
 * translations. It has to run once the QCoreApplication exists, or Qt's texts stay untranslated.
 */
#include "UI/Chrome/LanguageSetting.h"

#include "Platform/Localization.h"
#include "Platform/UserDefaults.h"
#include "UI/Style/Typography.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>

namespace corvane {

namespace {

struct Row {
  LanguageSetting language;
  const char* code;
  const char* name;
};

// Kept in the enum's order, because row() indexes by the enum's value: korean is 1 and finds
// rows[1], "ko". A case added to only one of the two gives the languages after it a wrong code and
// name.
constexpr std::array<Row, 21> rows = {{
    {LanguageSetting::system, "system", "시스템 설정 따름"},
    {LanguageSetting::korean, "ko", "한국어"},
    {LanguageSetting::english, "en", "English"},
    {LanguageSetting::japanese, "ja", "日本語"},
    {LanguageSetting::chinese, "zh-Hans", "简体中文"},
    {LanguageSetting::chineseTraditional, "zh-Hant", "繁體中文"},
    {LanguageSetting::hindi, "hi", "हिन्दी"},
    {LanguageSetting::bengali, "bn", "বাংলা"},
    {LanguageSetting::marathi, "mr", "मराठी"},
    {LanguageSetting::telugu, "te", "తెలుగు"},
    {LanguageSetting::urdu, "ur", "اردو"},
    {LanguageSetting::arabic, "ar", "العربية"},
    {LanguageSetting::spanish, "es", "Español"},
    {LanguageSetting::portuguese, "pt", "Português"},
    {LanguageSetting::french, "fr", "Français"},
    {LanguageSetting::german, "de", "Deutsch"},
    {LanguageSetting::russian, "ru", "Русский"},
    {LanguageSetting::turkish, "tr", "Türkçe"},
    {LanguageSetting::indonesian, "id", "Bahasa Indonesia"},
    {LanguageSetting::vietnamese, "vi", "Tiếng Việt"},
    {LanguageSetting::hausa, "ha", "Hausa"},
}};

const Row& row(LanguageSetting language) { return rows[static_cast<size_t>(language)]; }

QString key() { return QString::fromLatin1(platform::languagesDefaultsKey); }

}  // namespace

const std::array<LanguageSetting, 21>& Languages::all() {
  static const std::array<LanguageSetting, 21> cases = [] {
    std::array<LanguageSetting, 21> list{};
    for (size_t i = 0; i < rows.size(); ++i) {
      list[i] = rows[i].language;
    }
    return list;
  }();
  return cases;
}

QString Languages::rawValue(LanguageSetting language) { return QString::fromLatin1(row(language).code); }

std::optional<LanguageSetting> Languages::fromRawValue(const QString& code) {
  for (const Row& entry : rows) {
    if (code == QLatin1String(entry.code)) {
      return entry.language;
    }
  }
  return std::nullopt;
}

QString Languages::label(LanguageSetting language) {
  // Only the system entry is translated. A language's name stays in its own script, so its readers
  // can find it whatever the interface is shown in.
  return language == LanguageSetting::system ? platform::tr(row(language).name) : QString::fromUtf8(row(language).name);
}

QStringList Languages::localizationCodes() {
  QStringList codes;
  for (const Row& entry : rows) {
    if (entry.language != LanguageSetting::system) {
      codes.append(QString::fromLatin1(entry.code));
    }
  }
  return codes;
}

LanguageSetting Languages::fromStored(const QStringList& codes) {
  if (codes.isEmpty()) {
    return LanguageSetting::system;
  }
  // Only the first entry of the list counts. Its pieces are the units that the loop below drops
  // from the end.
  const QStringList pieces = codes.front().split(QLatin1Char('-'), Qt::SkipEmptyParts);
  // True for an empty text or one of dashes only. The table has no such code, so the answer is
  // system.
  if (pieces.isEmpty()) {
    return fromRawValue(codes.front()).value_or(LanguageSetting::system);
  }
  if (const auto exact = fromRawValue(codes.front())) {
    return *exact;
  }
  // The longest leading part that names a case.
  for (qsizetype count = pieces.size(); count > 0; --count) {
    // "zh-Hant-TW" fails with three pieces and matches with two, "zh-Hant"; "fr-CA" matches with
    // one, "fr".
    if (const auto found = fromRawValue(pieces.first(count).join(QLatin1Char('-')))) {
      return *found;
    }
  }
  // Reached by "zh-CN", for example: neither it nor "zh" is a code in the table.
  return LanguageSetting::system;
}

LanguageSetting Languages::current() {
  const QVariant stored = platform::userDefaults().value(key());
  // An absent key gives an invalid QVariant, which is neither list type, so it reads as system.
  // This is the state apply() leaves behind when it removes the key.
  if (stored.typeId() != QMetaType::QStringList && stored.typeId() != QMetaType::QVariantList) {
    return LanguageSetting::system;
  }
  QStringList codes;
  for (const QVariant& entry : stored.toList()) {
    if (entry.typeId() != QMetaType::QString) {
      return LanguageSetting::system;  // not a list of texts
    }
    codes.append(entry.toString());
  }
  return fromStored(codes);
}

void Languages::apply(LanguageSetting language) {
  QSettings& defaults = platform::userDefaults();
  if (language == LanguageSetting::system) {
    defaults.remove(key());
  } else {
    // Stored as a list even for one code, since current() takes a plain text for system.
    defaults.setValue(key(), QVariantList{rawValue(language)});
  }
  // Written out now, because a restart may follow at once and the new process reads the stored
  // value.
  defaults.sync();
}

void Languages::applyAtStart() {
  const QStringList localizations = platform::matchLocalizations(platform::preferredLanguages(), localizationCodes());
  platform::setPreferredLocalizations(localizations);
  // Without a match the default locale stays as it was, while Qt's texts still fall back below.
  if (!localizations.isEmpty()) {
    QLocale::setDefault(QLocale(localizations.front()));
  }
  // Qt's own texts (file panels, standard buttons) in the language the interface is shown in: the
  // first localisation, or Korean, which the texts are written in, when none matched.
  (void)installQtTranslations(localizations.isEmpty() ? QStringLiteral("ko") : localizations.front());
}

bool Languages::installQtTranslations(const QString& code) {
  // The application owns the translator and may delete it first; the QPointer then turns null, so
  // a later call doesn't touch a dead object.
  static QPointer<QTranslator> installed;
  if (QCoreApplication::instance() == nullptr) {
    return false;
  }
  // The old translator goes before the new one is loaded. When the load fails, Qt's texts
  // therefore return to their English source and don't stay in the previous language.
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

LanguageSettingsView::LanguageSettingsView(std::function<void()> relaunch, QWidget* parent)
    : QWidget(parent), relaunch_(std::move(relaunch)), language_(Languages::current()) {
  setObjectName(QStringLiteral("languageSettings"));
  setWindowTitle(platform::tr("설정"));
  setFixedWidth(420);
  auto* form = new QFormLayout(this);
  form->setContentsMargins(20, 20, 20, 20);
  form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);

  picker_ = new QComboBox(this);
  picker_->addItem(Languages::label(LanguageSetting::system), Languages::rawValue(LanguageSetting::system));
  // The separator takes index 1 and carries no code, so Korean sits at index 2 although its enum
  // value is 1. Entries are therefore looked up by their stored code and not by position.
  picker_->insertSeparator(1);
  for (LanguageSetting language : Languages::all()) {
    if (language != LanguageSetting::system) {
      picker_->addItem(Languages::label(language), Languages::rawValue(language));
    }
  }
  // Set before the signal is connected below, so showing the stored choice doesn't count as
  // choosing it.
  picker_->setCurrentIndex(picker_->findData(Languages::rawValue(language_)));
  form->addRow(platform::tr("언어"), picker_);

  restartRow_ = new QWidget(this);
  auto* restart = new QHBoxLayout(restartRow_);
  restart->setContentsMargins(0, 0, 0, 0);
  restart->setSpacing(10);
  auto* notice = new QLabel(platform::tr("언어 변경은 앱을 다시 시작하면 적용됩니다."), restartRow_);
  notice->setObjectName(QStringLiteral("restartNotice"));
  notice->setWordWrap(true);
  notice->setFont(Typography::fontWithPointSize(QStringLiteral("NanumGothic"), 12, QFont::Normal));
  QPalette colours = notice->palette();
  colours.setColor(QPalette::WindowText, QColor(255, 149, 0));  // orange
  notice->setPalette(colours);
  restartButton_ = new QPushButton(platform::tr("지금 다시 시작"), restartRow_);
  restart->addWidget(notice, 1, Qt::AlignVCenter);
  restart->addWidget(restartButton_, 0, Qt::AlignVCenter);
  form->addRow(QString(), restartRow_);
  restartRow_->hide();

  // Only a real change of the choice counts; choosing the shown entry again changes nothing.
  connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index without a code, such as -1, gives an empty text, which names no case and is
    // ignored.
    if (const auto chosen = Languages::fromRawValue(picker_->itemData(index).toString())) {
      choose(*chosen);
    }
  });
  connect(restartButton_, &QPushButton::clicked, this, [this] {
    if (relaunch_) {
      relaunch_();
    }
  });
}

void LanguageSettingsView::choose(LanguageSetting language) {
  // Compares with the latest choice, not with the language the program started in.
  if (language == language_) {
    return;
  }
  language_ = language;
  Languages::apply(language);
  needsRestart_ = true;  // stays, also when the first choice is picked again
  restartRow_->show();
}

}  // namespace corvane
