// The one xrdp of this test binary (security_layer=tls, the test user's login preset for the
// session), started before the first test and stopped after the last.
#pragma once

#include "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h"

namespace corvane_rdp_tests {

inline constexpr const char* kXrdpInstance = "xrdp-tls";

corvane_peers::XrdpPeer& xrdp();

}  // namespace corvane_rdp_tests
