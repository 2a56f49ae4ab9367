#pragma once

#include "Core/SiteStore.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>

namespace corvane {

class AppState;
class SelectedSiteCard;
class TreeRowView;

// The strip at the end of the tree that moves a dropped node to the top level.
class RootDropArea : public QWidget {
  Q_OBJECT
 public:
  RootDropArea(AppState& state, QWidget* parent = nullptr);
  bool isTargeted() const { return isTargeted_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setTargeted(bool targeted);

  AppState& state_;
  bool isTargeted_ = false;
};

// One chip of the tag strip: "#tag" over a capsule, accent-tinted while its tag is chosen.
class TagChip : public QAbstractButton {
  Q_OBJECT
 public:
  TagChip(const QString& tag, QWidget* parent = nullptr);
  const QString& tag() const { return tag_; }
  void setChosen(bool chosen);
  bool isChosen() const { return chosen_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString tag_;
  bool chosen_ = false;
};

// The left column of the main window: a search field, the catalogue as one indented tree, tag chips
// that narrow the tree to one tag, the selected site's card and a footer with the add menu and the
// number of sites. It keeps only what the user typed or chose in it (cleared each time it leaves the
// window); the catalogue and the selection are the root state's.
class SitesSidebar : public QWidget {
  Q_OBJECT
 public:
  explicit SitesSidebar(AppState& state, QWidget* parent = nullptr);

  const QString& query() const { return query_; }
  void setQuery(const QString& query);
  const std::optional<QString>& selectedTag() const { return selectedTag_; }
  // Chooses the tag, or clears it when it is already chosen.
  void toggleTag(const QString& tag);

  // Whether the site passes the search text and the chosen tag.
  bool includes(const Site& site) const;
  // The tree rows as the filter gives them now.
  QList<SiteStore::TreeRow> rows() const;

  // Builds the rows, chips, card and count now; catalogue and selection changes do it after the
  // handler that made them has returned.
  void rebuild();

  // Parts, for tests and for the screenshot script.
  QLineEdit* searchField() const { return search_; }
  QList<TreeRowView*> rowViews() const;
  TreeRowView* rowView(const QString& rowID) const { return rowViews_.value(rowID); }
  RootDropArea* rootDropArea() const { return rootDrop_; }
  QList<TagChip*> tagChips() const;
  QWidget* tagStrip() const { return tagStrip_; }
  SelectedSiteCard* card() const { return card_; }
  QLabel* countLabel() const { return count_; }
  QToolButton* addButton() const { return add_; }
  // The menu of a secondary click in the tree outside a row, owned by the caller.
  std::unique_ptr<QMenu> rootMenu();

 protected:
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void scheduleRebuild();
  void rebuildRows();
  void rebuildTags();
  void refreshCard();
  void applyFonts();
  QWidget* makeDivider();
  QMenu* makeAddMenu();

  AppState& state_;
  QString query_;
  std::optional<QString> selectedTag_;
  bool rebuildWanted_ = false;
  bool rebuildQueued_ = false;

  QLineEdit* search_;
  QScrollArea* treeScroll_;
  QWidget* tree_;
  RootDropArea* rootDrop_;
  QHash<QString, TreeRowView*> rowViews_;
  QWidget* tagDivider_;
  QWidget* tagStrip_;
  QWidget* chipsHost_;
  QStringList shownTags_;
  QWidget* cardDivider_;
  SelectedSiteCard* card_;
  QToolButton* add_;
  QLabel* count_;
};

}  // namespace corvane
