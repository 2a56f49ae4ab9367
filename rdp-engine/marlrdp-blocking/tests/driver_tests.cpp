// The blocking driver over scripted streams: the whole sequence, the refusal of multitransport,
// a peer that closes, and the replay of a recorded xrdp exchange.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "marlrdp-blocking/connector.h"
#include "marlrdp-blocking/tests/support/scripted_stream.h"
#include "marlrdp-connector/tests/support/cliprdr_stand_in.h"
#include "marlrdp-connector/tests/support/server_frames.h"
#include "marlrdp-dvc/client.h"

using namespace marlrdp_blocking;
using namespace server_frames;
using marlrdp_connector::Config;
using marlrdp_connector::Credentials;
using marlrdp_connector::SocketAddress;
using test_support::ScriptedStream;

namespace {

constexpr std::uint16_t kIo = 1003, kUser = 1007;

// Offers TLS without CredSSP, so the sequence goes straight from the upgrade to the MCS
// connection. The default desktop size differs from the 800x600 of the scripted Demand Active,
// which lets a test tell the server's size from the requested one.
Config tls_config(std::uint16_t w = 1024, std::uint16_t h = 768) {
    Config c;
    c.credentials = Credentials::username_password("alice", "s3cret");
    c.enable_tls = true;
    c.enable_credssp = false;
    c.client_name = "Cor-Vane";
    c.desktop_width = w;
    c.desktop_height = h;
    c.performance_flags = 0x86;
    c.platform = Config::MajorPlatformType::Macintosh;
    return c;
}

// Registers the two static channels for which the scripted server hands out ids. Registration
// order does not decide the ids: the first test expects DrdynvcClient, added second, to hold 1004,
// the first id in the list.
ClientConnector connector_with_channels(Config c) {
    ClientConnector connector(std::move(c), *SocketAddress::parse("127.0.0.1", 40000));
    connector.with_static_channel(std::make_unique<marlrdp_connector::CliprdrChannel>())
        .with_static_channel(std::make_unique<marlrdp_dvc::client::DrdynvcClient>());
    return connector;
}

std::string text(const marlrdp_connector::ConnectorError& e) { return marlrdp_connector::report(e); }

// Builds what the server sends once TLS is up, in the order in which the client waits for it:
// Connect Response, Attach User Confirm, the join confirms, licensing, an optional multitransport
// request, Demand Active and Font Map. With multitransport set, a message channel must be given,
// because the request is addressed to it.
std::vector<std::uint8_t> after_upgrade_script(std::optional<std::uint16_t> message_channel, bool multitransport) {
    ServerBlocks b;
    b.channel_ids = {1004, 1005};
    b.message_channel = message_channel;
    std::vector<Frame> frames = {connect_response(b), attach_user_confirm(kUser)};
    std::vector<std::uint16_t> ids = {1003, 1004, 1005, kUser};
    if (message_channel) ids.push_back(*message_channel);
    // One confirm for each join: the I/O channel, both static channels, the user channel and, if
    // present, the message channel. Each confirm repeats the requested id as the granted one.
    for (auto id : ids) frames.push_back(channel_join_confirm(kUser, id, id));
    frames.push_back(license_error(kIo, lic::LicenseErrorCode::StatusValidClient));
    if (multitransport) {
        marlrdp_pdu::rdp::multitransport::MultitransportRequestPdu req;
        req.request_id = 9;
        frames.push_back(indication_of(*message_channel, req));
    }
    frames.push_back(demand_active(kIo, 0x10203, {{caps::Bitmap{32, 800, 600, true, 0}}}));
    frames.push_back(font_map(kIo, 0x10203));
    // The frames are run together without separators, so the reader has to cut them apart by their
    // own length fields.
    std::vector<std::uint8_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

}  // namespace

TEST(BlockingDriver, WholeSequenceOverTwoStreams) {
    // The second round adds message channel 1008 and a multitransport request, which the client
    // must refuse without losing its place in the sequence.
    for (bool multitransport : {false, true}) {
        ScriptedStream tcp;
        tcp.push(connection_confirm(1));
        Framed tcp_framed(tcp);
        auto connector = connector_with_channels(tls_config());
        auto pending = connect_begin(tcp_framed, connector);
        ASSERT_TRUE(pending) << text(pending.error());
        EXPECT_TRUE(connector.should_perform_security_upgrade());
        // A connector already waiting for the upgrade reads and writes nothing more.
        const auto written_before = tcp.shared().written.size();
        ASSERT_TRUE(connect_begin(tcp_framed, connector));
        EXPECT_EQ(tcp.shared().written.size(), written_before);

        ScriptedStream tls;
        // The whole server side is queued before the client writes anything; the script does not
        // react to the requests, so its order alone has to fit them.
        tls.push(after_upgrade_script(multitransport ? std::optional<std::uint16_t>(1008) : std::nullopt, multitransport));
        Framed tls_framed(tls);
        auto upgraded = mark_as_upgraded(*pending, connector);
        ASSERT_TRUE(upgraded);
        auto result = connect_finalize(*upgraded, std::move(connector), tls_framed, CredsspInputs{});
        ASSERT_TRUE(result) << text(result.error());
        EXPECT_EQ(result->io_channel_id, kIo);
        EXPECT_EQ(result->user_channel_id, kUser);
        EXPECT_EQ(result->share_id, 0x10203u);
        // The width comes from the server's bitmap capability, not from the 1024 in the
        // configuration.
        EXPECT_EQ(result->desktop_size.width, 800);
        EXPECT_EQ(result->static_channels.get_channel_id_by_type_id<marlrdp_dvc::client::DrdynvcClient>(),
                  std::optional<std::uint16_t>(1004));
        EXPECT_EQ(result->message_channel_id.has_value(), multitransport);
        // Client writes: Connect-Initial, Erect Domain, Attach User, joins, Client Info, (refusal),
        // Confirm Active and four finalization PDUs, each a whole TPKT frame.
        const auto& w = tls.shared().written;
        std::size_t frames = 0;
        // Walks the written bytes frame by frame: bytes 2 and 3 of a TPKT header hold the
        // big-endian length of the whole frame, header included. A header of 03 00 01 2C therefore
        // moves the position on by 300.
        for (std::size_t at = 0; at + 4 <= w.size(); at += (std::size_t{w[at + 2]} << 8) | w[at + 3]) ++frames;
        // Without multitransport there are 3 opening PDUs, 4 joins, Client Info, Confirm Active
        // and 4 finalization PDUs, 13 in all. The message channel adds a fifth join and the
        // refusal one more frame, which makes 15.
        EXPECT_EQ(frames, multitransport ? 15u : 13u);
    }
}

TEST(BlockingDriver, PeerClosingOrFailingMidSequence) {
    {
        ScriptedStream tcp;  // closes before the Connection Confirm
        Framed framed(tcp);
        auto connector = connector_with_channels(tls_config());
        auto r = connect_begin(framed, connector);
        ASSERT_FALSE(r);
        // The outer error names only the step that failed; what happened on the stream is kept as
        // its source, so both levels are checked.
        EXPECT_EQ(r.error().to_string(), "[read frame by hint] custom error");
        EXPECT_EQ(r.error().source()->to_string(), "not enough bytes");
    }
    {
        ScriptedStream tcp;
        tcp.push(connection_confirm(1));
        Framed tcp_framed(tcp);
        auto connector = connector_with_channels(tls_config());
        auto pending = connect_begin(tcp_framed, connector);
        ASSERT_TRUE(pending);
        ScriptedStream tls;
        ServerBlocks b;
        tls.push(connect_response(b));
        // Comes up at the read after the Connect Response, so the time-out strikes in the middle
        // of the MCS phase. It must arrive as the source unchanged, not turned into an end of
        // stream.
        tls.push_error(IoError(IoErrorKind::TimedOut, "timed out"));
        Framed tls_framed(tls);
        auto upgraded = mark_as_upgraded(*pending, connector);
        auto r = connect_finalize(*upgraded, std::move(connector), tls_framed, CredsspInputs{});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "[read frame by hint] custom error");
        EXPECT_EQ(r.error().source()->to_string(), "timed out");
    }
    {
        ScriptedStream tcp;
        tcp.push(connection_confirm(2));  // HYBRID without any CredSSP peer behind it
        Framed tcp_framed(tcp);
        Config c = tls_config();
        c.enable_credssp = true;
        auto connector = connector_with_channels(c);
        auto pending = connect_begin(tcp_framed, connector);
        ASSERT_TRUE(pending);
        auto upgraded = mark_as_upgraded(*pending, connector);
        ASSERT_TRUE(upgraded);
        EXPECT_TRUE(connector.should_perform_credssp());
        // After the upgrade mark the connector is past the point that skip_connect_begin stands
        // for, so the call yields a false result.
        EXPECT_FALSE(skip_connect_begin(connector));
        // CredSSP starts with the client's first TSRequest (a DER SEQUENCE); the peer then closes.
        ScriptedStream tls;
        Framed tls_framed(tls);
        // Filler bytes can stand for the server's public key because this peer never answers, and
        // the exchange ends at the first read.
        CredsspInputs inputs{marlrdp_connector::credssp::ServerName("127.0.0.1"), std::vector<std::uint8_t>(270, 0x5A),
                             nullptr, std::nullopt};
        FinalizeProgress progress;
        auto r = connect_finalize(*upgraded, std::move(connector), tls_framed, inputs, &progress);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "[read frame by hint] custom error");
        // Only the negotiation went out: a close now refuses no credentials.
        EXPECT_FALSE(progress.awaiting_answer_to_credentials);
        ASSERT_FALSE(tls.shared().written.empty());
        EXPECT_EQ(tls.shared().written[0], 0x30);
    }
}

// Server bytes of a real exchange with xrdp (security_layer=tls), recorded by the peer test:
// u32 length + the bytes before the TLS upgrade, u32 length + the plain bytes inside TLS.
TEST(BlockingDriver, ReplayOfRecordedXrdpExchange) {
    std::ifstream in(std::string(CORVANE_TEST_DATA_DIR) + "/tests/fixtures/xrdp_tls_exchange.bin", std::ios::binary);
    ASSERT_TRUE(in) << "fixture missing";
    std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cuts out one length-prefixed part and moves `at` behind it. The length is little-endian: 13
    // 00 00 00 announces 19 bytes, and the next part starts 23 bytes further on.
    auto take = [&](std::size_t& at) {
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= std::uint32_t{all.at(at + i)} << (8 * i);
        std::vector<std::uint8_t> part(all.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                       all.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
        at += 4 + n;
        return part;
    };
    std::size_t at = 0;
    // The two calls depend on their order, since each one starts where the previous one stopped.
    auto before = take(at);
    auto inside = take(at);

    ScriptedStream tcp;
    tcp.push(before);
    Framed tcp_framed(tcp);
    // Recorded answers cannot adapt to a different request, so this connector registers the same
    // two channels and asks for the same desktop size as the peer test that made the recording.
    auto connector = connector_with_channels(tls_config());
    auto pending = connect_begin(tcp_framed, connector);
    ASSERT_TRUE(pending) << text(pending.error());
    ScriptedStream tls;
    tls.push(inside);
    Framed tls_framed(tls);
    auto result = connect_finalize(*mark_as_upgraded(*pending, connector), std::move(connector), tls_framed, {});
    ASSERT_TRUE(result) << text(result.error());
    EXPECT_EQ(result->desktop_size.width, 1024);
    EXPECT_EQ(result->desktop_size.height, 768);
    // The share id was chosen by the recorded server, so only its presence is checked.
    EXPECT_NE(result->share_id, 0u);
    EXPECT_NE(result->static_channels.get_channel_id_by_type_id<marlrdp_connector::CliprdrChannel>(), std::nullopt);
}
