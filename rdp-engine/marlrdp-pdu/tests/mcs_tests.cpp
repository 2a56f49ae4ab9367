/*
 * Checks the MCS layer byte by byte: the PER-encoded domain PDUs, the send-data PDUs that carry
 * channel traffic, and the BER-encoded connect exchange. Two templates drive the PDU bodies
 * directly, without the TPKT and X.224 framing around them, while other tests wrap the PDUs in
 * X224 to cover whole frames. Failing cases compare field names, offsets and full error texts, so
 * the wording of errors is part of what is fixed here. The connect tests build their GCC content
 * with local helpers and then check sizes, layout and round trips.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/mcs.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu;
using namespace marlrdp_pdu::mcs;
using engine_test::hex;
using engine_test::invalid_field_name;
using engine_test::invalid_field_reason;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;
using x224::X224;

namespace {

// Gives the encoder a buffer of exactly mcs_size() bytes. A size that is too small makes the
// encode fail and one that is too large leaves the cursor short of the end, so each use also tests
// the size calculation.
template <typename T>
std::vector<std::uint8_t> body_bytes(const T& pdu) {
    std::vector<std::uint8_t> out(pdu.mcs_size());
    WriteCursor w(out);
    auto r = pdu.mcs_body_encode(w);
    EXPECT_TRUE(r);
    EXPECT_EQ(w.pos(), out.size());
    return out;
}

// The announced size is the length the outer frame claims for this PDU. Its default is large
// enough not to interfere, and the length tests pass a real figure. A decoded PDU may borrow from
// the input, so the vector has to outlive any result that holds user data.
template <typename T>
DecodeResult<T> body_decode(const std::vector<std::uint8_t>& bytes, std::size_t announced = 0xFFFF) {
    ReadCursor src(bytes);
    return T::mcs_body_decode(src, announced);
}

// A small PDU to carry as Send Data Request user data.
struct TestPdu {
    std::vector<std::uint8_t> bytes;
    marlrdp_core::EncodeResult<void> encode(WriteCursor& dst) const {
        // Room is checked before anything is written, so a short buffer yields an error and not a
        // partial write.
        MARLRDP_ENSURE_SIZE("TestPdu", dst, bytes.size());
        dst.write_slice(bytes);
        return {};
    }
    std::string_view name() const { return "TestPdu"; }
    // Has to equal what encode() writes, because the enclosing frame puts its lengths in front of
    // the data.
    std::size_t size() const { return bytes.size(); }
};

}  // namespace

TEST(McsDomain, EncodedForms) {
    EXPECT_EQ(body_bytes(ErectDomainPdu{0, 0}), hex("04 01 00 01 00"));
    // Integers carry a length byte and grow from one to two to four bytes: 256 is 02 01 00, and
    // 65536 takes 04 00 01 00 00 although three bytes would hold it.
    EXPECT_EQ(body_bytes(ErectDomainPdu{256, 65536}), hex("04 02 01 00 04 00 01 00 00"));
    EXPECT_EQ(body_bytes(AttachUserRequest{}), hex("28"));
    // The initiator is stored as its distance from 1001, so 1007 becomes 00 06. The channel id is
    // stored as it is, 1003 being 03 EB.
    EXPECT_EQ(body_bytes(ChannelJoinRequest{1007, 1003}), hex("38 00 06 03 EB"));
    EXPECT_EQ(body_bytes(AttachUserConfirm{0, 1007}), hex("2E 00 00 06"));
    EXPECT_EQ(body_bytes(ChannelJoinConfirm{0, 1007, 1003, 1003}), hex("3E 00 00 06 03 EB 03 EB"));
    // The top six bits of the first byte select the PDU, and the three-bit reason spans both
    // bytes: the low two bits of the first and the top bit of the second. 21 80 therefore reads as
    // 01 and 1, which is 3, while 20 80 gives 1 and 20 00 gives 0.
    EXPECT_EQ(body_bytes(DisconnectProviderUltimatum{DisconnectReason::UserRequested}), hex("21 80"));
    EXPECT_EQ(body_bytes(DisconnectProviderUltimatum{DisconnectReason::ProviderInitiated}), hex("20 80"));
    EXPECT_EQ(body_bytes(DisconnectProviderUltimatum{DisconnectReason::DomainDisconnected}), hex("20 00"));

    const auto five = hex("01 02 03 04 05");
    SendDataRequest small{1007, 1003, marlrdp_core::CowBytes::borrowed(five)};
    // Seven bytes of header and five of data: choice, initiator, channel, one flag byte and a
    // one-byte length.
    EXPECT_EQ(small.mcs_size(), 12u);
    EXPECT_EQ(body_bytes(small), hex("64 00 06 03 EB 70 05 01 02 03 04 05"));
    const std::vector<std::uint8_t> two_hundred(200, 0xAB);
    SendDataRequest big{1007, 1003, marlrdp_core::CowBytes::borrowed(two_hundred)};
    EXPECT_EQ(big.mcs_size(), 208u);
    auto b = body_bytes(big);
    // 200 does not fit the one-byte length form, which ends at 127. The length becomes 80 C8, with
    // the top bit marking two bytes, and the PDU grows to 8 + 200.
    EXPECT_EQ(b[6], 0x80);
    EXPECT_EQ(b[7], 0xC8);
    // The framing adds seven bytes, four of TPKT and three of X.224 data header, to bodies of one
    // and five bytes.
    EXPECT_EQ(X224<AttachUserRequest>{}.size(), 8u);
    EXPECT_EQ(X224<ChannelJoinRequest>{}.size(), 12u);
}

TEST(McsDomain, InitiatorBelowTheBaseIsRefused) {
    // Eight bytes are more than the five this PDU needs, so the failure cannot be about space. It
    // comes from subtracting the base 1001 from 1000.
    std::vector<std::uint8_t> out(8);
    WriteCursor w(out);
    auto r = ChannelJoinRequest{1000, 1003}.mcs_body_encode(w);
    ASSERT_FALSE(r);
    EXPECT_EQ(invalid_field_name(r.error()), "initiator");
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_EQ(r.error().source()->to_string(), "underflow");
}

TEST(McsDomain, DecodeCases) {
    EXPECT_EQ(body_decode<AttachUserConfirm>(hex("2E 00 00 06")).value(), (AttachUserConfirm{0, 1007}));
    EXPECT_EQ(invalid_field_name(body_decode<AttachUserConfirm>(hex("2E 10 00 06")).error()), "result");
    EXPECT_EQ(body_decode<ChannelJoinConfirm>(hex("3E 00 00 06 03 EB 03 EB")).value(),
              (ChannelJoinConfirm{0, 1007, 1003, 1003}));
    // With the last two bytes gone, the error names the field that could not be read and is not a
    // plain report of short input.
    EXPECT_EQ(invalid_field_name(body_decode<ChannelJoinConfirm>(hex("3E 00 00 06 03 EB")).error()), "channelId");
    EXPECT_EQ(body_decode<ErectDomainPdu>(hex("04 02 01 00 04 00 01 00 00")).value(), (ErectDomainPdu{256, 65536}));

    auto dpu = [](const char* h) { return body_decode<DisconnectProviderUltimatum>(hex(h)); };
    EXPECT_EQ(dpu("21 80")->reason, DisconnectReason::UserRequested);
    // 23 80 carries the reason bits 11 and 1, which is 7 and no known reason. The offset is 2
    // because both bytes have been read by then.
    EXPECT_EQ(dpu("23 80").error().to_string(), "[DisconnectProviderUltimatum] invalid `reason` at offset 2: unknown variant");
    EXPECT_EQ(dpu("28 00").error().to_string(), "[DisconnectProviderUltimatum] invalid message type (10)");
    // 28 and 6C fail differently. 28 holds choice 10, a real PDU of another kind, and is reported
    // as a wrong message type; 6C holds choice 27, which is not known at all, and is reported as a
    // bad field.
    EXPECT_EQ(invalid_field_name(dpu("6C 00").error()), "domain-mcspdu");
    EXPECT_EQ(to_string(DisconnectReason::ProviderInitiated), "server-initiated disconnect");
    EXPECT_EQ(debug_name(DisconnectReason::ChannelPurged), "ChannelPurged");

    auto other = body_decode<ChannelJoinRequest>(hex("28"));
    EXPECT_EQ(other.error().to_string(), "[ChannelJoinRequest] invalid message type (10)");
    // Empty input fails while the choice byte is read. The outer text says little, so the cause
    // has to be taken from source().
    auto empty = body_decode<AttachUserRequest>({});
    EXPECT_EQ(empty.error().to_string(), "[AttachUserRequest] other ()");
    EXPECT_NE(empty.error().source(), nullptr);
}

TEST(McsDomain, McsMessageRejectsUnknownChoicesWithoutConsuming) {
    for (const char* h : {"6C", "00"}) {
        const auto bytes = hex(h);
        ReadCursor src(bytes);
        auto r = McsMessage::mcs_body_decode(src, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(invalid_field_reason(r.error()), "unexpected application tag for CHOICE");
        EXPECT_EQ(r.error().context(), "McsMessage");
        // The cursor stays at the start after a refusal, so the caller still has the whole input.
        EXPECT_EQ(src.pos(), 0u);
    }
}

TEST(McsSendData, UserDataLengthChecks) {
    // PER length 10 in a frame announcing 15 bytes (7 of header, so 8 for data).
    std::vector<std::uint8_t> ind = hex("68 00 06 03 EB 70 0A");
    // All ten data bytes are really present, so the refusal rests on the announced size alone: 15
    // less 7 of header leaves room for 8.
    ind.resize(7 + 10, 0x55);
    auto r = body_decode<SendDataIndication>(ind, 15);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "[SendDataIndication] invalid `userDataLength` at offset 7: inconsistent with user data size advertised in TPDU");
    // Now the announcement is generous, 20 less 7 being 13, but just five of the ten bytes are
    // there. The error records five received, ten expected, at offset 7.
    ind.resize(7 + 5);
    auto shortr = body_decode<SendDataIndication>(ind, 20);
    ASSERT_FALSE(shortr);
    EXPECT_EQ(shortr.error().kind(), marlrdp_core::DecodeErrorKind(marlrdp_core::error::NotEnoughBytes{5, 10, 7}));
    // The PER length says two, so the trailing CC is left out of the user data.
    const auto two = hex("68 00 06 03 EB 70 02 AA BB CC");
    auto ok = body_decode<SendDataIndication>(two, 9);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->user_data.to_vec(), hex("AA BB"));
    // Decoding does not copy the payload. It points into the input until into_owned() makes a
    // copy.
    EXPECT_FALSE(ok->user_data.is_owned());
    EXPECT_TRUE(ok->into_owned().user_data.is_owned());
}

TEST(McsSendData, UserDataBeyondFifteenBitsIsRefused) {
    // 32768 is the first length that needs a sixteenth bit, and the two-byte form uses that bit as
    // its marker. 32767 is accepted below.
    const std::vector<std::uint8_t> data(32768);
    SendDataRequest req{1007, 1003, marlrdp_core::CowBytes::borrowed(data)};
    auto r = marlrdp_core::encode_vec(X224<SendDataRequest>{req});
    ASSERT_FALSE(r);
    // Offset 13 is seven bytes of framing plus the six MCS bytes in front of the length field.
    EXPECT_EQ(r.error().to_string(),
              "[<marlrdp_pdu::mcs::SendDataRequest<'_> as marlrdp_pdu::mcs::McsPdu<'_>>::mcs_body_encode::{{closure}}] "
              "invalid `user-data-length` at offset 13: too many elements");
    const std::vector<std::uint8_t> max(32767);
    EXPECT_TRUE(marlrdp_core::encode_vec(X224<SendDataRequest>{{1007, 1003, marlrdp_core::CowBytes::borrowed(max)}}));
    SendDataIndication ind{1007, 1003, marlrdp_core::CowBytes::borrowed(data)};
    // The indication reports the same limit under another field name than the request, so code
    // that matches on names must know both.
    EXPECT_EQ(invalid_field_name(marlrdp_core::encode_vec(X224<SendDataIndication>{ind}).error()), "userDataLength");
}

TEST(McsSendData, EncodeRequestAndDecodeIndication) {
    marlrdp_core::WriteBuf buf;
    auto n = encode_send_data_request(1007, 1003, TestPdu{hex("DE AD BE EF")}, buf);
    ASSERT_TRUE(n);
    // 18 is seven bytes of framing, seven of MCS header and four of data. The frame repeats it as
    // 00 12.
    EXPECT_EQ(*n, 18u);
    EXPECT_EQ(buf.to_vec(), hex("03 00 00 12 02 F0 80 64 00 06 03 EB 70 04 DE AD BE EF"));

    // Same frame as above with 68 in place of 64, which turns the request into an indication, the
    // direction this decoder accepts.
    const auto frame = hex("03 00 00 12 02 F0 80 68 00 06 03 EB 70 04 DE AD BE EF");
    auto ctx = decode_send_data_indication(frame);
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->initiator_id, 1007);
    EXPECT_EQ(ctx->channel_id, 1003);
    EXPECT_EQ(std::vector<std::uint8_t>(ctx->user_data.begin(), ctx->user_data.end()), hex("DE AD BE EF"));

    // A disconnect comes back as an error with its own text, which keeps it apart from other
    // unexpected PDUs.
    auto dpu = decode_send_data_indication(hex("03 00 00 09 02 F0 80 21 80"));
    EXPECT_EQ(dpu.error().to_string(), "[decode_send_data_indication] other (received disconnect provider ultimatum)");
    auto other = decode_send_data_indication(hex("03 00 00 08 02 F0 80 28"));
    EXPECT_EQ(other.error().to_string(), "[decode_send_data_indication] other (unexpected MCS message)");

    ReadCursor src(frame);
    auto owned = McsMessage::decode_owned(src);
    ASSERT_TRUE(owned);
    EXPECT_TRUE(std::get<SendDataIndication>(owned->value).user_data.is_owned());
}

TEST(McsConnect, DomainParameterFixtures) {
    struct Case {
        DomainParameters params;
        const char* bytes;
    };
    // BER integers are signed, so a value whose top bit is set gets a leading zero byte: 65535 is
    // 03 00 FF FF, while 1056 fits in 02 04 20.
    const Case cases[] = {
        {DomainParameters::target(),
         "30 1A 02 01 22 02 01 02 02 01 00 02 01 01 02 01 00 02 01 01 02 03 00 FF FF 02 01 02"},
        {DomainParameters::min(), "30 19 02 01 01 02 01 01 02 01 01 02 01 01 02 01 00 02 01 01 02 02 04 20 02 01 02"},
        {DomainParameters::max(),
         "30 20 02 03 00 FF FF 02 03 00 FC 17 02 03 00 FF FF 02 01 01 02 01 00 02 01 01 02 03 00 FF FF 02 01 02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(marlrdp_core::encode_vec(c.params).value(), hex(c.bytes));
        EXPECT_EQ(marlrdp_core::decode<DomainParameters>(hex(c.bytes)).value(), c.params);
    }
    // The eight-byte integer is 2 to the power 32, one more than 32 bits can hold. Its field is
    // named in the error although the later fields are absent too, so the range is checked as each
    // value is read.
    auto too_big = marlrdp_core::decode<DomainParameters>(hex("30 0A 02 08 00 00 00 01 00 00 00 00"));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(invalid_field_name(too_big.error()), "max_channel_ids");
    EXPECT_NE(too_big.error().source(), nullptr);
}

namespace {

gcc::ClientGccBlocks client_blocks(std::size_t monitors) {
    gcc::ClientGccBlocks b;
    b.core.version = gcc::core_data::RdpVersion{gcc::core_data::RdpVersion::V5_PLUS};
    b.core.desktop_width = 1280;
    b.core.desktop_height = 800;
    // Zero monitors leaves the optional block out altogether and does not produce an empty one.
    if (monitors) b.monitor = gcc::ClientMonitorData{std::vector<gcc::Monitor>(monitors)};
    b.network = gcc::ClientNetworkData{{gcc::ChannelDef{gcc::ChannelName::literal("cliprdr"), {}}}};
    return b;
}

// Assembles the response by hand so that the result byte can be varied, including values the
// encoder might not produce.
std::vector<std::uint8_t> connect_response_bytes(std::uint8_t result) {
    const auto conference = hex(
        "00 05 00 14 7C 00 01 2A 14 76 0A 01 01 00 01 C0 00 4D 63 44 6E 1C "
        "01 0C 08 00 04 00 08 00 "
        "02 0C 0C 00 00 00 00 00 00 00 00 00 "
        "03 0C 0C 00 EB 03 02 00 EC 03 ED 03");
    std::vector<std::uint8_t> content = hex("0A 01");
    content.push_back(result);
    const auto rest = hex("02 01 00 30 1A 02 01 22 02 01 02 02 01 00 02 01 01 02 01 00 02 01 01 02 03 00 FF FF 02 01 02");
    content.insert(content.end(), rest.begin(), rest.end());
    content.push_back(0x04);
    content.push_back(static_cast<std::uint8_t>(conference.size()));
    content.insert(content.end(), conference.begin(), conference.end());
    std::vector<std::uint8_t> out = hex("7F 66");
    // A single length byte works in BER up to 127, and the content here is 90 bytes. Growing the
    // conference data past that limit would need the longer form.
    out.push_back(static_cast<std::uint8_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

}  // namespace

TEST(McsConnect, ConnectInitialLayout) {
    auto ci = ConnectInitial::with_gcc_blocks(client_blocks(5)).value();
    // The 112 is the monitor block, a 12-byte head and five monitors of 20 bytes. The whole comes
    // to 276, well past what one length byte can express.
    ASSERT_EQ(ci.conference_create_request.gcc_blocks().size(), 132u + 12u + 20u + 112u);
    ASSERT_EQ(ci.conference_create_request.size(), 1u + 6u + 2u + 12u + 2u + 276u);
    auto bytes = marlrdp_core::encode_vec(ci).value();
    // The 9 covers the three small items ahead of the domain parameters, 28, 27 and 34 are the
    // encoded target, min and max sets, and 4 is the tag and length of the octet string. With a
    // conference request of 299 bytes the content is 401, written as 82 01 91.
    const std::size_t content = 9 + 28 + 27 + 34 + 4 + ci.conference_create_request.size();
    EXPECT_EQ(bytes.size(), 5 + content);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 14),
              (std::vector<std::uint8_t>{0x7F, 0x65, 0x82, static_cast<std::uint8_t>(content >> 8),
                                         static_cast<std::uint8_t>(content), 0x04, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01,
                                         0x01, 0xFF}));
    // Skips the 14 bytes checked above and the three parameter sets, landing at 103 on the octet
    // string that carries the conference request.
    const std::size_t at = 14 + 28 + 27 + 34;
    EXPECT_EQ(bytes[at], 0x04);
    EXPECT_EQ(bytes[at + 1], 0x82);
    EXPECT_EQ(bytes[at + 2] * 256 + bytes[at + 3], static_cast<int>(ci.conference_create_request.size()));
    auto back = marlrdp_core::decode<ConnectInitial>(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, ci);
    ASSERT_TRUE(back->channel_names());
    EXPECT_EQ(back->channel_names()->at(0).name.as_str(), "cliprdr");
}

TEST(McsConnect, ConnectResponse) {
    auto ok = marlrdp_core::decode<ConnectResponse>(connect_response_bytes(0));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->channel_ids(), (std::vector<std::uint16_t>{1004, 1005}));
    EXPECT_EQ(ok->domain_parameters, DomainParameters::target());
    EXPECT_EQ(ok->conference_create_response.gcc_blocks().network.io_channel, 1003);
    auto reencoded = marlrdp_core::encode_vec(*ok).value();
    // The round trip compares decoded values and not bytes.
    EXPECT_EQ(marlrdp_core::decode<ConnectResponse>(reencoded).value(), *ok);

    // A result of 14 is still a decodable response, so a caller must look at the result itself and
    // not take a successful decode as acceptance. 16 lies outside the enumeration and fails.
    EXPECT_TRUE(marlrdp_core::decode<ConnectResponse>(connect_response_bytes(14)));
    auto bad = marlrdp_core::decode<ConnectResponse>(connect_response_bytes(16));
    ASSERT_FALSE(bad);
    EXPECT_EQ(invalid_field_reason(bad.error()), "invalid enumerated value");

    // The same response inside an X.224 Data TPDU, as the connection sequence receives it.
    const auto body = connect_response_bytes(0);
    // The TPDU borrows body, which must stay alive until the frame has been encoded.
    auto frame = marlrdp_core::encode_vec(X224<x224::X224Data>{x224::X224Data::borrowed(body)}).value();
    ReadCursor src(frame);
    auto data = X224<x224::X224Data>::decode(src).value();
    EXPECT_TRUE(marlrdp_core::decode<ConnectResponse>(data.pdu.data.view()));
}
