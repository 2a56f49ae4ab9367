/*
 * Asks for a session's server password and hands the answer, or the refusal to give one, back to
 * that session. Building the sheet ends in present(), which resets the input and fills the labels
 * from the session and its pending request. The Connect button and Return in the field both lead
 * to accept(), while Cancel and Escape lead to reject(). The session is locked anew for each of
 * these steps, so the sheet can outlive it; the field is emptied on every way out.
 */
#include "UI/Workspace/PasswordSheet.h"

#include "Core/SiteColor.h"
#include "Platform/Localization.h"
#include "Platform/SecureWipe.h"
#include "UI/AppState.h"
#include "UI/Inspector/PasswordField.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"
#include "UI/Style/WindowHelpers.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Plain text keeps Qt from reading markup into what the label shows, which matters for the status
// line taken from the session.
QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::WindowText, colour);
  widget->setPalette(colours);
}

}  // namespace

PasswordSheet::PasswordSheet(AppState& state, std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), state_(state), session_(session) {
  setObjectName(QStringLiteral("passwordSheet"));
  setFixedWidth(width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(8);

  title_ = plainLabel(this);
  title_->setText(platform::tr("서버 패스워드"));
  target_ = plainLabel(this);
  setTextColour(target_, ViewColors::secondary(palette()));
  refused_ = plainLabel(this);
  refused_->setText(platform::tr("패스워드가 맞지 않습니다. 다시 입력하십시오."));
  setTextColour(refused_, ViewColors::site(SiteColor::red));
  field_ = makeSecretField(this);
  field_->setPlaceholderText(platform::tr("서버 패스워드"));

  store_ = new QCheckBox(platform::tr("키링에 저장"), this);
  warning_ = new QWidget(this);
  {
    auto* stack = new QVBoxLayout(warning_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(3);
    warningTitle_ = plainLabel(warning_);
    warningTitle_->setText(platform::tr("이 서버의 패스워드를 저장합니다"));
    setTextColour(warningTitle_, ViewColors::site(SiteColor::amber));
    warningText_ = plainLabel(warning_);
    warningText_->setText(
        platform::tr("이 컴퓨터를 쓸 수 있는 사람은 키링에서 꺼내 볼 수 있습니다. 앱이 대신 입력하므로 앱이 곧 그 "
                     "서버의 열쇠가 됩니다."));
    setTextColour(warningText_, ViewColors::secondary(palette()));
    stack->addWidget(warningTitle_);
    stack->addWidget(warningText_);
  }
  warning_->setVisible(false);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_ = new QPushButton(platform::tr("취소"), this);
  cancel_->setAutoDefault(false);
  connect_ = new QPushButton(platform::tr("연결"), this);
  connect_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(connect_);

  column->addWidget(title_);
  column->addWidget(target_);
  column->addWidget(refused_);
  column->addWidget(field_);
  column->addWidget(store_);
  column->addWidget(warning_);
  column->addSpacing(4);
  column->addLayout(buttons);

  connect(field_, &QLineEdit::textChanged, this,
          [this](const QString& text) { connect_->setEnabled(!text.isEmpty()); });
  // Return needs its own connection, since a default button reacts to it only inside a QDialog.
  // This path bypasses the button's enabled state, so accept() checks for empty text itself.
  connect(field_, &QLineEdit::returnPressed, this, &PasswordSheet::accept);
  connect(store_, &QCheckBox::toggled, this, [this](bool on) {
    warning_->setVisible(on);
    adjustSize();
  });
  connect(connect_, &QPushButton::clicked, this, &PasswordSheet::accept);
  connect(cancel_, &QPushButton::clicked, this, &PasswordSheet::reject);
  connect(&Typography::shared(), &Typography::scaleChanged, this, &PasswordSheet::restyle);
  restyle();
  present();
}

// Runs before QWidget deletes its children, so the field and the button that its textChanged
// handler touches still exist.
PasswordSheet::~PasswordSheet() { clearField(); }

void PasswordSheet::present() {
  const std::shared_ptr<Session> session = session_.lock();
  // With the session gone the request is null as well: the target line stays empty and the refusal
  // note is hidden.
  const std::shared_ptr<PasswordRequest> request = session ? session->passwordRequest() : nullptr;
  clearField();
  store_->setChecked(false);
  warning_->setVisible(false);
  target_->setText(session ? session->statusLine() : QString());
  refused_->setVisible(request && request->reason() == PasswordRequest::Reason::refused);
  // Set explicitly because clear() emits textChanged only when the text changes; a field that was
  // already empty would leave the button enabled.
  connect_->setEnabled(false);
  adjustSize();
}

void PasswordSheet::clearField() {
  // The field's own buffer goes with the text; what was handed on belongs to the session.
  field_->clear();
}

void PasswordSheet::accept() {
  const std::shared_ptr<Session> session = session_.lock();
  // Nothing is stored or sent unless the session still waits for a password. A second Return after
  // a successful one also stops here, as the field is empty by then.
  if (!session || !session->passwordRequest() || field_->text().isEmpty()) {
    return;
  }
  // A copy of its own, so that wiping it reaches the bytes.
  const QString shown = field_->text();
  QString password(shown.constData(), shown.size());
  clearField();
  const bool stores = store_->isChecked();
  // Storing comes before answering, because the move below may leave the string empty.
  if (stores) {
    (void)state_.storeSitePassword(session->site().id, password);
  }
  session->answerPassword(std::move(password));
  platform::secureWipe(password);
}

// The field is cleared even when the session has already ended and there is nobody left to tell.
void PasswordSheet::reject() {
  clearField();
  if (const std::shared_ptr<Session> session = session_.lock()) {
    session->cancelPassword();
  }
}

// A plain QWidget has no cancel-on-Escape like QDialog. Escape typed in the field arrives here
// because QLineEdit leaves it unhandled and it passes to the parent.
void PasswordSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PasswordSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintTranslucentPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, palette());
}

void PasswordSheet::restyle() {
  const Typography& type = Typography::shared();
  title_->setFont(type.font(14, QFont::DemiBold));
  target_->setFont(type.monospacedFont(11));
  refused_->setFont(type.font(11));
  field_->setFont(type.monospacedFont(13));
  store_->setFont(type.font(11));
  warningTitle_->setFont(type.font(11, QFont::DemiBold));
  warningText_->setFont(type.font(10));
  for (QPushButton* button : {cancel_, connect_}) {
    button->setFont(type.font(12));
  }
  // The labels wrap within a fixed width, so a new font size changes the height the sheet needs.
  adjustSize();
}

}  // namespace corvane
