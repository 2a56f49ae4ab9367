#pragma once

// The small sheet over a session that asks for the password of a connection attempt when none is
// stored: the masked field, "연결" and "취소", and a check box that also stores the password in the
// keyring (with the inspector's warning). The password goes to the session, which keeps it in memory
// for its further attempts only; the sheet keeps no copy.

#include "Core/Session.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>

namespace corvane {

class AppState;

class PasswordSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr int width = 380;

  PasswordSheet(AppState& state, std::shared_ptr<Session> session, QWidget* parent = nullptr);
  ~PasswordSheet() override;

  // Shows what the session's open question calls for (a new question starts with an empty field).
  void present();

  QLineEdit* field() const { return field_; }
  QCheckBox* storeBox() const { return store_; }
  QPushButton* connectButton() const { return connect_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The note that the previous password was refused; hidden for a first question.
  QLabel* refusedNote() const { return refused_; }
  // The keyring warning; shown while the check box is checked.
  QWidget* warning() const { return warning_; }

  // "연결": hands the typed password to the session (and to the keyring when asked).
  void accept();
  // "취소": the attempt ends without a password.
  void reject();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();
  void clearField();

  AppState& state_;
  std::weak_ptr<Session> session_;
  QLabel* title_;
  QLabel* target_;
  QLabel* refused_;
  QLineEdit* field_;
  QCheckBox* store_;
  QWidget* warning_;
  QLabel* warningTitle_;
  QLabel* warningText_;
  QPushButton* cancel_;
  QPushButton* connect_;
};

}  // namespace corvane
