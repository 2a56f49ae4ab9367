#pragma once

// The maker's pages the application links to: the online manual (the help menu) and the support
// page (the About window's support button). Each exists in every interface language and the links
// pick the version of the language the interface is shown in.

#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;

namespace corvane {

class SupportHeart;

namespace ManualLink {
// The manual's root folder (a build setting, ending in "/").
QString baseURL();
// The language's version of the manual; absent: the interface's language.
QUrl url(const std::optional<QString>& language = std::nullopt);
}  // namespace ManualLink

namespace SupportLink {
// The support page (a build setting, ending in "/").
QString baseURL();
QUrl url(const std::optional<QString>& language = std::nullopt);
// The button's label and tooltip in the language, shown as they stand; English for a language
// without its own.
QString label(const std::optional<QString>& language = std::nullopt);
QString tooltip(const std::optional<QString>& language = std::nullopt);
}  // namespace SupportLink

namespace LinkLanguage {
// The key the tables use for a language code: absent means the interface's first localisation
// ("en" when there is none); Chinese codes become "zh-Hant" or "zh-Hans"; any other code is cut at
// its first "-".
QString normalized(const std::optional<QString>& language);
// The path segment of the key's pages; "en" for a key not in the table, empty for Korean (the root).
QString segment(const QString& key);
// base + segment + "/", or base alone for an empty segment.
QUrl address(const QString& base, const std::optional<QString>& language);
}  // namespace LinkLanguage

// The support page as a link: the animated heart and a label, with a tooltip; activating it opens
// the page in the browser.
class SupportButton : public QWidget {
  Q_OBJECT

 public:
  explicit SupportButton(std::optional<QString> title = std::nullopt, std::optional<QString> tooltip = std::nullopt,
                         QWidget* parent = nullptr);

  QString text() const;
  SupportHeart* heart() const { return heart_; }

 Q_SIGNALS:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void activate();

  SupportHeart* heart_;
  QLabel* label_;
  bool pressed_ = false;
};

}  // namespace corvane
