/*
 * Shows a session's canvas and lays a notice card or a password sheet over it, depending on the
 * state the session reports. Session signals lead to refresh(), which derives a ConnectionNotice,
 * compares it with the one held in notice_ and re-presents the card only on a difference. The
 * sheet has precedence: refresh() reads its visibility, so the sheet is shown or hidden before
 * refresh() is called. Pressing the card's button, directly or by Return or Enter, travels back
 * through reconnectRequested to reconnect(). The view holds its session weakly and locks it at
 * each use.
 */
#include "UI/Workspace/WorkspaceView.h"

#include "Core/SiteColor.h"
#include "Platform/Localization.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"
#include "UI/Style/WindowHelpers.h"
#include "UI/Workspace/DesktopCanvas.h"
#include "UI/Workspace/PasswordSheet.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

namespace {

constexpr int detailLines = 4;

}  // namespace

// Idle covers three cases, tested in order: a pending reconnect first, then a clean close with a
// frame left to show, then plain disconnection. The detail falls back to the status line when the
// session has no disconnect reason.
std::optional<ConnectionNotice> ConnectionNotice::forSession(const Session& session) {
  const ConnectionState& state = session.state();
  const QString reasonOrLine = session.disconnectReason().value_or(session.statusLine());
  switch (state.kind) {
    case ConnectionState::Kind::connecting:
      return ConnectionNotice{Indicator::spinner, platform::tr("연결 중…"), session.statusLine(), false};
    case ConnectionState::Kind::connected: return std::nullopt;
    case ConnectionState::Kind::failed:
      return ConnectionNotice{Indicator::warning, platform::tr("연결하지 못했습니다"), state.message, true};
    case ConnectionState::Kind::idle:
      if (session.isReconnecting()) {
        return ConnectionNotice{Indicator::spinner, platform::tr("연결이 끊겼습니다 — 다시 연결하는 중…"), reasonOrLine,
                                false};
      }
      if (session.frame() && !session.disconnectReason()) {
        return std::nullopt;  // closed cleanly: the last frame stays visible
      }
      return ConnectionNotice{Indicator::disconnected, platform::tr("연결되어 있지 않습니다"), reasonOrLine, true};
  }
  // Reached only if kind holds a value outside the enumerators.
  return std::nullopt;
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(32, 32);
  // Twelve steps of 80 ms make one turn in 960 ms.
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    phase_ = (phase_ + 1) % 12;
    update();
  });
}

// The timer runs only between show and hide, so a hidden spinner causes no wake-ups.
void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const QColor base = palette().color(QPalette::WindowText);
  for (int spoke = 0; spoke < 12; ++spoke) {
    QColor c = base;
    // Adding 12 keeps the left side of % from going negative. With phase_ 3, spoke 2 gives 11 and
    // is opaque, while spoke 3 gives 0 and has alpha 0.15; the bright spoke thus moves on by one
    // each tick.
    c.setAlphaF(static_cast<float>(0.15 + 0.85 * ((spoke - phase_ + 12) % 12) / 11.0));
    painter.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
    // With the round cap's 1.5 the spoke reaches 15.5 from the centre, just inside the 16
    // available.
    painter.drawLine(QPointF(0, -8), QPointF(0, -14));
    painter.rotate(30);
  }
}

NoticeSymbol::NoticeSymbol(QWidget* parent) : QWidget(parent) {}

void NoticeSymbol::setSymbol(ConnectionNotice::Indicator indicator, QColor tint, double points) {
  indicator_ = indicator;
  tint_ = tint;
  points_ = points;
  // sizeHint() is computed from points_, so points_ must be assigned before this.
  setFixedSize(sizeHint());
  update();
}

QSize NoticeSymbol::sizeHint() const {
  const int side = static_cast<int>(std::ceil(points_));
  return {side, side};
}

void NoticeSymbol::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QString name = indicator_ == ConnectionNotice::Indicator::warning
                           ? QStringLiteral("exclamationmark.triangle.fill")
                           : QStringLiteral("bolt.slash");
  // The symbol's box at this size, fitted into the square.
  const QSizeF box = Symbols::size(name, 1);
  // The box is measured at size 1, so dividing by its longer side makes that side points_ long. A
  // box of 1.2 by 1 at 28.8 points is drawn at size 24.
  Symbols::paint(painter, name, QRectF(rect()), points_ / std::max(box.width(), box.height()), tint_);
}

NoticeCard::NoticeCard(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(10);
  spinner_ = new Spinner(this);
  symbol_ = new NoticeSymbol(this);
  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignHCenter);
  detail_ = new QLabel(this);
  detail_->setAlignment(Qt::AlignHCenter);
  detail_->setWordWrap(true);
  detail_->setTextFormat(Qt::PlainText);
  title_->setTextFormat(Qt::PlainText);
  button_ = new QPushButton(platform::tr("다시 연결"), this);
  button_->setDefault(true);
  button_->setAutoDefault(true);
  // Both indicators sit in the layout, but present() shows just one, and a hidden item takes no
  // room.
  for (QWidget* item : {static_cast<QWidget*>(spinner_), static_cast<QWidget*>(symbol_)}) {
    layout->addWidget(item, 0, Qt::AlignHCenter);
  }
  layout->addWidget(title_, 0, Qt::AlignHCenter);
  layout->addWidget(detail_, 0, Qt::AlignHCenter);
  // 4 extra points above the button, beyond the usual spacing.
  layout->addSpacing(4);
  layout->addWidget(button_, 0, Qt::AlignHCenter);
  connect(button_, &QPushButton::clicked, this, &NoticeCard::reconnectRequested);
}

// Can be called repeatedly: each call sets the fonts, colours and size limits again, so a changed
// font scale or tint takes effect here.
void NoticeCard::present(const ConnectionNotice& notice, QColor tint) {
  const Typography& type = Typography::shared();
  spinner_->setVisible(notice.indicator == ConnectionNotice::Indicator::spinner);
  symbol_->setVisible(notice.indicator != ConnectionNotice::Indicator::spinner);
  if (notice.indicator != ConnectionNotice::Indicator::spinner) {
    symbol_->setSymbol(notice.indicator, tint, type.scaled(36) * 0.8);
  }
  title_->setFont(type.font(15, QFont::DemiBold));
  title_->setText(notice.title);
  const QFont detailFont = type.monospacedFont(11);
  detail_->setFont(detailFont);
  QPalette secondary = detail_->palette();
  QColor text = palette().color(QPalette::WindowText);
  text.setAlphaF(0.6f);
  secondary.setColor(QPalette::WindowText, text);
  detail_->setPalette(secondary);
  // At most four lines, each at most the card's inner width; what does not fit is cut off.
  const int innerWidth = maximumWidth - 56;
  const QFontMetrics metrics(detailFont);
  const QRect natural =
      metrics.boundingRect(QRect(0, 0, innerWidth, 100000), Qt::TextWordWrap | Qt::AlignHCenter, notice.detail);
  detail_->setMaximumWidth(innerWidth);
  // A word-wrapped label may choose a narrow shape by itself. The measured width as minimum keeps
  // short text on one line, up to the inner width of 520 - 56 = 464, where 56 is the two side
  // margins.
  detail_->setMinimumWidth(std::min(innerWidth, natural.width()));
  detail_->setMaximumHeight(metrics.lineSpacing() * detailLines);
  detail_->setText(notice.detail);
  button_->setVisible(notice.offersReconnect);
  setMaximumWidth(maximumWidth);
  adjustSize();
}

void NoticeCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The half-pixel inset puts the panel's edge on pixel centres, inside the widget.
  paintTranslucentPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, palette());
}

// The sheet, the card and both shortcuts must exist before the first refresh(), which uses them.
WorkspaceView::WorkspaceView(AppState& state, std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), session_(session), sessionID_(session ? session->id() : QUuid()) {
  canvas_ = new DesktopCanvas(session, this);
  card_ = new NoticeCard(this);
  card_->hide();
  connect(card_, &NoticeCard::reconnectRequested, this, &WorkspaceView::reconnect);
  passwordSheet_ = new PasswordSheet(state, session, this);
  passwordSheet_->hide();
  // "다시 연결" is the window's default action: Return and Enter press it while it shows.
  returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this, [this] { card_->button()->click(); });
  enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this, [this] { card_->button()->click(); });
  if (session) {
    Session* observed = session.get();
    for (auto signal : {&Session::stateChanged, &Session::isReconnectingChanged, &Session::disconnectReasonChanged,
                        &Session::frameChanged, &Session::remoteSizeChanged}) {
      // frameChanged also lands here, so refresh() has to stay cheap when nothing relevant has
      // changed.
      connect(observed, signal, this, &WorkspaceView::refresh);
    }
  }
  // A site edit may change the card's colour and its status line.
  if (session) {
    connect(session.get(), &Session::passwordRequestChanged, this, &WorkspaceView::refreshPasswordSheet);
    connect(session.get(), &Session::siteChanged, this, [this] {
      // Colour is not part of ConnectionNotice, so an equal notice would be skipped; clearing the
      // old one forces the card to be presented again.
      notice_.reset();
      refresh();
    });
  }
  // A new font scale re-lays the card out with the new sizes.
  connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
    notice_.reset();
    refresh();
  });
  refresh();
  refreshPasswordSheet();
}

WorkspaceView::~WorkspaceView() = default;

// Keeps the sheet in step with the session's pending request; an expired session counts as having
// none.
void WorkspaceView::refreshPasswordSheet() {
  const std::shared_ptr<Session> session = session_.lock();
  std::shared_ptr<PasswordRequest> request = session ? session->passwordRequest() : nullptr;
  if (!request) {
    askedFor_.reset();
    // Must be read before hide(), which takes the focus away from the sheet's field.
    const bool hadFocus = passwordSheet_->isAncestorOf(QApplication::focusWidget());
    passwordSheet_->hide();
    if (hadFocus) {
      canvas_->setFocus(Qt::OtherFocusReason);
    }
    refresh();
    return;
  }
  // Compared by pointer, so present() runs once per request object. Holding the old request in
  // askedFor_ also keeps its address from being reused by a new one.
  if (request != askedFor_) {
    askedFor_ = std::move(request);
    passwordSheet_->present();
  }
  passwordSheet_->show();
  passwordSheet_->raise();
  refresh();
  // refresh() may return early without placing anything, so the sheet is positioned here
  // explicitly.
  placeCard();
  passwordSheet_->field()->setFocus(Qt::OtherFocusReason);
}

void WorkspaceView::refresh() {
  const std::shared_ptr<Session> session = session_.lock();
  std::optional<ConnectionNotice> next = session ? ConnectionNotice::forSession(*session) : std::nullopt;
  // isVisibleTo(this) ignores whether the workspace itself is on screen, so the result is right
  // even before the first show.
  const bool cardWanted = next.has_value() && !passwordSheet_->isVisibleTo(this);
  // The card's visibility is compared too: when the sheet opens or closes, the notice can be
  // unchanged while the card must still go or return.
  if (next == notice_ && cardWanted == card_->isVisibleTo(this)) {
    return;
  }
  notice_ = std::move(next);
  // The password sheet takes the card's place while it asks.
  if (notice_ && !passwordSheet_->isVisibleTo(this)) {
    // A notice exists only if the session was locked above, so session is not null here.
    card_->present(*notice_, ViewColors::site(session->settings().color));
    card_->show();
    card_->raise();
  } else {
    card_->hide();
  }
  // cardWanted implies a notice, which makes the dereference valid. It is false while the sheet
  // asks, so Return then stays with the password field.
  const bool buttonShown = cardWanted && notice_->offersReconnect;
  returnKey_->setEnabled(buttonShown);
  enterKey_->setEnabled(buttonShown);
  placeCard();
}

void WorkspaceView::reconnect() {
  const std::shared_ptr<Session> session = session_.lock();
  if (!session) {
    return;
  }
  // The state is checked again at the time of the press, since it may have moved on since the card
  // was drawn.
  if (session->state().isConnected() || session->state().isConnecting()) {
    return;
  }
  session->connect();
}

void WorkspaceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The canvas must be resized first because placeCard() centres on its geometry. A view lower
  // than the status bar gives height 0, not a negative one.
  canvas_->setGeometry(0, 0, width(), std::max(0, height() - statusBarHeight));
  placeCard();
}

void WorkspaceView::placeCard() {
  const QRect area = canvas_->geometry();
  if (passwordSheet_->isVisibleTo(this)) {
    const QSize sheet = passwordSheet_->sizeHint();
    const int sheetWidth = std::min(sheet.width(), std::max(0, area.width()));
    passwordSheet_->setGeometry(area.x() + (area.width() - sheetWidth) / 2,
                                area.y() + (area.height() - sheet.height()) / 2, sheetWidth, sheet.height());
  }
  if (!card_->isVisibleTo(this)) {
    return;
  }
  const QSize hint = card_->sizeHint();
  const int w = std::min({hint.width(), NoticeCard::maximumWidth, std::max(0, area.width())});
  // The detail text wraps, so the height is asked for only after the width is settled. In an area
  // 1280 wide, a card of 520 starts at x = 380.
  const int h = card_->hasHeightForWidth() ? card_->heightForWidth(w) : hint.height();
  card_->setGeometry(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
}

}  // namespace corvane
