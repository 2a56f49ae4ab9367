/*
 * Tests the server half of the dynamic channel layer by feeding it encoded client PDUs and
 * checking its replies, its errors and its channel states. A channel goes from Pending to Creation
 * when a Capabilities Response arrives, and to Opened or CreationFailed when its Create Response
 * does, so the tests feed PDUs in that order unless the wrong order is the point. A recording
 * processor writes its calls into a shared log that outlives it, which lets closing and
 * destruction be checked afterwards. The last test connects a real client and server and runs the
 * whole life of a channel.
 */
#include <gtest/gtest.h>

#include <limits>

#include "marlrdp-dvc/client.h"
#include "marlrdp-dvc/server.h"
#include "marlrdp-dvc/tests/support/dvc_test_support.h"
#include "marlrdp-dvc/tests/support/loopback.h"

using namespace marlrdp_dvc;
using namespace marlrdp_dvc::server;
using dvc_test::Bytes;
using dvc_test::bytes;
using dvc_test::Log;

namespace {

// A server-side channel that records what happens to it.
class ServerRecorder final : public DvcServerProcessor {
public:
    static constexpr std::string_view DVC_TYPE_NAME = "dvc_test::ServerRecorder";
    explicit ServerRecorder(std::shared_ptr<Log> log, std::string name = "TEST::ECHO")
        : log_(std::move(log)), name_(std::move(name)) {}
    // The log is shared with the test, so this can still be read once the server has destroyed the
    // channel.
    ~ServerRecorder() override { log_->destroyed = true; }

    std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
    std::string_view channel_name() const override { return name_; }
    DvcResult start(std::uint32_t id) override {
        // Logged before the refusal below, so an empty list proves that start was not called at
        // all.
        log_->started.push_back(id);
        if (fail_start) return std::unexpected(marlrdp_pdu::pdu_other_error("ServerRecorder::start", "refused"));
        DvcMessages out;
        // With an empty start_reply no message is added, so opening the channel sends nothing.
        if (!start_reply.empty()) out.push_back(make_dvc_message(OwnedBytes{start_reply}));
        return out;
    }
    DvcResult process(std::uint32_t id, std::span<const std::uint8_t> payload) override {
        // The payload is copied because the span belongs to the caller.
        log_->received.emplace_back(id, Bytes(payload.begin(), payload.end()));
        DvcMessages out;
        if (echo) out.push_back(make_dvc_message(OwnedBytes{Bytes(payload.begin(), payload.end())}));
        return out;
    }
    void close(std::uint32_t id) override { log_->closed.push_back(id); }

    bool fail_start = false;
    bool echo = false;
    Bytes start_reply;

private:
    std::shared_ptr<Log> log_;
    std::string name_;
};

Bytes wire(const pdu::DrdynvcClientPdu& p) { return *marlrdp_core::encode_vec(p); }
Bytes caps_rsp() { return wire({pdu::CapabilitiesResponsePdu::build(pdu::CapsVersion::V2)}); }
Bytes create_rsp(std::uint32_t id, std::uint32_t status = 0) {
    return wire({pdu::CreateResponsePdu::build(id, pdu::CreationStatus{status})});
}
// Encoding copies the borrowed payload into the result, so payload need not outlive the call.
Bytes data(std::uint32_t id, const Bytes& payload) {
    return wire({pdu::DrdynvcDataPdu{pdu::DataPdu::build(id, marlrdp_core::CowBytes::borrowed(payload))}});
}
Bytes soft_sync_rsp(std::vector<std::uint32_t> tunnels) {
    pdu::SoftSyncResponsePdu r;
    for (auto t : tunnels) r.tunnels_to_switch.push_back(pdu::SoftSyncTunnelType{t});
    return wire({std::move(r)});
}

// For the Other kind this gives just the description, without the context, so tests can compare
// the short text. Any other kind gives the full text, which then fails such a comparison with a
// readable message.
std::string other_text(const marlrdp_pdu::PduError& e) {
    return e.kind().kind == marlrdp_pdu::PduErrorKind::Case::Other ? std::string(e.kind().description) : e.to_string();
}

constexpr marlrdp_svc::ChannelFlags kShow{marlrdp_svc::ChannelFlag::SHOW_PROTOCOL};

// A server with one registered channel that is still Pending. The log is shared with the recorder
// and stays readable after the channel is gone.
struct Fixture {
    std::shared_ptr<Log> log = std::make_shared<Log>();
    DrdynvcServer server;
    // Owned by the server through the channel, so it must not be used after that channel has been
    // closed.
    ServerRecorder* recorder = nullptr;
    std::uint32_t id = 0;

    explicit Fixture(std::uint32_t first_id = 1) : server(first_id) {
        auto r = std::make_unique<ServerRecorder>(log);
        // Taken before the move, as the server becomes the owner in the next line.
        recorder = r.get();
        id = *server.add_dynamic_channel(std::move(r));
    }
    // For input that must be accepted. Each reply must carry the SHOW_PROTOCOL flag, and the
    // replies come back as plain PDU bytes.
    std::vector<Bytes> feed(const Bytes& payload) {
        auto r = server.process(payload);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
        if (!r) return {};
        for (const auto& m : *r) EXPECT_EQ(m.flags(), kShow);
        return dvc_test::unframed(*r);
    }
    // For input that must be refused. If it is accepted, the failure is recorded and a placeholder
    // error is returned so the caller has something to compare.
    marlrdp_pdu::PduError fail(const Bytes& payload) {
        auto r = server.process(payload);
        EXPECT_FALSE(r.has_value());
        return r ? marlrdp_pdu::PduError("none", marlrdp_pdu::PduErrorKind::other("none")) : r.error();
    }
    // The order matters: a Create Response is refused as long as the Capabilities Response has not
    // moved the channel out of Pending.
    void open() {
        (void)feed(caps_rsp());
        (void)feed(create_rsp(id));
    }
};

TEST(DrdynvcServer, StartsWithVersionTwoCapabilitiesAndAnnouncesPendingChannelsOnce) {
    Fixture f;
    auto start = f.server.start();
    ASSERT_TRUE(start);
    ASSERT_EQ(start->size(), 1u);
    EXPECT_EQ((*start)[0].flags(), kShow);
    // Version 2 with all four charges zero: the four-byte start of the PDU and then eight zero
    // bytes.
    EXPECT_EQ(dvc_test::unframed(*start)[0], bytes({0x50, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    EXPECT_EQ(f.feed(caps_rsp()), std::vector<Bytes>{dvc_test::concat(
                                      bytes({0x10, 1}), Bytes{'T', 'E', 'S', 'T', ':', ':', 'E', 'C', 'H', 'O', 0})});
    EXPECT_EQ(f.server.debug_text(), "DrdynvcServer([1:TEST::ECHO (Creation)])");
    // A channel registered later waits for the next Capabilities Response; the first is not asked again.
    auto later = *f.server.add_dynamic_channel(std::make_unique<ServerRecorder>(std::make_shared<Log>(), "TEST::TWO"));
    EXPECT_EQ(later, 2u);
    auto again = f.feed(caps_rsp());
    ASSERT_EQ(again.size(), 1u);
    // Byte 1 is the one-byte channel ID, so the single request is for the new channel.
    EXPECT_EQ(again[0][1], 2);
    EXPECT_EQ(f.server.debug_text(), "DrdynvcServer([1:TEST::ECHO (Creation), 2:TEST::TWO (Creation)])");
}

TEST(DrdynvcServer, CreateRequestsAndClosesTakeTheNarrowestIdWidth) {
    const struct {
        std::uint32_t id;
        std::uint8_t header;
    } cases[] = {{255, 0x10}, {256, 0x11}, {65535, 0x11}, {65536, 0x12}};
    for (const auto& c : cases) {
        Fixture f(c.id);
        auto created = f.feed(caps_rsp());
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0][0], c.header) << c.id;
        marlrdp_core::ReadCursor src(created[0]);
        auto decoded = pdu::DrdynvcServerPdu::decode(src);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::get<pdu::CreateRequestPdu>(decoded->value).channel_id, c.id);
        auto closed = f.server.close_channel(c.id);
        ASSERT_TRUE(closed);
        // Create has Cmd 1 and Close has Cmd 4, so the header grows by 0x30 while the width bits
        // stay: 0x11 becomes 0x41. The channel is still in Creation, and closing it gives a Close
        // PDU all the same.
        EXPECT_EQ((*closed->encode_unframed_pdu())[0], c.header + 0x30) << c.id;
    }
}

TEST(DrdynvcServer, CreateResponses) {
    Fixture f;
    f.recorder->start_reply = bytes({7, 8});
    // Before the Create Request went out: the channel is Pending.
    EXPECT_EQ(other_text(f.fail(create_rsp(f.id))), "invalid channel state");
    EXPECT_EQ(other_text(f.fail(data(f.id, bytes({1})))), "invalid channel state");
    (void)f.feed(caps_rsp());
    // The request has gone out but the client has not answered, so data is still refused.
    EXPECT_EQ(other_text(f.fail(data(f.id, bytes({1})))), "invalid channel state");

    // An id the server does not know gives a Decode error, where a known channel in the wrong
    // state gives an Other error.
    auto unknown = f.fail(create_rsp(9));
    EXPECT_EQ(unknown.kind().kind, marlrdp_pdu::PduErrorKind::Case::Decode);
    EXPECT_EQ(unknown.context(),
              "<marlrdp_dvc::server::DrdynvcServer as marlrdp_svc::SvcProcessor>::process::{{closure}}");
    EXPECT_EQ(dvc_test::inner_what(unknown), ": invalid channel id");

    // Opened: start's messages follow as data PDUs of the channel.
    EXPECT_EQ(f.feed(create_rsp(f.id)), std::vector<Bytes>{bytes({0x30, 1, 7, 8})});
    EXPECT_TRUE(f.server.is_channel_opened(f.id));
    // A second Create Response is refused, and the channel stays open as it was.
    EXPECT_EQ(other_text(f.fail(create_rsp(f.id))), "invalid channel state");
    EXPECT_TRUE(f.server.is_channel_opened(f.id));
    EXPECT_EQ(f.feed(data(f.id, bytes({1, 2}))), std::vector<Bytes>{});
    EXPECT_EQ(f.log->received.back().second, bytes({1, 2}));

    auto stray = f.fail(data(42, bytes({1})));
    EXPECT_EQ(stray.context(), "marlrdp_dvc::server::DrdynvcServer::process_data::{{closure}}");
    EXPECT_EQ(dvc_test::inner_what(stray), ": invalid channel id");
}

TEST(DrdynvcServer, RefusedCreationAndFailedStart) {
    Fixture f;
    (void)f.feed(caps_rsp());
    EXPECT_EQ(f.feed(create_rsp(f.id, 0xC0000001)), std::vector<Bytes>{});
    // 3221225473 is 0xC0000001 in decimal. The refused channel stays in the list with its status;
    // it is not removed.
    EXPECT_EQ(f.server.debug_text(), "DrdynvcServer([1:TEST::ECHO (CreationFailed(3221225473))])");
    EXPECT_EQ(other_text(f.fail(data(f.id, bytes({1})))), "invalid channel state");
    EXPECT_TRUE(f.log->started.empty());

    Fixture g;
    g.recorder->fail_start = true;
    (void)g.feed(caps_rsp());
    EXPECT_EQ(other_text(g.fail(create_rsp(g.id))), "refused");
    // The channel counts as open even though its start failed: the error goes to the caller, but
    // the state is not rolled back.
    EXPECT_TRUE(g.server.is_channel_opened(g.id));
}

TEST(DrdynvcServer, ClosesFromEitherSide) {
    Fixture f;
    f.open();
    // An unknown channel: nothing happens and nothing is answered.
    EXPECT_EQ(f.feed(wire({pdu::ClosePdu::build(77)})), std::vector<Bytes>{});
    // The client's Close is not answered with another one, but the processor gets its close call
    // and is destroyed.
    EXPECT_EQ(f.feed(wire({pdu::ClosePdu::build(f.id)})), std::vector<Bytes>{});
    EXPECT_EQ(f.log->closed, std::vector<std::uint32_t>{f.id});
    EXPECT_TRUE(f.log->destroyed);
    EXPECT_EQ(f.server.debug_text(), "DrdynvcServer([])");
    // The channel is already gone, so there is nothing to close and no PDU to send.
    EXPECT_FALSE(f.server.close_channel(f.id));

    Fixture g;
    (void)g.feed(caps_rsp());
    // A channel that never opened is destroyed without close.
    auto closed = g.server.close_channel(g.id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->flags(), kShow);
    EXPECT_TRUE(g.log->closed.empty());
    EXPECT_TRUE(g.log->destroyed);
    EXPECT_FALSE(g.server.get_dvc_mut<ServerRecorder>());
}

TEST(DrdynvcServer, ChannelIdsRunningOutIsAnErrorForTheCaller) {
    // Leaves room for two ids, max - 2 and max - 1. The maximum itself is not handed out.
    DrdynvcServer server(std::numeric_limits<std::uint32_t>::max() - 2);
    auto log = std::make_shared<Log>();
    EXPECT_EQ(server.add_dynamic_channel(std::make_unique<ServerRecorder>(log)),
              std::numeric_limits<std::uint32_t>::max() - 2);
    EXPECT_EQ(server.add_dynamic_channel(std::make_unique<ServerRecorder>(log)),
              std::numeric_limits<std::uint32_t>::max() - 1);
    auto full = server.add_dynamic_channel(std::make_unique<ServerRecorder>(log));
    ASSERT_FALSE(full);
    EXPECT_EQ(other_text(full.error()), "dynamic channels reaches `u32::MAX`");
    // The refused channel was not added.
    EXPECT_EQ(server.channels().channels().size(), 2u);
}

TEST(DrdynvcServer, SoftSyncRequestChecks) {
    Fixture f(5);
    f.open();
    // Registered after the Capabilities Response, so it stays Pending and serves as a known
    // channel that is not open.
    auto pending =
        *f.server.add_dynamic_channel(std::make_unique<ServerRecorder>(std::make_shared<Log>(), "TEST::TWO"));
    const struct {
        std::vector<std::uint32_t> ids;
        const char* error;
    } refused[] = {
        {{}, "soft-sync requires at least one dynamic channel"},
        {{5, 5}, "soft-sync channel list contains a duplicate channel ID"},
        {{pending}, "Soft-Sync requested for a dynamic channel that is not open"},
        {{5, 99}, "Soft-Sync requested for a dynamic channel that is not open"},
    };
    for (const auto& c : refused) {
        auto r = f.server.request_reliable_udp(c.ids);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(other_text(r.error()), c.error);
        // A refused request leaves no trace. This matters for {5, 99}, where channel 5 alone would
        // have been accepted.
        EXPECT_FALSE(f.server.tunnel_for_outgoing_channel(5));
    }
    EXPECT_EQ(other_text(f.fail(soft_sync_rsp({1}))), "received unexpected Soft-Sync response");

    const std::uint32_t five[] = {5};
    auto request = f.server.request_reliable_udp(five);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->flags(), kShow);
    // Length is 18: the fixed 8, a four-byte tunnel type, a two-byte id count and one four-byte
    // id.
    EXPECT_EQ(*request->encode_unframed_pdu(), bytes({0x80, 0, 18, 0, 0, 0, 3, 0, 1, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 0}));
    // The tunnel is named from the request on, before any answer.
    EXPECT_EQ(f.server.tunnel_for_outgoing_channel(5), pdu::SoftSyncTunnelType{1});
    // A second request is refused even before the client has answered the first.
    EXPECT_EQ(other_text(f.server.request_reliable_udp(five).error()), "soft-sync has already been requested");

    // A response with the wrong tunnel does not use up the request: the correct response on the
    // next line is still accepted.
    EXPECT_EQ(other_text(f.fail(soft_sync_rsp({3}))), "soft-sync response selected an unrequested tunnel");
    EXPECT_EQ(f.feed(soft_sync_rsp({1})), std::vector<Bytes>{});
    EXPECT_EQ(other_text(f.fail(soft_sync_rsp({1}))), "received duplicate Soft-Sync response");
}

TEST(DrdynvcServer, TunnelledChannelsTakeDataOnlyOverTheTunnel) {
    Fixture f(5);
    f.recorder->echo = true;
    f.open();
    const std::uint32_t five[] = {5};
    ASSERT_TRUE(f.server.request_reliable_udp(five));
    // Until the client has selected the tunnel, data still comes over TCP.
    EXPECT_EQ(f.feed(data(5, bytes({1}))), std::vector<Bytes>{bytes({0x30, 5, 1})});
    // The request alone does not open the tunnel for incoming data. Until the client's response
    // arrives, the server takes data for the channel just over TCP, and afterwards just over the
    // tunnel.
    auto early = f.server.process_tunnel(data(5, bytes({2})));
    ASSERT_FALSE(early);
    EXPECT_EQ(other_text(early.error()), "received tunneled data for a channel not selected by Soft-Sync");
    (void)f.feed(soft_sync_rsp({1}));

    EXPECT_EQ(other_text(f.fail(data(5, bytes({3})))), "received TCP data for a channel selected by Soft-Sync");
    auto tunnelled = f.server.process_tunnel(data(5, bytes({4})));
    ASSERT_TRUE(tunnelled);
    EXPECT_EQ(dvc_test::unframed(*tunnelled), std::vector<Bytes>{bytes({0x30, 5, 4})});
    // The Close is valid and names a selected channel, but a tunnel carries data PDUs and nothing
    // else.
    auto not_data = f.server.process_tunnel(wire({pdu::ClosePdu::build(5)}));
    ASSERT_FALSE(not_data);
    EXPECT_EQ(other_text(not_data.error()), "only DVC data is permitted on a multitransport tunnel");
    // Does not decode, so the error comes from the decoding step, as its context shows, and not
    // from the check for data PDUs.
    auto garbage = f.server.process_tunnel(bytes({0x70}));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().context(), "marlrdp_dvc::server::DrdynvcServer::process_tunnel::{{closure}}");

    // The client's Close keeps the tunnel entries; close_channel drops them.
    ASSERT_TRUE(f.server.close_channel(5));
    EXPECT_FALSE(f.server.tunnel_for_outgoing_channel(5));
    EXPECT_EQ(f.log->closed, std::vector<std::uint32_t>{5});
}

// The client and the server halves talking over the static-channel layer: a channel opens, a
// message of several data PDUs goes each way, the channel moves to the reliable UDP tunnel and
// the server closes it.
TEST(DrdynvcLoopback, ServerOpensEchoesTunnelsAndCloses) {
    auto client_log = std::make_shared<Log>();
    auto server_log = std::make_shared<Log>();
    auto client = std::make_unique<client::DrdynvcClient>();
    // The client side echoes while the server's recorder does not, so a message makes one round
    // trip and the exchange comes to an end.
    auto echo = std::make_unique<dvc_test::Recorder>(client_log);
    echo->echo = true;
    client->with_dynamic_channel(std::move(echo));
    // Starting at 300 makes the ids two bytes wide in every PDU of the exchange.
    auto server = std::make_unique<DrdynvcServer>(300);
    auto opener = std::make_unique<ServerRecorder>(server_log);
    // 4000 bytes need three PDUs (1590, 1590 and 820), so both directions go through cutting and
    // joining.
    const Bytes greeting = dvc_test::pattern(4000, 3);
    opener->start_reply = greeting;
    ASSERT_TRUE(server->add_dynamic_channel(std::move(opener)));
    // A channel the client has no listener for is refused.
    ASSERT_TRUE(server->add_dynamic_channel(std::make_unique<ServerRecorder>(std::make_shared<Log>(), "TEST::NOBODY")));

    dvc_test::Loopback link(std::move(client), std::move(server));
    link.start();
    // The text after << is evaluated only when the assertion fails, and then errors[0] exists.
    ASSERT_TRUE(link.errors.empty()) << link.errors[0];
    // Both pointers are taken from the link, since the client and the server were moved into it.
    auto* srv = link.server<DrdynvcServer>();
    auto* cli = link.client<client::DrdynvcClient>();
    EXPECT_EQ(srv->debug_text(),
              "DrdynvcServer([300:TEST::ECHO (Opened), 301:TEST::NOBODY (CreationFailed(3221225473))])");
    // The greeting went to the client, which echoed it back whole.
    ASSERT_EQ(client_log->received.size(), 1u);
    EXPECT_EQ(client_log->received[0].second, greeting);
    ASSERT_EQ(server_log->received.size(), 1u);
    EXPECT_EQ(server_log->received[0].second, greeting);

    // Enabled before the request is delivered, so that the client can select this tunnel in its
    // response.
    cli->enable_soft_sync_tunnel(pdu::SoftSyncTunnelType{1});
    const std::uint32_t ids[] = {300};
    auto request = srv->request_reliable_udp(ids);
    ASSERT_TRUE(request);
    link.to_client(std::move(*request));
    ASSERT_TRUE(link.errors.empty()) << link.errors[0];
    EXPECT_EQ(cli->tunnel_for_channel(300), pdu::SoftSyncTunnelType{1});
    // Tunnelled data from the server: the client's echo is for the tunnel too.
    auto tunnelled = cli->process_tunnel(pdu::SoftSyncTunnelType{1}, data(300, bytes({9, 9})));
    ASSERT_TRUE(tunnelled);
    ASSERT_EQ(tunnelled->messages.size(), 1u);
    // Accepted only if the client's Soft-Sync response has already reached the server through the
    // link; without it this data would be refused.
    auto back = srv->process_tunnel(*tunnelled->messages[0].encode_unframed_pdu());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(server_log->received.back().second, bytes({9, 9}));

    link.to_client(srv->close_channel(300));
    ASSERT_TRUE(link.errors.empty()) << link.errors[0];
    // Both processors get exactly one close call, though only the server asked for the close.
    EXPECT_EQ(client_log->closed, std::vector<std::uint32_t>{300});
    EXPECT_EQ(server_log->closed, std::vector<std::uint32_t>{300});
    EXPECT_FALSE(cli->get_dvc<dvc_test::Recorder>());
}

}  // namespace
