/*
 * Wraps Qt's clipboard with a change counter and passes on logind's wake signal. The counter moves
 * only through the clipboard's own change signal, so setting a text does not touch it directly.
 * Wake calls go from the system bus through a small receiver object to the caller's function.
 */
#include "Platform/Pasteboard.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace corvane::platform {

Pasteboard& Pasteboard::general() {
  static Pasteboard* pasteboard = new Pasteboard();  // lives for the process
  return *pasteboard;
}

Pasteboard::Pasteboard() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    connect(clipboard, &QClipboard::dataChanged, this, [this] { ++changeCount_; });
  }
}

std::optional<QString> Pasteboard::text() const {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
  // Contents without text, such as an image alone, give an absent result rather than an empty
  // string.
  if (!data || !data->hasText()) {
    return std::nullopt;
  }
  return data->text();
}

void Pasteboard::setText(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(text, QClipboard::Clipboard);
  }
}

namespace {

// Receives logind's signal; a slot is what the bus connection calls.
class WakeReceiver : public QObject {
  Q_OBJECT
 public:
  // The context becomes the parent, so destroying it deletes the receiver, and Qt then drops the
  // bus connection.
  WakeReceiver(QObject* context, std::function<void()> onWake) : QObject(context), onWake_(std::move(onWake)) {}

 public Q_SLOTS:
  void prepareForSleep(bool sleeping) {
    // The signal comes twice per sleep: true beforehand, which is ignored, and false after waking.
    if (!sleeping && onWake_) {
      onWake_();
    }
  }

 private:
  std::function<void()> onWake_;
};

}  // namespace

void subscribeToWake(QObject* context, std::function<void()> onWake) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    return;
  }
  auto* receiver = new WakeReceiver(context, std::move(onWake));
  if (!bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), receiver,
                   SLOT(prepareForSleep(bool)))) {
    // Without a connection the receiver would sit unused until the context died.
    delete receiver;
  }
}

}  // namespace corvane::platform

#include "Pasteboard.moc"
