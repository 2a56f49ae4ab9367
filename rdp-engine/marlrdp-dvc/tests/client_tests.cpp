/*
 * Exercises DrdynvcClient from the server's point of view: encoded server PDUs go in, and the
 * replies are compared byte for byte or as decoded PDUs. Fixture calls process() directly and sees
 * unframed replies, while LoopbackServer passes the same traffic through static-channel chunking
 * in both directions. The client owns the processors under test, so what they did is read from a
 * shared Log that outlives them. Order matters in most scenarios: a processor is registered before
 * its Create Request, a channel is open before it gets data, and a tunnel is enabled before a
 * Soft-Sync request names it.
 */
#include <gtest/gtest.h>

#include "marlrdp-dvc/client.h"
#include "marlrdp-dvc/tests/support/dvc_test_support.h"

using namespace marlrdp_dvc;
using namespace marlrdp_dvc::client;
using dvc_test::Bytes;
using dvc_test::bytes;
using dvc_test::Log;
using dvc_test::Recorder;

namespace {

// Has to equal the name a Recorder answers to when none is passed to it, or the default create
// requests would be refused as unknown.
constexpr const char* kName = "TEST::ECHO";

// Gives the bare PDU without static-channel framing. The encode result is dereferenced unchecked,
// so p must be encodable.
Bytes wire(const pdu::DrdynvcServerPdu& p) { return *marlrdp_core::encode_vec(p); }
Bytes create_req(std::uint32_t id, const std::string& name = kName) {
    return wire({pdu::CreateRequestPdu::build(id, name)});
}
// The PDU only borrows payload; encoding copies the bytes into the result before the return, so a
// temporary argument is fine.
Bytes data(std::uint32_t id, const Bytes& payload) {
    return wire({pdu::DrdynvcDataPdu{pdu::DataPdu::build(id, marlrdp_core::CowBytes::borrowed(payload))}});
}
// total is the length of the whole message, not of this piece, and is not compared with payload
// here; the oversize test relies on that to announce 0xFFFFFFFF with 1590 bytes.
Bytes data_first(std::uint32_t id, std::uint32_t total, const Bytes& payload) {
    return wire({pdu::DrdynvcDataPdu{pdu::DataFirstPdu::build(id, total, marlrdp_core::CowBytes::borrowed(payload))}});
}
Bytes soft_sync(std::vector<pdu::SoftSyncChannelList> lists) {
    return wire({pdu::SoftSyncRequestPdu{std::move(lists)}});
}

struct Fixture {
    // Shared with the Recorder, so closes, data and the destruction itself can still be read once
    // the client has destroyed the processor.
    std::shared_ptr<Log> log = std::make_shared<Log>();
    DrdynvcClient client;
    // Not owning, and null when no Recorder was registered. It dangles once the channel is closed
    // or its start fails; use log from then on.
    Recorder* recorder = nullptr;

    explicit Fixture(bool register_recorder = true) {
        if (register_recorder) {
            auto r = std::make_unique<Recorder>(log);
            // The raw pointer has to be taken before the move, which leaves r empty.
            recorder = r.get();
            client.with_dynamic_channel(std::move(r));
        }
    }
    // The unframed replies; the call must succeed.
    std::vector<Bytes> feed(const Bytes& payload) {
        auto r = client.process(payload);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
        if (!r) return {};
        // Replies must leave the static-channel flags empty; a flag set by the client would show
        // up here in whichever test triggered it.
        for (const auto& m : *r) EXPECT_TRUE(m.flags().is_empty());
        return dvc_test::unframed(*r);
    }
    // The counterpart of feed for calls that must be refused. On an unexpected success there is no
    // error to read, so a placeholder "none" is returned and the caller's comparisons fail
    // normally.
    marlrdp_pdu::PduError fail(const Bytes& payload) {
        auto r = client.process(payload);
        EXPECT_FALSE(r.has_value());
        return r ? marlrdp_pdu::PduError("none", marlrdp_pdu::PduErrorKind::other("none")) : r.error();
    }
};

// The bare description when the error is of kind Other; for another kind the full text, so a
// failed comparison shows which error really came.
std::string other_text(const marlrdp_pdu::PduError& e) {
    return e.kind().kind == marlrdp_pdu::PduErrorKind::Case::Other ? std::string(e.kind().description) : e.to_string();
}

// The answer carries the lower of the requested version and 2: 3 gives 2, 1 gives 1, 2 gives 2.
// Repeated requests are each answered, and the priority charges in the longer requests do not
// appear in the reply.
TEST(DrdynvcClient, AnswersCapabilitiesWithAtMostVersionTwo) {
    Fixture f(false);
    EXPECT_EQ(f.feed(bytes({0x50, 0x00, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0})),
              std::vector<Bytes>{bytes({0x50, 0x00, 0x02, 0x00})});
    EXPECT_EQ(f.feed(bytes({0x50, 0x00, 0x01, 0x00})), std::vector<Bytes>{bytes({0x50, 0x00, 0x01, 0x00})});
    EXPECT_EQ(f.feed(bytes({0x50, 0x00, 0x02, 0x00, 1, 0, 2, 0, 3, 0, 4, 0})),
              std::vector<Bytes>{bytes({0x50, 0x00, 0x02, 0x00})});
    EXPECT_EQ(f.client.channel_name(), marlrdp_svc::ChannelName::literal("drdynvc"));
    // Compressed data is refused while decoding, so the kind is Decode and the cause sits one
    // level deeper. The context is compared literally and must change together with the string in
    // the client.
    auto e = f.fail(bytes({0x70, 0x03}));
    EXPECT_EQ(e.kind().kind, marlrdp_pdu::PduErrorKind::Case::Decode);
    EXPECT_EQ(e.context(), "<marlrdp_dvc::client::DrdynvcClient as marlrdp_svc::SvcProcessor>::process::{{closure}}");
    EXPECT_EQ(dvc_test::inner_what(e), "Unsupported Cmd=DataCompressed");
}

TEST(DrdynvcClient, CreateOpensTheRegisteredChannelOnce) {
    Fixture f;
    // Must be set before the Create Request, because start runs while that request is being
    // processed.
    f.recorder->start_reply = bytes({0xAB, 0xCD});
    // Before any Capabilities Request: a version-2 answer comes first.
    EXPECT_EQ(f.feed(create_req(3)),
              (std::vector<Bytes>{bytes({0x50, 0x00, 0x02, 0x00}), bytes({0x10, 0x03, 0, 0, 0, 0}),
                                  bytes({0x30, 0x03, 0xAB, 0xCD})}));
    EXPECT_EQ(f.log->started, std::vector<std::uint32_t>{3});
    auto found = f.client.get_dvc<Recorder>();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, f.recorder);
    EXPECT_EQ(found->second, 3u);
    EXPECT_FALSE(f.client.get_dvc<dvc_test::Other>());
    EXPECT_EQ(f.client.debug_text(), "DrdynvcClient([TEST::ECHO])");

    // The listener has given its processor out: a second request is refused, the first channel stays.
    EXPECT_EQ(f.feed(create_req(4)), std::vector<Bytes>{bytes({0x10, 0x04, 0x01, 0x00, 0x00, 0xC0})});
    EXPECT_EQ(f.client.get_dvc<Recorder>()->second, 3u);
    // The lookup by type turns false once the processor has been handed out, although the entry
    // under the name remains.
    EXPECT_FALSE(f.client.dynamic_channels().has_listener_by_type_id(Recorder::DVC_TYPE_NAME));
    // The listener keeps answering its name.
    const auto& entry = f.client.dynamic_channels().listeners().at(kName);
    EXPECT_EQ(entry.listener->channel_name(), kName);
    EXPECT_FALSE(entry.listener->is_available());
}

// An unknown name and a failing start give the server the same status, and neither leaves an entry
// in the channel table.
TEST(DrdynvcClient, CreateRefusals) {
    {
        Fixture f;
        // Settles the capabilities first, so the refusal is the only reply below. The second block
        // skips this step and therefore finds its refusal at out[1].
        ASSERT_EQ(f.feed(bytes({0x50, 0x00, 0x01, 0x00})).size(), 1u);
        // 300 is 0x012C and does not fit one byte: the low bits of the header become 1 (0x11) and
        // the id follows as 2C 01.
        EXPECT_EQ(f.feed(create_req(300, "UNKNOWN")),
                  std::vector<Bytes>{bytes({0x11, 0x2C, 0x01, 0x01, 0x00, 0x00, 0xC0})});
        EXPECT_TRUE(f.client.dynamic_channels().channels().empty());
        EXPECT_EQ(f.client.debug_text(), "DrdynvcClient([])");
    }
    {
        Fixture f;
        f.recorder->fail_start = true;
        auto out = f.feed(create_req(5));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1], bytes({0x10, 0x05, 0x01, 0x00, 0x00, 0xC0}));
        EXPECT_FALSE(f.client.get_dvc<Recorder>());
        EXPECT_TRUE(f.client.dynamic_channels().channels().empty());
        EXPECT_TRUE(f.log->destroyed);
        EXPECT_TRUE(f.log->closed.empty());  // never started: no close
    }
}

TEST(DrdynvcClient, CloseAndReplacement) {
    Fixture f;
    f.feed(create_req(3));
    // A Close for an id that is not open is ignored without a reply, unlike data for such an id,
    // which is an error.
    EXPECT_TRUE(f.feed(wire({pdu::ClosePdu::build(9)})).empty());
    // The server's Close is answered with a Close for the same id, and the processor is closed and
    // destroyed in the same call.
    EXPECT_EQ(f.feed(wire({pdu::ClosePdu::build(3)})), std::vector<Bytes>{bytes({0x40, 0x03})});
    EXPECT_EQ(f.log->closed, std::vector<std::uint32_t>{3});
    EXPECT_TRUE(f.log->destroyed);
    EXPECT_FALSE(f.client.get_dvc<Recorder>());

    // A Create Request reusing an open id replaces (and closes) the channel there.
    Fixture g;
    auto other = std::make_shared<Log>();
    g.client.with_dynamic_channel(std::make_unique<Recorder>(other, "TEST::SECOND"));
    g.feed(create_req(3));
    g.feed(create_req(3, "TEST::SECOND"));
    EXPECT_EQ(g.log->closed, std::vector<std::uint32_t>{3});
    EXPECT_EQ(g.client.debug_text(), "DrdynvcClient([TEST::SECOND])");
    // The first type's entry now names a channel of another type: it is not found.
    EXPECT_FALSE(g.client.get_dvc<Recorder>().has_value() && g.client.get_dvc<Recorder>()->first == g.recorder);

    // close_channel from the client side.
    Fixture h;
    h.feed(create_req(256));
    // The processor is closed by this call, not when the returned message is sent. 256 needs a
    // two-byte id, 00 01 after header 0x41; a second call finds no channel and returns nothing.
    auto msg = h.client.close_channel(256);
    ASSERT_TRUE(msg);
    EXPECT_EQ(*msg->encode_unframed_pdu(), bytes({0x41, 0x00, 0x01}));
    EXPECT_EQ(h.log->closed, std::vector<std::uint32_t>{256});
    EXPECT_FALSE(h.client.close_channel(256));
}

// Only a processor whose channel was opened gets close(id); one still waiting in its listener is
// destroyed without it. The logs live outside the inner block so they can be read after the client
// is gone.
TEST(DrdynvcClient, DestroyingTheClientClosesOpenChannels) {
    auto log = std::make_shared<Log>();
    auto unused = std::make_shared<Log>();
    {
        DrdynvcClient client;
        client.with_dynamic_channel(std::make_unique<Recorder>(log));
        client.with_dynamic_channel(std::make_unique<Recorder>(unused, "TEST::UNUSED"));
        ASSERT_TRUE(client.process(create_req(7)));
    }
    EXPECT_EQ(log->closed, std::vector<std::uint32_t>{7});
    EXPECT_TRUE(unused->destroyed);
    EXPECT_TRUE(unused->closed.empty());
}

TEST(DrdynvcClient, DataReachesTheProcessorReassembled) {
    Fixture f;
    f.recorder->echo = true;
    f.feed(create_req(3));
    const Bytes message = dvc_test::pattern(3000, 5);
    const Bytes head(message.begin(), message.begin() + 1590);
    const Bytes tail(message.begin() + 1590, message.end());
    // The first piece yields no reply: the processor is called only when the 3000 announced bytes
    // are complete, here 1590 + 1410.
    EXPECT_TRUE(f.feed(data_first(3, 3000, head)).empty());
    auto echo = f.feed(data(3, tail));
    ASSERT_EQ(f.log->received.size(), 1u);
    EXPECT_EQ(f.log->received[0], (std::pair<std::uint32_t, Bytes>{3, message}));
    // The answer is cut again: DataFirst of 1590 and Data of 1410.
    ASSERT_EQ(echo.size(), 2u);
    // One header byte and a one-byte id, then two bytes for the total length, since 3000 does not
    // fit one; the following Data PDU has no length field.
    EXPECT_EQ(echo[0].size(), 2 + 2 + 1590u);
    EXPECT_EQ(echo[1].size(), 2 + 1410u);

    auto unknown = f.fail(data(9, bytes({1})));
    EXPECT_EQ(other_text(unknown), "access to non existing DVC channel");

    // The processor's own error comes out of process() with its context intact, and the channel
    // stays open afterwards.
    f.recorder->fail_process = true;
    auto refused = f.fail(data(3, bytes({1, 2})));
    EXPECT_EQ(refused.context(), "Recorder::process");
    EXPECT_TRUE(f.client.get_dvc<Recorder>());
}

TEST(DrdynvcClient, OversizedMessagesAreDroppedNotCollected) {
    Fixture f;
    f.recorder->max_message = 2000;
    f.feed(create_req(3));
    // Announced far beyond the bound: nothing is kept, its pieces are not taken for messages.
    EXPECT_TRUE(f.feed(data_first(3, 0xFFFFFFFF, dvc_test::pattern(1590))).empty());
    // The rest of a dropped message is swallowed without an error. Were it taken as a fresh
    // unfragmented message, the processor would receive 1590 bytes from the middle of something
    // else.
    EXPECT_TRUE(f.feed(data(3, dvc_test::pattern(1590))).empty());
    EXPECT_TRUE(f.log->received.empty());
    // A new message starts cleanly.
    f.feed(data_first(3, 1600, dvc_test::pattern(1590)));
    // 1590 + 10 reaches the announced 1600, which is within the bound of 2000, so the new
    // DataFirst has ended the dropping.
    f.feed(data(3, dvc_test::pattern(10)));
    ASSERT_EQ(f.log->received.size(), 1u);
    EXPECT_EQ(f.log->received[0].second.size(), 1600u);
}

TEST(DrdynvcClient, SoftSync) {
    {
        Fixture f;
        f.feed(create_req(3));
        // Tunnel 1 was never enabled on this client, so the request fails as a whole and does not
        // count as the one Soft-Sync request allowed.
        auto e = f.fail(soft_sync({{pdu::SoftSyncTunnelType{1}, {3}}}));
        EXPECT_EQ(other_text(e), "soft-sync request selected an unavailable tunnel");
        EXPECT_EQ(e.context(), "marlrdp_dvc::client::DrdynvcClient::process_soft_sync_request");
        // Nothing changed: an empty request is still answered, once.
        EXPECT_EQ(f.feed(soft_sync({})), std::vector<Bytes>{bytes({0x90, 0x00, 0x00, 0x00, 0x00, 0x00})});
        EXPECT_EQ(other_text(f.fail(soft_sync({}))), "received duplicate Soft-Sync request");
    }
    {
        Fixture f;
        auto second = std::make_shared<Log>();
        f.client.with_dynamic_channel(std::make_unique<Recorder>(second, "TEST::SECOND"));
        f.feed(create_req(3));
        f.feed(create_req(5, "TEST::SECOND"));
        const pdu::SoftSyncTunnelType udp{1}, lossy{3};
        // Both tunnels are enabled before the request, so the second list can only be left out
        // because of its channel.
        f.client.enable_soft_sync_tunnel(udp);
        f.client.enable_soft_sync_tunnel(lossy);
        // The second list names channel 9, which is not open: it is skipped whole.
        EXPECT_EQ(f.feed(soft_sync({{udp, {3, 5}}, {lossy, {9}}})),
                  std::vector<Bytes>{bytes({0x90, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})});
        EXPECT_EQ(f.client.tunnel_for_channel(3), udp);
        EXPECT_EQ(f.client.tunnel_for_channel(5), udp);
        EXPECT_EQ(f.client.tunnel_for_channel(9), std::nullopt);
        EXPECT_TRUE(f.client.has_channels_on_tunnel(udp));
        EXPECT_FALSE(f.client.has_channels_on_tunnel(lossy));

        // Once switched, channel 3 takes data only through process_tunnel, and only on the tunnel
        // it was assigned to; the static channel refuses it.
        EXPECT_EQ(other_text(f.fail(data(3, bytes({1})))), "received TCP data for a channel selected by Soft-Sync");
        auto tunnelled = f.client.process_tunnel(udp, data(3, bytes({1, 2})));
        ASSERT_TRUE(tunnelled);
        EXPECT_EQ(tunnelled->channel_id, 3u);
        EXPECT_EQ(f.log->received.back().second, bytes({1, 2}));
        EXPECT_EQ(other_text(f.client.process_tunnel(lossy, data(3, bytes({1}))).error()),
                  "received tunneled data on a tunnel not selected for the dynamic channel");
        EXPECT_EQ(other_text(f.client.process_tunnel(udp, data(9, bytes({1}))).error()),
                  "received tunneled data for a channel not selected by Soft-Sync");
        EXPECT_EQ(other_text(f.client.process_tunnel(udp, wire({pdu::ClosePdu::build(3)})).error()),
                  "only DVC data is permitted on a multitransport tunnel");

        // Closing from the client drops the tunnel assignment.
        ASSERT_TRUE(f.client.close_channel(3));
        EXPECT_EQ(f.client.tunnel_for_channel(3), std::nullopt);
    }
}

// Attaching skips the create handshake: the processor is started at once under the given id and no
// listener is involved. Data is routed by id, so it arrives even though the lookup by type finds
// nothing.
TEST(DrdynvcClient, AttachEstablishedChannel) {
    Fixture f(false);
    auto log = std::make_shared<Log>();
    auto& set = f.client.dynamic_channels();
    ASSERT_TRUE(set.attach_established_channel(11, std::make_unique<Recorder>(log)));
    EXPECT_EQ(log->started, std::vector<std::uint32_t>{11});
    EXPECT_FALSE(f.client.get_dvc<Recorder>());  // not found by type
    auto again = std::make_shared<Log>();
    // The id is taken, so the offered processor is destroyed without a close and the first one
    // keeps the channel.
    auto e = set.attach_established_channel(11, std::make_unique<Recorder>(again));
    ASSERT_FALSE(e);
    EXPECT_EQ(other_text(e.error()), "dynamic channel ID is already attached");
    EXPECT_TRUE(again->destroyed);
    EXPECT_TRUE(again->closed.empty());
    f.feed(data(11, bytes({4})));
    EXPECT_EQ(log->received.size(), 1u);
}

// A loopback pair: the client behind the static-channel layer (chunks of 1600 bytes), and a
// scripted server that sends server PDUs and reads back what the client answers.
class LoopbackServer {
public:
    // Takes the client over; a test that needs it later must save a raw pointer before the move.
    explicit LoopbackServer(std::unique_ptr<DrdynvcClient> client) : channel_(std::move(client)) {}

    // Frames one PDU, feeds its chunks to the client, then reassembles and decodes the replies in
    // order. A failing step is recorded as a test failure and skipped, so the returned list may be
    // shorter than what the client sent.
    std::vector<pdu::DrdynvcClientPdu> send(const pdu::DrdynvcServerPdu& p) {
        std::vector<marlrdp_svc::SvcMessage> out;
        out.emplace_back(p);
        auto chunks = marlrdp_svc::ChunkProcessor::chunkify(out, 1600);
        EXPECT_TRUE(chunks);
        std::vector<pdu::DrdynvcClientPdu> answers;
        for (const auto& chunk : *chunks) {
            auto replies = channel_.process(chunk.written());
            EXPECT_TRUE(replies) << (replies ? "" : replies.error().to_string());
            if (!replies) continue;
            auto back = marlrdp_svc::ChunkProcessor::chunkify(*replies, 1600);
            EXPECT_TRUE(back);
            for (const auto& c : *back) {
                auto message = server_side_.dechunkify(c.written());
                EXPECT_TRUE(message);
                // An empty result without an error means that more chunks of this message are
                // still to come.
                if (!message || !*message) continue;
                received_.push_back(std::move(**message));
                marlrdp_core::ReadCursor src(received_.back());
                auto decoded = pdu::DrdynvcClientPdu::decode(src);
                EXPECT_TRUE(decoded);
                if (!decoded) continue;
                // Data views the reassembled bytes: keep a copy that outlives them.
                if (auto* d = std::get_if<pdu::DrdynvcDataPdu>(&decoded->value)) *d = std::move(*d).into_owned();
                answers.push_back(std::move(*decoded));
            }
        }
        return answers;
    }

private:
    marlrdp_svc::StaticVirtualChannel channel_;
    // Holds a partly reassembled reply between chunks, so it has to be the same object throughout.
    marlrdp_svc::ChunkProcessor server_side_;
    std::vector<Bytes> received_;
};

TEST(DrdynvcLoopback, ChannelLifeWithSoftSyncAndClose) {
    auto log = std::make_shared<Log>();
    auto client = std::make_unique<DrdynvcClient>();
    auto recorder = std::make_unique<Recorder>(log);
    recorder->echo = true;
    client->with_dynamic_channel(std::move(recorder));
    DrdynvcClient* dvc = client.get();  // owned by the static channel from here
    LoopbackServer server(std::move(client));

    auto caps = server.send({pdu::CapabilitiesRequestPdu::new_v3({1, 2, 3, 4})});
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(std::get<pdu::CapabilitiesResponsePdu>(caps[0].value).version, pdu::CapsVersion::V2);

    // 70000 is above 65535, so this scenario runs on the widest form of the channel id.
    auto created = server.send({pdu::CreateRequestPdu::build(70000, kName)});
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(std::get<pdu::CreateResponsePdu>(created[0].value).creation_status.value, 0u);

    // A 5000-byte message cut into data PDUs, each in its own static-channel message; echoed back.
    const Bytes message = dvc_test::pattern(5000, 11);
    DvcMessages m;
    m.push_back(make_dvc_message(OwnedBytes{message}));
    // The client's own splitter plays the server here. Its pieces are then decoded again as server
    // PDUs, which works because data PDUs have the same form in both directions.
    auto pieces = encode_dvc_messages(70000, std::move(m), {});
    ASSERT_TRUE(pieces);
    Bytes echoed;
    for (const auto& piece : *pieces) {
        auto bytes_of = piece.encode_unframed_pdu();
        marlrdp_core::ReadCursor src(*bytes_of);
        auto as_server = pdu::DrdynvcServerPdu::decode(src);
        ASSERT_TRUE(as_server);
        // Until the last piece completes the message there are no answers and this loop does not
        // run; then the echo arrives, cut into pieces that are joined in order.
        for (auto& answer : server.send(*as_server)) {
            const auto& d = std::get<pdu::DrdynvcDataPdu>(answer.value);
            EXPECT_EQ(d.channel_id(), 70000u);
            auto v = d.data().view();
            echoed.insert(echoed.end(), v.begin(), v.end());
        }
    }
    EXPECT_EQ(echoed, message);

    dvc->enable_soft_sync_tunnel(pdu::SoftSyncTunnelType{1});
    auto synced = server.send({pdu::SoftSyncRequestPdu{{{pdu::SoftSyncTunnelType{1}, {70000}}}}});
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(std::get<pdu::SoftSyncResponsePdu>(synced[0].value).tunnels_to_switch,
              std::vector<pdu::SoftSyncTunnelType>{pdu::SoftSyncTunnelType{1}});
    EXPECT_EQ(dvc->tunnel_for_channel(70000), pdu::SoftSyncTunnelType{1});

    // The switch to the tunnel concerns data only: a Close for the channel is still accepted and
    // answered on the static channel.
    auto closed = server.send({pdu::ClosePdu::build(70000)});
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(std::get<pdu::ClosePdu>(closed[0].value).channel_id, 70000u);
    EXPECT_EQ(log->closed, std::vector<std::uint32_t>{70000});
    EXPECT_EQ(dvc->debug_text(), "DrdynvcClient([])");
}

}  // namespace
