// A server that lies about sizes or sends damaged updates, played by the loopback CredSSP front in
// front of xrdp: what the flat interface reports, and that the memory the client holds stays
// within the bounds it sets itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Native/rdp/corvane_rdp.h"
#include "Native/rdp/tests/credssp_front/credssp_front.h"
#include "Native/rdp/tests/peers/peer_environment.h"
#include "Native/rdp/tests/peers/recorder.h"

using namespace std::chrono_literals;
using corvane_rdp_tests::kXrdpInstance;
using corvane_rdp_tests::Recorder;
using corvane_rdp_tests::xrdp;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The process's peak resident size (VmHWM) in bytes; 0 where it cannot be read, and under
// AddressSanitizer, whose quarantine keeps freed memory resident.
std::size_t peak_rss() {
#if defined(__SANITIZE_ADDRESS__)
  return 0;
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
#endif
}

// Starts a new peak at the present resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Disconnect {
  void operator()(CvrSession* s) const { cvr_disconnect(s); }
};
using Handle = std::unique_ptr<CvrSession, Disconnect>;

class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xrdp().skip_reason().empty()) GTEST_SKIP() << xrdp().skip_reason();
  }

  // A front with these faults, and a session through it.
  Handle connect(const corvane_peers::CredsspFrontOptions::Faults& faults, Recorder& r) {
    auto options = corvane_peers::CredsspFrontOptions::relay_to(xrdp(), kXrdpInstance);
    options.faults = faults;
    front_.emplace(options);
    if (!front_->skip_reason().empty()) return nullptr;
    const std::string user = xrdp().user(), password = xrdp().password();
    CvrConfig config{"127.0.0.1", front_->port(), user.c_str(), password.c_str(), nullptr, 800, 600};
    return Handle(cvr_connect(&config, &r, &Recorder::frame, &Recorder::state, &Recorder::clip, &Recorder::cursor));
  }

  bool marker_shown(Recorder& r) {
    return r.wait([&] {
      if (r.image_width != 800 || r.image.size() != 800u * 600u * 4u) return false;
      const std::uint8_t* p = r.image.data() + (std::size_t{501} * 800 + 701) * 4;
      return p[0] == corvane_peers::kMarkerColour[0] && p[1] == corvane_peers::kMarkerColour[1] &&
             p[2] == corvane_peers::kMarkerColour[2];
    });
  }

  bool faults_sent() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      const auto c = front_->connections();
      if (!c.empty() && c[0].faults_sent) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::optional<corvane_peers::CredsspFront> front_;
};

// Damage the client can tell apart is skipped: the session goes on and draws what follows, and a
// clipboard message announcing 0xFFFFFFF0 bytes (48 MiB of chunks, never a last one) is dropped
// without being kept.
TEST_F(HostileServer, SkipsWhatItCanTellApartAndGoesOn) {
  struct Case {
    const char* name;
    corvane_peers::CredsspFrontOptions::Faults faults;
    std::size_t bound;  // the growth of the peak resident size the case may cause
  };
  for (const Case& k : {
           Case{"bitmap update past its frame", {.truncated_update = true}, 64 * kMiB},
           Case{"huge clipboard total", {.channel_flood = 48 * kMiB}, 24 * kMiB},
       }) {
    SCOPED_TRACE(k.name);
    Recorder r;
    reset_peak_rss();
    Handle s = connect(k.faults, r);
    if (!front_->skip_reason().empty()) GTEST_SKIP() << front_->skip_reason();
    ASSERT_NE(s, nullptr);
    const std::size_t before = peak_rss();
    ASSERT_TRUE(faults_sent());
    ASSERT_TRUE(marker_shown(r)) << r.last().state << " " << r.last().message.value_or("") << " frames " << r.frames
                                 << " failure " << front_->connections()[0].failure << " w " << r.image_width;
    EXPECT_FALSE(r.final_seen) << r.last().message.value_or("");
    EXPECT_EQ(r.codes(), (std::vector<int>{CVR_STATE_CONNECTING, CVR_STATE_CONNECTED}));
    if (before != 0) {
      EXPECT_LT(peak_rss() - before, k.bound);
    }
    s.reset();
    EXPECT_EQ(r.last().state, CVR_STATE_ENDED);
  }
}

// A server announcing a 4 GiB MultiFragmentUpdate size is answered with the client's bound (8 MiB
// for an 800 x 600 desktop), and fragments past it end the session with the reassembly's error
// while the client holds no more than the bound.
TEST_F(HostileServer, AnswersAHugeMultifragmentSizeWithItsBound) {
  Recorder r;
  reset_peak_rss();
  Handle s = connect({.multifragment_size = 0xFFFFFFFF, .overfill_fragments = true}, r);
  if (!front_->skip_reason().empty()) GTEST_SKIP() << front_->skip_reason();
  ASSERT_NE(s, nullptr);
  const std::size_t before = peak_rss();
  ASSERT_TRUE(faults_sent());
  const auto c = front_->connections();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].confirmed_multifragment_size, 8388608u);
  ASSERT_TRUE(r.wait_final(30s));
  const auto last = r.last();
  EXPECT_EQ(last.state, CVR_STATE_ENDED);
  ASSERT_TRUE(last.message);
  EXPECT_NE(last.message->find("fragmented update exceeds the negotiated size of 8388608 bytes"), std::string::npos)
      << *last.message;
  // The reassembly buffer (up to twice its content while it grows) and the frames in flight.
  if (before != 0) {
    EXPECT_LT(peak_rss() - before, 40 * kMiB);
  }
}

}  // namespace
