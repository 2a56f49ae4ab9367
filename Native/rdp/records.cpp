/*
 * Carries wake-ups, stop requests and reports between the session thread and the threads that use
 * the handle. Waker interrupts the loop's poll, SocketSlot breaks a blocked read or write, and
 * InputFlush delays a stop for a bounded time. Callbacks drops reports once muted is set.
 */
#include "Native/rdp/records.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace corvane_rdp {

std::string SendPtr::debug_text() const {
  char text[40];
  std::snprintf(text, sizeof text, "SendPtr(%p)", pointer);
  return text;
}

Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) close(fd_);
}

void Waker::notify() const {
  // An eventfd adds each 8-byte write to its counter, so three notifies before a drain become one
  // wake-up.
  const std::uint64_t one = 1;
  (void)!write(fd_, &one, sizeof one);
}

void Waker::drain() const {
  // One read resets the counter, and EFD_NONBLOCK keeps it from waiting on zero. Drain before
  // emptying the queues, or a push in between loses its wake-up.
  std::uint64_t count = 0;
  (void)!read(fd_, &count, sizeof count);
}

void SocketSlot::attach(int fd) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) close(fd_);
  fd_ = dup(fd);
  // A stop that came before the socket existed takes effect here. shutdown acts on the connection,
  // so it also reaches reads through the original descriptor.
  if (shut_ && fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void SocketSlot::release() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SocketSlot::shut_down() {
  std::lock_guard lock(mutex_);
  shut_ = true;
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void InputFlush::begin() {
  std::lock_guard lock(mutex_);
  running_ = true;
}

void InputFlush::end() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  ended_.notify_all();
}

void InputFlush::wait(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // The predicate is tested first, so a loop that has ended or never began causes no wait.
  ended_.wait_for(lock, bound, [this] { return !running_; });
}

void Callbacks::state(CvrState code, const std::optional<std::string>& message) const {
  if (!live()) return;
  if (!message) {
    state_callback(context.pointer, code, 0, 0, nullptr);
    return;
  }
  const std::string text = message->find('\0') == std::string::npos ? *message : std::string();
  state_callback(context.pointer, code, 0, 0, text.c_str());
}

void Callbacks::connected(std::uint16_t width, std::uint16_t height) const {
  if (live()) state_callback(context.pointer, CVR_STATE_CONNECTED, width, height, nullptr);
}

void Callbacks::frame_update(const std::uint8_t* pixels, std::size_t len, std::uint16_t image_width,
                             std::uint16_t image_height, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                             std::uint16_t height) const {
  if (live()) frame(context.pointer, pixels, len, image_width, image_height, x, y, width, height);
}

void Callbacks::cursor_update(const std::uint8_t* rgba, std::size_t len, std::uint16_t width, std::uint16_t height,
                              std::uint16_t hotspot_x, std::uint16_t hotspot_y) const {
  if (live()) cursor(context.pointer, rgba, len, width, height, hotspot_x, hotspot_y);
}

}  // namespace corvane_rdp
