// The question an engine thread asks for a password typed at connect time: answered, cancelled,
// stopped, or out of time, and never answered twice.

#include "Desktop/PasswordLookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace corvane;

namespace {

using namespace std::chrono_literals;

TEST(PasswordRequest, TheWaitEndsWithTheFirstAnswerOrTheFirstReasonToStop) {
  // One scripted exchange: the engine thread waits while the test thread plays the main side.
  struct Case {
    const char* name;
    std::function<void(PasswordRequest&, std::atomic<bool>& stop)> fromMain;
    // A case with 60s must end through its action, not the clock; only the 30ms case is meant to
    // run out.
    std::chrono::milliseconds bound;
    std::optional<QString> expected;
  };
  const std::vector<Case> cases = {
      {"supplied", [](PasswordRequest& r, auto&) { r.supply(QStringLiteral("비밀")); }, 60s, QStringLiteral("비밀")},
      {"cancelled", [](PasswordRequest& r, auto&) { r.cancel(); }, 60s, std::nullopt},
      {"cancelled, then a late answer",
       [](PasswordRequest& r, auto&) {
         r.cancel();
         r.supply(QStringLiteral("late"));
       },
       60s, std::nullopt},
      {"stopped", [](PasswordRequest&, std::atomic<bool>& stop) { stop = true; }, 60s, std::nullopt},
      {"nobody answers", [](PasswordRequest&, auto&) {}, 30ms, std::nullopt},
  };
  for (const Case& c : cases) {
    PasswordRequest request(PasswordRequest::Reason::missing);
    std::atomic<bool> stop = false;
    std::optional<QString> answer;
    // `answer` is written on the engine thread and read only after join(), so it needs no lock.
    std::thread engine([&] { answer = request.wait([&] { return stop.load(); }, c.bound); });
    // This may run before the engine has reached wait(), so an early answer or cancel has to be
    // remembered. Setting `stop` does not touch the request at all: wait() must notice it through
    // the predicate.
    c.fromMain(request, stop);
    engine.join();
    EXPECT_EQ(answer, c.expected) << c.name;
    EXPECT_FALSE(request.isOpen()) << c.name;
    // Once closed, nothing changes its outcome.
    request.supply(QStringLiteral("again"));
    // With a bound of 0ms this returns at once, and would hand out "again" had the closed request
    // stored it.
    EXPECT_EQ(request.wait({}, 0ms), std::nullopt) << c.name;
  }
}

TEST(PasswordRequest, WithoutAnAskerNobodyIsAsked) {
  EXPECT_EQ(askForPassword({}, PasswordRequest::Reason::missing, {}), std::nullopt);
}

}  // namespace
