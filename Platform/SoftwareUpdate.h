#pragma once

// The software-update facility: a controller started at launch, a check that the user starts, and
// whether such a check may start now. The feed address is a setting of the build; with none there
// is nothing to check, and the controller never becomes ready. A check never downloads or installs
// anything: it opens the feed's page in the user's browser, and installing stays the package
// manager's job. Main thread only.

#include <QObject>
#include <QString>

namespace corvane::platform {

class UpdaterController : public QObject {
  Q_OBJECT

 public:
  // The feed address the build was configured with; empty when none.
  static QString configuredFeed();

  explicit UpdaterController(QString feed, QObject* parent = nullptr);

  const QString& feed() const { return feed_; }
  bool isStarted() const { return started_; }
  // Starts the updater; from then on a check may start whenever a feed exists. Again: nothing.
  void start();
  // True while a check that the user asks for may be started.
  bool canCheckForUpdates() const { return canCheck_; }
  // The user's check: the feed's page in the browser. Nothing while a check may not start.
  void checkForUpdates();

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool canCheck);

 private:
  QString feed_;
  bool started_ = false;
  bool canCheck_ = false;
};

}  // namespace corvane::platform
