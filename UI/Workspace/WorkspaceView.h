#pragma once

#include "Core/Session.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace corvane {

class AppState;
class DesktopCanvas;
class PasswordSheet;

// What the workspace says about a session that is not simply connected.
struct ConnectionNotice {
  enum class Indicator { spinner, warning, disconnected };

  Indicator indicator = Indicator::spinner;
  QString title;   // localised
  QString detail;  // shown as the session gives it
  bool offersReconnect = false;

  bool operator==(const ConnectionNotice&) const = default;

  // The notice for the session's current values; absent while connected, and for a session closed
  // cleanly whose last frame stays visible.
  static std::optional<ConnectionNotice> forSession(const Session& session);
};

// The indeterminate spinning indicator, large size.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int phase_ = 0;
};

// A drawn symbol: the warning triangle or the struck-through bolt, in the site's colour.
class NoticeSymbol : public QWidget {
  Q_OBJECT
 public:
  explicit NoticeSymbol(QWidget* parent = nullptr);
  void setSymbol(ConnectionNotice::Indicator indicator, QColor tint, double points);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ConnectionNotice::Indicator indicator_ = ConnectionNotice::Indicator::warning;
  QColor tint_;
  double points_ = 28.8;
};

// The card centred over the canvas.
class NoticeCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int maximumWidth = 520;

  explicit NoticeCard(QWidget* parent = nullptr);
  void present(const ConnectionNotice& notice, QColor tint);

  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }
  QPushButton* button() const { return button_; }
  Spinner* spinner() const { return spinner_; }
  NoticeSymbol* symbol() const { return symbol_; }

 Q_SIGNALS:
  void reconnectRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Spinner* spinner_;
  NoticeSymbol* symbol_;
  QLabel* title_;
  QLabel* detail_;
  QPushButton* button_;
};

// The workspace of the active session: its canvas and, whenever the session is not simply
// connected, a notice card that says what is happening, with a button that connects again where
// that makes sense. 24 points at the bottom stay free for the status bar.
class WorkspaceView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int statusBarHeight = 24;

  WorkspaceView(AppState& state, std::shared_ptr<Session> session, QWidget* parent = nullptr);
  ~WorkspaceView() override;

  const QUuid& sessionID() const { return sessionID_; }
  DesktopCanvas* canvas() const { return canvas_; }
  // The card; hidden while there is no notice.
  NoticeCard* card() const { return card_; }
  std::optional<ConnectionNotice> notice() const { return notice_; }
  // The sheet that asks for the session's password; hidden while nothing is asked.
  PasswordSheet* passwordSheet() const { return passwordSheet_; }

  // The button's action: a session neither connected nor connecting connects again.
  void reconnect();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void placeCard();
  void refreshPasswordSheet();

  std::weak_ptr<Session> session_;
  QUuid sessionID_;
  DesktopCanvas* canvas_;
  NoticeCard* card_;
  PasswordSheet* passwordSheet_;
  std::shared_ptr<PasswordRequest> askedFor_;  // the question the sheet shows
  QShortcut* returnKey_;
  QShortcut* enterKey_;
  std::optional<ConnectionNotice> notice_;
};

}  // namespace corvane
