/*
 * Shows the password row as five stacked parts, one visible at a time, and turns clicks and typing
 * into writes to values the inspector owns. Each handler writes through bind_ or sets readWarning_
 * and then emits changed(); none of them switches the part on screen. That is done by refresh,
 * which reads the bound values and the layers, asks modeFor for the mode and shows the matching
 * part, so refresh has to run after changed() for a click to take effect. Until the first refresh
 * all five parts are hidden.
 */
#include "UI/Inspector/PasswordField.h"

#include "Platform/Localization.h"
#include "UI/AppState.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

namespace corvane {
namespace {

QColor warningAmber() { return ViewColors::site(SiteColor::amber); }
QColor removalRed() { return ViewColors::site(SiteColor::red); }

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::WindowText, colour);
  colours.setColor(QPalette::Text, colour);
  widget->setPalette(colours);
}

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// A symbol and a text side by side; returns the text's label.
QLabel* symbolLine(QWidget* parent, QVBoxLayout* into, const QString& symbol, QColor colour,
                   SymbolView** symbolOut = nullptr) {
  auto* line = new QHBoxLayout;
  line->setSpacing(5);
  auto* mark = new SymbolView(symbol, 11, QFont::Normal, parent);
  mark->setColour(colour);
  auto* text = plainLabel(parent);
  line->addWidget(mark, 0, Qt::AlignTop);
  line->addWidget(text, 1);
  into->addLayout(line);
  if (symbolOut != nullptr) {
    *symbolOut = mark;
  }
  return text;
}

// The warning's frame: amber at 0.1 in a rounded rectangle of radius 7, edged in amber at 0.45.
class WarningBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the whole edge inside
    // the widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 7, 7);
    painter.fillPath(path, ViewColors::withAlpha(warningAmber(), 0.1));
    painter.setPen(QPen(ViewColors::withAlpha(warningAmber(), 0.45), 1));
    painter.drawPath(path);
  }
};

// The title and two spaces in bold, then the body; both are data (escaped), never markup.
QString bulletHTML(const QString& title, const QString& body) {
  // HTML folds a run of spaces into one; pre-wrap keeps the two after the title and still lets the
  // body wrap. The texts are escaped before the tags are put around them, so the tags themselves
  // stay intact.
  return QStringLiteral("<span style=\"white-space: pre-wrap\"><b>") + (title + QStringLiteral("  ")).toHtmlEscaped() +
         QStringLiteral("</b>") + body.toHtmlEscaped() + QStringLiteral("</span>");
}

}  // namespace

QLineEdit* makeSecretField(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QStringLiteral("secureField"));
  field->setEchoMode(QLineEdit::Password);
  // No input method composes into the secret (and none sees it); the field takes plain keys.
  field->setAttribute(Qt::WA_InputMethodEnabled, false);
  field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase | Qt::ImhLatinOnly);
  field->setContextMenuPolicy(Qt::NoContextMenu);
  return field;
}

// The bindings are kept as raw pointers and followed in the handlers and in refresh without a null
// check: all four must be set and must outlive the row's use of them. The constructor itself does
// not read them.
PasswordField::PasswordField(AppState& state, InspectorTarget target, Bindings bindings, QWidget* parent)
    : QWidget(parent), state_(state), target_(target), bind_(bindings) {
  const bool folder = target_.kind == InspectorTarget::Kind::folder;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  // Cleared notice.
  cleared_ = new QWidget(this);
  {
    auto* line = new QHBoxLayout(cleared_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* mark = new SymbolView(QStringLiteral("trash"), 11, QFont::Normal, cleared_);
    mark->setColour(removalRed());
    clearedText_ = plainLabel(cleared_);
    clearedText_->setText(platform::tr("저장을 누르면 이 패스워드를 지웁니다"));
    clearedText_->setWordWrap(false);
    setTextColour(clearedText_, removalRed());
    line->addWidget(mark);
    line->addWidget(clearedText_);
    QPushButton* undo = addButton(cleared_, platform::tr("되돌리기"));
    line->addWidget(undo);
    line->addStretch(1);
    // The text typed before the removal was chosen is already dropped and does not come back; the
    // next refresh shows the editor again while the draft still stores a password.
    connect(undo, &QPushButton::clicked, this, [this] {
      *bind_.clearsPassword = false;
      Q_EMIT changed();
    });
  }

  // Inherited notice.
  inherited_ = new QWidget(this);
  {
    auto* stack = new QVBoxLayout(inherited_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    inheritedText_ = symbolLine(inherited_, stack, QStringLiteral("lock.fill"), ViewColors::secondary(palette()));
    // refresh puts the source's name in bold here, which the plain format set by symbolLine would
    // show as literal tags. In exchange, text given to this label must be escaped first.
    inheritedText_->setTextFormat(Qt::RichText);
    QPushButton* own = addButton(inherited_, platform::tr("여기서 따로 설정"));
    stack->addWidget(own, 0, Qt::AlignLeft);
    // Sets acknowledged alone: while readWarning_ is false, modeFor then gives the warning and not
    // yet the editor.
    connect(own, &QPushButton::clicked, this, [this] {
      *bind_.acknowledged = true;
      Q_EMIT changed();
    });
  }

  // Offer to store.
  offer_ = new QWidget(this);
  {
    auto* stack = new QVBoxLayout(offer_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    offerText_ = plainLabel(offer_);
    offerText_->setText(platform::tr("연결할 때마다 패스워드를 묻습니다. 앱은 저장하지 않습니다."));
    stack->addWidget(offerText_);
    QPushButton* store = addButton(offer_, platform::tr("패스워드 저장…"));
    stack->addWidget(store, 0, Qt::AlignLeft);
    connect(store, &QPushButton::clicked, this, [this] {
      *bind_.acknowledged = true;
      Q_EMIT changed();
    });
  }

  // Warning box.
  warning_ = new WarningBox(this);
  {
    auto* stack = new QVBoxLayout(warning_);
    stack->setContentsMargins(9, 9, 9, 9);
    stack->setSpacing(6);
    warningTitle_ = symbolLine(warning_, stack, QStringLiteral("exclamationmark.triangle.fill"), warningAmber());
    warningTitle_->setText(folder ? platform::tr("이 폴더에 패스워드를 저장합니다")
                                  : platform::tr("이 서버의 패스워드를 저장합니다"));
    setTextColour(warningTitle_, warningAmber());
    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(3);
    whereBullet_ = new QLabel(warning_);
    whyBullet_ = new QLabel(warning_);
    whereBullet_->setText(
        bulletHTML(QStringLiteral("저장 위치"),
                   QStringLiteral("이 컴퓨터의 키링. 설정 파일과 팀 공유 내보내기에는 들어가지 않습니다.")));
    whyBullet_->setText(bulletHTML(
        QStringLiteral("권장하지 않는 이유"),
        folder
            ? platform::tr("이 컴퓨터를 쓸 수 있는 사람은 키링에서 꺼내 볼 수 있습니다. 서버 한 대가 아니라 이 폴더 "
                           "전부의 열쇠입니다.")
            : platform::tr("이 컴퓨터를 쓸 수 있는 사람은 키링에서 꺼내 볼 수 있습니다. 앱이 대신 입력하므로 앱이 곧 "
                           "그 서버의 열쇠가 됩니다.")));
    for (QLabel* bullet : {whereBullet_, whyBullet_}) {
      bullet->setTextFormat(Qt::RichText);
      bullet->setWordWrap(true);
      bullets->addWidget(bullet);
    }
    stack->addLayout(bullets);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton* decline = addButton(warning_, platform::tr("저장하지 않기"));
    // The prominent choice: drawn in the accent colour, but never the dialog's default button.
    QPalette prominent = decline->palette();
    prominent.setColor(QPalette::Button, ViewColors::accent(palette()));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    decline->setPalette(prominent);
    QPushButton* accept = addButton(warning_, platform::tr("알고도 저장"));
    buttons->addWidget(decline);
    buttons->addWidget(accept);
    stack->addLayout(buttons);
    // With acknowledged false again, the row falls back to the inherited notice or the offer at
    // the next refresh. The text is cleared twice because the field holds its own copy beside the
    // bound string.
    connect(decline, &QPushButton::clicked, this, [this] {
      *bind_.acknowledged = false;
      readWarning_ = false;
      bind_.secret->clear();
      secure_->clear();
      Q_EMIT changed();
    });
    // readWarning_ belongs to the row and not to the bindings, so the acceptance lasts only as
    // long as this widget; a new row warns again unless a password is stored.
    connect(accept, &QPushButton::clicked, this, [this] {
      readWarning_ = true;
      Q_EMIT changed();
      // Once the click is over: the pressed button is gone with the warning box.
      QMetaObject::invokeMethod(
          secure_, [field = secure_] { field->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
    });
  }

  // Editor.
  editor_ = new QWidget(this);
  {
    auto* stack = new QVBoxLayout(editor_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    secure_ = makeSecretField(editor_);
    // textEdited fires for the user's edits only, so the setText and clear calls in this class do
    // not come back here as typing.
    connect(secure_, &QLineEdit::textEdited, this, [this](const QString& text) {
      *bind_.secret = text;
      Q_EMIT changed();
    });
    clear_ = addButton(editor_, platform::tr("지우기"));
    // Nothing is deleted here: the flag records the decision, and a replacement typed so far is
    // dropped so that a removal and a new password are not pending together.
    connect(clear_, &QPushButton::clicked, this, [this] {
      *bind_.clearsPassword = true;
      bind_.secret->clear();
      secure_->clear();
      Q_EMIT changed();
    });
    line->addWidget(secure_, 1);
    line->addWidget(clear_);
    stack->addLayout(line);
    usage_ = plainLabel(editor_);
    stack->addWidget(usage_);
  }

  for (QWidget* part : {cleared_, inherited_, offer_, warning_, editor_}) {
    column->addWidget(part);
    part->setVisible(false);
  }
  // Runs after every part is built, because restyle uses the labels and looks up the buttons among
  // the children.
  restyle();
  connect(&Typography::shared(), &Typography::scaleChanged, this, &PasswordField::restyle);
}

PasswordField::~PasswordField() {
  // The field's own copy goes with the widget; what the row was handed is the inspector's.
  secure_->clear();
}

QPushButton* PasswordField::addButton(QWidget* parent, const QString& text) {
  auto* button = new QPushButton(text, parent);
  // Only the inspector's "저장" answers the Return key.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// Compares with the caption as drawn, so callers pass the translated text. Hiding a part does not
// mark the widgets inside it as hidden, so the part is tested first and then the button, as clear_
// can be hidden within a visible editor. A caption that belongs to another mode gives null.
QPushButton* PasswordField::button(const QString& text) const {
  for (QWidget* part : {cleared_, inherited_, offer_, warning_, editor_}) {
    if (part->isHidden()) {
      continue;
    }
    for (QPushButton* candidate : part->findChildren<QPushButton*>()) {
      if (candidate->text() == text && !candidate->isHidden()) {
        return candidate;
      }
    }
  }
  return nullptr;
}

QStringList PasswordField::shownTexts() const {
  QStringList texts;
  for (QWidget* part : {cleared_, inherited_, offer_, warning_, editor_}) {
    if (part->isHidden()) {
      continue;
    }
    for (QLabel* label : part->findChildren<QLabel*>()) {
      if (!label->isHidden() && !label->text().isEmpty()) {
        texts.append(label->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                                         : label->text());
      }
    }
  }
  return texts;
}

PasswordField::Mode PasswordField::modeFor(bool clearsPassword, bool storesPassword, bool acknowledged,
                                           bool readWarning, const std::optional<SiteStore::PasswordSource>& source) {
  // The order of the tests decides. A pending removal wins over a stored password, and a stored
  // password opens the editor without a warning. Acknowledged without readWarning gives the
  // warning even when a password is inherited: false, false, true, false gives warning, and the
  // same with readWarning true gives editor. A source that is the node itself does not count as
  // inherited and ends in offer.
  if (clearsPassword) {
    return Mode::cleared;
  }
  if (storesPassword || (acknowledged && readWarning)) {
    return Mode::editor;
  }
  if (acknowledged) {
    return Mode::warning;
  }
  if (source && !source->isSelf) {
    return Mode::inherited;
  }
  return Mode::offer;
}

void PasswordField::refresh(const QList<SiteStore::SettingsLayer>& layers) {
  const bool stores = bind_.draft->storesPassword.value_or(false);
  const std::optional<SiteStore::PasswordSource> source = SiteStore::passwordSource(layers);
  mode_ = modeFor(*bind_.clearsPassword, stores, *bind_.acknowledged, readWarning_, source);

  if (source && !source->isSelf) {
    // Escaping the sentence leaves its asterisks and %1 as they are, so the marker can still be
    // found and swapped for the bold name, which is escaped on its own. A translation has to keep
    // the marker exactly, or the name does not appear.
    QString html = platform::tr("**%1** 에서 상속받습니다").toHtmlEscaped();
    html.replace(QStringLiteral("**%1**"),
                 QStringLiteral("<b>") + source->name.toHtmlEscaped() + QStringLiteral("</b>"));
    inheritedText_->setText(html);
  }

  secure_->setPlaceholderText(stores ? platform::tr("저장되어 있습니다 — 바꾸려면 새로 입력하십시오")
                                     : platform::tr("서버 패스워드"));
  // setText moves the cursor to the end, so equal text is left alone; otherwise a refresh after
  // each key would throw the cursor out of the middle of the text.
  if (secure_->text() != *bind_.secret) {
    secure_->setText(*bind_.secret);
  }
  clear_->setVisible(stores);
  const Typography& type = Typography::shared();
  usage_->setFont(type.font(10));
  if (target_.kind == InspectorTarget::Kind::folder) {
    const qsizetype count = state_.store().sitesWouldUsePassword(target_.id).size();
    usage_->setText(platform::tr("이 폴더 아래 서버 %1대가 이 패스워드를 사용합니다.").arg(count));
    // One site or more turns the line amber; with 0 sites it stays in the tertiary colour.
    setTextColour(usage_, count != 0 ? warningAmber() : ViewColors::tertiary(palette()));
    // This sets only the line's own flag: the line lies in the editor part and stays off screen in
    // the other modes.
    usage_->setVisible(true);
  } else if (stores && source && !source->isSelf) {
    usage_->setText(platform::tr("이 서버만 따로 사용합니다. 지우면 %1 것을 다시 사용합니다.").arg(source->name));
    setTextColour(usage_, ViewColors::tertiary(palette()));
    usage_->setVisible(true);
  } else {
    usage_->clear();
    usage_->setVisible(false);
  }

  const QWidget* shown = nullptr;
  switch (mode_) {
    case Mode::cleared: shown = cleared_; break;
    case Mode::editor: shown = editor_; break;
    case Mode::warning: shown = warning_; break;
    case Mode::inherited: shown = inherited_; break;
    case Mode::offer: shown = offer_; break;
  }
  for (QWidget* part : {cleared_, inherited_, offer_, warning_, editor_}) {
    part->setVisible(part == shown);
  }
}

void PasswordField::restyle() {
  const Typography& type = Typography::shared();
  clearedText_->setFont(type.font(11));
  inheritedText_->setFont(type.font(11));
  offerText_->setFont(type.font(10));
  setTextColour(offerText_, ViewColors::secondary(palette()));
  warningTitle_->setFont(type.font(11, QFont::DemiBold));
  for (QLabel* bullet : {whereBullet_, whyBullet_}) {
    bullet->setFont(type.font(10));
    setTextColour(bullet, ViewColors::secondary(palette()));
  }
  secure_->setFont(type.monospacedFont(13));
  // Finds the buttons of every part, hidden ones included, so a new one made with addButton needs
  // no entry here.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    button->setFont(type.font(10));
  }
}

}  // namespace corvane
