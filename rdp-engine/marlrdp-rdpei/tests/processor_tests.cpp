/*
 * Drives the RDPEI client and server processors first alone with hand-made messages, then together
 * over the dynamic channel layer. The client starts out not ready, becomes ready when it answers
 * SC_READY with CS_READY, and from then on encodes input unless the server has suspended it. The
 * server hands what it receives to a handler, here one that records everything in a structure the
 * test shares. Each side must also refuse messages that only the other side may receive.
 */
#include <gtest/gtest.h>

#include "marlrdp-dvc/client.h"
#include "marlrdp-dvc/server.h"
#include "marlrdp-dvc/tests/support/dvc_test_support.h"
#include "marlrdp-dvc/tests/support/loopback.h"
#include "marlrdp-rdpei/client.h"
#include "marlrdp-rdpei/server.h"

using namespace marlrdp_rdpei;
using namespace marlrdp_rdpei::pdu;
using client::RdpeiClient;
using dvc_test::Bytes;
using V = RdpInputProtocolVersion;

namespace {

// Dereferences the result unchecked, so it is meant for PDUs that are known to encode.
Bytes wire(RdpeiPdu p) { return *marlrdp_core::encode_vec(p); }
Bytes sc_ready(V version) { return wire({ScReadyPdu{version, std::nullopt}}); }

// The CS_READY the client answers with.
CsReadyPdu answer(RdpeiClient& client, const Bytes& message) {
    // The client is driven directly, without a channel layer, so the channel id is just an
    // argument. A client made ready here on id 1 can still encode input for channel 4.
    auto out = client.process(1, message);
    EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value.
    // Returning an empty PDU avoids reading a missing message and lets the caller's comparisons
    // fail instead.
    if (!out || out->size() != 1) return {};
    // The reply is encoded and decoded again, so the tests compare what a server would read and
    // not the client's internal object.
    auto bytes = marlrdp_core::encode_vec(*(*out)[0]);
    marlrdp_core::ReadCursor src(*bytes);
    return std::get<CsReadyPdu>(RdpeiPdu::decode(src)->value);
}

std::string other_text(const marlrdp_core::EncodeError& e) { return dvc_test::what(e); }

// No optional fields are set, which keeps a frame small: 9 bytes, with x = 100 and y = 200 taking
// two bytes each.
TouchEventPdu one_touch() {
    TouchContact c;
    c.contact_id = 1;
    c.contact_flags = TouchContactFlag::DOWN | TouchContactFlag::INRANGE;
    c.contact_flags |= TouchContactFlag::INCONTACT;
    c.x = 100;
    c.y = 200;
    return TouchEventPdu{0, {TouchFrame{0, {c}}}};
}
PenEventPdu one_pen() {
    PenContact c;
    c.contact_flags = PenContactFlag::UPDATE | PenContactFlag::INRANGE;
    return PenEventPdu{0, {PenFrame{0, {c}}}};
}

// The negotiated version is the lower of the two, but the announced one can differ from it. Up to
// a V101 server the client announces that lower version, while a V200 server gets the client's own
// highest, so V300 against V200 announces V300 and settles on V200.
TEST(RdpeiClient, NegotiatesTheVersion) {
    // The timestamp flag depends on the server's version. It is left out for a V100 server, yet
    // kept when a V100 client meets a V101 server, although both pairs settle on V100.
    const CsReadyFlags wanted = CsReadyFlag::SHOW_TOUCH_VISUALS | CsReadyFlag::DISABLE_TIMESTAMP_INJECTION;
    const struct {
        V highest;
        V server;
        V announced;
        V negotiated;
        CsReadyFlags flags;
    } cases[] = {
        {V::V300, V::V100, V::V100, V::V100, CsReadyFlag::SHOW_TOUCH_VISUALS},
        {V::V300, V::V101, V::V101, V::V101, wanted},
        {V::V100, V::V101, V::V100, V::V100, wanted},
        {V::V300, V::V200, V::V300, V::V200, wanted},
        {V::V200, V::V300, V::V200, V::V200, wanted},
    };
    for (const auto& c : cases) {
        // A new client for each row, because readiness and the negotiated version stay in the
        // object.
        RdpeiClient client(c.highest, wanted, 10);
        EXPECT_FALSE(client.is_ready());
        const auto ready = answer(client, sc_ready(c.server));
        EXPECT_EQ(ready.protocol_version, c.announced) << to_string(c.server);
        EXPECT_EQ(ready.flags, c.flags) << to_string(c.server);
        EXPECT_EQ(ready.max_touch_contacts, 10);
        EXPECT_EQ(client.negotiated_version(), c.negotiated) << to_string(c.server);
        EXPECT_TRUE(client.is_ready());
    }
}

// Two separate conditions guard input, and each has its own error text: the handshake must be done
// and the server must not have suspended input.
TEST(RdpeiClient, RefusesInputUntilReadyAndWhileSuspended) {
    RdpeiClient client(V::V300, {}, 5);
    // No SC_READY has been processed yet, so nothing may be encoded, not even a dismissal.
    EXPECT_EQ(other_text(client.encode_touch_event(4, one_touch()).error()), "Other: rdpei channel is not ready");
    EXPECT_EQ(client.encode_dismiss_hovering(4, 1).error().context(), "RdpeiClient::encode_dismiss_hovering");
    // A suspension is followed even before readiness.
    EXPECT_TRUE(client.process(4, wire({SuspendInput{}})));
    EXPECT_TRUE(client.is_suspended());

    (void)answer(client, sc_ready(V::V200));  // a new SC_READY lifts the suspension
    EXPECT_FALSE(client.is_suspended());
    auto touch = client.encode_touch_event(4, one_touch());
    ASSERT_TRUE(touch);
    ASSERT_EQ(touch->size(), 1u);
    // One DYNVC_DATA for channel 4 carrying the touch event.
    const Bytes sent = *(*touch)[0].encode_unframed_pdu();
    // 0x30 is the DYNVC_DATA command with a one-byte channel id, 4 is that id, and 3 is the low
    // byte of the touch event id, so the PDU starts right after a two-byte channel header.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 3), dvc_test::bytes({0x30, 4, 3}));
    EXPECT_TRUE(client.encode_pen_event(4, one_pen()));

    EXPECT_TRUE(client.process(4, wire({SuspendInput{}})));
    EXPECT_EQ(other_text(client.encode_touch_event(4, one_touch()).error()), "Other: rdpei input is suspended");
    EXPECT_EQ(other_text(client.encode_pen_event(4, one_pen()).error()), "Other: rdpei input is suspended");
    // A suspension stops touch and pen frames but not the dismissal of a hovering contact.
    EXPECT_TRUE(client.encode_dismiss_hovering(4, 1));
    EXPECT_TRUE(client.process(4, wire({ResumeInput{}})));
    EXPECT_TRUE(client.encode_touch_event(4, one_touch()));

    // Pen input depends on the negotiated version, not on the client's own. This client could do
    // V300, but the V101 server brings it down to a version without pen frames, whereas V200 above
    // allowed them.
    RdpeiClient old(V::V300, {}, 5);
    (void)answer(old, sc_ready(V::V101));
    auto pen = old.encode_pen_event(4, one_pen());
    ASSERT_FALSE(pen);
    EXPECT_EQ(other_text(pen.error()), "Other: pen frames not allowed for negotiated protocol version");
    EXPECT_EQ(pen.error().context(), "RdpeiClient::encode_pen_event");
}

// Lives outside the handler because the server takes ownership of the handler. The test keeps its
// own shared pointer and reads the results through it.
struct Seen {
    std::vector<CsReadyPdu> ready;
    std::vector<TouchEventPdu> touches;
    std::vector<PenEventPdu> pens;
    std::vector<std::uint8_t> dismissed;
};

// Appends each callback's argument to its list, so a test can check the number and the order of
// calls as well as their content.
class Recorder final : public server::RdpeiHandler {
public:
    explicit Recorder(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    void cs_ready(CsReadyPdu pdu) override { seen_->ready.push_back(pdu); }
    void touch(TouchEventPdu pdu) override { seen_->touches.push_back(std::move(pdu)); }
    void pen(PenEventPdu pdu) override { seen_->pens.push_back(std::move(pdu)); }
    void dismiss_hovering(std::uint8_t id) override { seen_->dismissed.push_back(id); }

private:
    std::shared_ptr<Seen> seen_;
};

// A message may decode correctly and still come from the wrong side. The processors have to check
// the direction after decoding and leave their state alone when it is wrong.
TEST(RdpeiProcessors, RefuseTheOtherDirectionsMessages) {
    RdpeiClient client(V::V300, {}, 5);
    auto e = client.process(1, wire({one_touch()}));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind().description, "received unexpected client-to-server RDPEI PDU from server");
    // A refused message must not count as the handshake.
    EXPECT_FALSE(client.is_ready());

    auto seen = std::make_shared<Seen>();
    server::RdpeiServer server(V::V200, std::nullopt, std::make_unique<Recorder>(seen));
    // These are the three messages a server sends, and the server must refuse all of them without
    // ending up in a state where the next call behaves differently.
    for (const Bytes& m : {sc_ready(V::V100), wire({SuspendInput{}}), wire({ResumeInput{}})}) {
        auto r = server.process(1, m);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind().description, "received unexpected server-to-client RDPEI PDU from client");
        EXPECT_EQ(r.error().context(), "RdpeiServer::process");
    }

    // Shorter than its pduLength: the decode-wrapped NotEnoughBytes in either role.
    Bytes cut = wire({CsReadyPdu{{}, V::V100, 1}});
    // The header still claims 16 bytes while only 12 are left. The role adds its own context, so
    // the original NotEnoughBytes has to be looked up one level down.
    cut.resize(12);
    auto at_server = server.process(1, cut);
    ASSERT_FALSE(at_server);
    EXPECT_EQ(at_server.error().context(),
              "<marlrdp_rdpei::server::RdpeiServer as marlrdp_dvc::DvcProcessor>::process::{{closure}}");
    EXPECT_EQ(dvc_test::inner_what(at_server.error()), "NotEnoughBytes(12/16)");
    Bytes cut_ready = sc_ready(V::V100);
    // The same cut for the client: 8 of the 10 bytes of an SC_READY.
    cut_ready.resize(8);
    auto at_client = client.process(1, cut_ready);
    ASSERT_FALSE(at_client);
    EXPECT_EQ(at_client.error().context(),
              "<marlrdp_rdpei::client::RdpeiClient as marlrdp_dvc::DvcProcessor>::process::{{closure}}");
    // None of the refused messages, nor the cut CS_READY, may have reached the handler.
    EXPECT_TRUE(seen->ready.empty());
}

// Client and server over the dynamic channel layer: SC_READY with features, CS_READY to the
// handler, then touch, pen and dismiss-hovering input from the client, and a suspension from the
// server.
TEST(RdpeiLoopback, HandshakeAndInputInBothRoles) {
    auto seen = std::make_shared<Seen>();
    auto dvc_client = std::make_unique<marlrdp_dvc::client::DrdynvcClient>();
    dvc_client->with_dynamic_channel(std::make_unique<RdpeiClient>(V::V300, CsReadyFlag::SHOW_TOUCH_VISUALS, 10));
    auto dvc_server = std::make_unique<marlrdp_dvc::server::DrdynvcServer>();
    // The id given out here is the channel number that the client must also end up with, which is
    // compared after the handshake.
    auto id = dvc_server->add_dynamic_channel(std::make_unique<server::RdpeiServer>(
        V::V300, ScReadyFeatures(ScReadyFeature::MULTIPEN_INJECTION_SUPPORTED), std::make_unique<Recorder>(seen)));
    ASSERT_TRUE(id);

    // Both ends move into the link, so from here on they are reached only through it.
    dvc_test::Loopback link(std::move(dvc_client), std::move(dvc_server));
    // Runs the opening exchange, including SC_READY and CS_READY, so the handler has its first
    // record before the test sends any input.
    link.start();
    ASSERT_TRUE(link.errors.empty()) << link.errors[0];
    ASSERT_EQ(seen->ready.size(), 1u);
    EXPECT_EQ(seen->ready[0], (CsReadyPdu{CsReadyFlag::SHOW_TOUCH_VISUALS, V::V300, 10}));

    // Looks the processor up again inside the link. It is the same object that handles incoming
    // data, so its state can still be read after later messages.
    auto found = link.client<marlrdp_dvc::client::DrdynvcClient>()->get_dvc_mut<RdpeiClient>();
    ASSERT_TRUE(found);
    auto [input, channel] = *found;
    EXPECT_EQ(channel, *id);
    EXPECT_TRUE(input->is_ready());
    EXPECT_EQ(input->server_features(), ScReadyFeatures(ScReadyFeature::MULTIPEN_INJECTION_SUPPORTED));

    // A touch event large enough to need several data PDUs.
    TouchEventPdu big = one_touch();
    // 400 frames of 9 bytes, plus 6 for the header, 1 for encodeTime and 2 for the count, make
    // 3609 bytes. The receiver must join the pieces before decoding.
    big.frames.resize(400, big.frames[0]);
    link.to_server(*input->encode_touch_event(channel, big));
    link.to_server(*input->encode_pen_event(channel, one_pen()));
    link.to_server(*input->encode_dismiss_hovering(channel, 7));
    ASSERT_TRUE(link.errors.empty()) << link.errors[0];
    // One call to the handler for the whole event shows that the pieces were not handed on one by
    // one.
    ASSERT_EQ(seen->touches.size(), 1u);
    EXPECT_EQ(seen->touches[0], big);
    ASSERT_EQ(seen->pens.size(), 1u);
    EXPECT_EQ(seen->pens[0], one_pen());
    EXPECT_EQ(seen->dismissed, std::vector<std::uint8_t>{7});

    // The server's suspension reaches the client as data of the channel.
    marlrdp_dvc::DvcMessages suspend;
    // The message is built by hand and put into the link, so this part tests the client's reaction
    // and not a server method.
    suspend.push_back(marlrdp_dvc::make_dvc_message(RdpeiPdu{SuspendInput{}}));
    link.to_client(*marlrdp_dvc::encode_dvc_messages(channel, std::move(suspend), {}));
    ASSERT_TRUE(link.errors.empty()) << link.errors[0];
    EXPECT_TRUE(input->is_suspended());
}

}  // namespace
