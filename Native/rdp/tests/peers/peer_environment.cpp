#include "Native/rdp/tests/peers/peer_environment.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvane_rdp_tests {

namespace {

std::unique_ptr<corvane_peers::XrdpPeer> g_xrdp;

class XrdpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    corvane_peers::XrdpOptions options;
    options.instances = {{kXrdpInstance, "tls", true}};
    // A known picture on the root window, compared with the frames; xev reports what reaches the root.
    options.session_script =
        "xsetroot -bitmap /usr/include/X11/bitmaps/xlogo64 -fg '#ffcc00' -bg '#2255aa'\n"
        "exec xev -root -event keyboard -event button > \"$HOME/xev.log\"";
    g_xrdp = std::make_unique<corvane_peers::XrdpPeer>(options);
  }
  void TearDown() override { g_xrdp.reset(); }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new XrdpEnvironment);

}  // namespace

corvane_peers::XrdpPeer& xrdp() { return *g_xrdp; }

}  // namespace corvane_rdp_tests
