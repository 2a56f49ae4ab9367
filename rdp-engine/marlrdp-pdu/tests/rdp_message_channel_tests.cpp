/*
 * Holds the decoders and encoders of four groups of RDP messages (auto-detect, multitransport,
 * heartbeat and session info) to hand-written byte strings. A test turns hex text into bytes, lets
 * a ReadCursor walk them through a static decode, and compares the resulting fields with the
 * numbers in the text. Auto-detect and multitransport requests are also encoded again and must
 * give back the same bytes, so both directions have to agree on the layout. Malformed input must
 * come back as a result without a value. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/rdp/autodetect.h"
#include "marlrdp-pdu/rdp/heartbeat.h"
#include "marlrdp-pdu/rdp/multitransport.h"
#include "marlrdp-pdu/rdp/session_info.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu::rdp;
using namespace marlrdp_pdu::rdp::autodetect;
using engine_test::hex;
using marlrdp_core::ReadCursor;

TEST(RdpAutoDetect, DecodesEveryRequestKind) {
    using R = AutoDetectRequest;
    struct Case {
        const char* bytes;
        R expected;
    };
    // The stop case below takes a std::span of these bytes, and a span owns nothing, so they sit
    // in a named variable and not in a temporary.
    const auto payload = hex("AA BB");
    // Numbers are little-endian: 01 10 at the end of the first case is 0x1001. The byte at offset
    // 4 is a length that counts itself and the fields after it but not the payload: the payload
    // case has 14 bytes, less 4 in front and 2 of payload, which gives 08. The last two cases show
    // that the type decides the layout, as 0x0840 leaves out one of the three numbers that 0x08C0
    // carries.
    const Case cases[] = {
        {"00 10 00 00 06 00 07 00 01 10", R{R::RttRequest{7, 0x1001}}},
        {"00 10 00 00 06 00 08 00 14 10", R{R::BandwidthMeasureStart{8, 0x1014}}},
        {"00 10 00 00 08 00 09 00 02 00 02 00 AA BB", R{R::BandwidthMeasurePayload{9, payload}}},
        {"00 10 00 00 06 00 0A 00 2B 00", R{R::BandwidthMeasureStop{10, 0x002B, std::nullopt}}},
        {"00 10 00 00 08 00 0B 00 2B 00 02 00 AA BB", R{R::BandwidthMeasureStop{11, 0x002B, std::span(payload)}}},
        {"00 10 00 00 12 00 0C 00 C0 08 0A 00 00 00 E8 03 00 00 14 00 00 00",
         R{R::NetworkCharacteristicsResult{12, 0x08C0, 10, 1000, 20}}},
        {"00 10 00 00 0E 00 0D 00 40 08 0A 00 00 00 14 00 00 00",
         R{R::NetworkCharacteristicsResult{13, 0x0840, 10, std::nullopt, 20}}},
    };
    for (const auto& c : cases) {
        const auto bytes = hex(c.bytes);
        ReadCursor src(bytes);
        auto pdu = AutoDetectReqPdu::decode(src);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value.
        ASSERT_TRUE(pdu.has_value()) << c.bytes << ": " << pdu.error().to_string();
        EXPECT_EQ(pdu->request, c.expected) << c.bytes;
        EXPECT_EQ(src.remaining(), 0u);
        // Encoding the decoded request must restore the input byte for byte, including the
        // lengths, which the expected values do not list.
        EXPECT_EQ(marlrdp_core::encode_vec(*pdu).value(), bytes) << c.bytes;
    }
}

TEST(RdpAutoDetect, RejectsMalformedRequests) {
    // In order: a 01 where requests have 00 after the length, the unknown type 0x9999, a payload
    // length of 5 with one byte behind it, input that stops after the length, the leading flags 00
    // 20 that responses use, and type 0x0429 with length 8 and two zero bytes at the end.
    for (const char* bytes : {"00 10 00 00 06 01 07 00 01 10", "00 10 00 00 06 00 07 00 99 99",
                              "00 10 00 00 08 00 09 00 02 00 05 00 AA", "00 10 00 00 06 00",
                              "00 20 00 00 06 00 07 00 01 10", "00 10 00 00 08 00 0A 00 29 04 00 00"}) {
        const auto src_bytes = hex(bytes);
        ReadCursor src(src_bytes);
        EXPECT_FALSE(AutoDetectReqPdu::decode(src).has_value()) << bytes;
    }
}

TEST(RdpAutoDetect, ResponsesEncode) {
    AutoDetectRspPdu rtt;
    rtt.response = AutoDetectResponse{AutoDetectResponse::RttResponse{7}};
    // No payload here, so the length is simply the 10 bytes less the 4 in front, 06. The 01 after
    // it marks a response.
    EXPECT_EQ(marlrdp_core::encode_vec(rtt).value(), hex("00 20 00 00 06 01 07 00 00 00"));
    AutoDetectRspPdu bw;
    bw.response = AutoDetectResponse{AutoDetectResponse::BandwidthMeasureResults{9, 0x0003, 250, 2016}};
    const auto bytes = marlrdp_core::encode_vec(bw).value();
    // 250 is 0xFA and 2016 is 0x07E0, written as FA 00 00 00 and E0 07 00 00. The whole is 18
    // bytes, so the length is 14, or 0E.
    EXPECT_EQ(bytes, hex("00 20 00 00 0E 01 09 00 03 00 FA 00 00 00 E0 07 00 00"));
    ReadCursor src(bytes);
    EXPECT_EQ(AutoDetectRspPdu::decode(src).value(), bw);
}

TEST(RdpMultitransport, RequestAndResponse) {
    // The request id 78 56 34 12 reads as 0x12345678, 04 selects the protocol, and the last 16
    // bytes are the cookie. They count up from 00 to 0F, so a cookie read at a shifted offset
    // would show in its last byte.
    const auto bytes = hex("02 00 00 00 78 56 34 12 04 00 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    ReadCursor src(bytes);
    auto req = multitransport::MultitransportRequestPdu::decode(src);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->request_id, 0x12345678u);
    EXPECT_EQ(req->requested_protocol, multitransport::RequestedProtocol::UdpFecLossy);
    EXPECT_EQ(req->security_cookie[15], 0x0F);
    EXPECT_EQ(marlrdp_core::encode_vec(*req).value(), bytes);

    multitransport::MultitransportResponsePdu rsp;
    rsp.request_id = 0x12345678;
    // Only the request id was set, so the last four bytes, 0x80004004, come from the default of
    // the response's result.
    EXPECT_EQ(marlrdp_core::encode_vec(rsp).value(), hex("04 00 00 00 78 56 34 12 04 40 00 80"));

    // Differs from the accepted request in one byte, the protocol value 02 in place of 04.
    const auto bad_bytes = hex("02 00 00 00 78 56 34 12 02 00 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

    ReadCursor bad(bad_bytes);
    EXPECT_FALSE(multitransport::MultitransportRequestPdu::decode(bad).has_value());
    // Ends two bytes into the four-byte request id.
    const auto shrt_bytes = hex("02 00 00 00 78 56");
    ReadCursor shrt(shrt_bytes);
    EXPECT_FALSE(multitransport::MultitransportRequestPdu::decode(shrt).has_value());
}

TEST(RdpHeartbeat, Decodes) {
    // The byte after the first four is 00 and is not checked here; period and the two counts
    // follow it as single bytes.
    const auto src_bytes = hex("00 40 00 00 00 05 03 06");
    ReadCursor src(src_bytes);
    auto pdu = heartbeat::HeartbeatPdu::decode(src);
    ASSERT_TRUE(pdu.has_value());
    EXPECT_EQ(pdu->period, 5);
    EXPECT_EQ(pdu->count1, 3);
    EXPECT_EQ(pdu->count2, 6);
    const auto shrt_bytes = hex("00 40 00 00 00 05");
    ReadCursor shrt(shrt_bytes);
    EXPECT_FALSE(heartbeat::HeartbeatPdu::decode(shrt).has_value());
}

TEST(RdpSessionInfo, DecodesEveryInfoType) {
    using namespace session_info;
    {
        // Extended, cookie and errors, then the pad.
        std::vector<std::uint8_t> bytes = hex(
            "03 00 00 00 5C 02 03 00 00 00"
            "1C 00 00 00 1C 00 00 00 01 00 00 00 2A 00 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
            "08 00 00 00 FD FF FF FF 01 00 00 00");
        // resize fills with zeros, which stand for the pad. It has to be there in full, as the
        // test also expects the cursor to end at 0 remaining bytes.
        bytes.resize(bytes.size() + 570);
        ReadCursor src(bytes);
        auto pdu = SaveSessionInfoPdu::decode(src);
        ASSERT_TRUE(pdu.has_value()) << pdu.error().to_string();
        EXPECT_EQ(src.remaining(), 0u);
        const auto& ex = std::get<LogonInfoExtended>(pdu->info_data.value);
        ASSERT_TRUE(ex.auto_reconnect.has_value());
        EXPECT_EQ(ex.auto_reconnect->logon_id, 42u);
        EXPECT_EQ(ex.auto_reconnect->random_bits[15], 0x0F);
        ASSERT_TRUE(ex.errors_info.has_value());
        EXPECT_EQ(ex.errors_info->error_type, 0xFFFFFFFDu);
    }
    {
        std::vector<std::uint8_t> bytes = hex("00 00 00 00 08 00 00 00 44 00 4F 00 4D 00 00 00");
        // The domain sits in a field of fixed size: 4 bytes of type, 4 of length, then 52 of text,
        // so the user name length starts at offset 60. The length 8 covers "DOM" and its
        // terminator in UTF-16, and the terminator must not reach the decoded string.
        bytes.resize(4 + 4 + 52);
        for (std::uint8_t b : hex("06 00 00 00 61 00 62 00 00 00")) bytes.push_back(b);
        // Pads the user name field up to offset 576, so that the session id fills the last 4 bytes
        // of the 580.
        bytes.resize(4 + 576 - 4);
        for (std::uint8_t b : hex("05 00 00 00")) bytes.push_back(b);
        ReadCursor src(bytes);
        auto pdu = SaveSessionInfoPdu::decode(src);
        ASSERT_TRUE(pdu.has_value()) << pdu.error().to_string();
        const auto& v1 = std::get<LogonInfoVersion1>(pdu->info_data.value);
        EXPECT_EQ(v1.domain, "DOM");
        EXPECT_EQ(v1.user_name, "ab");
        EXPECT_EQ(v1.session_id, 5u);
    }
    {
        std::vector<std::uint8_t> bytes = hex("01 00 00 00 01 00 12 00 00 00 09 00 00 00 04 00 00 00 06 00 00 00");
        // The pad comes before the strings here: they start at offset 580, 4 bytes for "D" and 6
        // for "ab", each with its terminator, as the two lengths in the header say.
        bytes.resize(4 + 576);
        for (std::uint8_t b : hex("44 00 00 00 61 00 62 00 00 00")) bytes.push_back(b);
        ReadCursor src(bytes);
        auto pdu = SaveSessionInfoPdu::decode(src);
        ASSERT_TRUE(pdu.has_value()) << pdu.error().to_string();
        const auto& v2 = std::get<LogonInfoVersion2>(pdu->info_data.value);
        EXPECT_EQ(v2.session_id, 9u);
        EXPECT_EQ(v2.domain, "D");
        EXPECT_EQ(v2.user_name, "ab");
    }
    {
        std::vector<std::uint8_t> bytes = hex("02 00 00 00");
        // Type 2 has nothing to read but 576 bytes of padding.
        bytes.resize(4 + 576);
        ReadCursor src(bytes);
        auto pdu = SaveSessionInfoPdu::decode(src);
        ASSERT_TRUE(pdu.has_value());
        EXPECT_FALSE(pdu->info_data.is_logon_extended());
    }
    // An unknown type 4, a cookie length of 27 where the accepted message has 28, and a type 0
    // message that ends inside its domain length.
    for (const char* bad : {"04 00 00 00", "03 00 00 00 5C 02 01 00 00 00 1B 00 00 00", "00 00 00 00 08 00"}) {
        const auto src_bytes = hex(bad);
        ReadCursor src(src_bytes);
        EXPECT_FALSE(SaveSessionInfoPdu::decode(src).has_value()) << bad;
    }
}
