#include "Platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using corvane::platform::SerialQueue;

TEST(SerialQueue, RunsJobsInOrderOnOneThreadAndDrainsOnDestruction) {
  std::vector<int> order;
  std::thread::id first;
  std::atomic<bool> sameThread{true};
  {
    SerialQueue queue("corvane.test.queue");
    for (int i = 0; i < 200; ++i) {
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
    queue.async([&] { order.push_back(200); });
  }
  ASSERT_EQ(order.size(), 201u);
  for (int i = 0; i <= 200; ++i) {
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
  }
  EXPECT_TRUE(sameThread);
}
