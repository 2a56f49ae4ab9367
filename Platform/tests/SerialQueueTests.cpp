/*
 * Checks the order, the single worker thread and the shutdown behaviour of SerialQueue, including
 * a queue destroyed from inside its own job.
 */
#include "Platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using corvane::platform::SerialQueue;

TEST(SerialQueue, RunsJobsInOrderOnOneThreadAndDrainsOnDestruction) {
  std::vector<int> order;
  std::thread::id first;
  std::atomic<bool> sameThread{true};
  {
    SerialQueue queue("corvane.test.queue");
    for (int i = 0; i < 200; ++i) {
      // The index is captured by value because the loop variable changes before the job runs; the
      // rest is shared by reference and outlives the queue's scope.
      queue.async([&, i] {
        if (i == 0) {
          first = std::this_thread::get_id();
        } else if (std::this_thread::get_id() != first) {
          sameThread = false;
        }
        order.push_back(i);
      });
    }
    queue.drain();
    EXPECT_EQ(order.size(), 200u);
    // Queued after the drain and not waited for, so only the destructor at the end of this scope
    // can make sure it runs.
    queue.async([&] { order.push_back(200); });
  }
  ASSERT_EQ(order.size(), 201u);
  for (int i = 0; i <= 200; ++i) {
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
  }
  EXPECT_TRUE(sameThread);
}

TEST(SerialQueue, AJobMayDestroyItsOwnQueueAndTheRestStillRuns) {
  auto queue = std::make_shared<SerialQueue>("corvane.test.self");
  std::mutex mutex;
  std::condition_variable changed;
  bool go = false;
  std::vector<int> order;
  // Taken before the move below empties queue; both jobs are posted through it.
  SerialQueue* raw = queue.get();
  // The first job holds the only reference and drops it while it runs, once the second is queued.
  raw->async([&, owned = std::move(queue)]() mutable {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return go; });
    order.push_back(1);
    owned.reset();
  });
  raw->async([&] {
    std::lock_guard lock(mutex);
    order.push_back(2);
    changed.notify_all();
  });
  // The first job waits for go, which is set only after the second job is posted, so the queue
  // cannot be destroyed before both are in it.
  std::unique_lock lock(mutex);
  go = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
