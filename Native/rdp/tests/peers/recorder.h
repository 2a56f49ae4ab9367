// What the four callbacks of one session were given, for the test thread to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Native/rdp/corvane_rdp.h"

namespace corvane_rdp_tests {

using namespace std::chrono_literals;

// One call of the state callback, in the order received; a message is absent when the callback got
// a null pointer, which keeps it distinct from an empty text.
struct StateReport {
  int state;
  int width, height;
  std::optional<std::string> message;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The callbacks fill this in while the test thread reads it. The mutex guards the fields, so a
// test that reads them directly while a session runs must hold it too.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<StateReport> states;
  int frames = 0;
  int image_width = 0, image_height = 0;
  std::vector<Rect> rects;
  std::vector<std::uint8_t> image;  // the last frame's whole picture
  std::vector<std::string> clipboard;
  int cursors = 0;
  int after_final = 0;  // callbacks after the final state report
  bool final_seen = false;
  std::function<void(int state)> on_state;  // runs on the session thread

  // The condition runs with the mutex held: it may read the fields directly but must not call
  // codes() or last(), which lock the same non-recursive mutex. After a timeout the result is
  // whatever the condition gives at that moment.
  template <typename P>
  bool wait(P done, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return done(); });
  }
  bool wait_final(std::chrono::milliseconds timeout = 20s) {
    return wait([&] { return final_seen; }, timeout);
  }
  std::vector<int> codes() {
    std::lock_guard lock(mutex);
    std::vector<int> out;
    for (const auto& s : states) out.push_back(s.state);
    return out;
  }
  // Needs at least one report, since back() on an empty vector is undefined.
  StateReport last() {
    std::lock_guard lock(mutex);
    return states.back();
  }

  static void frame(void* ctx, const std::uint8_t* pixels, std::size_t len, std::uint16_t iw, std::uint16_t ih,
                    std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    auto* r = static_cast<Recorder*>(ctx);
    std::lock_guard lock(r->mutex);
    if (r->final_seen) ++r->after_final;
    ++r->frames;
    r->image_width = iw;
    r->image_height = ih;
    r->rects.push_back({x, y, w, h});
    // Copied, so the picture can still be compared after the callback has returned.
    r->image.assign(pixels, pixels + len);
    r->changed.notify_all();
  }
  static void state(void* ctx, std::int32_t code, std::uint16_t w, std::uint16_t h, const char* message) {
    auto* r = static_cast<Recorder*>(ctx);
    std::function<void(int)> hook;
    {
      std::lock_guard lock(r->mutex);
      // Checked before this report can set final_seen, so the first final report does not count
      // itself, while a second one would.
      if (r->final_seen) ++r->after_final;
      r->states.push_back({code, w, h, message ? std::optional<std::string>(message) : std::nullopt});
      if (code == CVR_STATE_ENDED || code == CVR_STATE_FAILED || code == CVR_STATE_ENDED_BY_SERVER)
        r->final_seen = true;
      // Copied under the lock and called after its release, so the hook may itself use codes(),
      // last() or wait().
      hook = r->on_state;
      r->changed.notify_all();
    }
    if (hook) hook(code);
    // Wakes the waiters again for conditions that depend on what the hook did; taking the lock
    // keeps the wake-up from falling between a waiter's check and its sleep.
    std::lock_guard lock(r->mutex);
    r->changed.notify_all();
  }
  static void clip(void* ctx, const char* text) {
    auto* r = static_cast<Recorder*>(ctx);
    std::lock_guard lock(r->mutex);
    if (r->final_seen) ++r->after_final;
    r->clipboard.emplace_back(text);
    r->changed.notify_all();
  }
  static void cursor(void* ctx, const std::uint8_t*, std::size_t, std::uint16_t, std::uint16_t, std::uint16_t,
                     std::uint16_t) {
    auto* r = static_cast<Recorder*>(ctx);
    std::lock_guard lock(r->mutex);
    if (r->final_seen) ++r->after_final;
    ++r->cursors;
    r->changed.notify_all();
  }
};

}  // namespace corvane_rdp_tests
