#pragma once

// The password row of the site inspector: where the edited node's password comes from, the warning
// that guards the first entry of a password, the masked field, and the decision to remove a stored
// password. The row never touches the keychain or the draft: it writes only the inspector's password
// text and its two flags, and the inspector's save commits them.

#include "Core/SiteStore.h"
#include "UI/Inspector/InspectorTarget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace corvane {

class AppState;

// The masked single-line field for a password: no input method composes into it or sees it, no
// context menu offers to copy it. Its owner clears it when done.
QLineEdit* makeSecretField(QWidget* parent);

class PasswordField : public QWidget {
  Q_OBJECT
 public:
  enum class Mode { cleared, editor, warning, inherited, offer };

  // What the row reads and writes; the inspector owns the values.
  struct Bindings {
    const InheritableSettings* draft = nullptr;  // only storesPassword is read
    QString* secret = nullptr;
    bool* acknowledged = nullptr;
    bool* clearsPassword = nullptr;
  };

  PasswordField(AppState& state, InspectorTarget target, Bindings bindings, QWidget* parent = nullptr);
  ~PasswordField() override;

  // Shows the mode the bound values and the stored layers call for.
  void refresh(const QList<SiteStore::SettingsLayer>& layers);
  Mode mode() const { return mode_; }
  static Mode modeFor(bool clearsPassword, bool storesPassword, bool acknowledged, bool readWarning,
                      const std::optional<SiteStore::PasswordSource>& source);

  // The parts of the row, for the inspector's layout and for tests.
  QLineEdit* secureField() const { return secure_; }
  QPushButton* button(const QString& text) const;
  // The texts shown in the current mode, in order (plain text, as drawn).
  QStringList shownTexts() const;
  QLabel* usageLine() const { return usage_; }

 Q_SIGNALS:
  // The row wrote one of the bound values.
  void changed();

 private:
  QPushButton* addButton(QWidget* parent, const QString& text);
  void restyle();

  AppState& state_;
  InspectorTarget target_;
  Bindings bind_;
  bool readWarning_ = false;
  Mode mode_ = Mode::offer;

  QWidget* cleared_;
  QLabel* clearedText_;
  QWidget* inherited_;
  QLabel* inheritedText_;
  QWidget* offer_;
  QLabel* offerText_;
  QWidget* warning_;
  QLabel* warningTitle_;
  QLabel* whereBullet_;
  QLabel* whyBullet_;
  QWidget* editor_;
  QLineEdit* secure_;
  QPushButton* clear_;
  QLabel* usage_;
};

}  // namespace corvane
