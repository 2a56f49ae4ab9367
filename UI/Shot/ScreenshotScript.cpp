/*
 * Plays a script as timed input. run takes one step, acts on it, and schedules itself with the
 * remaining steps after the pause that stepDelay names, until the list is empty and the done
 * callback is called. Mouse events enter at the window level, while keys get a shortcut check and
 * then a press and a release. Dragging and typing schedule their own later events, so the pauses
 * in stepDelay must outlast the timings used there; change both together. Catalogue steps work on
 * the state from snapshotState and do nothing when it is null.
 */
#include "UI/Shot/ScreenshotScript.h"

#include "Core/PasswordVault.h"
#include "Core/SiteStore.h"
#include "Platform/KeyCodes.h"
#include "UI/AppState.h"
#include "UI/Shot/ScreenshotMode.h"
#include "UI/Workspace/KeyTranslation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWindow>

#include <time.h>

#include <algorithm>
#include <array>
#include <utility>

// The toolkit's own entry points for delivering input as the window system would: the mouse event
// goes through the window's normal handling (grabs, focus on click, double clicks) to the widget
// under the point, and the shortcut check runs before a key reaches its widget.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
// This declaration and the one before it are written by hand, so their parameter types must match
// what the linked Qt exports; a mismatch fails at link time.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);
QT_END_NAMESPACE

namespace corvane::WindowSnapshot {

namespace vk = platform::vk;

namespace {

// Line feeds and carriage returns do not count as blanks, so they survive trimming and can still
// serve as key names.
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Pieces of a text split at a separator, empty pieces dropped and each trimmed of blanks.
QStringList trimmedPieces(const QString& text, QChar separator) {
  QStringList pieces;
  // Empty pieces are dropped before trimming: "1,,2" gives two pieces, but "1, ,2" gives three
  // with an empty one in the middle.
  for (const QString& piece : text.split(separator, Qt::SkipEmptyParts)) {
    pieces.append(trimBlanks(piece));
  }
  return pieces;
}

// Starts as an empty function, which after takes as the sign to use real timers.
Scheduler& currentScheduler() {
  static Scheduler scheduler;
  return scheduler;
}

// Milliseconds of the monotonic clock, as the window system stamps its events.
ulong uptimeMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 12 s and 345678901 ns give 12345.
  return static_cast<ulong>(now.tv_sec) * 1000UL + static_cast<ulong>(now.tv_nsec / 1000000);
}

// The native (X11) key code of each virtual key code, the reverse of the canvas's translation.
std::optional<uint32_t> nativeScanCode(uint16_t keyCode) {
  // Built once, on first use. Zero marks a virtual key without a native code, which is why the
  // loop stops before native code 0.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> codes{};
    for (uint32_t native = 255; native > 0; --native) {
      if (const std::optional<uint16_t> virtualKey = keys::virtualKeyForNativeScanCode(native);
          virtualKey && *virtualKey < codes.size()) {
        codes[*virtualKey] = native;  // the lowest native code wins
      }
    }
    return codes;
  }();
  if (keyCode >= table.size() || table[keyCode] == 0) {
    return std::nullopt;
  }
  return table[keyCode];
}

// The toolkit key of a key's characters without modifiers.
int toolkitKey(const QString& characters) {
  if (characters.size() != 1) {
    return Qt::Key_unknown;
  }
  const QChar c = characters.front();
  switch (c.unicode()) {
    case 0x0D:
    case 0x0A: return Qt::Key_Return;
    case 0x09: return Qt::Key_Tab;
    case 0x1B: return Qt::Key_Escape;
    default: break;
  }
  // For printable ASCII the toolkit's key values equal the upper-case character codes: "a" (0x61)
  // becomes 0x41, the value of Qt::Key_A. Digits and punctuation pass unchanged.
  if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
    return c.toUpper().unicode();
  }
  return Qt::Key_unknown;
}

// The point is in the window's own coordinates. The state holds the buttons down after the event
// and the button is the one that changed: a press passes left and left, a move left and none, a
// release none and left.
void sendMouse(QWidget* window, QPointF point, QEvent::Type type, Qt::MouseButtons state, Qt::MouseButton button) {
  if (window == nullptr || window->windowHandle() == nullptr) {
    return;  // a window that is not on screen takes no events
  }
  QWindow* handle = window->windowHandle();
  const QPointF global = handle->mapToGlobal(point);
  qt_handleMouseEvent(handle, point, global, state, button, type, Qt::NoModifier,
                      static_cast<int>(uptimeMilliseconds()));
}

// The widget a key goes to: the focused widget of the active window, else the active window, else
// the focused widget of the step's window.
QWidget* keyTarget(QWidget* window) {
  if (QWidget* focused = QApplication::focusWidget()) {
    return focused;
  }
  if (QWidget* active = QApplication::activeWindow()) {
    return active;
  }
  if (window != nullptr) {
    return window->focusWidget() != nullptr ? window->focusWidget() : window;
  }
  return nullptr;
}

void sendKeyStroke(const KeyStroke& stroke, QWidget* window) {
  // A stroke whose character is not in the keyCode table, such as "!", sends nothing at all.
  if (!stroke.keyCode) {
    return;
  }
  // The shortcut check or the press can close the widget that receives it, for example when Return
  // accepts a dialog. The guarded pointer is therefore tested again before each further event.
  QPointer<QWidget> target = keyTarget(window);
  if (!target) {
    return;
  }
  const int key = toolkitKey(stroke.charactersIgnoringModifiers);
  // Zero stands in when the key has no native code; the stroke is still sent.
  const uint32_t native = nativeScanCode(*stroke.keyCode).value_or(0);
  // When a shortcut takes the press, no release follows either.
  if (qt_sendShortcutOverrideEvent(target, uptimeMilliseconds(), key, stroke.flags, stroke.characters, false, 1)) {
    return;  // a shortcut took the press
  }
  if (!target) {
    return;
  }
  QKeyEvent press(QEvent::KeyPress, key, stroke.flags, native, 0, 0, stroke.characters);
  QApplication::sendEvent(target, &press);
  if (!target) {
    return;
  }
  QKeyEvent release(QEvent::KeyRelease, key, stroke.flags, native, 0, 0, stroke.characters);
  QApplication::sendEvent(target, &release);
}

void addSite(const QString& argument) {
  AppState* state = snapshotState();
  const std::optional<AddSiteRequest> request = parseAddSite(argument);
  if (state == nullptr || !request) {
    return;
  }
  SiteStore& store = state->store();
  // Names are unique for this step, so running the same script again over a kept catalogue adds no
  // second entry.
  if (std::any_of(store.sites().cbegin(), store.sites().cend(),
                  [&](const Site& site) { return site.name == request->name; })) {
    return;
  }
  Site site;
  site.name = request->name;
  site.host = request->host;
  site.kind = request->kind;
  // The password is filed under the new site's id before the site joins the store. The flag is set
  // only if the save succeeded, so the record does not claim a password that was not stored.
  if (!request->password.isEmpty() &&
      PasswordVault::save(request->password, site.id, PasswordVault::label(site.name, false))) {
    site.settings.storesPassword = true;
  }
  if (!request->username.isEmpty()) {
    site.settings.username = request->username;
  }
  // Adding comes last, so the stored record already carries the username and the password flag.
  store.add(site);
}

// The name must match exactly, including case, and the first match wins. The result is a copy, so
// the caller can remove the site without depending on the store's list. A result also proves that
// snapshotState was not null, which act relies on when it dereferences it.
std::optional<Site> siteNamed(const QString& argument) {
  AppState* state = snapshotState();
  if (state == nullptr) {
    return std::nullopt;
  }
  const QString name = trimBlanks(argument);
  for (const Site& site : state->store().sites()) {
    if (site.name == name) {
      return site;
    }
  }
  return std::nullopt;
}

void deleteFirstFolderWithContents() {
  AppState* state = snapshotState();
  if (state == nullptr) {
    return;
  }
  SiteStore& store = state->store();
  for (const SiteFolder& folder : store.folders()) {
    // Folders with neither subfolders nor sites are passed over.
    if (!store.childFolders(folder.id).isEmpty() || !store.childSites(folder.id).isEmpty()) {
      if (const std::optional<QString> message = store.removeFolder(folder.id)) {
        state->setTransitionBanner(*message);
      }
      // The search ends here whether or not a message came back, since the removal may have
      // changed the list being walked.
      return;
    }
  }
}

// The press goes out at once, the rest on timers. From (0, 0) to (80, 40) the first move is (10,
// 5) at 0.02 s and the eighth reaches the end at 0.16 s; the release follows at 0.21 s, after the
// last move. The window is held by a guarded pointer, as it may close on the way.
void drag(QWidget* window, QPointF start, QPointF end) {
  sendMouse(window, start, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
  QPointer<QWidget> target = window;
  for (int i = 1; i <= 8; ++i) {
    const QPointF point = start + 0.125 * i * (end - start);
    after(0.02 * i, [target, point] { sendMouse(target, point, QEvent::MouseMove, Qt::LeftButton, Qt::NoButton); });
  }
  after(0.21, [target, end] { sendMouse(target, end, QEvent::MouseButtonRelease, Qt::NoButton, Qt::LeftButton); });
}

void typeText(const QString& text, QWidget* window) {
  QPointer<QWidget> target = window;
  // Splitting by grapheme keeps a base letter and its combining marks together as one stroke.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  int index = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    const QString character = text.mid(start, end - start);
    // Focus is looked up when each stroke fires, so the text follows a focus change made while
    // typing; the step's window is only the fallback.
    after(0.03 * index, [target, character] { key(character, Qt::NoModifier, target); });
    start = end;
    ++index;
  }
}

// Uses the same boundaries as typeText, so the pause computed from this count fits the number of
// strokes.
int graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() != -1) {
    ++count;
  }
  return count;
}

// Unknown commands and steps with too few numbers do nothing, and extra numbers are ignored.
// "wait" has no branch here because it consists only of its pause. A new command needs an entry in
// stepDelay too, or the next step follows it without a pause.
void act(const ScriptStep& step, QWidget* window) {
  const QString& command = step.command;
  if (command == QLatin1String("click")) {
    const QList<double> values = numbers(step.argument);
    if (values.size() >= 2) {
      click(window, QPointF(values[0], values[1]));
    }
  } else if (command == QLatin1String("drag")) {
    const QList<double> values = numbers(step.argument);
    if (values.size() >= 4) {
      drag(window, QPointF(values[0], values[1]), QPointF(values[2], values[3]));
    }
  } else if (command == QLatin1String("key")) {
    const KeyArgument parsed = parseKeyArgument(step.argument);
    key(parsed.name, parsed.flags, window);
  } else if (command == QLatin1String("type")) {
    typeText(step.argument, window);
  } else if (command == QLatin1String("opensite")) {
    if (const std::optional<Site> site = siteNamed(step.argument)) {
      snapshotState()->open(*site, false);
    }
  } else if (command == QLatin1String("addsite")) {
    addSite(step.argument);
  } else if (command == QLatin1String("removesite")) {
    if (const std::optional<Site> site = siteNamed(step.argument)) {
      snapshotState()->store().removeSite(site->id);
    }
  } else if (command == QLatin1String("deletefolder")) {
    deleteFirstFolderWithContents();
  } else if (command == QLatin1String("zoom")) {
    if (AppState* state = snapshotState()) {
      state->toggleZoom();
    }
  }
}

}  // namespace

QString trimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  // For a text of blanks only, the two ends meet and the result is empty.
  while (begin < end && isBlank(text[begin])) {
    ++begin;
  }
  while (end > begin && isBlank(text[end - 1])) {
    --end;
  }
  return text.mid(begin, end - begin);
}

ScriptStep parseStep(const QString& text) {
  // Only the first colon separates, so "type:a:b" types "a:b". The argument is not trimmed, so
  // "type: hi" keeps its leading space.
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  QStringList pieces;
  if (colon < 0) {
    pieces.append(text);
  } else {
    pieces.append(text.left(colon));
    pieces.append(text.mid(colon + 1));
  }
  // Empty pieces go before the parts are assigned: ":zoom" becomes the command "zoom", and "key:"
  // a command with an empty argument.
  pieces.removeAll(QString());
  return ScriptStep{pieces.value(0), pieces.value(1)};
}

QList<double> numbers(const QString& argument) {
  QList<double> values;
  for (const QString& piece : trimmedPieces(argument, QLatin1Char(','))) {
    bool ok = false;
    const double value = piece.toDouble(&ok);
    // Unreadable pieces are left out, not counted as zero: "10,x,20" gives 10 and 20, enough for a
    // click.
    if (ok) {
      values.append(value);
    }
  }
  return values;
}

// The lookup is case-sensitive and the letters are stored in lower case, so callers lower the text
// first, as keyStroke does.
std::optional<uint16_t> keyCode(const QString& text) {
  static const QHash<QString, uint16_t> table = [] {
    QHash<QString, uint16_t> codes;
    const std::pair<const char*, uint16_t> entries[] = {
        {"a", vk::A},           {"s", vk::S},          {"d", vk::D},           {"f", vk::F},
        {"h", vk::H},           {"g", vk::G},          {"z", vk::Z},           {"x", vk::X},
        {"c", vk::C},           {"v", vk::V},          {"b", vk::B},           {"q", vk::Q},
        {"w", vk::W},           {"e", vk::E},          {"r", vk::R},           {"y", vk::Y},
        {"t", vk::T},           {"o", vk::O},          {"u", vk::U},           {"i", vk::I},
        {"p", vk::P},           {"l", vk::L},          {"j", vk::J},           {"k", vk::K},
        {"n", vk::N},           {"m", vk::M},          {"1", vk::Digit1},      {"2", vk::Digit2},
        {"3", vk::Digit3},      {"4", vk::Digit4},     {"5", vk::Digit5},      {"6", vk::Digit6},
        {"7", vk::Digit7},      {"8", vk::Digit8},     {"9", vk::Digit9},      {"0", vk::Digit0},
        {"-", vk::Minus},       {"=", vk::Equal},      {"[", vk::LeftBracket}, {"]", vk::RightBracket},
        {";", vk::Semicolon},   {"'", vk::Quote},      {",", vk::Comma},       {".", vk::Period},
        {"/", vk::Slash},       {"\\", vk::Backslash}, {"`", vk::Grave},       {"\r", vk::Return},
        {"\n", vk::Return},     {"\t", vk::Tab},       {" ", vk::Space},       {"\x1b", vk::Escape},
        {"return", vk::Return}, {"enter", vk::Return},
    };
    for (const auto& [name, code] : entries) {
      codes.insert(QString::fromLatin1(name), code);
    }
    return codes;
  }();
  const auto found = table.constFind(text);
  if (found == table.constEnd()) {
    return std::nullopt;
  }
  return *found;
}

// "k,cmd+shift" gives the name "k" with both flags. Unknown modifier names are skipped, as are
// pieces after the second. A lone blank is trimmed to nothing, so the space bar has to be written
// as "space".
KeyArgument parseKeyArgument(const QString& argument) {
  const QStringList pieces = trimmedPieces(argument, QLatin1Char(','));
  KeyArgument parsed{pieces.value(0), Qt::NoModifier};
  if (pieces.size() >= 2) {
    for (const QString& name : pieces[1].split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
      if (name == QLatin1String("cmd")) {
        parsed.flags |= Qt::MetaModifier;  // the Super key, the remote machine's command key
      } else if (name == QLatin1String("shift")) {
        parsed.flags |= Qt::ShiftModifier;
      } else if (name == QLatin1String("opt")) {
        parsed.flags |= Qt::AltModifier;
      } else if (name == QLatin1String("ctrl")) {
        parsed.flags |= Qt::ControlModifier;
      }
    }
  }
  return parsed;
}

KeyStroke keyStroke(const QString& name, Qt::KeyboardModifiers flags) {
  static const QHash<QString, QString> names = {
      {QStringLiteral("return"), QStringLiteral("\r")}, {QStringLiteral("enter"), QStringLiteral("\r")},
      {QStringLiteral("tab"), QStringLiteral("\t")},    {QStringLiteral("esc"), QStringLiteral("\x1b")},
      {QStringLiteral("space"), QStringLiteral(" ")},
  };
  KeyStroke stroke;
  // Key names match in any case; other text passes through unchanged.
  stroke.characters = names.value(name.toLower(), name);
  // The lower-case form selects the key, while the other form is the text delivered. "A" without
  // shift thus presses the A key and delivers "A", which is how typeText sends capitals without a
  // modifier.
  stroke.charactersIgnoringModifiers = stroke.characters.toLower();
  if (flags.testFlag(Qt::ShiftModifier)) {
    stroke.characters = stroke.characters.toUpper();
  }
  stroke.keyCode = keyCode(stroke.charactersIgnoringModifiers);
  stroke.flags = flags;
  return stroke;
}

std::optional<AddSiteRequest> parseAddSite(const QString& argument) {
  // At most four splits: the fifth piece keeps any further commas.
  QStringList pieces;
  QString rest = argument;
  // Empty pieces are kept, unlike in trimmedPieces, because position gives the meaning:
  // "Lab,host,rdp,,me" has no password but the username "me". In "Lab,host,vnc,pw,me,too" the
  // username is "me,too".
  for (int split = 0; split < 4; ++split) {
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    if (comma < 0) {
      break;
    }
    pieces.append(rest.left(comma));
    rest = rest.mid(comma + 1);
  }
  pieces.append(rest);
  for (QString& piece : pieces) {
    piece = trimBlanks(piece);
  }
  if (pieces.size() < 3 || pieces[0].isEmpty() || pieces[1].isEmpty() || pieces[2].isEmpty()) {
    return std::nullopt;
  }
  AddSiteRequest request;
  request.name = pieces[0];
  request.host = pieces[1];
  // Only the exact text "vnc" selects that kind; anything else becomes rdp.
  request.kind = pieces[2] == QLatin1String("vnc") ? SiteKind::vnc : SiteKind::rdp;
  // Missing pieces read as empty texts, which addSite treats as not given.
  request.password = pieces.value(3);
  request.username = pieces.value(4);
  return request;
}

// No value means no pause: run goes on to the next step in the same pass. That is the case for
// unknown commands and for clicks and drags with too few numbers.
std::optional<double> stepDelay(const ScriptStep& step) {
  const QString& command = step.command;
  if (command == QLatin1String("wait")) {
    const QList<double> values = numbers(step.argument);
    // Without a readable number the wait is 0.3 s; a negative one counts as zero.
    return values.isEmpty() ? 0.3 : std::max(0.0, values.front());
  }
  if (command == QLatin1String("click")) {
    return numbers(step.argument).size() >= 2 ? std::optional<double>(0.15) : std::nullopt;
  }
  if (command == QLatin1String("drag")) {
    // The release of a drag is due at 0.21 s; the other 0.15 s let the window react before the
    // next step.
    return numbers(step.argument).size() >= 4 ? std::optional<double>(0.21 + 0.15) : std::nullopt;
  }
  if (command == QLatin1String("type")) {
    // Five characters pause for 0.25 s, while their last stroke is due at 0.12 s.
    return graphemeCount(step.argument) * 0.03 + 0.1;
  }
  if (command == QLatin1String("zoom")) {
    return 0.3;
  }
  if (command == QLatin1String("key") || command == QLatin1String("opensite") || command == QLatin1String("addsite") ||
      command == QLatin1String("removesite") || command == QLatin1String("deletefolder")) {
    return 0.15;
  }
  return std::nullopt;
}

// Takes effect for later calls of after; timers already started still fire. An empty function
// brings the real timers back.
void setScheduler(Scheduler scheduler) { currentScheduler() = std::move(scheduler); }

void after(double seconds, std::function<void()> fn) {
  if (const Scheduler& scheduler = currentScheduler()) {
    scheduler(seconds, std::move(fn));
    return;
  }
  // The limit of one day is 86400000 ms, which fits an int, and adding 0.5 rounds to the nearest
  // millisecond. With the application as context object, the callback is dropped once the
  // application is gone.
  const auto milliseconds = static_cast<int>(std::clamp(seconds, 0.0, 86400.0) * 1000.0 + 0.5);
  QTimer::singleShot(milliseconds, qApp, std::move(fn));
}

// While a sheet is visible it receives the steps, so click and drag points count from the sheet's
// corner and not from the main window's.
QWidget* stepWindow(QWidget* mainWindow) {
  for (QWidget* widget : applicationWindows()) {
    if (isSheet(widget) && widget->isVisible()) {
      return widget;
    }
  }
  return mainWindow;
}

// Steps without a pause are handled by the loop, so they do not deepen the call stack. An empty
// list calls done at once, before run returns.
void run(QStringList steps, QPointer<QWidget> mainWindow, std::function<void()> done) {
  while (!steps.isEmpty()) {
    const ScriptStep step = parseStep(steps.takeFirst());
    // Looked up for each step, since the previous one may have opened or closed a sheet. It is
    // null once the main window is gone and no sheet shows; mouse steps then do nothing, while
    // keys still go to the focused widget.
    QWidget* window = stepWindow(mainWindow);
    act(step, window);
    if (const std::optional<double> delay = stepDelay(step)) {
      // The remaining steps and the done callback are moved into the closure and out of it again
      // when it fires, so a scheduler must call it only once. The locals are spent after this,
      // which is why the function returns right away.
      after(*delay, [steps = std::move(steps), mainWindow, done = std::move(done)]() mutable {
        run(std::move(steps), mainWindow, std::move(done));
      });
      return;
    }
  }
  if (done) {
    done();
  }
}

// Both events are sent before this returns, with no timer between them.
void click(QWidget* window, QPointF point) {
  sendMouse(window, point, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
  sendMouse(window, point, QEvent::MouseButtonRelease, Qt::NoButton, Qt::LeftButton);
}

// Shared by the "key" step and by each character of "type", so both follow the same shortcut and
// focus rules.
void key(const QString& name, Qt::KeyboardModifiers flags, QWidget* window) {
  sendKeyStroke(keyStroke(name, flags), window);
}

}  // namespace corvane::WindowSnapshot
