#pragma once

// The About window's content: the application's icon, name and version, a one-line description, the
// maker's credit, the home page and contact links, the support button and a closing notice. Its
// window takes exactly this content's size.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace corvane {

class SupportButton;

class AboutView : public QWidget {
  Q_OBJECT

 public:
  // Settings of the build.
  static QUrl homePageURL();
  static QString homePageLabel();
  static QString contactAddress();
  static QUrl contactURL();  // mailto:
  static QString contactLabel();
  static QStringList makerCredit();  // the name line and the second line
  static QString noticeText();

  // "버전 1.0.0 (1)" from the application's version texts; "1.0.0" and "1" stand in for missing ones.
  static QString version();
  static QString version(const std::optional<QString>& shortVersion, const std::optional<QString>& build);

  explicit AboutView(QWidget* parent = nullptr);

  SupportButton* supportButton() const { return support_; }

 private:
  SupportButton* support_;
};

}  // namespace corvane
