#pragma once

// A scripted engine behind the flat C interface (the cvr_ functions are defined in FakeEngine.cpp):
// it records every call with the thread it came on, and makes the callbacks the test asks for on a
// session thread of its own, as the real engine does.

#include "Native/rdp/corvane_rdp.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::rdp::testing {

// One engine call other than cvr_connect, as recorded.
struct EngineCall {
  enum class Kind { key, mouse, wheel, clipboard, resize, disconnect, releaseInput };
  Kind kind = Kind::key;
  std::vector<int64_t> values;  // the call's numbers in argument order (bools as 0 or 1)
  std::string text;             // cvr_set_clipboard
  bool operator==(const EngineCall&) const = default;
};

EngineCall key(uint8_t code, bool extended, bool pressed);
EngineCall mouse(uint16_t x, uint16_t y, uint8_t action, uint8_t button);
EngineCall wheel(int16_t units, bool vertical);
EngineCall clipboard(std::string text);
EngineCall resize(uint16_t width, uint16_t height);
EngineCall releaseInput();

class FakeSession {
 public:
  FakeSession();
  ~FakeSession();
  FakeSession(const FakeSession&) = delete;
  FakeSession& operator=(const FakeSession&) = delete;

  // The connection record as cvr_connect received it.
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::string password;
  std::optional<std::string> domain;
  uint16_t width = 0;
  uint16_t height = 0;

  void* context = nullptr;
  CvrFrameCallback frame = nullptr;
  CvrStateCallback state = nullptr;
  CvrClipboardCallback clip = nullptr;
  CvrCursorCallback cursor = nullptr;

  // Runs the job on the session thread, after the ones before it.
  void onThread(std::function<void()> job);
  // Blocks until every job given so far has run.
  void settle();
  // A state report on the session thread; CVR_STATE_ENDED, CVR_STATE_FAILED and
  // CVR_STATE_ENDED_BY_SERVER end the session (nothing is reported after them).
  void report(CvrState code, uint16_t w = 0, uint16_t h = 0, std::optional<std::string> message = std::nullopt);

  // Every call but cvr_connect, in order; whether each came on the main thread or this session's thread.
  std::vector<EngineCall> calls() const;
  bool anyCallOnMainOrSessionThread() const;
  bool released() const;
  bool waitUntilReleased();

  // What the engine's connection sequence fails with when a stop request interrupts it.
  static constexpr const char* stoppedWhileConnecting =
      "연결을 취소했습니다 ([read frame by hint] custom error, caused by: not enough bytes)";
  // cvr_disconnect: ends the session as the engine does after a stop request (unless it has ended
  // already: CVR_STATE_ENDED without a message once connected, CVR_STATE_FAILED with the interrupted
  // read's error before), then waits for the thread.
  void disconnect();
  void record(EngineCall call);

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool running_ = false;
  bool ended_ = false;
  bool connected_ = false;  // CVR_STATE_CONNECTED was reported
  bool released_ = false;
  std::vector<EngineCall> calls_;
  bool wrongThread_ = false;
  std::thread thread_;
};

// The engine's process-wide script.
struct FakeEngine {
  static FakeEngine& instance();

  // Clears the script and the sessions; one still running is first ended by the server
  // (CVR_STATE_ENDED) and waited for until its surface has released it.
  void reset();
  // The n-th session cvr_connect started (waits up to ten seconds for it).
  std::shared_ptr<FakeSession> session(size_t n);
  size_t connects() const;

  // cvr_connect answers NULL.
  bool refuse = false;
  // Run on the new session's thread before cvr_connect returns (and waited for): reports that come
  // before the caller has the handle.
  std::function<void(FakeSession&)> beforeReturn;
  // Called inside cvr_connect before it returns (on the caller's thread).
  std::function<void()> duringConnect;

  mutable std::mutex mutex;
  std::condition_variable added;
  std::vector<std::shared_ptr<FakeSession>> sessions;
};

}  // namespace corvane::rdp::testing
