/*
 * Keeps the ordered list of open sessions and the id of the active one. Opening a site brings its
 * existing session forward or, when there is none or a new one is forced, appends another; closing
 * stops a session, removes it and may pass the active role on. Because the active session is held
 * by id and looked up on demand, reordering the list does not change which one is active.
 */
#include "Core/SessionManager.h"

#include <algorithm>

namespace corvane {

std::shared_ptr<SessionManager> SessionManager::make() {
  return std::shared_ptr<SessionManager>(new SessionManager(), DeleteOnMainThread{});
}

SessionManager::SessionManager(QObject* parent) : QObject(parent) {}

SessionManager::~SessionManager() = default;

void SessionManager::setActiveID(std::optional<QUuid> id) {
  if (activeID_ == id) {
    return;
  }
  activeID_ = id;
  Q_EMIT activeIDChanged();
}

std::shared_ptr<Session> SessionManager::active() const {
  if (!activeID_.has_value()) {
    return nullptr;
  }
  const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const std::shared_ptr<Session>& s) { return s->id() == *activeID_; });
  return it == sessions_.end() ? nullptr : *it;
}

std::shared_ptr<Session> SessionManager::open(const Site& site, const ResolvedSettings& settings, bool force,
                                              bool startConnecting) {
  if (!force) {
    const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                                 [&](const std::shared_ptr<Session>& s) { return s->site().id == site.id; });
    if (it != sessions_.end()) {
      std::shared_ptr<Session> existing = *it;
      // The site as it is now: the session's frame follows it, and so does its next attempt.
      existing->update(site, settings);
      setActiveID(existing->id());
      // An idle or failed session gets a new attempt, while one that is connected or connecting is
      // only brought forward.
      if (startConnecting && !existing->state().isConnected() && !existing->state().isConnecting()) {
        existing->connect();
      }
      return existing;
    }
  }
  std::shared_ptr<Session> session = Session::make(site, settings);
  // Added before the active id changes, so a reader of activeIDChanged can already find it through
  // active(). Connecting comes last, which lets listeners attach on these signals before the first
  // state change.
  sessions_.push_back(session);
  Q_EMIT sessionsChanged();
  setActiveID(session->id());
  if (startConnecting) {
    session->connect();
  }
  return session;
}

void SessionManager::activate(int index) {
  if (index < 0 || static_cast<size_t>(index) >= sessions_.size()) {
    return;
  }
  setActiveID(sessions_[static_cast<size_t>(index)]->id());
}

void SessionManager::close(const QUuid& id) {
  const auto it =
      std::find_if(sessions_.begin(), sessions_.end(), [&](const std::shared_ptr<Session>& s) { return s->id() == id; });
  if (it == sessions_.end()) {
    return;
  }
  // This holder keeps the session alive while the signals below run, even after the list has let
  // go of it.
  const std::shared_ptr<Session> closing = *it;
  closing->disconnect();
  closing->forgetTypedPassword();
  // Look again: a reader of the session's state change may have changed the rail meanwhile.
  const auto at = std::find(sessions_.begin(), sessions_.end(), closing);
  if (at != sessions_.end()) {
    sessions_.erase(at);
    Q_EMIT sessionsChanged();
  }
  // The closed session has left the list by now, so the first remaining one becomes active, or
  // none when the list is empty.
  if (activeID_ == id) {
    setActiveID(sessions_.empty() ? std::nullopt : std::optional<QUuid>(sessions_.front()->id()));
  }
}

void SessionManager::move(int from, int to) {
  const int count = static_cast<int>(sessions_.size());
  if (from < 0 || from >= count) {
    return;
  }
  // The target is the place in the finished order. Moving index 0 to 2 in A, B, C, D first leaves
  // B, C, D and then gives B, C, A, D; a target of 9 is clamped to 3, the end.
  const int target = std::clamp(to, 0, count - 1);
  if (target == from) {
    return;
  }
  std::shared_ptr<Session> moving = sessions_[static_cast<size_t>(from)];
  sessions_.erase(sessions_.begin() + from);
  sessions_.insert(sessions_.begin() + target, std::move(moving));
  Q_EMIT sessionsChanged();
}

}  // namespace corvane
