/*
 * Runs the unattended sequence from launch to exit. runIfRequested reads the process arguments,
 * opens what was asked for, then works through timed stages: find the main window, size it, let it
 * settle, play the script, bring the target forward, write the files and exit. Each stage hands a
 * copy of the parsed options to the next, while the started flag and the held state live in
 * function-local statics that script steps reach through snapshotState. Windows are looked up
 * again at each stage, because a step may have opened or closed a sheet in between.
 */
#include "UI/Shot/ScreenshotMode.h"

#include "Core/SiteStore.h"
#include "Platform/Log.h"
#include "UI/AppState.h"
#include "UI/Shot/ScreenshotScript.h"
#include "UI/Style/WindowHelpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QWindow>

#include <cmath>

namespace corvane::WindowSnapshot {

namespace {

// Set before the first stage is scheduled and not cleared again, so a later call of runIfRequested
// cannot start a second chain.
bool& begun() {
  static bool value = false;
  return value;
}

// The pointer clears itself when the state is destroyed, so a step that fires late finds null
// instead of a dangling address.
QPointer<AppState>& heldState() {
  static QPointer<AppState> state;
  return state;
}

// The argument right after the first occurrence of the option; absent when it is missing or last.
std::optional<QString> valueAfter(const QStringList& arguments, const QString& option) {
  const qsizetype index = arguments.indexOf(option);
  if (index < 0 || index + 1 >= arguments.size()) {
    return std::nullopt;
  }
  return arguments[index + 1];
}

// Showing comes first, since raising and activating are meant for a window that is on screen.
void bringToFront(QWidget* window) {
  if (window == nullptr) {
    return;
  }
  window->show();
  window->raise();
  window->activateWindow();
}

// The options must hold an output folder, which is dereferenced unchecked; runIfRequested returns
// before scheduling anything when there is none. The target is looked up once, so both files
// describe the same window.
void finish(const Options& options) {
  const QString& folder = *options.outputDirectory;
  QWidget* target = targetWindow(options.about);
  describe(target, folder + QStringLiteral("/window.txt"));
  capture(target, folder + QStringLiteral("/window.png"));
  // The mode always ends here: it does not stop for the quit confirmation of connected sessions,
  // which nobody is there to answer.
  QCoreApplication::exit(0);
}

void frontAndFinish(const Options& options) {
  bringToFront(targetWindow(options.about));
  // The options are captured by copy because the reference is gone when the callback runs. The 0.4
  // s let the raised window be painted before it is grabbed.
  after(0.4, [options] { finish(options); });
}

}  // namespace

Options Options::parse(const QStringList& arguments) {
  Options options;
  const QString shot = QStringLiteral("--shot");
  if (const qsizetype index = arguments.indexOf(shot); index >= 0) {
    options.outputDirectory = index + 1 < arguments.size() ? arguments[index + 1] : QDir::tempPath();
  }
  options.session = arguments.contains(QStringLiteral("--shot-session"));
  options.inspector = arguments.contains(QStringLiteral("--shot-inspector"));
  options.about = arguments.contains(QStringLiteral("--shot-about"));
  options.zoom = arguments.contains(QStringLiteral("--shot-zoom"));
  if (const std::optional<QString> size = valueAfter(arguments, QStringLiteral("--shot-size"))) {
    QList<double> values;
    for (const QString& piece : size->split(QLatin1Char('x'), Qt::SkipEmptyParts)) {
      bool ok = false;
      const double value = piece.toDouble(&ok);
      if (ok && std::isfinite(value)) {
        values.append(value);
      }
    }
    if (values.size() == 2) {
      options.requestedSize = QSizeF(values[0], values[1]);
    }
  }
  if (const std::optional<QString> script = valueAfter(arguments, QStringLiteral("--shot-script"))) {
    QStringList steps;
    // A piece made only of blanks stays in the list as an empty step, which later does nothing and
    // adds no pause.
    for (const QString& piece : script->split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      steps.append(trimBlanks(piece));
    }
    options.script = steps;
  }
  return options;
}

Options processOptions() { return Options::parse(QCoreApplication::arguments()); }

std::optional<QString> outputDirectory() {
  // The argument list needs an application object; without one the mode counts as off.
  if (QCoreApplication::instance() == nullptr) {
    return std::nullopt;
  }
  return processOptions().outputDirectory;
}

AppState* snapshotState() { return heldState().data(); }

void holdState(AppState* state) { heldState() = state; }

Notifications& Notifications::shared() {
  static Notifications notifications;
  return notifications;
}

void runIfRequested(AppState& state) {
  const Options options = processOptions();
  if (!options.outputDirectory || begun()) {
    return;
  }
  begun() = true;
  heldState() = &state;

  SiteStore& store = state.store();
  if (options.session && !store.sites().isEmpty()) {
    // The inspector further down uses the same first site, so both options together show one site.
    // An empty catalogue skips both.
    const Site site = store.sites().front();
    state.sessions().open(site, store.resolved(site), false, false);
  }
  // A plain path: made with its parents, never interpreted further. A failure shows later as
  // missing files.
  QDir().mkpath(*options.outputDirectory);
  if (options.inspector && !store.sites().isEmpty()) {
    state.setInspectorTarget(InspectorTarget::site(store.sites().front().id));
  }
  // A signal is not kept for later receivers, so whoever opens the window must be connected by
  // now. Emitting before the first wait gives that window time to appear.
  if (options.about) {
    Q_EMIT Notifications::shared().corvShotAbout();
  }

  // Without a script the waits add up to 0.8 + 1.0 + 0.4 = 2.2 s. When no main window is found,
  // sizing, zoom and script are skipped and the run goes straight to the last wait.
  after(0.8, [options] {
    QWidget* main = mainWindow();
    if (main == nullptr) {
      frontAndFinish(options);
      return;
    }
    if (options.requestedSize) {
      // The top-left corner stays where it was.
      const QRect frame = main->geometry();
      // This sets the content rectangle, not the outer frame. Fractions round to the nearest
      // pixel, so 1280.5 becomes 1281.
      main->setGeometry(frame.x(), frame.y(), static_cast<int>(std::lround(options.requestedSize->width())),
                        static_cast<int>(std::lround(options.requestedSize->height())));
    }
    // Maximising follows the resize, so with both options the window ends up maximised.
    if (options.zoom) {
      main->showMaximized();
    }
    // The window may close during this second; the guarded pointer then reaches the script as
    // null.
    after(1.0, [options, window = QPointer<QWidget>(main)] {
      if (options.script) {
        run(*options.script, window, [options] { frontAndFinish(options); });
      } else {
        frontAndFinish(options);
      }
    });
  });
}

// The widget list promises no order, so the order is taken from the window handles. A widget
// without a handle matches nothing in the first pass and is appended by the second.
QList<QWidget*> applicationWindows() {
  const QList<QWidget*> widgets = QApplication::topLevelWidgets();
  QList<QWidget*> ordered;
  for (QWindow* handle : QGuiApplication::topLevelWindows()) {
    for (QWidget* widget : widgets) {
      if (widget->windowHandle() == handle && !ordered.contains(widget)) {
        ordered.append(widget);
      }
    }
  }
  for (QWidget* widget : widgets) {
    if (!ordered.contains(widget)) {
      ordered.append(widget);
    }
  }
  return ordered;
}

// A dialog without a parent is no sheet, and neither is a dialog embedded in another widget,
// because that one is not a window.
bool isSheet(const QWidget* window) {
  if (window == nullptr || !window->isWindow()) {
    return false;
  }
  return window->windowType() == Qt::Sheet ||
         (qobject_cast<const QDialog*>(window) != nullptr && window->parentWidget() != nullptr);
}

// Visibility is not checked, so a hidden main window is found too.
QWidget* mainWindow() {
  const QString tag = MainWindow::tag();
  for (QWidget* widget : applicationWindows()) {
    if (widget->objectName() == tag && qobject_cast<QDialog*>(widget) == nullptr) {
      return widget;
    }
  }
  return nullptr;
}

QWidget* targetWindow(bool wantsAbout) {
  const QList<QWidget*> windows = applicationWindows();
  if (wantsAbout) {
    for (QWidget* widget : windows) {
      if (widget->objectName().contains(QLatin1String("about")) && widget->isVisible()) {
        return widget;
      }
    }
  }
  // Also reached when the About window was asked for but none is visible.
  for (QWidget* widget : windows) {
    if (isSheet(widget) && widget->isVisible()) {
      return widget;
    }
  }
  return mainWindow();
}

QString formatNumber(double value) {
  QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
  // The shortest form of 1280 is "1280", which gets ".0". "0.5" and "1e+20" hold other characters
  // and stay as they are.
  const bool plainInteger =
      std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit() || c == QLatin1Char('-'); });
  if (plainInteger) {
    text += QStringLiteral(".0");
  }
  return text;
}

QString formatSize(QSizeF size) {
  return QStringLiteral("(") + formatNumber(size.width()) + QStringLiteral(", ") + formatNumber(size.height()) +
         QStringLiteral(")");
}

QString formatRect(QRectF rect) {
  return QStringLiteral("(") + formatNumber(rect.x()) + QStringLiteral(", ") + formatNumber(rect.y()) +
         QStringLiteral(", ") + formatNumber(rect.width()) + QStringLiteral(", ") + formatNumber(rect.height()) +
         QStringLiteral(")");
}

QString describeText(const QWidget& window) {
  // With the frame's corner at (100, 100) and the content's at (101, 130), the layout rectangle
  // starts at (1, 30) and has the content's size.
  const QRect frame = window.frameGeometry();
  const QRect content = window.geometry();
  // The content's place inside the frame: here the window's own widget is its content view.
  const QRectF layout(QPointF(content.topLeft() - frame.topLeft()), QSizeF(content.size()));
  QStringList styles;
  const Qt::WindowFlags flags = window.windowFlags();
  if (!flags.testFlag(Qt::FramelessWindowHint)) {
    styles.append(QStringLiteral("titled"));
  }
  // Equal minimum and maximum sizes mean a fixed-size window.
  if (window.minimumSize() != window.maximumSize()) {
    styles.append(QStringLiteral("resizable"));
  }
  const QStringList lines = {
      QStringLiteral("창 프레임      ") + formatRect(QRectF(frame)),
      QStringLiteral("내용 배치 자리 ") + formatRect(layout),
      QStringLiteral("내용 뷰 bounds ") + formatRect(QRectF(window.rect())),
      QStringLiteral("내용 뷰 frame  ") + formatRect(layout),
      QStringLiteral("안전 영역 위   ") + formatNumber(0.0),
      QStringLiteral("styleMask      ") + styles.join(QLatin1Char(' ')),
      QStringLiteral("제목줄 투명    ") + QStringLiteral("false"),
  };
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void describe(const QWidget* window, const QString& path) {
  if (window == nullptr) {
    return;
  }
  // The data goes to a temporary file that replaces the target only on commit, so a reader never
  // meets half a file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return;
  }
  file.write(describeText(*window).toUtf8());
  file.commit();
}

void capture(QWidget* window, const QString& path) {
  if (window == nullptr) {
    platform::log(QStringLiteral("창을 찾지 못했거나 캡처 심볼이 없다"));
    return;
  }
  const QPixmap grabbed = window->grab();
  if (grabbed.isNull()) {
    platform::log(QStringLiteral("캡처 실패"));
    return;
  }
  // Transparent parts of the window become the grey.
  QImage flattened(grabbed.size(), QImage::Format_RGB32);
  if (flattened.isNull()) {
    return;
  }
  // The fill must come before the painting: a new image's pixels are uninitialised, and the window
  // is blended over them.
  flattened.fill(QColor::fromRgbF(0.45f, 0.45f, 0.45f, 1.0f));
  {
    // The block ends the painter before the image is handed to the writer.
    QPainter painter(&flattened);
    // The rectangle counts the pixmap's own pixels. At a scale factor of 2, an 800 by 600 window
    // grabs as 1600 by 1200; drawing at a point alone would shrink it into one corner.
    painter.drawPixmap(QRect(QPoint(0, 0), grabbed.size()), grabbed);
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return;
  }
  QImageWriter writer(&file, "png");
  // A failed write skips the commit, so an earlier picture at this path stays. The log line
  // follows only a complete save.
  if (!writer.write(flattened) || !file.commit()) {
    return;
  }
  platform::log(QStringLiteral("창을 저장했다: ") + path + QStringLiteral(" (") + QString::number(flattened.width()) +
                QStringLiteral("x") + QString::number(flattened.height()) + QStringLiteral(")"));
}

void appendSizeLog(QSizeF size, QRectF bounds, bool usable, QSizeF last) {
  if (const std::optional<QString> folder = outputDirectory()) {
    appendSizeLog(*folder + QStringLiteral("/size.log"), size, bounds, usable, last);
  }
}

// The file is opened for appending and closed again for each line, so earlier lines remain, also
// those of an earlier run in the same folder.
void appendSizeLog(const QString& path, QSizeF size, QRectF bounds, bool usable, QSizeF last) {
  const QString line = QStringLiteral("보고 ") + formatSize(size) + QStringLiteral(" bounds=") + formatRect(bounds) +
                       QStringLiteral(" usable=") + (usable ? QStringLiteral("true") : QStringLiteral("false")) +
                       QStringLiteral(" last=") + formatSize(last) + QLatin1Char('\n');
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    file.write(line.toUtf8());
  }
}

}  // namespace corvane::WindowSnapshot
