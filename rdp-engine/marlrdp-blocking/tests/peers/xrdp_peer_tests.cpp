// The connection sequence against Debian's xrdp on 127.0.0.1 (security_layer=tls, and one
// instance with security_layer=rdp), and against tiny scripted servers of our own for a peer
// that stops answering or closes mid-sequence.
//
// The test runs as root: it creates the test user if missing, sets a fresh random password,
// makes a throw-away CA and server certificate, starts sesman and xrdp with private configs,
// and stops every process it started by its pid.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "marlrdp-blocking/connector.h"
#include "marlrdp-blocking/tcp_stream.h"
#include "marlrdp-blocking/tls_stream.h"
#include "marlrdp-connector/static_channels.h"
#include "marlrdp-core/tests/support/timeout_scale.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/rdp/server_license.h"

extern char** environ;

using namespace marlrdp_blocking;
using marlrdp_connector::Config;
using marlrdp_connector::Credentials;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUser = "corvanetest";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string replace_line(std::string text, const std::string& from, const std::string& to) {
    // Replaces a whole line equal to `from`.
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out += (line == from ? to : line) + "\n";
    return out;
}

// Runs a command to its end (bounded by the command itself); true on exit status 0.
bool run(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t start(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// SIGTERM, then SIGKILL after 3 s.
void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 60; ++i) {
        if (exited(pid)) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The pids of the processes running as `uid`.
std::vector<pid_t> processes_of(uid_t uid, const char* comm = nullptr) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::string status = read_file("/proc/" + std::string(e->d_name) + "/status");
        auto at = status.find("\nUid:\t");
        if (at == std::string::npos) continue;
        if (static_cast<uid_t>(std::atol(status.c_str() + at + 6)) != uid) continue;
        if (status.find("\nState:\tZ") != std::string::npos) continue;
        if (comm && status.rfind(std::string("Name:\t") + comm + "\n", 0) != 0) continue;
        out.push_back(pid);
    }
    closedir(d);
    return out;
}

std::uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool wait_for_port(std::uint16_t port, pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (exited(pid)) return false;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string random_password() {
    unsigned char bytes[12];
    RAND_bytes(bytes, sizeof bytes);
    std::string out = "Pw";
    for (auto b : bytes) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        out += h;
    }
    return out;
}

struct XrdpPeer {
    std::string dir;
    std::string password;
    uid_t uid = 0;
    std::uint16_t tls_port = 0;
    std::uint16_t rdp_port = 0;
    pid_t sesman = -1, xrdp_tls = -1, xrdp_rdp = -1;
    std::string ca_cert, other_ca_cert;
    std::string skip_reason;

    void set_up() {
        char tmpl[] = "/tmp/corvane-xrdp-XXXXXX";
        dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0755);
        const std::string log = dir + "/setup.log";
        if (access("/usr/sbin/xrdp", X_OK) != 0) {
            skip_reason = "xrdp is not installed";
            return;
        }
        if (!getpwnam(kUser)) run({"useradd", "-m", "-s", "/bin/bash", kUser}, log);
        const passwd* pw = getpwnam(kUser);
        if (!pw) {
            skip_reason = "cannot create the test user";
            return;
        }
        uid = pw->pw_uid;
        const std::string home = pw->pw_dir;
        password = random_password();
        run({"sh", "-c", std::string("echo '") + kUser + ":" + password + "' | chpasswd"}, log);
        // A small, predictable desktop.
        write_file(home + "/startwm.sh", "#!/bin/sh\nexec sleep 600\n");
        chmod((home + "/startwm.sh").c_str(), 0755);
        chown((home + "/startwm.sh").c_str(), pw->pw_uid, pw->pw_gid);
        run({"sh", "/usr/share/xrdp/socksetup"}, log);

        // A throw-away CA, a server certificate it signs, and a CA that signs nothing here.
        ca_cert = dir + "/ca.pem";
        other_ca_cert = dir + "/other-ca.pem";
        write_file(dir + "/san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        bool ok = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=Corvane Test CA", "-keyout", dir + "/ca.key", "-out", ca_cert},
                      log) &&
                  run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=Other CA", "-keyout", dir + "/other-ca.key", "-out", other_ca_cert},
                      log) &&
                  run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                       dir + "/key.pem", "-out", dir + "/server.csr"},
                      log) &&
                  run({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", ca_cert, "-CAkey", dir + "/ca.key",
                       "-CAcreateserial", "-days", "2", "-extfile", dir + "/san.ext", "-out", dir + "/cert.pem"},
                      log);
        if (!ok) {
            skip_reason = "openssl could not make the test certificates";
            return;
        }
        chmod((dir + "/key.pem").c_str(), 0644);
        setenv("SSL_CERT_FILE", ca_cert.c_str(), 1);

        tls_port = free_port();
        rdp_port = free_port();
        const std::string ini = read_file("/etc/xrdp/xrdp.ini");
        auto make_ini = [&](std::uint16_t port, const char* layer, const std::string& name) {
            std::string t = replace_line(ini, "port=3389", "port=tcp://127.0.0.1:" + std::to_string(port));
            t = replace_line(t, "security_layer=negotiate", std::string("security_layer=") + layer);
            t = replace_line(t, "certificate=", "certificate=" + dir + "/cert.pem");
            t = replace_line(t, "key_file=", "key_file=" + dir + "/key.pem");
            t = replace_line(t, "autorun=", "autorun=Xorg");
            t = replace_line(t, "LogFile=xrdp.log", "LogFile=" + dir + "/" + name + ".log");
            t = replace_line(t, "EnableSyslog=true", "EnableSyslog=false");
            write_file(dir + "/" + name + ".ini", t);
        };
        make_ini(tls_port, "tls", "xrdp-tls");
        make_ini(rdp_port, "rdp", "xrdp-rdp");
        std::string ses = read_file("/etc/xrdp/sesman.ini");
        ses = replace_line(ses, "LogFile=xrdp-sesman.log", "LogFile=" + dir + "/sesman.log");
        ses = replace_line(ses, "EnableSyslog=true", "EnableSyslog=false");
        write_file(dir + "/sesman.ini", ses);

        sesman = start({"xrdp-sesman", "--nodaemon", "--config", dir + "/sesman.ini"}, dir + "/sesman.out");
        xrdp_tls = start({"xrdp", "--nodaemon", "--config", dir + "/xrdp-tls.ini"}, dir + "/xrdp-tls.out");
        xrdp_rdp = start({"xrdp", "--nodaemon", "--config", dir + "/xrdp-rdp.ini"}, dir + "/xrdp-rdp.out");
        if (!wait_for_port(tls_port, xrdp_tls) || !wait_for_port(rdp_port, xrdp_rdp))
            skip_reason = "xrdp did not start (see " + dir + ")";
    }

    void tear_down() {
        stop(xrdp_tls);
        stop(xrdp_rdp);
        stop(sesman);
        // The session processes sesman started for the test user.
        for (int round = 0; round < 2; ++round)
            for (pid_t pid : processes_of(uid)) stop(pid);
        if (!dir.empty() && !getenv("CORVANE_KEEP_PEER_FILES")) run({"rm", "-rf", dir}, "/dev/null");
    }
};

XrdpPeer* g_peer = nullptr;

class XrdpEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_peer = new XrdpPeer();
        g_peer->set_up();
    }
    void TearDown() override {
        g_peer->tear_down();
        delete g_peer;
        g_peer = nullptr;
    }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new XrdpEnvironment);

#define REQUIRE_PEER() \
    if (!g_peer->skip_reason.empty()) GTEST_SKIP() << g_peer->skip_reason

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
    Recording(S inner, std::vector<std::uint8_t>* sink) : inner_(std::move(inner)), sink_(sink) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) {
        auto n = inner_.read(out);
        if (n) sink_->insert(sink_->end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
        return n;
    }
    IoResult<void> write_all(std::span<const std::uint8_t> b) { return inner_.write_all(b); }
    S& inner() { return inner_; }
    S release() && { return std::move(inner_); }

private:
    S inner_;
    std::vector<std::uint8_t>* sink_;
};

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
        a.result = std::unexpected(marlrdp_connector::custom("connect", tcp.error()));
        return a;
    }
    (void)tcp->set_read_timeout(timeout);
    auto local = tcp->local_addr();
    ClientConnector connector(std::move(config), *local);
    connector.with_static_channel(std::make_unique<marlrdp_connector::CliprdrChannel>())
        .with_static_channel(std::make_unique<marlrdp_connector::DrdynvcChannel>());
    Framed plain(Recording<TcpStream>(std::move(*tcp), &a.before_tls));
    auto pending = connect_begin(plain, connector);
    if (!pending) {
        a.result = std::unexpected(std::move(pending).error());
        return a;
    }
    auto [stream, leftover] = std::move(plain).into_inner();
    auto tls = TlsStream::upgrade(std::move(stream).release(), verify_name);
    if (!tls) {
        a.result = std::unexpected(marlrdp_connector::custom("TLS upgrade", tls.error()));
        return a;
    }
    CredsspInputs inputs{marlrdp_connector::credssp::ServerName(verify_name), tls->server_public_key(), nullptr,
                         std::nullopt};
    auto upgraded = mark_as_upgraded(*pending, connector);
    a.framed.emplace(Recording<TlsStream>(std::move(*tls), &a.inside_tls));
    a.result = connect_finalize(*upgraded, std::move(connector), *a.framed, inputs);
    return a;
}

std::string text(const marlrdp_connector::ConnectorError& e) { return marlrdp_connector::report(e); }

void append_part(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& part) {
    const auto n = static_cast<std::uint32_t>(part.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), part.begin(), part.end());
}

bool has_valid_client_license_message(const std::vector<std::uint8_t>& bytes) {
    namespace lic = marlrdp_pdu::rdp::server_license;
    std::size_t at = 0;
    while (at + 4 <= bytes.size() && bytes[at] == 3) {
        const std::size_t len = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (len < 4 || at + len > bytes.size()) break;
        auto ctx = marlrdp_pdu::mcs::decode_send_data_indication(std::span(bytes).subspan(at, len));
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
    Attempt a = connect_to(g_peer->tls_port, tls_config(kUser, g_peer->password));
    ASSERT_TRUE(a.result) << text(a.result.error());
    const ConnectionResult& r = *a.result;
    EXPECT_EQ(r.io_channel_id, 1003);
    EXPECT_GE(r.user_channel_id, 1001);
    EXPECT_NE(r.user_channel_id, r.io_channel_id);
    EXPECT_NE(r.share_id, 0u);
    EXPECT_EQ(r.desktop_size.width, 1024);
    EXPECT_EQ(r.desktop_size.height, 768);
    const auto clip = r.static_channels.get_channel_id_by_type_id<marlrdp_connector::CliprdrChannel>();
    const auto dvc = r.static_channels.get_channel_id_by_type_id<marlrdp_connector::DrdynvcChannel>();
    ASSERT_TRUE(clip && dvc);
    EXPECT_NE(*clip, *dvc);
    EXPECT_NE(*clip, r.io_channel_id);
    // Licensing ended with the server's valid-client message.
    EXPECT_TRUE(has_valid_client_license_message(a.inside_tls));

    // The recorded server bytes, for the offline replay test.
    std::vector<std::uint8_t> fixture;
    append_part(fixture, a.before_tls);
    append_part(fixture, a.inside_tls);
    std::ofstream(g_peer->dir + "/xrdp_tls_exchange.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(fixture.data()), static_cast<std::streamsize>(fixture.size()));
    if (getenv("CORVANE_RECORD_FIXTURE"))
        std::ofstream(std::string(CORVANE_TEST_DATA_DIR) + "/tests/fixtures/xrdp_tls_exchange.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(fixture.data()), static_cast<std::streamsize>(fixture.size()));

    // Autologon: the session's X server starts for the test user while the connection stays up.
    (void)a.framed->stream().inner().set_read_timeout(200ms);
    bool session = false;
    for (int i = 0; i < 100 && !session; ++i) {
        (void)a.framed->read_pdu();  // keep the connection served; time-outs are expected
        session = !processes_of(g_peer->uid, "Xorg").empty();
    }
    EXPECT_TRUE(session) << "no Xorg session for " << kUser << " (see " << g_peer->dir << "/sesman.log)";
}

TEST(XrdpPeer, WrongPasswordStillReachesConnectedWithTheLoginScreen) {
    REQUIRE_PEER();
    // xrdp shows its own login dialog when autologon fails; the connection sequence itself completes.
    Attempt a = connect_to(g_peer->tls_port, tls_config(kUser, "not-the-password"));
    ASSERT_TRUE(a.result) << text(a.result.error());
}

TEST(XrdpPeer, ServerSelectsAnotherProtocol) {
    REQUIRE_PEER();
    struct Case {
        std::uint16_t port;
        bool tls, credssp, standard;
        const char* error;
    };
    for (const Case& k :
         {Case{g_peer->rdp_port, true, false, false,
               "[Initiation] reason: client advertised SSL, but server selected STANDARD_RDP_SECURITY"},
          Case{g_peer->tls_port, false, false, true,
               "[negotiation failure] negotiation failure: server requires Enhanced RDP Security with TLS or CredSSP"}}) {
        Config c = tls_config(kUser, g_peer->password);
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
    Attempt wrong_name = connect_to(g_peer->tls_port, tls_config(kUser, g_peer->password), "rdp.invalid");
    ASSERT_FALSE(wrong_name.result);
    EXPECT_EQ(wrong_name.result.error().to_string(), "[TLS upgrade] custom error");
    EXPECT_NE(text(wrong_name.result.error()).find("server certificate rejected"), std::string::npos)
        << text(wrong_name.result.error());

    setenv("SSL_CERT_FILE", g_peer->other_ca_cert.c_str(), 1);
    Attempt untrusted = connect_to(g_peer->tls_port, tls_config(kUser, g_peer->password));
    setenv("SSL_CERT_FILE", g_peer->ca_cert.c_str(), 1);
    ASSERT_FALSE(untrusted.result);
    EXPECT_NE(text(untrusted.result.error()).find("server certificate rejected"), std::string::npos)
        << text(untrusted.result.error());
}

TEST(ScriptedPeer, ClosedPort) {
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
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 1);
        thread_ = std::thread([this, reply = std::move(reply), close_after] {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, marlrdp_core::test::scaled_ms(10000)) <= 0) return;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::uint8_t buf[1024];
            pollfd pc{c, POLLIN, 0};
            if (poll(&pc, 1, marlrdp_core::test::scaled_ms(10000)) > 0) (void)recv(c, buf, sizeof buf, 0);
            if (!reply.empty()) (void)send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (!close_after) {
                // Silent until the client hangs up (bounded).
                while (poll(&pc, 1, marlrdp_core::test::scaled_ms(10000)) > 0 && recv(c, buf, sizeof buf, 0) > 0) {}
            }
            close(c);
        });
    }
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
    auto r = begin_against(server.port(), 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "[read frame by hint] custom error");
    EXPECT_EQ(r.error().source()->to_string(), "timed out");
}

TEST(ScriptedPeer, ServerThatClosesMidSequence) {
    // The first 7 bytes of a 19-byte Connection Confirm, then the connection closes.
    ScriptedServer server({0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00}, true);
    auto r = begin_against(server.port(), 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "[read frame by hint] custom error");
    EXPECT_EQ(r.error().source()->to_string(), "not enough bytes");
}
