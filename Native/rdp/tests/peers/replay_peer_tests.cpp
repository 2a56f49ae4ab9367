// A session recorded through the CredSSP front and played back by the replay front: the engine
// ends with the picture it had live, so benchmarks that play recordings measure the real thing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "Native/rdp/corvane_rdp.h"
#include "Native/rdp/tests/credssp_front/credssp_front.h"
#include "Native/rdp/tests/credssp_front/session_replay.h"
#include "Native/rdp/tests/peers/peer_environment.h"
#include "Native/rdp/tests/peers/recorder.h"

using namespace std::chrono_literals;
using corvane_rdp_tests::kXrdpInstance;
using corvane_rdp_tests::Recorder;
using corvane_rdp_tests::xrdp;

namespace {

struct Disconnect {
  void operator()(CvrSession* s) const { cvr_disconnect(s); }
};
using Handle = std::unique_ptr<CvrSession, Disconnect>;

CvrSession* connect(Recorder& r, std::uint16_t port) {
  CvrConfig config{"127.0.0.1", port, xrdp().user().c_str(), xrdp().password().c_str(), nullptr, 800, 600};
  return cvr_connect(&config, &r, &Recorder::frame, &Recorder::state, &Recorder::clip, &Recorder::cursor);
}

}  // namespace

TEST(RecordedSession, PlaysBackTheLivePicture) {
  if (!xrdp().skip_reason().empty()) GTEST_SKIP() << xrdp().skip_reason();
  xrdp().end_sessions();
  auto options = corvane_peers::CredsspFrontOptions::relay_to(xrdp(), kXrdpInstance);
  auto transcript = std::make_shared<corvane_peers::SessionTranscript>();
  options.transcript = transcript;
  corvane_peers::CredsspFront front(options);
  if (!front.skip_reason().empty()) GTEST_SKIP() << front.skip_reason();

  // Live, until the desktop has been drawn and nothing more arrives for a while.
  Recorder live;
  {
    Handle s(connect(live, front.port()));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(live.wait([&] { return live.frames > 1 || live.final_seen; }));
    ASSERT_FALSE(live.final_seen) << live.last().message.value_or("");
    // The session's picture (the X logo tiled on the root window) is drawn, and then two seconds
    // go by without a frame.
    int seen = -1, quiet = 0;
    for (int i = 0; i < 60 && quiet < 4; ++i) {
      std::this_thread::sleep_for(500ms);
      std::lock_guard lock(live.mutex);
      const bool drawn = std::any_of(live.image.begin(), live.image.end(), [](std::uint8_t v) { return v != 0; });
      quiet = drawn && live.frames == seen ? quiet + 1 : 0;
      seen = live.frames;
    }
    ASSERT_EQ(quiet, 4) << "the session's picture did not settle";
  }
  ASSERT_TRUE(live.final_seen);

  // Through a file and back, as benchmarks keep recordings.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("corvane-transcript-" + std::to_string(getpid()) + ".bin")).string();
  ASSERT_TRUE(transcript->take().save(file));
  auto loaded = corvane_peers::Transcript::load(file);
  std::remove(file.c_str());
  ASSERT_TRUE(loaded);
  ASSERT_LT(loaded->active_from(), loaded->frames.size()) << "no Font Map in the recording";
  const std::size_t active_bytes = loaded->active_server_bytes();
  EXPECT_FALSE(corvane_peers::Transcript::load(xrdp().cert_file()));  // not a transcript

  auto replay_options = corvane_peers::ReplayFrontOptions::of(options, std::move(*loaded));
  replay_options.speed = 0;
  corvane_peers::ReplayFront replay(replay_options);
  ASSERT_TRUE(replay.skip_reason().empty()) << replay.skip_reason();
  Recorder played;
  Handle s(connect(played, replay.port()));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(played.wait_final(60s));
  EXPECT_EQ(played.codes(), (std::vector<int>{CVR_STATE_CONNECTING, CVR_STATE_CONNECTED, CVR_STATE_ENDED}));
  // The replay's end is a plain close, which the client takes for a lost connection.
  ASSERT_TRUE(played.last().message);
  EXPECT_EQ(played.last().message->rfind("서버가 연결을 끊었습니다", 0), 0u) << *played.last().message;
  const auto c = replay.connections();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(c[0].authenticated);
  EXPECT_TRUE(c[0].activated);
  EXPECT_TRUE(c[0].finished) << c[0].failure;
  EXPECT_EQ(c[0].active_bytes, active_bytes);
  std::lock_guard a(live.mutex), b(played.mutex);
  ASSERT_EQ(played.image_width, live.image_width);
  ASSERT_EQ(played.image_height, live.image_height);
  EXPECT_TRUE(played.image == live.image);
}
