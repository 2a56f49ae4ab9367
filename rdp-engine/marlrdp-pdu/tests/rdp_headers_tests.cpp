/*
 * Checks the Share Control and Share Data headers with the PDUs they carry, both from fixed bytes
 * and by encoding and decoding again. decode_share_control returns whichever PDU the type names,
 * while decode_share_data goes one level deeper and fails unless it is a Data PDU. Later tests add
 * the outer layers: the MCS and TPKT framing, and the I/O channel decoder that tells
 * multitransport requests from share control traffic. Most byte strings share an 18-byte prefix,
 * so the body starts at offset 18.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu::rdp;
using namespace marlrdp_pdu::rdp::headers;
using engine_test::hex;
using marlrdp_core::ReadCursor;

namespace {

// Wraps a data PDU in both headers, uncompressed and with low priority. The default source 1007
// plays the client's user id, which the round-trip test expects back as pdu_source.
std::vector<std::uint8_t> encode_data(const ShareDataPdu& pdu, std::uint16_t source = 1007, std::uint32_t share = 0x000103EA) {
    ShareControlHeader h{ShareControlPdu{ShareDataHeader{pdu, StreamPriority::Low, 0, 0}}, source, share};
    auto bytes = marlrdp_core::encode_vec(h);
    // Fatal gtest assertions need a function returning void, so this one records the failure and
    // returns an empty vector instead.
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

}  // namespace

TEST(RdpShareHeaders, DecodesServerSynchronize) {
    // Share Control {22, DATAPDU, source 1002}, share id, Share Data {stream 1, len 8, SYNCHRONIZE}, body.
    const auto bytes = hex("16 00 17 00 EA 03 EA 03 01 00 00 01 08 00 1F 00 00 00 01 00 EA 03");
    // The two ids passed in come back unchanged in the context, whereas share_id and pdu_source
    // are read from the bytes.
    auto ctx = decode_share_data(1002, 1003, bytes);
    ASSERT_TRUE(ctx.has_value()) << ctx.error().to_string();
    EXPECT_EQ(ctx->initiator_id, 1002);
    EXPECT_EQ(ctx->channel_id, 1003);
    EXPECT_EQ(ctx->share_id, 0x000103EAu);
    EXPECT_EQ(ctx->pdu_source, 1002);
    const auto* sync = ctx->pdu.get_if<ShareDataPdu::Synchronize>();
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->pdu.target_user_id, 1002);
}

TEST(RdpShareHeaders, ClientDataPdusRoundTrip) {
    using finalization_messages::ControlAction;
    // SuppressOutput appears with and without its rectangle and RefreshRectangle carries two,
    // because those bodies vary in size.
    const std::vector<ShareDataPdu> pdus = {
        ShareDataPdu{ShareDataPdu::Synchronize{{1007}}},
        ShareDataPdu{ShareDataPdu::Control{{ControlAction::Cooperate, 0, 0}}},
        ShareDataPdu{ShareDataPdu::Control{{ControlAction::RequestControl, 0, 0}}},
        ShareDataPdu{ShareDataPdu::FontList{{0, 0, 3, 4}}},
        ShareDataPdu{ShareDataPdu::FrameAcknowledge{{7}}},
        ShareDataPdu{ShareDataPdu::ShutdownRequest{}},
        ShareDataPdu{ShareDataPdu::SuppressOutput{{std::nullopt}}},
        ShareDataPdu{ShareDataPdu::SuppressOutput{{marlrdp_pdu::geometry::InclusiveRectangle{0, 0, 1023, 767}}}},
        ShareDataPdu{ShareDataPdu::RefreshRectangle{{{{0, 0, 9, 9}, {20, 5, 29, 14}}}}},
    };
    for (const auto& pdu : pdus) {
        const auto bytes = encode_data(pdu);
        // The prefix is 6 bytes of Share Control header, the 4-byte share id and 8 bytes of Share
        // Data header.
        ASSERT_EQ(bytes.size(), 18 + pdu.size()) << pdu.name();
        EXPECT_EQ(bytes[0] | (bytes[1] << 8), static_cast<int>(bytes.size()));
        // This length counts the body plus the last 4 header bytes (data type, compression byte
        // and compressed length), so a 4-byte Synchronize gives 8.
        EXPECT_EQ(bytes[12] | (bytes[13] << 8), static_cast<int>(pdu.size() + 4)) << "uncompressedLength";
        auto ctx = decode_share_data(1007, 1003, bytes);
        ASSERT_TRUE(ctx.has_value()) << pdu.name() << ": " << ctx.error().to_string();
        EXPECT_EQ(ctx->pdu, pdu) << pdu.name();
        EXPECT_EQ(ctx->pdu_source, 1007);
    }
}

TEST(RdpShareHeaders, ClientSynchronizeBytes) {
    // 1007 is 0x03EF and shows up twice: as the PDU source in the header and as the target user at
    // the end of the body.
    EXPECT_EQ(encode_data(ShareDataPdu{ShareDataPdu::Synchronize{{1007}}}),
              hex("16 00 17 00 EF 03 EA 03 01 00 00 01 08 00 1F 00 00 00 01 00 EF 03"));
    EXPECT_EQ(encode_data(ShareDataPdu{ShareDataPdu::FontList{{0, 0, 3, 4}}}),
              hex("1A 00 17 00 EF 03 EA 03 01 00 00 01 0C 00 27 00 00 00 00 00 00 00 03 00 04 00"));
}

TEST(RdpShareHeaders, SetErrorInfoAndDescriptions) {
    // Type 0x2F with a 4-byte code of 3. The PDU source is 0 here, and decoding accepts that.
    const auto bytes = hex("16 00 17 00 00 00 EA 03 01 00 00 01 08 00 2F 00 00 00 03 00 00 00");
    auto ctx = decode_share_control(1002, 1003, bytes);
    ASSERT_TRUE(ctx.has_value());
    EXPECT_EQ(describe_unexpected_share_control_pdu(ctx->pdu),
              "Data PDU (Server Set Error Info PDU: [Protocol independent error] the session reached its idle time limit)");
    using server_error_info::ErrorInfo;
    EXPECT_TRUE(ErrorInfo::none().is_none());
    EXPECT_EQ(ErrorInfo{0x0102}.description(), "[Protocol independent licensing error] no client access licence is available");
    EXPECT_EQ(ErrorInfo{0x0409}.description(), "[Protocol independent connection broker error] processing of the connection was cancelled");
    EXPECT_EQ(ErrorInfo{0x10E9}.description(), "[RDP specific code] both pointer cache sizes were zero");
    EXPECT_EQ(ErrorInfo{0x1120}.description(), "[RDP specific code] security data was too short");
    // Codes with no known meaning fall back to eight hex digits, as 0x00FF does too although it
    // lies just below the licensing code 0x0102.
    EXPECT_EQ(ErrorInfo{0x0300}.description(), "[Unknown code] 0x00000300");
    EXPECT_EQ(ErrorInfo{0x00FF}.description(), "[Unknown code] 0x000000FF");

    ShareControlPdu deactivate{ServerDeactivateAll{}};
    EXPECT_EQ(describe_unexpected_share_control_pdu(deactivate), "Server Deactivate All PDU");
    // The header's other fields keep their defaults, since the description depends on the wrapped
    // PDU.
    ShareControlPdu font_map{ShareDataHeader{ShareDataPdu{ShareDataPdu::FontMap{{0, 0, 3, 4}}}}};
    EXPECT_EQ(describe_unexpected_share_control_pdu(font_map), "Data PDU (Font Map PDU)");
}

TEST(RdpShareHeaders, DeactivateAllIsNotShareData) {
    // 13 bytes: the 6-byte header, the share id, a descriptor length of 1 and one descriptor byte.
    // The variant further down stops after the share id, at 10 bytes.
    const auto bytes = hex("0D 00 16 00 EA 03 EA 03 01 00 01 00 00");
    auto ctl = decode_share_control(1002, 1003, bytes);
    ASSERT_TRUE(ctl.has_value());
    EXPECT_NE(ctl->pdu.get_if<ServerDeactivateAll>(), nullptr);
    // The same bytes are valid share control, so this fails purely because the PDU is not a Data
    // PDU.
    EXPECT_FALSE(decode_share_data(1002, 1003, bytes).has_value());
    // Some servers send only the share id.
    EXPECT_TRUE(decode_share_control(1002, 1003, hex("0A 00 16 00 EA 03 EA 03 01 00")).has_value());
}

TEST(RdpShareHeaders, CompressedBodyIsKeptWithItsType) {
    // The byte 0x61 splits into flags 0x60 (high four bits) and compression type 1 (low four
    // bits). The compressed length 0x17 is 23, the 18-byte prefix plus 5 bytes of data.
    const auto bytes = hex("17 00 17 00 EA 03 EA 03 01 00 00 01 08 00 02 61 17 00 AA BB CC DD EE");
    auto ctx = decode_share_control(1002, 1003, bytes);
    ASSERT_TRUE(ctx.has_value());
    const auto* data = ctx->pdu.get_if<ShareDataHeader>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->compression_flags, 0x60);
    EXPECT_EQ(data->compression_type, 0x01);
    const auto* c = data->share_data_pdu.get_if<ShareDataPdu::Compressed>();
    ASSERT_NE(c, nullptr);
    // A compressed body can't be parsed yet, so the raw bytes are kept along with the data type
    // needed to parse them once they are decompressed.
    EXPECT_EQ(c->pdu_type, 0x02);
    EXPECT_EQ(std::vector<std::uint8_t>(c->bytes.begin(), c->bytes.end()), hex("AA BB CC DD EE"));
}

TEST(RdpShareHeaders, LengthFieldBoundsTheBody) {
    // An Update whose totalLength is 20 in 24 bytes of user data: the body is 2 bytes.
    const auto bytes = hex("14 00 17 00 EA 03 EA 03 01 00 00 01 06 00 02 00 00 00 01 00 FF FF FF FF");
    auto ctx = decode_share_data(1002, 1003, bytes);
    ASSERT_TRUE(ctx.has_value());
    // 20 - 18 leaves 2 bytes; the four FF bytes lie beyond the total length and must not reach the
    // update.
    EXPECT_EQ(ctx->pdu.get_if<ShareDataPdu::Update>()->bytes.size(), 2u);
    // Length 0 (or one past the end) means "everything".
    auto whole = hex("00 00 17 00 EA 03 EA 03 01 00 00 01 06 00 02 00 00 00 01 00 FF FF");
    auto all = decode_share_data(1002, 1003, whole);
    ASSERT_TRUE(all.has_value());
    // The uncompressed length of 6 would allow just 2 body bytes, yet 4 come back, so that field
    // does not limit the body.
    EXPECT_EQ(all->pdu.get_if<ShareDataPdu::Update>()->bytes.size(), 4u);
}

TEST(RdpShareHeaders, DecodeFailures) {
    struct Case {
        const char* name;
        const char* bytes;
    };
    // Mostly well-formed messages with one thing wrong, so a failure points at the named rule. The
    // unknown data type is the Synchronize message with 0x7E in place of 0x1F, the short one has 2
    // of 4 body bytes, and 0x11 is 17 monitors.
    const Case cases[] = {
        {"short header", "16 00 17 00 EA 03 EA"},
        {"unknown share control type", "0A 00 12 00 EA 03 EA 03 01 00"},
        {"unknown data type", "16 00 17 00 EA 03 EA 03 01 00 00 01 08 00 7E 00 00 00 01 00 EA 03"},
        {"short synchronize", "14 00 17 00 EA 03 EA 03 01 00 00 01 06 00 1F 00 00 00 01 00"},
        {"bad control action", "1A 00 17 00 EA 03 EA 03 01 00 00 01 0C 00 14 00 00 00 09 00 00 00 00 00 00 00"},
        {"monitor count above 16", "16 00 17 00 EA 03 EA 03 01 00 00 01 08 00 37 00 00 00 11 00 00 00"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decode_share_control(1002, 1003, hex(c.bytes)).has_value()) << c.name;
    }
}

TEST(RdpShareHeaders, MonitorLayoutAndSecurityHeader) {
    // Total 42: the prefix, a 4-byte count and 20 bytes for one monitor. Right and bottom are
    // inclusive, so 1919 and 1079 describe a 1920 by 1080 screen.
    const auto bytes = hex(
        "2A 00 17 00 EA 03 EA 03 01 00 00 01 1C 00 37 00 00 00 01 00 00 00"
        "00 00 00 00 00 00 00 00 7F 07 00 00 37 04 00 00 01 00 00 00");
    auto ctx = decode_share_data(1002, 1003, bytes);
    ASSERT_TRUE(ctx.has_value()) << ctx.error().to_string();
    const auto* ml = ctx->pdu.get_if<ShareDataPdu::MonitorLayout>();
    ASSERT_NE(ml, nullptr);
    ASSERT_EQ(ml->pdu.monitors.size(), 1u);
    EXPECT_EQ(ml->pdu.monitors[0].right, 1919);
    EXPECT_EQ(ml->pdu.monitors[0].bottom, 1079);
    EXPECT_EQ(ml->pdu.monitors[0].flags.bits(), 1u);

    BasicSecurityHeader h{SecurityFlag::LicensePkt | SecurityFlag::AutodetectReq};
    // 0x0080 and 0x1000 combine to 0x1080, written low byte first and followed by a zero high
    // word.
    EXPECT_EQ(marlrdp_core::encode_vec(h).value(), hex("80 10 00 00"));
    // The flags come from the low word alone; the FF FF after it does not affect the result.
    const auto src_bytes = hex("34 12 FF FF");
    ReadCursor src(src_bytes);
    auto d = BasicSecurityHeader::decode(src);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->flags.bits(), 0x1234);  // unnamed bits kept
}

#include "marlrdp-core/write_buf.h"
#include "marlrdp-pdu/rdp/io_channel.h"

TEST(RdpShareHeaders, McsWrappedRoundTrip) {
    marlrdp_core::WriteBuf buf;
    // On success the result is the length of the whole frame, framing included, which is also what
    // the buffer reports as written.
    auto n = encode_share_data(1007, 1003, 0x000103EA, ShareDataPdu{ShareDataPdu::FrameAcknowledge{{42}}}, buf);
    ASSERT_TRUE(n.has_value()) << n.error().to_string();
    EXPECT_EQ(*n, buf.written_len());
    // TPKT version 3, length = the frame.
    EXPECT_EQ(buf.written()[0], 0x03);
    // The TPKT length is big-endian, unlike the little-endian fields of the share headers inside
    // it.
    EXPECT_EQ((buf.written()[2] << 8) | buf.written()[3], static_cast<int>(*n));
    // The Share Control PDU is the tail of the frame: 18 + 4 bytes, PDU source = initiator.
    const auto tail = buf.written().last(22);
    // Zero ids are enough, because the PDU source checked below is read from the bytes, where the
    // encoder put the initiator.
    auto ctx = decode_share_data(0, 0, tail);
    ASSERT_TRUE(ctx.has_value());
    EXPECT_EQ(ctx->pdu_source, 1007);
    EXPECT_EQ(ctx->pdu.get_if<ShareDataPdu::FrameAcknowledge>()->pdu.frame_id, 42u);
}

TEST(RdpIoChannel, TellsMultitransportFromShareControl) {
    using namespace marlrdp_pdu::rdp::io_channel;
    // This message starts with a 4-byte security header (flags 0x0002), then the request id,
    // protocol 1, a reserved field and a 16-byte cookie. Share control messages begin with their
    // total length in the same place.
    const auto mt = hex("02 00 00 00 78 56 34 12 01 00 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    auto a = decode_io_channel(mt);
    ASSERT_TRUE(a.has_value());
    EXPECT_NE(a->get_if<IoChannelPdu::MultitransportRequest>(), nullptr);

    const auto deactivate = hex("0D 00 16 00 EA 03 EA 03 01 00 01 00 00");
    auto b = decode_io_channel(deactivate);
    ASSERT_TRUE(b.has_value());
    EXPECT_NE(b->get_if<IoChannelPdu::DeactivateAll>(), nullptr);

    const auto update = hex("16 00 17 00 EA 03 EA 03 01 00 00 01 08 00 02 20 00 00 AA BB CC DD");
    auto c = decode_io_channel(update);
    ASSERT_TRUE(c.has_value());
    const auto* data = c->get_if<IoChannelPdu::Data>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->compression_flags, 0x20);
    EXPECT_EQ(data->pdu_type, 0x02);
    // Flag 0x20 marks the body as compressed, so it is handed over raw with its type instead of as
    // an Update.
    EXPECT_TRUE(data->pdu.is<ShareDataPdu::Compressed>());

    const auto demand = hex("0E 00 11 00 EA 03 EA 03 01 00 00 00 04 00");
    EXPECT_FALSE(decode_io_channel(demand).has_value());
}

TEST(RdpShareHeaders, DecodesServerFinalizationPdus) {
    using finalization_messages::ControlAction;
    {
        // Action 2 grants control: 0x03EF is the client's id 1007, and the control id is a 32-bit
        // field holding 1002.
        const auto bytes = hex("1A 00 17 00 EA 03 EA 03 01 00 00 02 0C 00 14 00 00 00 02 00 EF 03 EA 03 00 00");
        auto ctx = decode_share_data(1002, 1003, bytes);
        ASSERT_TRUE(ctx.has_value());
        const auto& c = std::get<ShareDataPdu::Control>(ctx->pdu.value).pdu;
        EXPECT_EQ(c.action, ControlAction::GrantedControl);
        EXPECT_EQ(c.grant_id, 1007);
        EXPECT_EQ(c.control_id, 1002u);
    }
    {
        const auto bytes = hex("1A 00 17 00 EA 03 EA 03 01 00 00 02 0C 00 28 00 00 00 00 00 00 00 03 00 04 00");
        auto ctx = decode_share_data(1002, 1003, bytes);
        ASSERT_TRUE(ctx.has_value());
        // The extra parentheses keep the preprocessor from splitting the macro arguments at the
        // commas inside the braces.
        EXPECT_EQ(std::get<ShareDataPdu::FontMap>(ctx->pdu.value).pdu, (finalization_messages::FontPdu{0, 0, 3, 4}));
    }
    {
        // Shutdown Denied has no body, so the total is the bare 18 bytes and the uncompressed
        // length is 4.
        const auto bytes = hex("12 00 17 00 EA 03 EA 03 01 00 00 01 04 00 25 00 00 00");
        auto ctx = decode_share_data(1002, 1003, bytes);
        ASSERT_TRUE(ctx.has_value());
        EXPECT_TRUE(ctx->pdu.is<ShareDataPdu::ShutdownDenied>());
    }
    {
        // Auto-Reconnect Status keeps its body for the caller to check.
        const auto bytes = hex("16 00 17 00 EA 03 EA 03 01 00 00 01 08 00 32 00 00 00 00 00 00 00");
        auto ctx = decode_share_data(1002, 1003, bytes);
        ASSERT_TRUE(ctx.has_value());
        // The 4 bytes after the prefix are passed on whole.
        EXPECT_EQ(std::get<ShareDataPdu::ArcStatusPdu>(ctx->pdu.value).bytes.size(), 4u);
    }
}
