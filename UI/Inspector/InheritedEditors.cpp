/*
 * Provides the inspector's editors for values that a site may set itself or inherit, with the
 * rules for their captions and typed text. Control runs in a circle: a row or control reports what
 * the user did through a signal, and the caller hands the resulting state back through present,
 * showValue or setCurrent. The caption functions turn an override, an inherited source and a
 * fallback into the line under the editor. Rows restyle themselves when the shared type scale
 * changes. Wheel events over an unfocused control go to the scroll area around it.
 */
#include "UI/Inspector/InheritedEditors.h"

#include "Platform/Localization.h"
#include "UI/Inspector/SettingsMetrics.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

// The width is rounded up so the caption does not start short of the editor. The 8 repeats the
// spacing of the line in InheritedRow, so the two must change together: a width of 99.2 gives 100
// + 8 = 108.
int captionIndent() { return static_cast<int>(std::ceil(SettingsMetrics::labelWidth())) + 8; }

// Hands the wheel of an unfocused control to the scroll area around it.
class WheelPass : public QObject {
 public:
  explicit WheelPass(QWidget* control) : QObject(control), control_(control) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) {
      return false;
    }
    const QWidget* focus = QApplication::focusWidget();
    // Focus on an inner part counts as well, such as one button of a segmented control.
    if (focus != nullptr && (focus == control_ || control_->isAncestorOf(focus))) {
      return false;
    }
    for (QWidget* up = control_->parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Only a purely sideways turn goes to the horizontal bar: a delta of (120, 0) does, while
        // (30, 120) scrolls vertically.
        QScrollBar* bar = wheel->angleDelta().y() == 0 && wheel->angleDelta().x() != 0 ? area->horizontalScrollBar()
                                                                                       : area->verticalScrollBar();
        QCoreApplication::sendEvent(bar, event);
        // Returning true keeps the event from the control, whose value would otherwise change
        // while the user scrolls past.
        return true;
      }
    }
    (void)watched;
    // With no scroll area above, the control still does not get the event. Left unaccepted, it can
    // travel on to the parent.
    event->ignore();
    return true;
  }

 private:
  QWidget* control_;
};

}  // namespace

// Reaches only the parts that exist at the time of the call, so call it once the control is fully
// built. The control owns the filter, and both go together.
void passWheelUnlessFocused(QWidget* control) {
  auto* pass = new WheelPass(control);
  QList<QWidget*> parts = control->findChildren<QWidget*>();
  parts.prepend(control);
  for (QWidget* part : parts) {
    if (part->focusPolicy() == Qt::WheelFocus) {
      // With WheelFocus, turning the wheel would itself give the part focus and so defeat the
      // filter's test. StrongFocus keeps Tab and click.
      part->setFocusPolicy(Qt::StrongFocus);
    }
    part->installEventFilter(pass);
  }
}

QString InheritedCaption::field(bool overridden, const std::optional<InheritedSource>& inherited,
                                const QString& describedFallback) {
  if (overridden) {
    if (inherited) {
      // Both values go into one arg call, so a "%2" inside the source's name is not taken for a
      // placeholder.
      return platform::tr("상속받지 않고 재설정했습니다. %1에서 상속해 주는 값은 %2 입니다.")
          .arg(inherited->from, inherited->value);
    }
    return platform::tr("상속받지 않고 재설정했습니다.");
  }
  if (inherited) {
    // Names only the source here; the value itself comes from hint().
    return platform::tr("%1에서 상속받은 값입니다.").arg(inherited->from);
  }
  return platform::tr("기본값을 사용합니다 · %1").arg(describedFallback);
}

QString InheritedCaption::text(bool overridden, const std::optional<InheritedSource>& inherited,
                               const QString& fallback) {
  // A source with an empty value counts as no source. With no override, such a source and the
  // fallback "Auto", the caption is the default line with "Auto"; with an empty fallback too, it
  // says that nothing is set.
  const std::optional<InheritedSource> counted =
      inherited && !inherited->value.isEmpty() ? inherited : std::optional<InheritedSource>();
  if (overridden || counted) {
    return field(overridden, counted, fallback);
  }
  if (!fallback.isEmpty()) {
    return field(false, std::nullopt, fallback);
  }
  return platform::tr("지정하지 않았습니다.");
}

// Follows the same rule as text(), so the hint and the caption agree on whether a source counts.
QString InheritedCaption::hint(const std::optional<InheritedSource>& inherited, const QString& fallback) {
  if (inherited && !inherited->value.isEmpty()) {
    return inherited->value;
  }
  return fallback;
}

// Line breaks and other white space stay. For text made only of blanks the first loop runs to the
// end, the second does nothing, and the result is empty.
QString trimSpacesAndTabs(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (begin < end && blank(text.at(begin))) {
    ++begin;
  }
  while (end > begin && blank(text.at(end - 1))) {
    --end;
  }
  return text.mid(begin, end - begin);
}

QString describeSwitch(bool on) { return on ? platform::tr("켬") : platform::tr("끔"); }

// Takes an optional sign and then the digits 0 to 9 only. Empty text, a lone sign, spaces and
// values outside 64 bits give nullopt.
std::optional<int64_t> parseInteger(const QString& text) {
  qsizetype at = 0;
  bool negative = false;
  if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
    negative = text.front() == QLatin1Char('-');
    at = 1;
  }
  if (at == text.size()) {
    return std::nullopt;
  }
  // Accumulated as a negative number, whose range holds the smallest value too.
  int64_t value = 0;
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
  for (; at < text.size(); ++at) {
    const QChar c = text.at(at);
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      return std::nullopt;
    }
    const int digit = c.unicode() - '0';
    // Tests before multiplying, since signed overflow is undefined. Division rounds toward zero,
    // which gives the exact limit: with -922337203685477580 so far, a digit 8 passes and reaches
    // the smallest value, while for 9 the limit is -922337203685477579 and the text is refused.
    if (value < (lowest + digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 - digit;
  }
  if (!negative) {
    // The smallest value has no positive counterpart, so 9223372036854775808 is refused, though it
    // is accepted with a minus sign.
    if (value == lowest) {
      return std::nullopt;
    }
    value = -value;
  }
  return value;
}

// Blank text means no override. Other text is returned as typed, outer spaces included: " a" stays
// " a".
std::optional<QString> textOverride(const QString& typed) {
  if (trimSpacesAndTabs(typed).isEmpty()) {
    return std::nullopt;
  }
  return typed;
}

InheritedRow::InheritedRow(const QString& title, QWidget* editor, bool fillsRow, QWidget* parent)
    : QWidget(parent), title_(title), editor_(editor) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  line->addWidget(new SettingsLabel(title, this));
  line->addWidget(editor, fillsRow ? 1 : 0);
  if (!fillsRow) {
    // Takes up the free width beside a narrow editor, so the reset button sits at the right edge
    // in both layouts.
    line->addStretch(1);
  }
  reset_ = new QToolButton(this);
  reset_->setObjectName(QStringLiteral("resetButton"));
  reset_->setAutoRaise(true);
  // A click leaves the keyboard focus where it was, while Tab still reaches the button.
  reset_->setFocusPolicy(Qt::TabFocus);
  reset_->setToolTip(platform::tr("상속받은 값으로 되돌리기"));
  reset_->setAccessibleName(reset_->toolTip());
  reset_->setVisible(false);
  connect(reset_, &QToolButton::clicked, this, &InheritedRow::resetRequested);
  line->addWidget(reset_);
  column->addLayout(line);

  captions_ = new QWidget(this);
  auto* captions = new QVBoxLayout(captions_);
  captions->setSpacing(1);
  caption_ = new QLabel(captions_);
  // Captions carry names and values from outside the row; plain text keeps QLabel from reading
  // them as markup.
  caption_->setTextFormat(Qt::PlainText);
  caption_->setWordWrap(true);
  example_ = new QLabel(captions_);
  example_->setTextFormat(Qt::PlainText);
  example_->setVisible(false);
  captions->addWidget(caption_);
  captions->addWidget(example_);
  column->addWidget(captions_);

  // Must come after the labels and the button are created, because restyle() touches them all.
  restyle();
  connect(&Typography::shared(), &Typography::scaleChanged, this, &InheritedRow::restyle);
}

void InheritedRow::present(bool overridden, const QString& caption) {
  // Set before restyle(), which picks the caption's colour by it: secondary for an override,
  // tertiary otherwise.
  overridden_ = overridden;
  reset_->setVisible(overridden);
  caption_->setText(caption);
  restyle();
}

void InheritedRow::setExample(const QString& text) {
  example_->setText(text.isEmpty() ? QString() : platform::tr("예) %1").arg(text));
  example_->setVisible(!text.isEmpty());
}

void InheritedRow::restyle() {
  const Typography& type = Typography::shared();
  const QColor colour = overridden_ ? ViewColors::secondary(palette()) : ViewColors::tertiary(palette());
  for (QLabel* label : {caption_, example_}) {
    label->setFont(type.font(10));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
  }
  captions_->layout()->setContentsMargins(captionIndent(), 0, 0, 0);
  const double symbolSize = type.scaled(9);
  reset_->setIcon(Symbols::icon(QStringLiteral("arrow.uturn.backward"), symbolSize, ViewColors::secondary(palette())));
  // Rounding to whole pixels can give 0 for a tiny symbol, so each side is held to at least 1.
  reset_->setIconSize(Symbols::size(QStringLiteral("arrow.uturn.backward"), symbolSize).toSize().expandedTo({1, 1}));
}

InheritedTextRow::InheritedTextRow(const QString& title, bool monospaced, QWidget* parent)
    : InheritedRow(title, new QLineEdit, true, parent), monospaced_(monospaced) {
  // The cast holds because this constructor has just handed a QLineEdit to the base, whose layout
  // also gives it a parent.
  field_ = static_cast<QLineEdit*>(editor());
  // textEdited fires for the user's edits but not for setText, so showValue() does not come back
  // as an edit.
  connect(field_, &QLineEdit::textEdited, this, &InheritedTextRow::edited);
  refont();
  connect(&Typography::shared(), &Typography::scaleChanged, this, &InheritedTextRow::refont);
}

void InheritedTextRow::showValue(const std::optional<QString>& own, const QString& hint) {
  field_->setPlaceholderText(hint);
  const QString text = own.value_or(QString());
  // A field in use is left alone, so an update cannot replace what the user is typing. Equal text
  // is skipped because setText would move the cursor. No own value means empty text, which lets
  // the hint show.
  if (!field_->hasFocus() && field_->text() != text) {
    field_->setText(text);
  }
}

void InheritedTextRow::refont() {
  const Typography& type = Typography::shared();
  field_->setFont(monospaced_ ? type.monospacedFont(13) : type.font(13));
}

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent) : QWidget(parent) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  group_.setExclusive(true);
  for (int index = 0; index < titles.size(); ++index) {
    auto* button = new QToolButton(this);
    button->setText(titles.at(index));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button's id is its place in titles, and activated, current and setCurrent all use that
    // number.
    group_.addButton(button, index);
    line->addWidget(button);
  }
  // idClicked comes from clicks and not from setChecked, so setCurrent() changes the choice
  // without a signal.
  connect(&group_, &QButtonGroup::idClicked, this, &SegmentedControl::activated);
  // Last, because the filter is put only on buttons that already exist.
  passWheelUnlessFocused(this);
}

// Gives -1 as long as no segment is checked.
int SegmentedControl::current() const { return group_.checkedId(); }

void SegmentedControl::setCurrent(int index) {
  // An index without a button leaves the choice as it is; otherwise the exclusive group unchecks
  // the previous one.
  if (QAbstractButton* chosen = group_.button(index)) {
    chosen->setChecked(true);
  }
}

QAbstractButton* SegmentedControl::button(int index) const { return group_.button(index); }

int SegmentedControl::count() const { return static_cast<int>(group_.buttons().size()); }

namespace {

// One colour circle of 15 × 15; the current colour gets a ring inside its edge.
class Swatch : public QAbstractButton {
 public:
  Swatch(SiteColor colour, const ColorSwatches* owner, QWidget* parent)
      : QAbstractButton(parent), colour_(colour), owner_(owner) {
    setFixedSize(15, 15);
    setToolTip(title(colour));
    setAccessibleName(title(colour));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 15, 15);
    QPainterPath circle;
    circle.addEllipse(box);
    painter.fillPath(circle, ViewColors::site(colour_));
    // Asks the owner at each paint instead of keeping a state of its own, so the ring cannot
    // disagree with current().
    if (owner_->current() == colour_) {
      painter.setPen(QPen(ViewColors::primary(palette()), 2));
      // The pen is 2 wide and centred on its line, so an inset of 1 makes the ring cover the
      // outermost 2 points without being cut off.
      painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    }
  }

 private:
  SiteColor colour_;
  const ColorSwatches* owner_;
};

}  // namespace

ColorSwatches::ColorSwatches(QWidget* parent) : QWidget(parent) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  for (const SiteColor colour : allSiteColors) {
    auto* swatch = new Swatch(colour, this, this);
    // The name is the key by which swatch() finds the button again.
    swatch->setObjectName(rawValue(colour));
    // Only reports the choice; the ring moves when the caller answers with setCurrent().
    connect(swatch, &QAbstractButton::clicked, this, [this, colour] { Q_EMIT picked(colour); });
    line->addWidget(swatch);
  }
}

void ColorSwatches::setCurrent(SiteColor colour) {
  if (current_ != colour) {
    current_ = colour;
    update();
    // The old swatch must lose its ring and the new one gain it, so all of them are repainted.
    for (QAbstractButton* swatch : findChildren<QAbstractButton*>()) {
      swatch->update();
    }
  }
}

QAbstractButton* ColorSwatches::swatch(SiteColor colour) const {
  return findChild<QAbstractButton*>(rawValue(colour), Qt::FindDirectChildrenOnly);
}

}  // namespace corvane
