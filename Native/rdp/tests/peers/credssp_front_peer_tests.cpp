// The loopback CredSSP front before xrdp, driven by the blocking connection driver with
// network-level authentication, as the session thread connects.
#include <gtest/gtest.h>

#include <chrono>

#include "Native/rdp/tests/credssp_front/credssp_front.h"
#include "Native/rdp/tests/peers/peer_environment.h"
#include "marlrdp-blocking/connector.h"
#include "marlrdp-blocking/tcp_stream.h"
#include "marlrdp-blocking/tls_stream.h"
#include "marlrdp-dvc/client.h"

using namespace marlrdp_blocking;
using namespace std::chrono_literals;
using corvane_rdp_tests::kXrdpInstance;
using corvane_rdp_tests::xrdp;
using marlrdp_connector::Config;
using marlrdp_connector::Credentials;

namespace {

// The credentials are the only thing that varies between the tests; the rest is fixed, and the 800
// x 600 asked for here is what the relay test expects back as the desktop size.
Config nla_config(const std::string& user, const std::string& password) {
  Config c;
  c.credentials = Credentials::username_password(user, password);
  // This turns off TLS as a security protocol of its own. CredSSP still runs inside TLS, so
  // connect_through upgrades the stream all the same.
  c.enable_tls = false;
  c.enable_credssp = true;
  c.client_name = "Cor-Vane";
  c.client_dir = "C:\\Windows\\System32\\mstscax.dll";
  c.desktop_width = 800;
  c.desktop_height = 600;
  c.performance_flags = 0x86;
  c.platform = Config::MajorPlatformType::Macintosh;
  return c;
}

// With `keep`, the caller owns the TLS stream and the connection outlives this call; without it
// the stream is local and closes on return, even after a successful connect.
ConnectorResult<ConnectionResult> connect_through(std::uint16_t port, Config config,
                                                  std::optional<Framed<TlsStream>>* keep = nullptr) {
  auto tcp = TcpStream::connect("127.0.0.1", port);
  if (!tcp) return std::unexpected(marlrdp_connector::custom("connect", tcp.error()));
  (void)tcp->set_read_timeout(15s);
  ClientConnector connector(std::move(config), *tcp->local_addr());
  connector.with_static_channel(std::make_unique<marlrdp_dvc::client::DrdynvcClient>());
  Framed plain(std::move(*tcp));
  auto pending = connect_begin(plain, connector);
  if (!pending) return std::unexpected(std::move(pending).error());
  // The TLS layer takes ownership of the socket, so the stream has to come out of its plain
  // framing first.
  auto [stream, leftover] = std::move(plain).into_inner();
  auto tls = TlsStream::upgrade(std::move(stream), "127.0.0.1");
  if (!tls) return std::unexpected(marlrdp_connector::custom("TLS upgrade", tls.error()));
  // CredSSP ties the authentication to the server's public key. The key is read here because `tls`
  // is moved into the framed stream below.
  CredsspInputs inputs{marlrdp_connector::credssp::ServerName("127.0.0.1"), tls->server_public_key(), nullptr,
                       std::nullopt};
  auto upgraded = mark_as_upgraded(*pending, connector);
  std::optional<Framed<TlsStream>> local;
  auto& framed = keep ? *keep : local;
  framed.emplace(std::move(*tls));
  return connect_finalize(*upgraded, std::move(connector), *framed, inputs);
}

class Front : public ::testing::Test {
 protected:
  // Each test gets its own front, so the connection counts checked below start from zero. A skip
  // returns at once, so no front is built when xrdp is unavailable.
  void SetUp() override {
    if (!xrdp().skip_reason().empty()) GTEST_SKIP() << xrdp().skip_reason();
    front_.emplace(corvane_peers::CredsspFrontOptions::relay_to(xrdp(), kXrdpInstance));
    if (!front_->skip_reason().empty()) GTEST_SKIP() << front_->skip_reason();
  }
  std::optional<corvane_peers::CredsspFront> front_;
};

TEST_F(Front, AuthenticatesAndRelaysToTheAutologonSession) {
  std::optional<Framed<TlsStream>> framed;
  auto r = connect_through(front_->port(), nla_config(xrdp().user(), xrdp().password()), &framed);
  ASSERT_TRUE(r) << marlrdp_connector::report(r.error());
  EXPECT_EQ(r->desktop_size.width, 800);
  EXPECT_EQ(r->desktop_size.height, 600);
  const auto c = front_->connections();
  // Fatal on a mismatch, because the lines below index the first record.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(c[0].authenticated);
  EXPECT_TRUE(c[0].relayed);
  EXPECT_TRUE(c[0].autologon_set);
  EXPECT_TRUE(c[0].client_build_raised);
  EXPECT_EQ(c[0].user, xrdp().user());
  // xrdp logged straight in: the test user's session starts while the connection is served.
  (void)framed->stream().set_read_timeout(100ms);
  bool session = false;
  // Each pass blocks for at most about 100 ms in the read and then probes without waiting, so a
  // silent server gets roughly 100 x 100 ms = 10 s.
  for (int i = 0; i < 100 && !session; ++i) {
    (void)framed->read_pdu();  // time-outs are expected
    session = xrdp().session_display(0ms).has_value();
  }
  EXPECT_TRUE(session) << "see " << xrdp().dir();
}

TEST_F(Front, RefusesAWrongPassword) {
  auto r = connect_through(front_->port(), nla_config(xrdp().user(), "not-the-password"));
  ASSERT_FALSE(r);
  // The whole string is compared, so it holds only the outer error and no underlying cause.
  EXPECT_EQ(r.error().to_string(), "[CredSSP] CredSSP");
  const auto c = front_->connections();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].authenticated);
  EXPECT_FALSE(c[0].relayed);
}

}  // namespace
