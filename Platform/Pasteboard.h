#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane::platform {

// The desktop's clipboard as plain text, with a change count of our own: a number that moves each
// time the clipboard's contents change (by any client, this one included). Reading the count costs
// nothing; the text is fetched only when asked, since on X11 that is a round trip to its owner.
// Needs a running QGuiApplication. Main thread only.
class Pasteboard : public QObject {
  Q_OBJECT

 public:
  static Pasteboard& general();

  int64_t changeCount() const { return changeCount_; }
  // The plain text on the clipboard; absent when its contents hold no text.
  std::optional<QString> text() const;
  // Replaces the contents with the text.
  void setText(const QString& text);

 private:
  Pasteboard();

  int64_t changeCount_ = 0;
};

// Calls the function on the main thread each time the computer wakes from sleep (logind's
// PrepareForSleep(false) on the system bus). Without a system bus nothing is ever called; that is
// not an error. The subscription lasts while the context object lives.
void subscribeToWake(QObject* context, std::function<void()> onWake);

}  // namespace corvane::platform
