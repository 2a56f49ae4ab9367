// The callbacks record and the queues between the flat interface and the session thread.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Native/rdp/records.h"

using namespace corvane_rdp;

namespace {

struct Seen {
  int calls = 0;
  bool null_message = false;
  std::string message;
};

// The codes are part of the binary interface: their values never change.
static_assert(CVR_STATE_CONNECTING == 0 && CVR_STATE_CONNECTED == 1 && CVR_STATE_ENDED == 2 && CVR_STATE_FAILED == 3 &&
              CVR_STATE_ENDED_BY_SERVER == 4);
static_assert(CVR_MOUSE_MOVE == 0 && CVR_MOUSE_PRESS == 1 && CVR_MOUSE_RELEASE == 2);
static_assert(CVR_BUTTON_LEFT == 0 && CVR_BUTTON_MIDDLE == 1 && CVR_BUTTON_RIGHT == 2);

void on_state(void* ctx, std::int32_t, std::uint16_t, std::uint16_t, const char* message) {
  auto* s = static_cast<Seen*>(ctx);
  ++s->calls;
  s->null_message = message == nullptr;
  s->message = message ? message : "";
}

TEST(Callbacks, StateMessages) {
  Seen seen;
  std::atomic<bool> muted{false};
  Callbacks cb{nullptr, &on_state, nullptr, SendPtr{&seen}, &muted};
  cb.state(CVR_STATE_ENDED, std::nullopt);
  EXPECT_TRUE(seen.null_message);  // never the empty text
  cb.state(CVR_STATE_FAILED, std::string("TCP 접속"));
  EXPECT_FALSE(seen.null_message);
  EXPECT_EQ(seen.message, "TCP 접속");
  cb.state(CVR_STATE_FAILED, std::string("a\0b", 3));
  EXPECT_FALSE(seen.null_message);
  EXPECT_EQ(seen.message, "");
  muted = true;  // after a disconnect from inside a callback nothing more is reported
  cb.state(CVR_STATE_ENDED, std::nullopt);
  EXPECT_EQ(seen.calls, 3);
}

TEST(MessageQueue, TakesEverythingInOrderAndDropsAfterClose) {
  Waker waker;
  MessageQueue<ResizeRequest> q(waker);
  q.push({1, 2});
  q.push({3, 4});
  auto all = q.take_all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].width, 3);
  EXPECT_TRUE(q.take_all().empty());
  q.close();
  q.push({5, 6});
  EXPECT_TRUE(q.take_all().empty());
}

TEST(SendPtr, DebugForm) {
  int x = 0;
  EXPECT_EQ(SendPtr{&x}.debug_text().rfind("SendPtr(0x", 0), 0u);
}

}  // namespace
