/*
 * Fills the bar with one of two sets of items: risk, status line, key hint and state for an active
 * session, or a note and the hotkey status when there is none. The word of the day runs in the
 * space left over in both cases. refresh sets the visibility, texts and colours and then calls
 * place, which reads the visibility and measures the texts, so the order matters.
 * watchActiveSession keeps the bar connected to the signals of the active session only.
 * refreshWord handles the word separately and also ends in place.
 */
#include "UI/Workspace/StatusBar.h"

#include "Features/DailyWord/DailyWord.h"
#include "Platform/Localization.h"
#include "UI/AppState.h"
#include "UI/Chrome/MenuCommands.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace corvane {

namespace {

constexpr int padding = 12;
constexpr int spacing = 10;
// Kept free on each side of the word, in addition to the ordinary spacing.
constexpr int minimumSpacer = 12;

}  // namespace

LineLabel::LineLabel(QWidget* parent) : QWidget(parent), color_(palette().color(QPalette::WindowText)) {}

void LineLabel::setText(const QString& text) {
  // The same text again causes neither a new layout nor a repaint, which matters as refresh sets
  // the texts at each signal.
  if (text == text_) {
    return;
  }
  text_ = text;
  updateGeometry();
  update();
}

// QWidget::setFont is not virtual, so a call through a QWidget pointer would miss the new size
// hint.
void LineLabel::setFont(const QFont& font) {
  QWidget::setFont(font);
  updateGeometry();
  update();
}

void LineLabel::setColor(const QColor& color) {
  color_ = color;
  update();
}

// The width rounded up plus one spare pixel, so that the text is not elided at its own natural
// width: 57.2 becomes 59. Empty text takes no room at all.
int LineLabel::naturalWidth() const {
  return text_.isEmpty() ? 0 : static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1;
}

QSize LineLabel::sizeHint() const { return {naturalWidth(), QFontMetrics(font()).height()}; }

// Computed from the present width at each call, so a resize needs no stored text to be updated.
QString LineLabel::shownText() const { return QFontMetrics(font()).elidedText(text_, elide_, width()); }

void LineLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(color_);
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

StatusBar::StatusBar(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("statusBar"));
  riskMark_ = new RiskMark(this);
  riskTitle_ = new LineLabel(this);
  statusLine_ = new LineLabel(this);
  // Cuts from the middle, so that both ends of the line stay readable.
  statusLine_->setElideMode(Qt::ElideMiddle);
  stateLabel_ = new LineLabel(this);
  noServer_ = new LineLabel(this);
  separator_ = new LineLabel(this);
  separator_->setText(QStringLiteral("·"));
  hotkeyStatus_ = new LineLabel(this);
  hostKeyHint_ = new LineLabel(this);
  hostKeyHint_->setText(platform::tr("앱 단축키: %1", CorvaneCommands::hostKeyText()));
  hostKeyHint_->setToolTip(
      platform::tr("원격 화면을 쓰는 동안에는 메뉴 단축키의 Ctrl 대신 %1을 누릅니다. 왼쪽 "
                   "Ctrl은 원격 컴퓨터로 갑니다.",
                   CorvaneCommands::hostKeyText()));
  word_ = new MarqueeText(this);
  word_->setSpeed(34);
  word_->setGap(60);
  // A click on the word must not take the keyboard focus from the widget that has it.
  word_->setFocusPolicy(Qt::NoFocus);
  // The word is a child widget and gets its own mouse events; the filter lets the bar see the
  // clicks on it.
  word_->installEventFilter(this);

  connect(&state_.sessions(), &SessionManager::activeIDChanged, this, &StatusBar::refresh);
  connect(&state_.sessions(), &SessionManager::sessionsChanged, this, &StatusBar::refresh);
  connect(&state_, &AppState::hotkeyStatusChanged, this, &StatusBar::refresh);
  connect(&Typography::shared(), &Typography::scaleChanged, this, &StatusBar::refresh);
  connect(&DailyWordStore::shared(), &DailyWordStore::dayChanged, this, &StatusBar::refreshWord);
  refresh();
  refreshWord();
}

// A failed session shows its own message instead of a fixed word. The return after the switch
// covers a value outside the enumeration.
QString StatusBar::stateText(const ConnectionState& state) {
  switch (state.kind) {
    case ConnectionState::Kind::idle: return platform::tr("대기");
    case ConnectionState::Kind::connecting: return platform::tr("연결 중");
    case ConnectionState::Kind::connected: return platform::tr("연결됨");
    case ConnectionState::Kind::failed: return state.message;
  }
  return {};
}

void StatusBar::toggleWordScrolling() {
  isWordScrolling_ = !isWordScrolling_;
  refreshWord();
}

// Called at the start of each refresh and does nothing while the active session is the same. The
// weak pointer does not keep a closed session alive; if that session is gone and none is active,
// both sides are null, and its connections ended with it.
void StatusBar::watchActiveSession() {
  const std::shared_ptr<Session> active = state_.sessions().active();
  if (active == watched_.lock()) {
    return;
  }
  // Without this, sessions that were active earlier would go on refreshing the bar. Disconnecting
  // an empty handle, as on the first call, has no effect.
  QObject::disconnect(stateConnection_);
  QObject::disconnect(sizeConnection_);
  QObject::disconnect(siteConnection_);
  watched_ = active;
  if (active) {
    siteConnection_ = connect(active.get(), &Session::siteChanged, this, &StatusBar::refresh);
    stateConnection_ = connect(active.get(), &Session::stateChanged, this, &StatusBar::refresh);
    sizeConnection_ = connect(active.get(), &Session::remoteSizeChanged, this, &StatusBar::refresh);
  }
}

void StatusBar::refresh() {
  watchActiveSession();
  const Typography& type = Typography::shared();
  const QPalette colours = palette();
  const QColor secondary = ViewColors::secondary(colours);
  const std::shared_ptr<Session> active = state_.sessions().active();
  for (QWidget* part : std::initializer_list<QWidget*>{riskMark_, riskTitle_, statusLine_, hostKeyHint_, stateLabel_}) {
    part->setVisible(active != nullptr);
  }
  noServer_->setVisible(!active);
  // The hotkey status shows only without an active session, and its separator comes and goes with
  // it.
  const bool showsHotkey = !active && !state_.hotkeyStatus().isEmpty();
  separator_->setVisible(showsHotkey);
  hotkeyStatus_->setVisible(showsHotkey);
  // Reset first, so that the tint goes when the active session is no longer a production one.
  tinted_ = false;
  if (active) {
    const ResolvedSettings& settings = active->settings();
    riskMark_->setMark(settings.risk, settings.color);
    riskTitle_->setText(title(settings.risk));
    riskTitle_->setFont(type.font(11, QFont::Bold));
    riskTitle_->setColor(ViewColors::site(settings.color));
    statusLine_->setText(active->statusLine());
    statusLine_->setFont(type.monospacedFont(11));
    statusLine_->setColor(colours.color(QPalette::WindowText));
    hostKeyHint_->setFont(type.font(10));
    hostKeyHint_->setColor(secondary);
    const ConnectionState& connection = active->state();
    stateLabel_->setText(stateText(connection));
    stateLabel_->setFont(type.font(10));
    stateLabel_->setColor(connection.isFailed() ? QColor::fromRgbF(0.86f, 0.2f, 0.18f) : secondary);
    tinted_ = settings.risk == RiskLevel::production;
    tint_ = settings.color;
  } else {
    noServer_->setText(platform::tr("연결된 서버 없음"));
    noServer_->setFont(type.font(11));
    noServer_->setColor(secondary);
    separator_->setFont(type.font(11));
    separator_->setColor(ViewColors::tertiary(colours));
    hotkeyStatus_->setText(state_.hotkeyStatus());
    hotkeyStatus_->setFont(type.font(11));
    hotkeyStatus_->setColor(secondary);
  }
  // Comes after the texts and fonts, because the widths are measured from them.
  place();
  update();
}

void StatusBar::refreshWord() {
  const std::optional<DailyWord> word = DailyWordStore::shared().today();
  word_->setVisible(word.has_value());
  if (word) {
    // A word with a source reads "text  — source"; without one the text stands alone.
    word_->setText(word->source ? word->text + QStringLiteral("  — ") + *word->source : word->text);
  }
  word_->setRunning(isWordScrolling_);
  word_->setColor(ViewColors::secondary(palette()));
  word_->setToolTip(isWordScrolling_ ? platform::tr("눌러서 멈춘다") : platform::tr("눌러서 흐르게 한다"));
  place();
}

// Gives out the width from left to right: leading items at natural width, then the one item that
// may shrink, then the hint, and the rest to the word. The state text stays at the right edge.
void StatusBar::place() {
  const int h = std::max(0, QWidget::height());
  auto put = [h](QWidget* part, int x, int width) {
    // At a height of 24, an item with a hint of 15 gets 17 and sits at (24 - 17) / 2 + 1 = 4.
    // Negative widths become 0, so in a narrow bar the word just vanishes.
    const int partHeight = std::min(h, part->sizeHint().height() + 2);
    part->setGeometry(x, (h - partHeight) / 2 + 1, std::max(0, width), partHeight);
  };
  const int right = width() - padding;
  int x = padding;
  // Items that keep their natural width first; the word gets what is left between two spacers.
  std::vector<std::pair<QWidget*, int>> leading;
  int trailingWidth = 0;
  LineLabel* shrinkable = nullptr;
  // isHidden tells the item's own flag, which refresh has set, even while the window is not yet
  // shown; isVisible would be false then.
  if (!noServer_->isHidden()) {
    leading.emplace_back(noServer_, noServer_->naturalWidth());
    if (!hotkeyStatus_->isHidden()) {
      leading.emplace_back(separator_, separator_->naturalWidth());
      shrinkable = hotkeyStatus_;
    }
  } else {
    leading.emplace_back(riskMark_, riskMark_->sizeHint().width());
    leading.emplace_back(riskTitle_, riskTitle_->naturalWidth());
    shrinkable = statusLine_;
    trailingWidth = stateLabel_->naturalWidth();
  }
  int fixed = 0;
  for (const auto& [part, width] : leading) {
    fixed += width + spacing;
  }
  // After the leading items: [shrinkable] spacer word spacer [trailing].
  const int spacers = 2 * minimumSpacer + (shrinkable ? spacing : 0) + 2 * spacing + (trailingWidth > 0 ? spacing : 0);
  // Example: a bar 800 wide ends at 788 and starts at 12. With leading items of 16 and 50 (86 with
  // spacing), a state of 40 and spacers of 64, 586 is left. A status line of 300 and a hint of 100
  // plus 10 leave the word 176.
  const int room = std::max(0, right - x - fixed - spacers - trailingWidth);
  const int shrinkWidth = shrinkable ? std::min(shrinkable->naturalWidth(), room) : 0;
  // The host key's hint takes room from the word only, and shows whole or not at all.
  const int hint = hostKeyHint_->isHidden() ? 0 : hostKeyHint_->naturalWidth();
  // Tested against what the shrinkable item left over, so the hint never shortens the status line.
  const int hintWidth = hint > 0 && hint + spacing <= room - shrinkWidth ? hint : 0;
  for (const auto& [part, width] : leading) {
    put(part, x, width);
    x += width + spacing;
  }
  if (shrinkable) {
    put(shrinkable, x, shrinkWidth);
    x += shrinkWidth + spacing;
  }
  put(hostKeyHint_, x, hintWidth);
  if (hintWidth > 0) {
    x += hintWidth + spacing;
  }
  x += minimumSpacer + spacing;
  // Mirrors the gaps on the left: a spacer and a spacing before the state text, or before the
  // right edge if there is none.
  const int wordRight = right - (trailingWidth > 0 ? trailingWidth + spacing : 0) - minimumSpacer - spacing;
  put(word_, x, wordRight - x);
  if (trailingWidth > 0) {
    put(stateLabel_, right - trailingWidth, trailingWidth);
  }
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

bool StatusBar::eventFilter(QObject* watched, QEvent* event) {
  // Only a left release inside the word toggles it, so pulling the pointer off before letting go
  // cancels the click. Returning true keeps the event from the word itself; other events pass
  // through.
  if (watched == word_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      word_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    toggleWordScrolling();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  if (tinted_) {
    // Laid thinly over the window colour, and before the top line, so that the line stays visible
    // on a tinted bar.
    painter.fillRect(rect(), ViewColors::withAlpha(ViewColors::site(tint_), 0.14));
  }
  painter.fillRect(QRect(0, 0, width(), 1), ViewColors::withAlpha(ViewColors::primary(palette()), 0.12));
}

}  // namespace corvane
