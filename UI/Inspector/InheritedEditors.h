#pragma once

// The rows of the site inspector that show a setting beside the value it would inherit: the title
// in the label column, the editing control, a button that removes this node's own value, and a
// caption that says where the value in force comes from. The rows keep no value of their own: the
// inspector tells them what to show and writes what they report into its draft.

#include "Core/SiteColor.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace corvane {

// What a node would inherit for one setting: the value as the caption describes it and the name of
// the folder that gives it.
struct InheritedSource {
  QString value;
  QString from;
  bool operator==(const InheritedSource&) const = default;
};

namespace InheritedCaption {

// The caption of a row with its own control (choices, switches); the values already described.
QString field(bool overridden, const std::optional<InheritedSource>& inherited, const QString& describedFallback);
// The caption of a text row; an inherited value counts only when it is not empty.
QString text(bool overridden, const std::optional<InheritedSource>& inherited, const QString& fallback);
// The placeholder of a text row: the inherited value, else the fallback, else nothing.
QString hint(const std::optional<InheritedSource>& inherited, const QString& fallback);

}  // namespace InheritedCaption

// The text without the spaces and tabs (only those) at both ends.
QString trimSpacesAndTabs(const QString& text);

// "켬" / "끔".
QString describeSwitch(bool on);

// A decimal integer: an optional single "+" or "-", then one or more digits and nothing else,
// within the 64-bit signed range. Anything else gives absent.
std::optional<int64_t> parseInteger(const QString& text);
// What typing a text stores: absent when it is empty after trimming spaces and tabs, otherwise the
// text exactly as typed.
std::optional<QString> textOverride(const QString& typed);

// Over a control that has no keyboard focus the mouse wheel scrolls the sheet the control sits in
// instead of changing the control's value; a focused control takes the wheel as usual. The wheel no
// longer gives the control focus either.
void passWheelUnlessFocused(QWidget* control);

// One inherited-value row: title, control, reset button (only while the node sets its own value)
// and the caption under the control.
class InheritedRow : public QWidget {
  Q_OBJECT
 public:
  // fillsRow: the control takes the row's free width; otherwise a flexible space follows it, so
  // the reset button sits at the row's trailing edge.
  InheritedRow(const QString& title, QWidget* editor, bool fillsRow, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  QWidget* editor() const { return editor_; }
  QToolButton* resetButton() const { return reset_; }
  QLabel* caption() const { return caption_; }
  QLabel* example() const { return example_; }
  bool isOverridden() const { return overridden_; }

  // The reset button shows and the captions take the secondary style while overridden; tertiary
  // otherwise.
  void present(bool overridden, const QString& caption);
  // A line under the caption ("예) ..."); empty hides it.
  void setExample(const QString& text);

 Q_SIGNALS:
  void resetRequested();

 private:
  void restyle();

  QString title_;
  QWidget* editor_;
  QToolButton* reset_;
  QWidget* captions_;
  QLabel* caption_;
  QLabel* example_;
  bool overridden_ = false;
};

// A text row: a single-line field whose placeholder is the inherited value (or the fallback).
class InheritedTextRow : public InheritedRow {
  Q_OBJECT
 public:
  InheritedTextRow(const QString& title, bool monospaced, QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  // The node's own text (absent: the field is empty) and the placeholder. While the field has
  // focus its text is left as the user is typing it.
  void showValue(const std::optional<QString>& own, const QString& hint);

 Q_SIGNALS:
  // The text as the user typed it.
  void edited(const QString& text);

 private:
  void refont();

  QLineEdit* field_;
  bool monospaced_;
};

// A segmented control: exclusive buttons side by side, one per choice.
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);
  int current() const;
  // Checks a choice without reporting it.
  void setCurrent(int index);
  QAbstractButton* button(int index) const;
  int count() const;

 Q_SIGNALS:
  // A choice made by the user.
  void activated(int index);

 private:
  QButtonGroup group_;
};

// One circle per site colour; the current one is ringed.
class ColorSwatches : public QWidget {
  Q_OBJECT
 public:
  explicit ColorSwatches(QWidget* parent = nullptr);
  SiteColor current() const { return current_; }
  void setCurrent(SiteColor colour);
  QAbstractButton* swatch(SiteColor colour) const;

 Q_SIGNALS:
  void picked(SiteColor colour);

 private:
  SiteColor current_ = SiteColor::gray;
};

}  // namespace corvane
