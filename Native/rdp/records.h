// What crosses from the flat interface to the session thread: the callbacks record, the queue
// messages and the queues themselves, with the wake-up descriptor the session loop sleeps on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Native/rdp/corvane_rdp.h"

namespace corvane_rdp {

// The application's context pointer, handed to the session thread untouched.
struct SendPtr {
  void* pointer = nullptr;
  std::string debug_text() const;  // "SendPtr(0x...)"
};

// One input event for the session thread.
struct InputMessage {
  struct Mouse {
    std::uint16_t x = 0, y = 0;
    std::uint8_t action = CVR_MOUSE_MOVE;   // a CvrMouseAction
    std::uint8_t button = CVR_BUTTON_LEFT;  // a CvrButton
  };
  struct Wheel {
    std::int16_t units = 0;
    bool vertical = true;
  };
  struct Key {
    std::uint8_t scancode = 0;
    bool extended = false;
    bool pressed = false;
  };
  struct Unicode {
    std::uint32_t code_point = 0;
    bool pressed = false;
  };
  // Everything held down is let go.
  struct ReleaseAll {};
  std::variant<Mouse, Wheel, Key, Unicode, ReleaseAll> value;
};

// One clipboard command for the session thread.
struct ClipCommand {
  struct RequestPaste {
    std::uint32_t format = 0;
  };
  struct Respond {
    std::string text;
  };
  struct Announce {};
  std::variant<RequestPaste, Respond, Announce> value;
};

struct ResizeRequest {
  std::uint16_t width = 0, height = 0;
};

// An eventfd that the session loop polls beside its socket: any queue push, and the stop request,
// wake it at once.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void notify() const;
  void drain() const;

 private:
  int fd_ = -1;
};

// An unbounded multi-producer queue with one receiver that never waits. Once closed (the session
// has ended) pushed messages are dropped.
template <typename T>
class MessageQueue {
 public:
  explicit MessageQueue(const Waker& waker) : waker_(waker) {}
  void push(T message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      items_.push_back(std::move(message));
    }
    waker_.notify();
  }
  std::vector<T> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<T> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
  }

 private:
  const Waker& waker_;
  std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The local clipboard text, written by cvr_set_clipboard and read by the clipboard backend.
class SharedText {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The session's socket as far as other threads may touch it: a duplicate descriptor through which
// a stop request shuts the connection down, so that a blocked read or write returns at once.
class SocketSlot {
 public:
  ~SocketSlot() { release(); }
  void attach(int fd);  // keeps a duplicate of fd; a shut-down slot shuts it down at once
  void release();       // closes the duplicate
  void shut_down();     // shuts the socket down (now and for any later attach)

 private:
  std::mutex mutex_;
  int fd_ = -1;
  bool shut_ = false;
};

// Lets cvr_disconnect give an active session a moment to send the input queued before the stop
// (the releases of what is held, above all) before the socket is shut down under it.
class InputFlush {
 public:
  void begin();  // the active loop runs
  void end();    // the active loop has sent its last input, or ended otherwise
  // Waits, at most `bound`, while the active loop runs.
  void wait(std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
};

// Everything one session shares between the handle's threads and the session thread.
struct SessionShared {
  std::atomic<bool> stop{false};
  // Set when cvr_disconnect ran on the session thread itself: the caller has given the handle up,
  // so no callback may follow.
  std::atomic<bool> muted{false};
  Waker waker;
  MessageQueue<InputMessage> input{waker};
  MessageQueue<ClipCommand> clipboard{waker};
  MessageQueue<ResizeRequest> resize{waker};
  SharedText local_clipboard;
  SocketSlot socket;
  InputFlush flush;
};

// The frame, state and cursor callbacks with the context pointer.
struct Callbacks {
  CvrFrameCallback frame = nullptr;
  CvrStateCallback state_callback = nullptr;
  CvrCursorCallback cursor = nullptr;
  SendPtr context;
  const std::atomic<bool>* muted = nullptr;

  bool live() const { return !muted || !muted->load(); }
  // A state report with width and height 0; no message passes NULL, a message with a NUL byte
  // passes the empty text.
  void state(CvrState code, const std::optional<std::string>& message) const;
  void connected(std::uint16_t width, std::uint16_t height) const;
  void frame_update(const std::uint8_t* pixels, std::size_t len, std::uint16_t image_width, std::uint16_t image_height,
                    std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height) const;
  void cursor_update(const std::uint8_t* rgba, std::size_t len, std::uint16_t width, std::uint16_t height,
                     std::uint16_t hotspot_x, std::uint16_t hotspot_y) const;
};

}  // namespace corvane_rdp
