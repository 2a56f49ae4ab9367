/*
 * Feeds hand-built frames to an x224::Processor and checks the list of ProcessorOutput values, or
 * the exact error text, that comes back. The helpers from slow_path wrap a body as share data,
 * then as an MCS indication, so a test picks the PDU type, the body and the channel. The calls
 * pass a null decompressor, which is enough as long as the share data is not compressed. A test
 * uses one processor for several calls, and in the static channel test the order matters, because
 * a message is gathered over many chunks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlrdp-pdu/rdp/autodetect.h"
#include "marlrdp-session/events.h"
#include "marlrdp-session/tests/support/frames.h"
#include "marlrdp-session/tests/support/slow_path.h"
#include "marlrdp-session/x224.h"

namespace {

using namespace marlrdp_session;
using namespace marlrdp_session::test::slow_path;
using x224::ProcessorOutput;
using P = ProcessorOutput;

// The channel set is empty here, so only the I/O channel and the message channel have a handler;
// data on another channel id is an error. StaticChannelBounds builds its own processor for that
// reason.
x224::Processor processor() {
    return x224::Processor(marlrdp_svc::StaticChannelSet{}, SHARE_ID, USER_CHANNEL, IO_CHANNEL, MESSAGE_CHANNEL);
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr std::uint8_t MONITOR_LAYOUT = 0x37, SET_ERROR_INFO = 0x2F, ARC_STATUS = 0x32, SAVE_SESSION_INFO = 0x26,
                       SHUTDOWN_DENIED = 0x25, PLAY_SOUND = 0x22, STATUS_INFO = 0x36, UPDATE = 0x02, SYNCHRONIZE = 0x1F;

// The length at the start of one Share Control PDU tells where the next begins. The two PDUs here
// must give two outputs in the order they were sent: the monitor layout first, then the session
// end.
TEST(SlowPath, ConcatenatedShareControlPdus) {
    auto p = processor();
    auto r = p.process(indication(cat(share_data(MONITOR_LAYOUT, monitor_layout_body()),
                                      share_data(SET_ERROR_INFO, error_info_body(0x0000010C)))),
                       nullptr);
    ASSERT_TRUE(r.has_value()) << report(r.error());
    ASSERT_EQ(r->size(), 2u);
    ASSERT_TRUE((*r)[0].is<P::ServerMonitorLayout>());
    EXPECT_EQ(std::get<P::ServerMonitorLayout>((*r)[0].value).monitors.size(), 1u);
    // A nonzero error code ends the session and travels in the cause unchanged; code 0, used
    // further down, gives no output at all.
    EXPECT_EQ((*r)[1], (ProcessorOutput{P::SessionEnd{{x224::DisconnectCause::Error{{0x10C}}}}}));

    // A length of 0 at the start makes the whole data one PDU; later it is an error.
    auto zero_first = p.process(indication(share_data(MONITOR_LAYOUT, monitor_layout_body(), 0, 0)), nullptr);
    ASSERT_TRUE(zero_first.has_value()) << report(zero_first.error());
    EXPECT_EQ(zero_first->size(), 1u);
    // The first PDU is valid and yields nothing, so the failure comes from the second one, whose
    // length of 0 is read at an offset past the start.
    auto zero_later = p.process(indication(cat(share_data(SET_ERROR_INFO, error_info_body(0)),
                                               share_data(MONITOR_LAYOUT, monitor_layout_body(), 0, 0))),
                                nullptr);
    ASSERT_FALSE(zero_later.has_value());
    EXPECT_EQ(zero_later.error().to_string(), "[X224] reason: invalid concatenated Share Control PDU length: 0");
    // The lone byte 0x05 after a complete PDU is one short of the two bytes a length takes, so the
    // error is about the length itself and no PDU is cut from it.
    auto truncated = p.process(indication(cat(share_data(SET_ERROR_INFO, error_info_body(0)), Bytes{0x05})), nullptr);
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(truncated.error().to_string(), "[X224] reason: truncated Share Control PDU length");
}

TEST(SlowPath, IoChannelPdus) {
    auto p = processor();
    EXPECT_TRUE(p.process(indication(share_data(SET_ERROR_INFO, error_info_body(0))), nullptr)->empty());
    EXPECT_EQ(*p.process(indication(share_data(ARC_STATUS, Bytes(4, 0))), nullptr),
              std::vector<ProcessorOutput>{{P::AutoReconnectStatus{}}});
    // The status must be exactly four zero bytes: a fifth byte makes it invalid even though it is
    // zero too.
    auto arc5 = p.process(indication(share_data(ARC_STATUS, Bytes(5, 0))), nullptr);
    ASSERT_FALSE(arc5.has_value());
    EXPECT_EQ(arc5.error().to_string(), "[IO channel] reason: invalid auto-reconnect status PDU");

    // Info type 2 with 576 zero bytes behind it is a logon notice of the plain kind, so the flag
    // not_logon_extended is expected to be true.
    Bytes plain;
    put32(plain, 2);
    plain.resize(4 + 576);
    EXPECT_EQ(*p.process(indication(share_data(SAVE_SESSION_INFO, plain)), nullptr),
              std::vector<ProcessorOutput>{{P::SessionInfoNotice{true}}});
    // Info type 3 is the extended form. The 36 equals the bytes between it and the padding: 4 + 4
    // + 28. The 28 in turn covers the second 28, the 1, the logon id 77 and the 16 bytes of the
    // loop: 4 + 4 + 4 + 16.
    Bytes extended;
    put32(extended, 3);
    put16(extended, 36);
    put32(extended, 1);
    put32(extended, 28);
    put32(extended, 28);
    put32(extended, 1);
    put32(extended, 77);
    for (std::uint8_t i = 0; i < 16; ++i) extended.push_back(i);
    extended.resize(extended.size() + 570);
    auto ext = p.process(indication(share_data(SAVE_SESSION_INFO, extended)), nullptr);
    ASSERT_TRUE(ext.has_value()) << report(ext.error());
    // One PDU gives two outputs here: the notice, now with false, and after it the cookie, because
    // the extended info carries one.
    ASSERT_EQ(ext->size(), 2u);
    EXPECT_EQ((*ext)[0], (ProcessorOutput{P::SessionInfoNotice{false}}));
    ASSERT_TRUE((*ext)[1].is<P::AutoReconnectCookie>());
    EXPECT_EQ(std::get<P::AutoReconnectCookie>((*ext)[1].value).logon_id, 77u);

    // The answer to a denied shutdown is an ultimatum frame followed by the session end. The order
    // is part of the check: the frame has to be handed out before the caller learns that the
    // session is over.
    auto denied = p.process(indication(share_data(SHUTDOWN_DENIED, {})), nullptr);
    ASSERT_TRUE(denied.has_value());
    ASSERT_EQ(denied->size(), 2u);
    EXPECT_EQ((*denied)[0],
              (ProcessorOutput{P::OutgoingFrame{ultimatum(marlrdp_pdu::mcs::DisconnectReason::UserRequested)}}));
    EXPECT_TRUE((*denied)[1].is<P::SessionEnd>());

    EXPECT_EQ(*p.process(indication(deactivate_all()), nullptr), std::vector<ProcessorOutput>{{P::Reactivation{}}});
    // As xrdp sends it: the Share Control header alone.
    EXPECT_EQ(*p.process(indication(Bytes{6, 0, 0x16, 0, 0xEA, 0x03}), nullptr),
              std::vector<ProcessorOutput>{{P::Reactivation{}}});
    // The graphics output holds the body alone, without the share headers that were wrapped around
    // it.
    auto update = p.process(indication(share_data(UPDATE, Bytes{3, 0})), nullptr);
    EXPECT_EQ(update->front(), (ProcessorOutput{P::SlowPathGraphics{Bytes{3, 0}}}));

    // A bell, a status text: ignored. A PDU no server sends now: an error naming it.
    EXPECT_TRUE(p.process(indication(share_data(PLAY_SOUND, Bytes(8, 1))), nullptr)->empty());
    EXPECT_TRUE(p.process(indication(share_data(STATUS_INFO, Bytes(4, 1))), nullptr)->empty());
    auto sync = p.process(indication(share_data(SYNCHRONIZE, Bytes{1, 0, 0xEA, 0x03})), nullptr);
    ASSERT_FALSE(sync.has_value());
    EXPECT_EQ(sync.error().to_string(), "[IO channel] reason: unhandled PDU: \"Synchronize PDU\"");

    // The nonzero flags 0x21 mark the body as compressed. With a null decompressor the call fails
    // before the three bytes are looked at, so they need not be valid compressed data.
    auto compressed = p.process(indication(share_data(UPDATE, Bytes{1, 2, 3}, 0x21)), nullptr);
    ASSERT_FALSE(compressed.has_value());
    EXPECT_EQ(compressed.error().to_string(),
              "[slow-path] reason: received compressed share data without a decompressor");
}

TEST(SlowPath, ChannelsAndUltimatum) {
    auto p = processor();
    auto unknown = p.process(indication(Bytes{1, 2, 3}, 1010), nullptr);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().to_string(), "[X224] reason: unexpected channel received: ID 1010");

    // An ultimatum is not a Send Data Indication, so this goes through the second decoding attempt
    // in process and keeps the server's reason.
    auto end = p.process(ultimatum(marlrdp_pdu::mcs::DisconnectReason::ChannelPurged), nullptr);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, (std::vector<ProcessorOutput>{{P::SessionEnd{
                        {x224::DisconnectCause::McsReason{marlrdp_pdu::mcs::DisconnectReason::ChannelPurged}}}}}));

    // An auto-detect RTT request with the sequence-number flags set is still answered.
    namespace ad = marlrdp_pdu::rdp::autodetect;
    namespace h = marlrdp_pdu::rdp::headers;
    // The handler compares the flags for equality after masking out the sequence-number bits.
    // Without the mask the extra ResetSeqno flag would make this request unrecognised and leave it
    // unanswered.
    ad::AutoDetectReqPdu req{h::BasicSecurityHeader{h::SecurityFlags(h::SecurityFlag::AutodetectReq) |
                                                    h::SecurityFlags(h::SecurityFlag::ResetSeqno)},
                             ad::AutoDetectRequest{ad::RttRequest{42, ad::RequestType::RTT_CONTINUOUS}}};
    auto rtt = p.process(indication(marlrdp_core::encode_vec(req).value(), MESSAGE_CHANNEL), nullptr);
    ASSERT_TRUE(rtt.has_value()) << report(rtt.error());
    ASSERT_EQ(rtt->size(), 1u);
    ASSERT_TRUE(rtt->front().is<P::OutgoingFrame>());
    auto sent = marlrdp_session::test::frames::sent_request(std::get<P::OutgoingFrame>(rtt->front().value).bytes);
    // The reply goes back on the message channel with the user channel as its initiator, and
    // repeats the request's sequence number, 42, by which the server can match the two.
    EXPECT_EQ(sent.channel_id, MESSAGE_CHANNEL);
    EXPECT_EQ(sent.initiator_id, USER_CHANNEL);
    marlrdp_core::ReadCursor cur(sent.user_data.view());
    auto rsp = ad::AutoDetectRspPdu::decode(cur);
    ASSERT_TRUE(rsp.has_value());
    EXPECT_EQ(rsp->response, (ad::AutoDetectResponse{ad::RttResponse{42}}));
}

// A static channel that records what reaches it.
class Recorded final : public marlrdp_svc::SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = "test::Recorded";
    std::string debug_text() const override { return "Recorded"; }
    marlrdp_svc::ChannelName channel_name() const override { return marlrdp_svc::ChannelName::literal("cliprdr"); }
    // Called with a message put together from its chunks, so the recorded size is that of the
    // whole message. The empty list means that there is nothing to send back.
    marlrdp_svc::SvcResult process(std::span<const std::uint8_t> payload) override {
        sizes.push_back(payload.size());
        return std::vector<marlrdp_svc::SvcMessage>{};
    }
    std::vector<std::size_t> sizes;
};

// The sink lambda has no captures, so the texts it collects must live outside the test function.
std::vector<std::string> g_warnings;

// A channel message announcing a huge total is dropped with a warning and the session goes on; a
// chunk longer than the connection's chunk size ends it.
TEST(SlowPath, StaticChannelBounds) {
    constexpr std::uint16_t CHANNEL = 1004;
    marlrdp_svc::StaticChannelSet set;
    set.insert(std::make_unique<Recorded>());
    // The processor finds a static channel by its MCS id, so the id is attached before the set is
    // moved into it.
    set.attach_channel_id<Recorded>(CHANNEL);
    x224::Processor p(std::move(set), SHARE_ID, USER_CHANNEL, IO_CHANNEL, MESSAGE_CHANNEL);
    // Builds one channel chunk: the total message length in four little-endian bytes, four bytes
    // of flags of which only the lowest is used, then n filler bytes. Flag 1 marks the first
    // chunk, 2 the last, and 3 a message that fits in one chunk.
    auto chunk = [](std::uint32_t total, std::uint32_t flags, std::size_t n) {
        Bytes b{static_cast<std::uint8_t>(total),
                static_cast<std::uint8_t>(total >> 8),
                static_cast<std::uint8_t>(total >> 16),
                static_cast<std::uint8_t>(total >> 24),
                static_cast<std::uint8_t>(flags),
                0,
                0,
                0};
        b.resize(8 + n, 0x5A);
        return indication(b, CHANNEL);
    };
    g_warnings.clear();
    events::set_sink([](events::Level level, std::string_view text) {
        if (level == events::Level::Warn) g_warnings.emplace_back(text);
    });
    auto first = p.process(chunk(0xFFFFFFF0, 1, 1600), nullptr);
    ASSERT_TRUE(first.has_value()) << report(first.error());
    // The chunks that follow carry neither flag and belong to the message being dropped. They must
    // succeed without adding to the warnings, which is why exactly one is expected below for 101
    // chunks.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(p.process(chunk(0xFFFFFFF0, 0, 1600), nullptr).has_value());
    // The next message's first chunk ends the dropped one.
    ASSERT_TRUE(p.process(chunk(10, 3, 10), nullptr).has_value());
    events::set_sink(nullptr);
    const auto* ch = p.static_channels().get_by_type_id<Recorded>();
    ASSERT_NE(ch, nullptr);
    // Only the 10-byte message reached the channel. The limit named in the warning, 8388608 bytes,
    // is 8 * 1024 * 1024.
    EXPECT_EQ(ch->channel_processor_downcast_ref<Recorded>()->sizes, std::vector<std::size_t>{10});
    EXPECT_EQ(ch->dropped_messages(), 1u);
    EXPECT_EQ(g_warnings,
              std::vector<std::string>{"Dropping a static channel message larger than 8388608 bytes on channel 1004"});

    // 16000-byte chunks while the connection's chunk size is 1600.
    auto longer = p.process(chunk(16000, 3, 16000), nullptr);
    ASSERT_FALSE(longer.has_value());
    ASSERT_NE(longer.error().source(), nullptr);
    // The reason sits two levels down, because the session error wraps the channel error, which
    // wraps the dechunking one.
    EXPECT_EQ(longer.error().source()->source()->to_string(),
              "[marlrdp_svc::ChunkProcessor::dechunkify] invalid `length`: channel chunk is longer than the negotiated "
              "chunk size");
}

}  // namespace
