#include "Platform/SerialQueue.h"

#include <pthread.h>

namespace corvane::platform {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, label = label_] { run(state, label); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the running job released its own queue; the thread finishes the rest
    } else {
      thread_.join();
    }
  }
}

void SerialQueue::async(std::function<void()> job) {
  // A job may drop the queue's last reference as soon as it is queued: notify through a copy of
  // the shared state, never through this object.
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    state->jobs.push_back(std::move(job));
  }
  state->wake.notify_one();
}

void SerialQueue::drain() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->jobs.empty() && !state_->running; });
}

bool SerialQueue::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

void SerialQueue::run(const std::shared_ptr<State>& state, const std::string& label) {
  // Linux thread names hold 15 characters: keep the end of the label, which tells queues apart.
  const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
  pthread_setname_np(pthread_self(), name.c_str());
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    if (state->jobs.empty()) {
      break;  // stopping with nothing left to run
    }
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    state->running = true;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    state->running = false;
    if (state->jobs.empty()) {
      state->idle.notify_all();
    }
  }
  state->idle.notify_all();
}

}  // namespace corvane::platform
