// The clipboard processor against xrdp's channel server on 127.0.0.1: text copied on either side
// arrives on the other as CF_UNICODETEXT. The test drives the channel itself (no session layer):
// it reads frames, hands the clipboard channel's data to the processor and writes what comes back.
//
// Runs as root: the xrdp launcher of the test support sets up the test user and the servers, and
// xclip in the test user's X session plays the server-side clipboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "marlrdp-blocking/connector.h"
#include "marlrdp-blocking/tcp_stream.h"
#include "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h"
#include "marlrdp-blocking/tls_stream.h"
#include "marlrdp-cliprdr/cliprdr.h"
#include "marlrdp-pdu/mcs.h"

using namespace marlrdp_blocking;
using namespace marlrdp_cliprdr;
using namespace marlrdp_cliprdr::pdu;
using namespace std::chrono_literals;

namespace {

using corvane_peers::XrdpPeer;

XrdpPeer* g_peer = nullptr;

class XrdpEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_peer = new XrdpPeer(corvane_peers::XrdpOptions{}); }
    void TearDown() override {
        delete g_peer;
        g_peer = nullptr;
    }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new XrdpEnvironment);

// What the host does with the backend's news: the commands it will carry out after the call,
// as the bridge's text backend queues them.
struct Host {
    std::deque<std::function<CliprdrClient::Messages(CliprdrClient&)>> commands;
    std::string local_text;
    std::vector<std::string> received;
    bool ready = false;
};

class TextBackend final : public CliprdrBackend {
public:
    explicit TextBackend(Host& host) : host_(host) {}
    std::string_view temporary_directory() override { return "."; }
    ClipboardGeneralCapabilityFlags client_capabilities() override { return {}; }
    void on_ready() override { host_.ready = true; }
    void on_request_format_list() override {
        host_.commands.push_back(
            [](CliprdrClient& c) { return c.initiate_copy({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)}); });
    }
    void on_process_negotiated_capabilities(ClipboardGeneralCapabilityFlags) override {}
    void on_remote_copy(std::span<const ClipboardFormat> formats) override {
        for (const auto& f : formats) {
            if (f.id == ClipboardFormatId::CF_UNICODETEXT) {
                host_.commands.push_back(
                    [](CliprdrClient& c) { return c.initiate_paste(ClipboardFormatId::CF_UNICODETEXT); });
                return;
            }
        }
    }
    void on_format_data_request(FormatDataRequest) override {
        const std::string text = host_.local_text;
        host_.commands.push_back(
            [text](CliprdrClient& c) { return c.submit_format_data(FormatDataResponse::new_unicode_string(text)); });
    }
    void on_format_data_response(FormatDataResponse response) override {
        if (response.is_error) return;
        if (auto text = response.to_unicode_string()) host_.received.push_back(*text);
    }
    void on_file_contents_request(FileContentsRequest) override {}
    void on_file_contents_response(FileContentsResponse) override {}
    std::uint64_t now_ms() override { return 0; }
    std::uint64_t elapsed_ms(std::uint64_t) override { return 0; }

private:
    Host& host_;
};

marlrdp_connector::Config tls_config() {
    marlrdp_connector::Config c;
    c.credentials = marlrdp_connector::Credentials::username_password(XrdpPeer::kUser, g_peer->password());
    c.enable_tls = true;
    c.enable_credssp = false;
    c.client_name = "Cor-Vane";
    c.desktop_width = 800;
    c.desktop_height = 600;
    c.autologon = true;
    return c;
}

// One connection with the clipboard channel, served frame by frame.
class Connection {
public:
    bool open(Host& host, std::string& error) {
        auto tcp = TcpStream::connect("127.0.0.1", g_peer->port("xrdp-tls"));
        if (!tcp) return fail(error, "TCP connect failed");
        (void)tcp->set_read_timeout(15s);
        auto local = tcp->local_addr();
        marlrdp_connector::ClientConnector connector(tls_config(), *local);
        connector.with_static_channel(
            CliprdrClient::with_all_config(std::make_unique<TextBackend>(host), 60s, 7200s, 60s));
        Framed plain(std::move(*tcp));
        auto pending = connect_begin(plain, connector);
        if (!pending) return fail(error, pending.error().to_string());
        auto [stream, leftover] = std::move(plain).into_inner();
        auto tls = TlsStream::upgrade(std::move(stream), "127.0.0.1");
        if (!tls) return fail(error, "TLS upgrade failed");
        CredsspInputs inputs{marlrdp_connector::credssp::ServerName("127.0.0.1"), tls->server_public_key(), nullptr,
                             std::nullopt};
        auto upgraded = mark_as_upgraded(*pending, connector);
        framed_.emplace(std::move(*tls));
        auto result = connect_finalize(*upgraded, std::move(connector), *framed_, inputs);
        if (!result) return fail(error, result.error().to_string());
        result_ = std::make_unique<marlrdp_connector::ConnectionResult>(std::move(*result));
        auto id = result_->static_channels.get_channel_id_by_type_id<CliprdrClient>();
        if (!id) return fail(error, "clipboard channel not joined");
        channel_id_ = *id;
        (void)framed_->stream().set_read_timeout(100ms);
        return true;
    }

    CliprdrClient& clip() {
        return *result_->static_channels.get_by_type_id_mut<CliprdrClient>()
                    ->channel_processor_downcast_mut<CliprdrClient>();
    }

    // Reads and handles frames for up to `time`, carrying out the host's commands in between,
    // until `done` holds. Returns false on a channel or connection error (with its text).
    bool serve(Host& host, const std::function<bool()>& done, std::chrono::milliseconds time, std::string& error) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) {
            while (!host.commands.empty()) {
                auto command = std::move(host.commands.front());
                host.commands.pop_front();
                auto out = command(clip());
                if (!out) return fail(error, out.error().to_string());
                if (!send(out->messages, error)) return false;
            }
            if (done()) return true;
            auto frame = framed_->read_pdu();
            if (!frame) {
                if (frame.error().kind() == IoErrorKind::TimedOut) continue;
                return fail(error, "read failed");
            }
            if (frame->first != marlrdp_pdu::PduFrameAction::X224) continue;
            auto indication = marlrdp_pdu::mcs::decode_send_data_indication(frame->second);
            if (!indication || indication->channel_id != channel_id_) continue;
            auto messages = result_->static_channels.get_by_channel_id_mut(channel_id_)->process(indication->user_data);
            if (!messages) return fail(error, messages.error().to_string());
            if (!send(*messages, error)) return false;
        }
        return done();
    }

private:
    bool send(const std::vector<marlrdp_svc::SvcMessage>& messages, std::string& error) {
        if (messages.empty()) return true;
        auto bytes = marlrdp_svc::client_encode_svc_messages(messages, channel_id_, result_->user_channel_id);
        if (!bytes) return fail(error, bytes.error().to_string());
        if (!framed_->stream().write_all(*bytes)) return fail(error, "write failed");
        return true;
    }
    static bool fail(std::string& error, std::string text) {
        error = std::move(text);
        return false;
    }

    std::optional<Framed<TlsStream>> framed_;
    std::unique_ptr<marlrdp_connector::ConnectionResult> result_;
    std::uint16_t channel_id_ = 0;
};

// A shell command run as the test user in its X session.
std::string in_session(const std::string& display, const std::string& command) {
    return "runuser -u " + std::string(XrdpPeer::kUser) + " -- env DISPLAY=" + display + " XAUTHORITY=/home/" +
           XrdpPeer::kUser + "/.Xauthority " + command;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(XrdpClipboard, TextBothWays) {
    if (!g_peer->skip_reason().empty()) GTEST_SKIP() << g_peer->skip_reason();
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    Host host;
    Connection c;
    std::string error;
    ASSERT_TRUE(c.open(host, error)) << error;
    // The channel server announces itself once the session is up; our list makes the channel Ready.
    ASSERT_TRUE(c.serve(
        host, [&] { return host.ready; }, 30s, error))
        << error;
    const auto display = g_peer->session_display(5s);
    ASSERT_TRUE(display);

    // Client to server: the server asks for our text when something in the session pastes.
    host.local_text = "copied on the client \xC3\xA9\xE2\x82\xAC";
    host.commands.push_back(
        [](CliprdrClient& clip) { return clip.initiate_copy({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)}); });
    ASSERT_TRUE(c.serve(
                    host, [] { return false; }, 500ms, error) ||
                error.empty())
        << error;
    const std::string out = g_peer->dir() + "/xclip-out.txt";
    std::remove(out.c_str());
    std::system(
        (in_session(*display, "timeout 10 xclip -o -selection clipboard -target UTF8_STRING") + " > " + out + " 2>&1 &")
            .c_str());
    ASSERT_TRUE(c.serve(
                    host, [&] { return read_text(out).size() >= host.local_text.size(); }, 10s, error) ||
                error.empty())
        << error;
    EXPECT_EQ(read_text(out), host.local_text);

    // Server to client: text set in the session arrives through the server's format list.
    const std::string in = g_peer->dir() + "/xclip-in.txt";
    std::ofstream(in) << "copied in the session";
    std::system(("chmod 644 " + in).c_str());
    std::system(
        (in_session(*display, "timeout 15 xclip -i -selection clipboard " + in) + " >/dev/null 2>&1 &").c_str());
    ASSERT_TRUE(c.serve(
        host, [&] { return !host.received.empty(); }, 10s, error))
        << error;
    EXPECT_EQ(host.received.back(), "copied in the session");
}

}  // namespace
