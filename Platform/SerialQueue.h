#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::platform {

// A serial work queue: one thread of its own runs the submitted jobs one at a time, in order.
// Destroying the queue runs every job already submitted, then joins the thread. A job may destroy
// its own queue (for example by dropping the last reference to the queue's owner): the thread then
// runs what is left and ends on its own.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> job);
  // Blocks until every job submitted before this call has run. Must not be called from the queue.
  void drain();
  const std::string& label() const { return label_; }
  bool isCurrent() const;

 private:
  // What the thread works on; shared with it so that it outlives a queue destroyed by one of its jobs.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool stopping = false;
  };

  static void run(const std::shared_ptr<State>& state, const std::string& label);

  std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace corvane::platform
