#pragma once

// The screenshot mode: started from the command line with "--shot [folder]", it arranges one state
// of the interface by itself (a session, the inspector sheet, the About window, a window size, a
// script of input steps), writes the target window's geometry ("window.txt") and image
// ("window.png") into the folder, and quits. While it is on, the canvas logs every size it offers
// the session ("size.log"). Without "--shot" nothing here does anything. Main thread only.

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace corvane {
class AppState;
}

namespace corvane::WindowSnapshot {

// The options as read from an argument list (the program path first). Flags count wherever they
// stand; an option with a value uses its first occurrence and the argument right after it.
struct Options {
  std::optional<QString> outputDirectory;  // "--shot" and its folder (temporary folder when last)
  bool session = false;                    // "--shot-session"
  bool inspector = false;                  // "--shot-inspector"
  bool about = false;                      // "--shot-about"
  bool zoom = false;                       // "--shot-zoom"
  std::optional<QSizeF> requestedSize;     // "--shot-size WIDTHxHEIGHT"
  std::optional<QStringList> script;       // "--shot-script STEP;STEP;..."

  static Options parse(const QStringList& arguments);
};

// The options of this process.
Options processOptions();

// The output folder while the mode is on (computed afresh from the process arguments).
std::optional<QString> outputDirectory();

// Starts the mode when the arguments ask for it, at most once per process. Called each time the
// main window's content appears.
void runIfRequested(AppState& state);
// The state the running mode acts on; null before it starts and once the state is gone.
AppState* snapshotState();
// Sets the state the script's catalogue steps act on (runIfRequested does this when it starts).
void holdState(AppState* state);

// Posts the request to open the About window.
class Notifications : public QObject {
  Q_OBJECT
 public:
  static Notifications& shared();
 Q_SIGNALS:
  void corvShotAbout();
};

// The application's top-level windows in the order they were made (those not yet on screen last).
QList<QWidget*> applicationWindows();
// Whether a window is a sheet: a dialog attached to another window.
bool isSheet(const QWidget* window);

// The window the mode describes and captures: the visible About window when asked for, else a
// visible sheet, else the main window.
QWidget* targetWindow(bool wantsAbout);
// The first main window of the application.
QWidget* mainWindow();

// Numbers, sizes and rectangles as the geometry files write them: the shortest text that reads back
// to the same double, always with a fractional part ("1280.0"); "(w, h)" and "(x, y, w, h)".
QString formatNumber(double value);
QString formatSize(QSizeF size);
QString formatRect(QRectF rect);

// The lines of "window.txt" for a window (joined with "\n" and ended with "\n").
QString describeText(const QWidget& window);
// Writes describeText to the path atomically; nothing without a window. Errors are ignored.
void describe(const QWidget* window, const QString& path);
// Saves the window's image, flattened on grey 0.45, as PNG at the path and logs it.
void capture(QWidget* window, const QString& path);

// Appends one line to "size.log" in the output folder while the mode is on: the offered pixel size,
// the view's bounds, whether the session is connected, and the size it last accepted.
void appendSizeLog(QSizeF size, QRectF bounds, bool usable, QSizeF last);
// The same line, for a given path.
void appendSizeLog(const QString& path, QSizeF size, QRectF bounds, bool usable, QSizeF last);

}  // namespace corvane::WindowSnapshot
