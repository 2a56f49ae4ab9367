#pragma once

#include "Core/Session.h"

#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace corvane {

// The open sessions in the order the session rail shows them, and the active one (shown in the
// workspace, receiving input). Owns its sessions. Main thread only; sessionsChanged and
// activeIDChanged notify on real changes.
class SessionManager : public QObject {
  Q_OBJECT

 public:
  // A manager that is torn down on the main thread wherever its last holder lets go.
  static std::shared_ptr<SessionManager> make();

  explicit SessionManager(QObject* parent = nullptr);
  ~SessionManager() override;

  const std::vector<std::shared_ptr<Session>>& sessions() const { return sessions_; }
  const std::optional<QUuid>& activeID() const { return activeID_; }
  void setActiveID(std::optional<QUuid> id);
  // The session named by activeID; null when none is active.
  std::shared_ptr<Session> active() const;

  // The session that now shows the site. Unless forced, an existing session of the site takes the
  // given site and settings, is made active and is connected when asked and neither connected nor
  // connecting. Otherwise a new session is appended, made active and, when asked, connected.
  std::shared_ptr<Session> open(const Site& site, const ResolvedSettings& settings, bool force = false,
                                bool startConnecting = true);
  // Makes the session at this rail position active; positions out of range are ignored.
  void activate(int index);
  // Disconnects the session and removes it; the first remaining one becomes active if it was active.
  void close(const QUuid& id);
  // Moves the session at `from` to `to` (clamped to the rail); the active session stays the same.
  void move(int from, int to);

 Q_SIGNALS:
  void sessionsChanged();
  void activeIDChanged();

 private:
  std::vector<std::shared_ptr<Session>> sessions_;
  std::optional<QUuid> activeID_;
};

}  // namespace corvane
