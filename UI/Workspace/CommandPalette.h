#pragma once

#include <QLineEdit>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <variant>

namespace corvane {

class AppState;
class SessionManager;
class SiteStore;

// One row of the palette.
struct PaletteItem {
  struct SiteKindTag {
    QUuid id;
    bool operator==(const SiteKindTag&) const = default;
  };
  struct SessionKindTag {
    QUuid id;
    bool operator==(const SessionKindTag&) const = default;
  };
  struct CommandKindTag {
    QString name;
    bool operator==(const CommandKindTag&) const = default;
  };
  using Kind = std::variant<SiteKindTag, SessionKindTag, CommandKindTag>;

  QString id;
  Kind kind;
  QString title;
  QString subtitle;
  QString symbol;
  int score = 0;

  bool operator==(const PaletteItem&) const = default;
};

class PaletteList;

// The floating search box for jumping to a site by part of its name or address: the field "어디로
// 갈까", the matching sites ranked by their score (25 more for a site with an open session), Up and
// Down to move, Return or a click to open (or return to the open session), Escape to close. Built
// afresh each time it is shown. Main thread only.
class CommandPalette : public QWidget {
  Q_OBJECT

 public:
  static constexpr int paletteWidth = 520;
  static constexpr int maximumListHeight = 320;

  explicit CommandPalette(AppState& state, QWidget* parent = nullptr);

  // The ranked results for a query over the catalogue and the open sessions.
  static QList<PaletteItem> results(const SiteStore& store, const SessionManager& sessions, const QString& query);
  QList<PaletteItem> results() const;

  QString query() const;
  void setQuery(const QString& query);
  int selection() const { return selection_; }
  void setSelection(int selection);
  void moveUp();
  void moveDown();
  // Runs the selected item; nothing when the selection names no result.
  void run();

  QLineEdit* field() const { return field_; }
  // The message shown instead of the list ("사이트·세션을 찾는다" or "맞는 것이 없다"); empty while
  // the list shows.
  QString message() const;
  PaletteList* list() const { return list_; }
  QScrollArea* scrollArea() const { return scroll_; }

 Q_SIGNALS:
  // The height follows the results.
  void resized();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  AppState& state_;
  QLineEdit* field_;
  QScrollArea* scroll_;
  PaletteList* list_;
  QWidget* messageLabel_;
  int selection_ = 0;
};

// The result rows, painted; a click selects a row and runs it.
class PaletteList : public QWidget {
  Q_OBJECT
 public:
  explicit PaletteList(CommandPalette& palette, QWidget* parent = nullptr);
  void setItems(QList<PaletteItem> items, int selection);
  const QList<PaletteItem>& items() const { return items_; }
  int rowHeight() const;
  QRect rowRect(int index) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  CommandPalette& palette_;
  QList<PaletteItem> items_;
  int selection_ = 0;
};

}  // namespace corvane
