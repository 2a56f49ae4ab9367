#pragma once

// The interface language: follow the system, or one of twenty languages. The choice is stored as the
// application's own preferred-languages list (user default "AppleLanguages", one code; absent for
// the system) and takes effect when the application starts again.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QComboBox;
class QPushButton;

namespace corvane {

enum class LanguageSetting {
  system,
  korean,
  english,
  japanese,
  chinese,
  chineseTraditional,
  hindi,
  bengali,
  marathi,
  telugu,
  urdu,
  arabic,
  spanish,
  portuguese,
  french,
  german,
  russian,
  turkish,
  indonesian,
  vietnamese,
  hausa,
};

namespace Languages {

// Every case in declaration order.
const std::array<LanguageSetting, 21>& all();
// The stored code: "system", "ko", "zh-Hant", ...
QString rawValue(LanguageSetting language);
// The case with exactly that code.
std::optional<LanguageSetting> fromRawValue(const QString& code);
// The name shown in the choice: the language's own name; "시스템 설정 따름" (translated) for system.
QString label(LanguageSetting language);
// The codes of every language but system: the interface's localisations.
QStringList localizationCodes();

// The stored choice. Not a list of texts, empty, or no code that names a case: system. A code with
// a region or script reads as its longest leading part that names a case ("fr-CA": French,
// "zh-Hant-TW": Traditional Chinese).
LanguageSetting current();
// The choice read from a stored list (the same rules).
LanguageSetting fromStored(const QStringList& codes);
// Stores the choice for the next start: removes the key for system, else writes the one code.
void apply(LanguageSetting language);
// At start-up: fixes the interface's localisations from the stored choice and the desktop's
// languages, and the default locale from the first of them.
void applyAtStart();
// Installs Qt's own translations for a localisation code (replacing those installed before); false
// when the system has none for it.
bool installQtTranslations(const QString& code);

}  // namespace Languages

// The settings window's content: the language choice, and once it changed, the notice that it takes
// effect at the next start with the button "지금 다시 시작".
class LanguageSettingsView : public QWidget {
  Q_OBJECT

 public:
  // relaunch: what "지금 다시 시작" does.
  explicit LanguageSettingsView(std::function<void()> relaunch, QWidget* parent = nullptr);

  LanguageSetting language() const { return language_; }
  bool needsRestart() const { return needsRestart_; }
  QComboBox* picker() const { return picker_; }
  QWidget* restartRow() const { return restartRow_; }
  QPushButton* restartButton() const { return restartButton_; }

 private:
  void choose(LanguageSetting language);

  std::function<void()> relaunch_;
  LanguageSetting language_;
  bool needsRestart_ = false;
  QComboBox* picker_;
  QWidget* restartRow_;
  QPushButton* restartButton_;
};

}  // namespace corvane
