// The connection sequence against Debian's xrdp on 127.0.0.1 (security_layer=tls, and one
// instance with security_layer=rdp), and against tiny scripted servers of our own for a peer
// that stops answering or closes mid-sequence.
//
// The test runs as root; the xrdp launcher of the test support sets up the test user, the
// certificates and the servers, and stops them again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "marlrdp-blocking/connector.h"
#include "marlrdp-blocking/tcp_stream.h"
#include "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h"
#include "marlrdp-blocking/tls_stream.h"
#include "marlrdp-connector/tests/support/cliprdr_stand_in.h"
#include "marlrdp-core/tests/support/timeout_scale.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/rdp/server_license.h"

using namespace marlrdp_blocking;
using marlrdp_connector::Config;
using marlrdp_connector::Credentials;
using namespace std::chrono_literals;

namespace {

using corvane_peers::free_port;
using corvane_peers::processes_of;
using corvane_peers::XrdpPeer;

constexpr const char* kUser = XrdpPeer::kUser;

// One sesman and two xrdp instances: security_layer=tls and security_layer=rdp.
XrdpPeer* g_peer = nullptr;
// Both stay 0 until the environment's SetUp has started the servers, so they may be read only
// inside a test body.
std::uint16_t g_tls_port = 0, g_rdp_port = 0;

// Starts the servers once before the first test and stops them after the last, so the tests in
// this program share the same instances and the same test user.
class XrdpEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        corvane_peers::XrdpOptions options;
        // The first string names the instance and is the key for port() below; the second is its
        // security layer.
        options.instances = {{"xrdp-tls", "tls", false}, {"xrdp-rdp", "rdp", false}};
        g_peer = new XrdpPeer(options);
        g_tls_port = g_peer->port("xrdp-tls");
        g_rdp_port = g_peer->port("xrdp-rdp");
    }
    void TearDown() override {
        delete g_peer;
        g_peer = nullptr;
    }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment and deletes it, so nothing here may do so.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new XrdpEnvironment);

// Has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it would
// leave only the helper while the test went on. It belongs at the top of a test, before the ports
// are used.
#define REQUIRE_PEER() \
    if (!g_peer->skip_reason().empty()) GTEST_SKIP() << g_peer->skip_reason()

// The size and the channels added in connect_to shape the recorded exchange. A change to either
// has to be matched in the offline replay, which asserts 1024x768 and looks up the clipboard
// channel.
Config tls_config(const std::string& user, const std::string& password) {
    Config c;
    c.credentials = Credentials::username_password(user, password);
    c.enable_tls = true;  // xrdp has no network-level authentication
    c.enable_credssp = false;
    c.client_name = "Cor-Vane";
    c.client_dir = "C:\\Windows\\System32\\mstscax.dll";
    c.desktop_width = 1024;
    c.desktop_height = 768;
    c.performance_flags = 0x86;
    c.platform = Config::MajorPlatformType::Macintosh;
    c.autologon = true;
    return c;
}

// A stream that keeps a copy of every byte it reads.
template <ByteStream S>
class Recording {
public:
    // The sink is borrowed and must outlive the wrapper. Around a TlsStream it collects decrypted
    // bytes, around a TcpStream the bytes as they came from the socket.
    Recording(S inner, std::vector<std::uint8_t>* sink) : inner_(std::move(inner)), sink_(sink) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) {
        auto n = inner_.read(out);
        // Copies only the bytes that were read, not the whole buffer; a failed read adds nothing.
        if (n) sink_->insert(sink_->end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
        return n;
    }
    IoResult<void> write_all(std::span<const std::uint8_t> b) { return inner_.write_all(b); }
    S& inner() { return inner_; }
    // Callable only on an expiring wrapper, because it leaves the inner stream moved from. The TLS
    // upgrade uses it to get the bare TcpStream back.
    S release() && { return std::move(inner_); }

private:
    S inner_;
    std::vector<std::uint8_t>* sink_;
};

// Starts out as a failure, so an attempt that stops early can never look like a success. The
// framed stream is kept beside the result because the connection has to stay open after the
// sequence, while the autologon test waits for its session.
struct Attempt {
    ConnectorResult<ConnectionResult> result = std::unexpected(marlrdp_connector::general("not run"));
    std::vector<std::uint8_t> before_tls, inside_tls;
    std::optional<Framed<Recording<TlsStream>>> framed;
};

// The whole attempt as the bridge makes it, with a read time-out; `verify_name` is the name the
// server certificate is checked against.
Attempt connect_to(std::uint16_t port, Config config, const std::string& verify_name = "127.0.0.1",
                   std::chrono::milliseconds timeout = 15s) {
    Attempt a;
    auto tcp = TcpStream::connect("127.0.0.1", port);
    if (!tcp) {
        // Each stage that fails stores its error under its own context and returns early, so the
        // tests can tell from the text how far the attempt came.
        a.result = std::unexpected(marlrdp_connector::custom("connect", tcp.error()));
        return a;
    }
    (void)tcp->set_read_timeout(timeout);
    auto local = tcp->local_addr();
    ClientConnector connector(std::move(config), *local);
    connector.with_static_channel(std::make_unique<marlrdp_connector::CliprdrChannel>())
        .with_static_channel(std::make_unique<marlrdp_dvc::client::DrdynvcClient>());
    // Everything read up to the upgrade goes into before_tls; a second recorder takes over inside
    // TLS, which keeps the two parts of the fixture apart.
    Framed plain(Recording<TcpStream>(std::move(*tcp), &a.before_tls));
    auto pending = connect_begin(plain, connector);
    if (!pending) {
        a.result = std::unexpected(std::move(pending).error());
        return a;
    }
    // Peels off the layers in turn: Framed gives back the recorder, the recorder the TcpStream,
    // and the TLS stream then takes over that same connection.
    auto [stream, leftover] = std::move(plain).into_inner();
    auto tls = TlsStream::upgrade(std::move(stream).release(), verify_name);
    if (!tls) {
        a.result = std::unexpected(marlrdp_connector::custom("TLS upgrade", tls.error()));
        return a;
    }
    // The public key has to be fetched here, before the TLS stream is moved into the recorder
    // below.
    CredsspInputs inputs{marlrdp_connector::credssp::ServerName(verify_name), tls->server_public_key(), nullptr,
                         std::nullopt};
    auto upgraded = mark_as_upgraded(*pending, connector);
    a.framed.emplace(Recording<TlsStream>(std::move(*tls), &a.inside_tls));
    a.result = connect_finalize(*upgraded, std::move(connector), *a.framed, inputs);
    return a;
}

std::string text(const marlrdp_connector::ConnectorError& e) { return marlrdp_connector::report(e); }

// Writes a four-byte little-endian length and then the bytes, the layout that the replay test
// reads back. A part of 300 bytes starts with 2C 01 00 00.
void append_part(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& part) {
    const auto n = static_cast<std::uint32_t>(part.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), part.begin(), part.end());
}

// Walks the decrypted server bytes frame by frame and judges by the first licensing error message
// it finds: true for the valid-client code, false for another code or if no such message turns up.
bool has_valid_client_license_message(const std::vector<std::uint8_t>& bytes) {
    namespace lic = marlrdp_pdu::rdp::server_license;
    std::size_t at = 0;
    // A first byte other than 3 does not start a TPKT frame, so the walk ends there instead of
    // misreading a length.
    while (at + 4 <= bytes.size() && bytes[at] == 3) {
        const std::size_t len = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        // A length below 4 cannot cover its own header, and a length of 0 would keep the loop in
        // place. A frame cut off at the end of the recording also stops the walk.
        if (len < 4 || at + len > bytes.size()) break;
        auto ctx = marlrdp_pdu::mcs::decode_send_data_indication(std::span(bytes).subspan(at, len));
        // Frames that are not Send Data Indications, such as the Connect Response and the join
        // confirms, fail to decode here and are passed over.
        if (ctx) {
            auto pdu = marlrdp_core::decode<lic::LicensePdu>(ctx->user_data);
            if (pdu)
                if (const auto* e = pdu->get_if<lic::LicensingErrorMessage>())
                    return e->error_code == lic::LicenseErrorCode::StatusValidClient;
        }
        at += len;
    }
    return false;
}

}  // namespace

TEST(XrdpPeer, FullSequenceAutologonAndLicensingShortcut) {
    REQUIRE_PEER();
    Attempt a = connect_to(g_tls_port, tls_config(kUser, g_peer->password()));
    ASSERT_TRUE(a.result) << text(a.result.error());
    const ConnectionResult& r = *a.result;
    EXPECT_EQ(r.io_channel_id, 1003);
    // MCS user ids start at 1001. The server picks the exact value, so only the range and the
    // difference from the I/O channel are checked.
    EXPECT_GE(r.user_channel_id, 1001);
    EXPECT_NE(r.user_channel_id, r.io_channel_id);
    EXPECT_NE(r.share_id, 0u);
    EXPECT_EQ(r.desktop_size.width, 1024);
    EXPECT_EQ(r.desktop_size.height, 768);
    const auto clip = r.static_channels.get_channel_id_by_type_id<marlrdp_connector::CliprdrChannel>();
    const auto dvc = r.static_channels.get_channel_id_by_type_id<marlrdp_dvc::client::DrdynvcClient>();
    ASSERT_TRUE(clip && dvc);
    EXPECT_NE(*clip, *dvc);
    EXPECT_NE(*clip, r.io_channel_id);
    // Licensing ended with the server's valid-client message.
    EXPECT_TRUE(has_valid_client_license_message(a.inside_tls));

    // The recorded server bytes, for the offline replay test.
    std::vector<std::uint8_t> fixture;
    // The order matters: the replay takes the first part as the plain stream and the second as the
    // TLS stream.
    append_part(fixture, a.before_tls);
    append_part(fixture, a.inside_tls);
    // This copy always goes into the peer's own directory. The fixture in the source tree is
    // overwritten only when CORVANE_RECORD_FIXTURE is set, so an ordinary run leaves it unchanged.
    std::ofstream(g_peer->dir() + "/xrdp_tls_exchange.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(fixture.data()), static_cast<std::streamsize>(fixture.size()));
    if (getenv("CORVANE_RECORD_FIXTURE"))
        std::ofstream(std::string(CORVANE_TEST_DATA_DIR) + "/tests/fixtures/xrdp_tls_exchange.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(fixture.data()), static_cast<std::streamsize>(fixture.size()));

    // Autologon: the session's X server starts for the test user while the connection stays up.
    (void)a.framed->stream().inner().set_read_timeout(200ms);
    bool session = false;
    // With the 200 ms read time-out, 100 silent rounds wait for about 20 s. Rounds in which a
    // frame arrives are shorter, so that is not a fixed waiting time.
    for (int i = 0; i < 100 && !session; ++i) {
        (void)a.framed->read_pdu();  // keep the connection served; time-outs are expected
        session = !processes_of(g_peer->uid(), "Xorg").empty();
    }
    EXPECT_TRUE(session) << "no Xorg session for " << kUser << " (see " << g_peer->dir() << "/sesman.log)";
}

TEST(XrdpPeer, WrongPasswordStillReachesConnectedWithTheLoginScreen) {
    REQUIRE_PEER();
    // xrdp shows its own login dialog when autologon fails; the connection sequence itself completes.
    Attempt a = connect_to(g_tls_port, tls_config(kUser, "not-the-password"));
    // A completed sequence is therefore no proof of a successful login; the test above looks for
    // the session's process instead.
    ASSERT_TRUE(a.result) << text(a.result.error());
}

TEST(XrdpPeer, ServerSelectsAnotherProtocol) {
    REQUIRE_PEER();
    struct Case {
        std::uint16_t port;
        bool tls, credssp, standard;
        const char* error;
    };
    // The mismatch is tried from both sides. A client offering only TLS meets the rdp instance and
    // itself rejects the server's choice; a client offering only standard security meets the tls
    // instance and receives a negotiation failure from the server.
    for (const Case& k : {Case{g_rdp_port, true, false, false,
                               "[Initiation] reason: client advertised SSL, but server selected STANDARD_RDP_SECURITY"},
                          Case{g_tls_port, false, false, true,
                               "[negotiation failure] negotiation failure: server requires Enhanced RDP Security with "
                               "TLS or CredSSP"}}) {
        Config c = tls_config(kUser, g_peer->password());
        c.enable_tls = k.tls;
        c.enable_credssp = k.credssp;
        c.allow_standard_security = k.standard;
        Attempt a = connect_to(k.port, c);
        ASSERT_FALSE(a.result);
        EXPECT_EQ(a.result.error().to_string(), k.error);
    }
}

TEST(XrdpPeer, ServerCertificateThatFailsVerification) {
    REQUIRE_PEER();
    Attempt wrong_name = connect_to(g_tls_port, tls_config(kUser, g_peer->password()), "rdp.invalid");
    ASSERT_FALSE(wrong_name.result);
    EXPECT_EQ(wrong_name.result.error().to_string(), "[TLS upgrade] custom error");
    // The top-level text names just the TLS step. The reason lies in the source error, so it is
    // looked for in the full report.
    EXPECT_NE(text(wrong_name.result.error()).find("server certificate rejected"), std::string::npos)
        << text(wrong_name.result.error());

    // OpenSSL takes its default trusted certificates from the file named here. With another
    // authority in place the name matches but the issuer is unknown.
    setenv("SSL_CERT_FILE", g_peer->other_ca_cert().c_str(), 1);
    Attempt untrusted = connect_to(g_tls_port, tls_config(kUser, g_peer->password()));
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // wrong authority in place for later tests.
    setenv("SSL_CERT_FILE", g_peer->ca_cert().c_str(), 1);
    ASSERT_FALSE(untrusted.result);
    EXPECT_NE(text(untrusted.result.error()).find("server certificate rejected"), std::string::npos)
        << text(untrusted.result.error());
}

TEST(ScriptedPeer, ClosedPort) {
    // Nothing listens on the port that free_port returns, so the refusal comes at once and must
    // keep its own kind rather than fall under Other.
    auto tcp = TcpStream::connect("127.0.0.1", free_port());
    ASSERT_FALSE(tcp);
    EXPECT_EQ(tcp.error().kind(), IoErrorKind::ConnectionRefused);
}

namespace {
// Accepts one connection, reads the client's first bytes, sends `reply`, then either keeps
// the connection open without a word (until the client goes) or closes it.
class ScriptedServer {
public:
    ScriptedServer(std::vector<std::uint8_t> reply, bool close_after) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the kernel picks a free one, and getsockname below reads it
        // back for port().
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Listening starts before the thread does, so a client can connect as soon as the
        // constructor returns, even if accept has not been reached yet.
        listen(fd_, 1);
        thread_ = std::thread([this, reply = std::move(reply), close_after] {
            pollfd p{fd_, POLLIN, 0};
            // The bounded wait lets the thread finish when no client ever connects; otherwise the
            // join in the destructor would hang.
            if (poll(&p, 1, marlrdp_core::test::scaled_ms(10000)) <= 0) return;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::uint8_t buf[1024];
            pollfd pc{c, POLLIN, 0};
            // The client's request is read before the reply and the close. Closing a socket with
            // unread input can send a reset, and the client would then see ConnectionReset instead
            // of an end of stream.
            if (poll(&pc, 1, marlrdp_core::test::scaled_ms(10000)) > 0) (void)recv(c, buf, sizeof buf, 0);
            if (!reply.empty()) (void)send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (!close_after) {
                // Silent until the client hangs up (bounded).
                while (poll(&pc, 1, marlrdp_core::test::scaled_ms(10000)) > 0 && recv(c, buf, sizeof buf, 0) > 0) {}
            }
            close(c);
        });
    }
    // The thread waits and accepts on fd_, so it has to be finished before the descriptor is
    // closed.
    ~ScriptedServer() {
        thread_.join();
        close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Runs only the part before the TLS upgrade. The stream is local, so returning closes the
// connection, which ends the silent server's wait and lets its destructor join the thread.
ConnectorResult<UpgradePending> begin_against(std::uint16_t port, std::chrono::milliseconds timeout) {
    auto tcp = TcpStream::connect("127.0.0.1", port);
    if (!tcp) return std::unexpected(marlrdp_connector::custom("connect", tcp.error()));
    (void)tcp->set_read_timeout(timeout);
    ClientConnector connector(tls_config("bob", "pw"), *tcp->local_addr());
    Framed framed(std::move(*tcp));
    return connect_begin(framed, connector);
}
}  // namespace

TEST(ScriptedPeer, ServerThatStopsAnswering) {
    ScriptedServer server({}, false);
    // The client gives up after 300 ms, long before the server's own limit, so the error comes
    // from the read time-out and not from a close.
    auto r = begin_against(server.port(), 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "[read frame by hint] custom error");
    EXPECT_EQ(r.error().source()->to_string(), "timed out");
}

TEST(ScriptedPeer, ServerThatClosesMidSequence) {
    // The first 7 bytes of a 19-byte Connection Confirm, then the connection closes.
    ScriptedServer server({0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00}, true);
    // The header announces 0x13, or 19 bytes, and 7 arrive. The generous 5 s make sure that the
    // close is what ends the read, not the time-out.
    auto r = begin_against(server.port(), 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "[read frame by hint] custom error");
    EXPECT_EQ(r.error().source()->to_string(), "not enough bytes");
}
