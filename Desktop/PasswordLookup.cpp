/*
 * Holds the process-wide password lookup and the one-shot handover of a typed password from the
 * main thread to a waiting engine thread. askForPassword posts the request and blocks in wait
 * until supply or cancel moves the stage on from open. The mutex guards stage and text together,
 * so the first answer wins.
 */
#include "Desktop/PasswordLookup.h"

#include "Platform/MainQueue.h"
#include "Platform/SecureWipe.h"

#include <utility>

namespace corvane {
namespace {

PasswordLookup& slot() {
  static PasswordLookup lookup;
  return lookup;
}

// How often a waiting engine looks at its stop condition.
constexpr std::chrono::milliseconds stopCheckInterval{50};

}  // namespace

void installPasswordLookup(PasswordLookup lookup) { slot() = std::move(lookup); }

std::optional<QString> lookUpPassword(const QUuid& id) {
  const PasswordLookup& lookup = slot();
  if (!lookup) return std::nullopt;
  return lookup(id);
}

PasswordRequest::~PasswordRequest() { platform::secureWipe(password_); }

void PasswordRequest::supply(QString password) {
  {
    std::lock_guard guard(mutex_);
    if (stage_ == Stage::open) {
      password_ = std::move(password);
      stage_ = Stage::supplied;
    }
  }
  platform::secureWipe(password);  // an answer that came too late
  answered_.notify_all();
}

void PasswordRequest::cancel() {
  {
    std::lock_guard guard(mutex_);
    if (stage_ == Stage::open) stage_ = Stage::cancelled;
  }
  answered_.notify_all();
}

bool PasswordRequest::isOpen() const {
  std::lock_guard guard(mutex_);
  return stage_ == Stage::open;
}

std::optional<QString> PasswordRequest::wait(const std::function<bool()>& stopped, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock guard(mutex_);
  while (stage_ == Stage::open) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Unlocked so that the stop check can take its own time or locks without holding up supply or
    // cancel.
    guard.unlock();
    const bool stop = stopped && stopped();
    guard.lock();
    // An answer that arrived during the check still counts: the stage is then supplied and the
    // password is returned below.
    if (stop) break;
    // Sleeps no longer than the time left: 20 ms before the deadline it waits 20 ms, not 50.
    answered_.wait_for(guard, std::min<std::chrono::steady_clock::duration>(stopCheckInterval, deadline - now),
                       [this] { return stage_ != Stage::open; });
  }
  if (stage_ != Stage::supplied) {
    // Closes the unanswered request, so a later supply stores nothing.
    if (stage_ == Stage::open) stage_ = Stage::cancelled;
    return std::nullopt;
  }
  stage_ = Stage::taken;
  std::optional<QString> password(std::move(password_));
  platform::secureWipe(password_);
  return password;
}

std::optional<QString> askForPassword(const PasswordRequestCallback& ask, PasswordRequest::Reason reason,
                                      const std::function<bool()>& stopped) {
  if (!ask) return std::nullopt;
  auto request = std::make_shared<PasswordRequest>(reason);
  // Both are captured by value, since the wait may end before the main thread runs this call.
  platform::postToMain([ask, request] { ask(request); });
  return request->wait(stopped);
}

}  // namespace corvane
