#pragma once

// The sheet in which the user edits one site or folder: its name, for a site also the kind, address
// and tags, and every inheritable setting beside the value it would inherit. Every edit stays in the
// sheet until "저장"; "취소", Escape and the window's close button discard it through the root
// state, and "이 서버 지우기" removes the site.

#include "Core/SiteStore.h"
#include "UI/Inspector/InspectorTarget.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace corvane {

class AppState;
class ElidedText;
class InheritedRow;
class PasswordField;
class SegmentedControl;
class SymbolView;

class SiteInspector : public QDialog {
  Q_OBJECT
 public:
  // Builds the sheet for the target and loads the node from the store.
  SiteInspector(AppState& state, InspectorTarget target, QWidget* parent = nullptr);
  ~SiteInspector() override;

  const InspectorTarget& target() const { return target_; }
  bool isFolder() const { return target_.kind == InspectorTarget::Kind::folder; }
  // The stored node's settings layers, root first; empty when the node is gone.
  QList<SiteStore::SettingsLayer> layers() const;

  // Fills the sheet's values from the store (once, when the sheet is made).
  void load();
  // "저장": checks the name and the values, writes the node, then commits the password; closes the
  // sheet on success, otherwise shows why in the footer.
  void save();
  // "이 서버 지우기": removes the site and its password at once and closes the sheet.
  void deleteSite();
  // "취소", Escape and the close button: the root state's cancel, which also removes a fresh draft.
  void reject() override;

  // Tags as typed: split at spaces, "#" removed from both ends of each piece, empty pieces dropped.
  static QStringList parseTags(const QString& text);

  // The sheet's values, for tests.
  const InheritableSettings& draft() const { return draft_; }
  const std::optional<QString>& nameConflict() const { return nameConflict_; }
  bool passwordWarningAcknowledged() const { return acknowledged_; }
  SiteKind kind() const { return kind_; }

  // Parts of the sheet, for tests and the screenshot script. Each inherited-value row is also found
  // by its object name: the setting's key followed by "Row" ("portRow", "viewOnlyRow").
  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* hostField() const { return hostField_; }
  QLineEdit* tagField() const { return tagField_; }
  SegmentedControl* kindControl() const { return kindControl_; }
  QLabel* hostExample() const { return hostExample_; }
  SymbolView* headerSymbol() const { return headerSymbol_; }
  QLabel* headerTitle() const { return headerTitle_; }
  ElidedText* breadcrumb() const { return breadcrumb_; }
  // The titles of the rows shown now, in order (plain rows and inherited-value rows).
  QStringList shownRowTitles() const;
  // The notes shown now, in order.
  QStringList shownNotes() const;
  PasswordField* passwordField() const { return password_; }
  QLabel* conflictLabel() const { return conflict_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* deleteButton() const { return delete_; }

 protected:
  // A shown sheet takes the keyboard from its window, also when that window is activated again.
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Shows the sheet's values and what the store says now; fields with focus keep what is typed.
  void showDraft();
  // Fonts, colours and measures that follow the font scale.
  void restyle();
  void build();
  QWidget* identitySection();
  QWidget* appearanceSection();
  QWidget* connectionSection();
  QWidget* displaySection();
  QWidget* behaviorSection();
  QWidget* plainRow(const QString& title, QWidget* content, Qt::Alignment alignment = Qt::AlignVCenter);
  QLabel* note(const QString& text, bool secondary = false);
  QLabel* sectionTitle(const QString& text);

  template <typename T>
  T effective(std::optional<T> InheritableSettings::*field, const QList<SiteStore::SettingsLayer>& layers,
              T fallback) const;
  template <typename T>
  InheritedRow* addChoiceRow(QVBoxLayout* into, const char* name, const QString& title, QWidget* editor, bool fillsRow,
                             std::optional<T> InheritableSettings::*field, std::function<T()> fallback,
                             std::function<QString(T)> describe, std::function<void(T)> showEffective);
  // Every row is added to the sheet's list and named (the object name, for tests).
  void adopt(QVBoxLayout* into, const char* name, InheritedRow* row);
  void addSwitchRow(QVBoxLayout* into, const char* name, const QString& title,
                    std::optional<bool> InheritableSettings::*field, bool fallback);
  InheritedRow* addTextRow(QVBoxLayout* into, const char* name, const QString& title,
                           std::optional<QString> InheritableSettings::*field, const QString& example);
  InheritedRow* addNumberRow(QVBoxLayout* into, const char* name, const QString& title,
                             std::optional<int64_t> InheritableSettings::*field, std::function<int64_t()> fallback);
  // The first own value that cannot be stored, as the footer says it.
  std::optional<QString> invalidValue(const QList<SiteStore::SettingsLayer>& layers) const;
  // Writes the keychain after the node was stored; a refused keychain rewrites the node's flag
  // unless the node already had a password of its own (which the keychain keeps).
  void commitPassword(bool storedBefore);

  AppState& state_;
  InspectorTarget target_;
  InheritableSettings draft_;
  QString name_;
  QString host_;
  QString tagText_;
  SiteKind kind_ = SiteKind::rdp;
  QString passwordDraft_;
  bool acknowledged_ = false;
  bool clearsPassword_ = false;
  std::optional<QString> nameConflict_;

  QList<std::function<void(const QList<SiteStore::SettingsLayer>&)>> refreshers_;
  QList<InheritedRow*> rows_;
  // The rows whose showing depends on the kind or on the values in force.
  InheritedRow* domainRow_ = nullptr;
  InheritedRow* colorDepthRow_ = nullptr;
  InheritedRow* widthRow_ = nullptr;
  InheritedRow* heightRow_ = nullptr;
  QList<QWidget*> plainRows_;
  QList<QLabel*> notes_;
  SymbolView* headerSymbol_ = nullptr;
  QLabel* headerTitle_ = nullptr;
  ElidedText* breadcrumb_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QLineEdit* hostField_ = nullptr;
  QLineEdit* tagField_ = nullptr;
  SegmentedControl* kindControl_ = nullptr;
  QLabel* hostExample_ = nullptr;
  QLabel* tagExample_ = nullptr;
  QWidget* kindRow_ = nullptr;
  QWidget* hostBlock_ = nullptr;
  QWidget* tagBlock_ = nullptr;
  QWidget* productionNote_ = nullptr;
  QLabel* productionText_ = nullptr;
  QLabel* fitNote_ = nullptr;
  QWidget* passwordRow_ = nullptr;
  PasswordField* password_ = nullptr;
  QWidget* conflictBox_ = nullptr;
  QLabel* conflict_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* delete_ = nullptr;
  QList<QLabel*> sectionTitles_;
  QList<QLabel*> captions_;  // example captions and notes (scaled size 10)
};

}  // namespace corvane
