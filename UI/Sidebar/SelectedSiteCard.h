#pragma once

#include "Core/SiteStore.h"

#include <QPushButton>
#include <QWidget>

#include <optional>

namespace corvane {

class AppState;
class RiskMark;
class SymbolView;

// One line of plain text in a font and colour, elided where it does not fit (never markup).
class ElidedText : public QWidget {
  Q_OBJECT
 public:
  ElidedText(Qt::TextElideMode mode, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setColour(std::optional<QColor> colour);
  // The text as drawn at the current width.
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString text_;
  Qt::TextElideMode mode_;
  std::optional<QColor> colour_;
};

// The summary of the selected site below the sidebar's tree: name and risk, the connection target,
// tags, where the password comes from, and buttons to connect and to open the settings.
class SelectedSiteCard : public QWidget {
  Q_OBJECT
 public:
  SelectedSiteCard(AppState& state, QWidget* parent = nullptr);

  // Shows the site (a copy) with what the catalogue and the sessions say now.
  void setSite(const Site& site);
  const std::optional<Site>& site() const { return site_; }
  bool isOpen() const;

  // "RDP alice@srv:3390": kind, domain\user@ when a user is set, host or "주소 없음", a port other
  // than the kind's default.
  static QString targetText(const Site& site, const ResolvedSettings& settings);
  // Where the password comes from, as the card says it.
  static QString authDescription(const std::optional<SiteStore::PasswordSource>& source);

  ElidedText* nameLabel() const { return name_; }
  ElidedText* riskLabel() const { return risk_; }
  ElidedText* targetLine() const { return target_; }
  ElidedText* tagLine() const { return tags_; }
  ElidedText* authLine() const { return auth_; }
  SymbolView* authSymbol() const { return lock_; }
  QPushButton* connectButton() const { return connect_; }
  QPushButton* settingsButton() const { return settings_; }

 private:
  void connectSite();
  void openSettings();
  void applyFonts();

  AppState& state_;
  std::optional<Site> site_;
  RiskMark* mark_;
  ElidedText* name_;
  ElidedText* risk_;
  ElidedText* target_;
  ElidedText* tags_;
  SymbolView* lock_;
  ElidedText* auth_;
  QPushButton* connect_;
  QPushButton* settings_;
};

}  // namespace corvane
