#pragma once

// The steps the screenshot mode plays before it captures ("--shot-script"): synthetic clicks, drags,
// key presses and typed text delivered through the toolkit's own input path, and a few catalogue
// and view commands on the root state.

#include "Core/Site.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <Qt>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane::WindowSnapshot {

// One step text split at its first ":" (empty pieces dropped): the command, and the argument with
// any further ":" kept and not trimmed.
struct ScriptStep {
  QString command;
  QString argument;
  bool operator==(const ScriptStep&) const = default;
};
ScriptStep parseStep(const QString& text);

// The numbers of an argument: split at ",", empty pieces dropped, each trimmed of spaces and tabs;
// the pieces that read as floating-point numbers, in order.
QList<double> numbers(const QString& argument);

// Trims spaces and tabs (only those) from both ends.
QString trimBlanks(const QString& text);

// The virtual key code (platform::vk) of one key's characters: letters, digits, punctuation of the
// US layout, carriage return and line feed (Return), tab, space, escape, and the names "return" and
// "enter". Absent for every other text: such a key is not sent.
std::optional<uint16_t> keyCode(const QString& text);

// The argument of a "key" step: the key name and the modifiers named after the first ","
// ("cmd", "shift", "opt", "ctrl", joined by "+"; other names add nothing).
struct KeyArgument {
  QString name;
  Qt::KeyboardModifiers flags;
  bool operator==(const KeyArgument&) const = default;
};
KeyArgument parseKeyArgument(const QString& argument);

// One key press as it is sent: the characters (upper-cased with shift), the characters without
// modifiers, the key code and the modifiers.
struct KeyStroke {
  QString characters;
  QString charactersIgnoringModifiers;
  std::optional<uint16_t> keyCode;
  Qt::KeyboardModifiers flags;
  bool operator==(const KeyStroke&) const = default;
};
// The key-name table ("return", "enter", "tab", "esc", "space", looked up lower-cased) turns a name
// into its characters; any other name is the characters themselves.
KeyStroke keyStroke(const QString& name, Qt::KeyboardModifiers flags);

// The argument of an "addsite" step: NAME,HOST,KIND[,PASSWORD[,USER]]. Pieces keep their places, so
// an empty password followed by a user name leaves the password empty and sets the user name. The
// last piece keeps any further commas. Absent unless name, host and kind are all given.
struct AddSiteRequest {
  QString name;
  QString host;
  SiteKind kind = SiteKind::rdp;
  QString password;  // empty: none
  QString username;  // empty: none
  bool operator==(const AddSiteRequest&) const = default;
};
std::optional<AddSiteRequest> parseAddSite(const QString& argument);

// How long after a step starts the next one is played, in seconds; absent: at once, within the
// same call (unknown commands, and clicks and drags without enough numbers).
std::optional<double> stepDelay(const ScriptStep& step);

// Runs a function on the main thread after the given number of seconds. The screenshot mode uses a
// single-shot timer; tests put their own here.
using Scheduler = std::function<void(double seconds, std::function<void()> fn)>;
void setScheduler(Scheduler scheduler);
// Runs fn after the delay through the current scheduler.
void after(double seconds, std::function<void()> fn);

// The window a step acts in: the first visible sheet of the application, else the main window.
// Once a sheet has closed, steps act in the main window again.
QWidget* stepWindow(QWidget* mainWindow);

// Plays the steps one after another in the window and calls done (on the main thread) when none is
// left. Catalogue steps act on the root state the screenshot mode keeps; without it they do nothing.
void run(QStringList steps, QPointer<QWidget> mainWindow, std::function<void()> done);

// A left click at a point of the window's content (origin top-left, y downwards).
void click(QWidget* window, QPointF point);
// One key press and release, through shortcuts first and then to the focused widget of the
// active window. A key without a code sends nothing.
void key(const QString& name, Qt::KeyboardModifiers flags, QWidget* window);

}  // namespace corvane::WindowSnapshot
