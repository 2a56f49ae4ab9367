#pragma once

#include "Core/Session.h"
#include "UI/Sidebar/SidebarRows.h"
#include "UI/Workspace/MarqueeText.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <memory>

namespace corvane {

class AppState;

// One line of text in one font and colour, cut to its width (in the middle or at the end) without
// wrapping; shown as plain text.
class LineLabel : public QWidget {
  Q_OBJECT
 public:
  explicit LineLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setFont(const QFont& font);
  void setColor(const QColor& color);
  void setElideMode(Qt::TextElideMode mode) { elide_ = mode; }
  // The text as drawn at the current width.
  QString shownText() const;
  int naturalWidth() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor color_;
  Qt::TextElideMode elide_ = Qt::ElideRight;
};

// The 24-point strip along the bottom of the main window. With an active session: the risk mark and
// title, the session's status line (cut in the middle when short of room), the remote desktop's host
// key (only when it fits whole), the word of the day and the connection state. Without one: "연결된
// 서버 없음" and the hot key's status. The word takes only the room the other items leave; a click on
// it starts or stops its scrolling. Tinted for a production site.
class StatusBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int height = 24;

  explicit StatusBar(AppState& state, QWidget* parent = nullptr);

  // The state label's text for a connection state.
  static QString stateText(const ConnectionState& state);

  bool isWordScrolling() const { return isWordScrolling_; }
  void toggleWordScrolling();

  // Parts, for tests.
  RiskMark* riskMark() const { return riskMark_; }
  LineLabel* riskTitle() const { return riskTitle_; }
  LineLabel* statusLine() const { return statusLine_; }
  LineLabel* stateLabel() const { return stateLabel_; }
  LineLabel* noServer() const { return noServer_; }
  LineLabel* separator() const { return separator_; }
  LineLabel* hotkeyStatus() const { return hotkeyStatus_; }
  LineLabel* hostKeyHint() const { return hostKeyHint_; }
  MarqueeText* word() const { return word_; }
  bool isTinted() const { return tinted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void refreshWord();
  void watchActiveSession();
  void place();

  AppState& state_;
  bool isWordScrolling_ = false;
  bool tinted_ = false;
  SiteColor tint_ = SiteColor::gray;
  RiskMark* riskMark_;
  LineLabel* riskTitle_;
  LineLabel* statusLine_;
  LineLabel* stateLabel_;
  LineLabel* noServer_;
  LineLabel* separator_;
  LineLabel* hotkeyStatus_;
  LineLabel* hostKeyHint_;
  MarqueeText* word_;
  std::weak_ptr<Session> watched_;
  QMetaObject::Connection stateConnection_;
  QMetaObject::Connection sizeConnection_;
  QMetaObject::Connection siteConnection_;
};

}  // namespace corvane
