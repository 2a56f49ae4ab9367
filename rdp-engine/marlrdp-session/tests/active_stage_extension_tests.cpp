/*
 * Tests the calls of ActiveStage beyond plain frame processing: shutdown and redraw requests,
 * static channel settings, the multitransport response, pen and touch input, and the reliable UDP
 * tunnel. The helpers build a stage from a prepared connection result, feed server messages
 * straight into its dynamic-channel client, and decode the frames it returns. Channel state builds
 * up inside the stage, so the order matters: the input channel has to be opened before the
 * server's ready message, and both come before input can be sent.
 */
#include <gtest/gtest.h>

#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-rdpei/client.h"
#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/tests/support/frames.h"
#include "marlrdp-session/tests/support/session_test_support.h"
#include "marlrdp-session/tests/support/slow_path.h"

namespace {

using namespace marlrdp_session;
using namespace marlrdp_session::test;
using namespace marlrdp_session::test::slow_path;
using active_stage::ActiveStage;
using active_stage::ActiveStageOutput;
using marlrdp_dvc::client::DrdynvcClient;
using marlrdp_pdu::rdp::headers::ShareDataPdu;
using marlrdp_rdpei::client::RdpeiClient;
namespace rdpei = marlrdp_rdpei::pdu;

// The first id names the static channel that carries dynamic-channel traffic, the second one
// dynamic channel inside it. 9 fits in one byte, which the checks on raw header bytes below depend
// on.
constexpr std::uint16_t DRDYNVC_CHANNEL = 1004;
constexpr std::uint32_t INPUT_CHANNEL = 9;

// Throws on a failed build because an ASSERT cannot be used in a function that returns a value;
// GoogleTest reports the exception as a failure of the running test.
ActiveStage stage(marlrdp_connector::ConnectionResult r = connection_result()) {
    auto s = active_stage::ActiveStageBuilder(std::move(r)).build();
    if (!s) throw std::runtime_error(report(s.error()));
    return std::move(*s);
}

// A stage whose dynamic-channel client has the pen and touch client (and display control) registered.
ActiveStage stage_with_input(rdpei::RdpInputProtocolVersion highest = rdpei::RdpInputProtocolVersion::V300) {
    // The clients must be in the connection result before stage() takes it, since the builder
    // consumes the result. The channel id is attached after the insert, when the set already holds
    // a DrdynvcClient to look up by type.
    auto r = connection_result();
    auto dvc = std::make_unique<DrdynvcClient>();
    dvc->with_dynamic_channel(std::make_unique<RdpeiClient>(highest, rdpei::CsReadyFlags{}, 4));
    dvc->with_dynamic_channel(std::make_unique<marlrdp_displaycontrol::client::DisplayControlClient>());
    r.static_channels.insert(std::move(dvc));
    r.static_channels.attach_channel_id<DrdynvcClient>(DRDYNVC_CHANNEL);
    return stage(std::move(r));
}

// What the server would send on "drdynvc", handed straight to the dynamic-channel client.
void from_server(ActiveStage& s, const marlrdp_dvc::pdu::DrdynvcServerPdu& pdu) {
    // A failed ASSERT leaves only this helper, not the test that called it. What the client
    // answers is not looked at beyond success, so replies such as the one to a create request go
    // nowhere.
    auto* dvc = s.x224_processor().get_svc_processor_mut<DrdynvcClient>();
    ASSERT_NE(dvc, nullptr);
    auto r = dvc->process(*marlrdp_core::encode_vec(pdu));
    ASSERT_TRUE(r) << r.error().to_string();
}
void input_message(ActiveStage& s, rdpei::RdpeiPdu message) {
    // The data PDU borrows these bytes, so they need a name that lives until from_server has
    // encoded the PDU.
    const Bytes bytes = *marlrdp_core::encode_vec(message);
    from_server(s, {marlrdp_dvc::pdu::DrdynvcDataPdu{
                       marlrdp_dvc::pdu::DataPdu::build(INPUT_CHANNEL, marlrdp_core::CowBytes::borrowed(bytes))}});
}
void open_input(ActiveStage& s) {
    from_server(s, {marlrdp_dvc::pdu::CreateRequestPdu::build(INPUT_CHANNEL, "Microsoft::Windows::RDS::Input")});
}

// The share-data PDU of a frame the stage wrote.
ShareDataPdu sent_share_data(const Bytes& frame) {
    // The ids and the share id are checked here for every caller, with EXPECT because the function
    // returns a value. A test then compares only the PDU inside.
    const auto request = frames::sent_request(frame);
    EXPECT_EQ(request.initiator_id, USER_CHANNEL);
    EXPECT_EQ(request.channel_id, IO_CHANNEL);
    auto data = marlrdp_pdu::rdp::headers::decode_share_data(request.initiator_id, request.channel_id,
                                                             request.user_data.view());
    EXPECT_TRUE(data);
    EXPECT_EQ(data->share_id, SHARE_ID);
    return data->pdu;
}

// One frame with one contact that is both down and in range, enough to be encoded as a real touch.
std::vector<rdpei::TouchFrame> a_touch() {
    rdpei::TouchContact c;
    c.contact_flags = rdpei::TouchContactFlag::DOWN | rdpei::TouchContactFlag::INRANGE;
    return {rdpei::TouchFrame{0, {c}}};
}
std::vector<rdpei::PenFrame> a_pen() { return {rdpei::PenFrame{0, {rdpei::PenContact{}}}}; }

TEST(ActiveStageExtensions, ShutdownAndRedrawRequests) {
    auto s = stage();
    auto shutdown = s.graceful_shutdown();
    ASSERT_TRUE(shutdown);
    ASSERT_EQ(shutdown->size(), 1u);
    EXPECT_TRUE(sent_share_data((*shutdown)[0].get_if<ActiveStageOutput::OutgoingFrame>()->bytes)
                    .is<ShareDataPdu::ShutdownRequest>());

    const marlrdp_pdu::geometry::InclusiveRectangle desktop{0, 0, 1023, 767};
    // With both flags set the redraw is forced by two Suppress Output PDUs: one without a
    // rectangle stops the output, the next names the desktop and starts it again. Edges are
    // inclusive, so 1024x768 becomes 0, 0, 1023, 767.
    auto both = s.request_full_redraw(1024, 768, true, true);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ(sent_share_data((*both)[0]), (ShareDataPdu{ShareDataPdu::SuppressOutput{{std::nullopt}}}));
    EXPECT_EQ(sent_share_data((*both)[1]), (ShareDataPdu{ShareDataPdu::SuppressOutput{{desktop}}}));
    // With only the first flag set, a Refresh Rectangle PDU is sent instead. A size of 0x0 gives
    // the rectangle 0, 0, 0, 0: the subtraction of one stops at zero and does not wrap to 65535.
    auto refresh = s.request_full_redraw(0, 0, true, false);
    ASSERT_TRUE(refresh);
    ASSERT_EQ(refresh->size(), 1u);
    EXPECT_EQ(
        sent_share_data((*refresh)[0]),
        (ShareDataPdu{ShareDataPdu::RefreshRectangle{{{marlrdp_pdu::geometry::InclusiveRectangle{0, 0, 0, 0}}}}}));
    // With neither flag there is no way to ask, which counts as success with no frames and not as
    // an error.
    EXPECT_TRUE(s.request_full_redraw(1024, 768, false, false)->empty());
}

TEST(ActiveStageExtensions, StaticChannelsAndMultitransport) {
    auto r = connection_result();
    // Without this id the response has no channel to travel on. The second stage keeps it and
    // shows the same call succeeding.
    r.message_channel_id.reset();
    auto s = stage(std::move(r));
    auto response = s.encode_multitransport_response({});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().context(), "message channel");
    EXPECT_NE(report(response.error()).find("no message channel negotiated"), std::string::npos);
    auto with_channel = stage();
    auto sent = with_channel.encode_multitransport_response({});
    ASSERT_TRUE(sent);
    EXPECT_EQ(frames::sent_request(*sent).channel_id, MESSAGE_CHANNEL);

    // An unknown channel name is an error even with an empty message list.
    auto unknown = s.process_svc_messages_by_name(marlrdp_svc::ChannelName::literal("nothing"), {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().context(), "SVC");
    // 1599 is refused and 16256 accepted; the accepted value must then show up in the channel set
    // that the processor uses.
    EXPECT_FALSE(s.set_static_channel_chunk_size(1599));
    EXPECT_TRUE(s.set_static_channel_chunk_size(16256));
    EXPECT_EQ(s.x224_processor().static_channels().maximum_chunk_size(), 16256u);

    marlrdp_core::WriteBuf buf;
    auto written = s.encode_static(buf, ShareDataPdu{ShareDataPdu::ShutdownRequest{}});
    ASSERT_TRUE(written);
    // The count returned equals the whole buffer only because buf started empty.
    EXPECT_EQ(*written, buf.written_len());
}

// The encode calls return an optional around a result. An empty optional means that there is
// nothing to send through; a filled one holds either the frame or the error that explains the
// refusal. Each step below moves the channel on by one server message and checks which of the two
// comes back.
TEST(ActiveStageExtensions, PenAndTouchFollowTheChannelState) {
    // No dynamic-channel client: nothing known.
    auto bare = stage();
    EXPECT_FALSE(bare.rdpei_ready());
    EXPECT_FALSE(bare.display_control_ready());
    EXPECT_FALSE(bare.encode_rdpei_touch(a_touch()));

    auto s = stage_with_input();
    // Registered, not opened by the server yet.
    EXPECT_EQ(s.rdpei_ready(), false);
    EXPECT_EQ(s.display_control_ready(), false);
    EXPECT_FALSE(s.encode_rdpei_touch(a_touch()));
    EXPECT_FALSE(s.encode_rdpei_pen(a_pen()));
    EXPECT_FALSE(s.encode_rdpei_dismiss_hovering(1));

    open_input(s);
    // Open is not yet ready: the server's ready message is still to come. Touch now answers with
    // an error that names the reason, while pen and dismiss still return an empty optional.
    EXPECT_EQ(s.rdpei_ready(), false);
    auto not_ready = s.encode_rdpei_touch(a_touch());
    ASSERT_TRUE(not_ready);
    ASSERT_FALSE(*not_ready);
    EXPECT_EQ(not_ready->error().context(), "RDPEI channel is not ready");
    EXPECT_FALSE(s.encode_rdpei_pen(a_pen()));
    EXPECT_FALSE(s.encode_rdpei_dismiss_hovering(1));

    input_message(s, {rdpei::ScReadyPdu{rdpei::RdpInputProtocolVersion::V200, std::nullopt}});
    EXPECT_EQ(s.rdpei_ready(), true);
    EXPECT_TRUE(s.rdpei_can_send_touch());
    // Collected first so that one loop can check all three frames against the same channel and
    // header.
    std::vector<std::optional<SessionResult<Bytes>>> sent;
    sent.push_back(s.encode_rdpei_touch(a_touch()));
    sent.push_back(s.encode_rdpei_pen(a_pen()));
    sent.push_back(s.encode_rdpei_dismiss_hovering(1));
    for (const auto& frame : sent) {
        ASSERT_TRUE(frame);
        ASSERT_TRUE(*frame) << report(frame->error());
        const auto request = frames::sent_request(**frame);
        EXPECT_EQ(request.channel_id, DRDYNVC_CHANNEL);
        // Channel PDU header (8 bytes), then one DYNVC_DATA for the input channel.
        EXPECT_EQ(request.user_data.view()[8], 0x30);
        // 0x30 is the data command with a one-byte channel id, so the id follows directly in byte
        // 9.
        EXPECT_EQ(request.user_data.view()[9], INPUT_CHANNEL);
    }

    // Suspending separates the three calls: touch returns an error, pen an empty optional, and
    // dismissing a hovering contact still gives a filled one.
    input_message(s, {rdpei::SuspendInput{}});
    EXPECT_FALSE(s.rdpei_can_send_touch());
    auto suspended = s.encode_rdpei_touch(a_touch());
    ASSERT_TRUE(suspended);
    ASSERT_FALSE(*suspended);
    EXPECT_EQ(suspended->error().context(), "RDPEI input is suspended");
    EXPECT_FALSE(s.encode_rdpei_pen(a_pen()));
    EXPECT_TRUE(s.encode_rdpei_dismiss_hovering(1));
}

TEST(ActiveStageExtensions, PenNeedsVersionTwo) {
    auto s = stage_with_input();
    open_input(s);
    // The client offers up to V300 but the server answers V101, so the lower version decides: no
    // pen, while touch still gets a result.
    input_message(s, {rdpei::ScReadyPdu{rdpei::RdpInputProtocolVersion::V101, std::nullopt}});
    EXPECT_FALSE(s.encode_rdpei_pen(a_pen()));
    EXPECT_TRUE(s.encode_rdpei_touch(a_touch()));
}

TEST(ActiveStageExtensions, ReliableUdpTunnel) {
    auto bare = stage();
    // Without a dynamic-channel client, enabling the tunnel fails with a named error and the
    // queries report no tunnel and no route.
    EXPECT_EQ(bare.enable_reliable_udp_dvc_tunnel().error().context(), "DRDYNVC static channel is not available");
    EXPECT_FALSE(bare.disable_reliable_udp_dvc_tunnel());
    EXPECT_FALSE(bare.process_dvc_tunnel(1, Bytes{0x30, 9, 1}));
    EXPECT_FALSE(bare.dvc_tunnel_for_channel(9));
    EXPECT_FALSE(bare.reliable_udp_dvc_tunnel_in_use());

    auto s = stage_with_input();
    open_input(s);
    input_message(s, {rdpei::ScReadyPdu{rdpei::RdpInputProtocolVersion::V300, std::nullopt}});
    ASSERT_TRUE(s.enable_reliable_udp_dvc_tunnel());
    // The server's soft-sync request is what moves the channel; enabling the tunnel beforehand
    // only allows it. The request lists channel 9 under tunnel type 1, which the two checks after
    // it read back.
    from_server(s,
                {marlrdp_dvc::pdu::SoftSyncRequestPdu{{{marlrdp_dvc::pdu::SoftSyncTunnelType{1}, {INPUT_CHANNEL}}}}});
    EXPECT_TRUE(s.reliable_udp_dvc_tunnel_in_use());
    EXPECT_EQ(s.dvc_tunnel_for_channel(INPUT_CHANNEL), marlrdp_dvc::pdu::SoftSyncTunnelType{1});

    // The channel now travels over the tunnel: TCP input is refused, tunnelled data is taken.
    auto over_tcp = s.encode_rdpei_touch(a_touch());
    ASSERT_TRUE(over_tcp);
    ASSERT_FALSE(*over_tcp);
    EXPECT_EQ(over_tcp->error().context(), "dynamic channel is routed through a multitransport tunnel");
    // Tunnel data starts directly with the dynamic-channel header: 0x30, then the channel id 9,
    // then the message. The 8-byte static channel header seen in the frames above is absent.
    const Bytes resume = *marlrdp_core::encode_vec(rdpei::RdpeiPdu{rdpei::ResumeInput{}});
    Bytes data{0x30, INPUT_CHANNEL};
    data.insert(data.end(), resume.begin(), resume.end());
    auto tunnelled = s.process_dvc_tunnel(1, data);
    ASSERT_TRUE(tunnelled) << report(tunnelled.error());
    EXPECT_EQ(tunnelled->channel_id, INPUT_CHANNEL);
    // 0x40 is a close command where data is expected. The refusal carries "payload error", the
    // context that session_pdu sets.
    auto wrong = s.process_dvc_tunnel(1, Bytes{0x40, INPUT_CHANNEL});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().context(), "payload error");
    ASSERT_TRUE(s.disable_reliable_udp_dvc_tunnel());
}

}  // namespace
