#pragma once

// How an engine finds the password of a configuration without knowing where passwords are kept.
// The stored one: the application installs the lookup once at start-up (the keychain-backed password
// vault), and the engines call lookUpPassword with DesktopSurfaceConfig::passwordSourceID on their
// connection threads. One typed at connect time: an engine that needs a password and has none asks
// its session through DesktopSurface::onPasswordRequest and waits, with a bound, for the answer.

#include <QString>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// The password stored for a catalogue node, or absent when there is none or it cannot be read. May
// block (a keychain request) and is called from engine threads, never on the main thread.
using PasswordLookup = std::function<std::optional<QString>(const QUuid& id)>;

// Fills the process-wide slot. Called on the main thread before any session exists (like
// DesktopSurfaceRegistry::factory), so engine threads read it without a lock.
void installPasswordLookup(PasswordLookup lookup);

// The installed lookup's answer; absent while none is installed.
std::optional<QString> lookUpPassword(const QUuid& id);

// One question for the password of a connection attempt, shared by the engine thread that waits for
// the answer and the main thread that gives it. The first answer counts; later ones change nothing.
// Thread-safe.
class PasswordRequest {
 public:
  enum class Reason {
    missing,  // no password is stored for the connection
    refused,  // the server refused the password given for the previous question
  };
  // How long an engine waits for an answer at most.
  static constexpr std::chrono::minutes waitBound{5};

  explicit PasswordRequest(Reason reason) : reason_(reason) {}
  ~PasswordRequest();
  PasswordRequest(const PasswordRequest&) = delete;
  PasswordRequest& operator=(const PasswordRequest&) = delete;

  Reason reason() const { return reason_; }
  // Main thread: the answer. The text is moved in and wiped when the engine has taken it.
  void supply(QString password);
  // Main thread or engine: no password will come (the user cancelled, or the attempt ended).
  void cancel();
  // Not answered or cancelled yet.
  bool isOpen() const;
  // Engine thread: blocks until the request is answered or cancelled, `stopped` returns true (asked
  // every few milliseconds), or `bound` passes; then the request is closed. The password when one
  // was supplied, else absent.
  std::optional<QString> wait(const std::function<bool()>& stopped, std::chrono::milliseconds bound = waitBound);

 private:
  enum class Stage { open, supplied, cancelled, taken };
  const Reason reason_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  Stage stage_ = Stage::open;
  QString password_;
};

// How an engine hands a request to its session; called on the main thread.
using PasswordRequestCallback = std::function<void(const std::shared_ptr<PasswordRequest>&)>;

// Engine thread: posts a new request to the main thread through `ask` and waits for its answer as
// PasswordRequest::wait does. Absent at once when `ask` is empty.
std::optional<QString> askForPassword(const PasswordRequestCallback& ask, PasswordRequest::Reason reason,
                                      const std::function<bool()>& stopped);

}  // namespace corvane
