/*
 * Checks the X.224 connection request and confirm that open an RDP connection and settle its
 * security protocol. Requests are wrapped in hand-built frames or encoded by the library, then
 * decoded through X224, with error texts and offsets compared exactly. Offsets count from the
 * start of the frame, so the variable part, where cookie, token and negotiation data live, begins
 * at 11. Several cases sit right at the one-byte length indicator, which limits how long a cookie
 * or token can be.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/nego.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu;
using namespace marlrdp_pdu::nego;
using engine_test::ascii;
using engine_test::hex;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;
using x224::X224;

namespace {

// A Connection Request frame around the given variable part.
std::vector<std::uint8_t> request_frame(const std::vector<std::uint8_t>& variable) {
    // Four bytes of TPKT and seven of fixed X.224 header precede the variable part. The indicator
    // does not count itself, hence the 6: eight variable bytes give a total of 19 (00 13) and an
    // indicator of 0E. Above 249 variable bytes the cast would wrap.
    const std::size_t total = 4 + 7 + variable.size();
    std::vector<std::uint8_t> out{0x03, 0x00, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total),
                                  static_cast<std::uint8_t>(variable.size() + 6), 0xE0, 0, 0, 0, 0, 0};
    out.insert(out.end(), variable.begin(), variable.end());
    return out;
}

// The first argument is taken by value, so the caller's vector is left alone and can be reused in
// further cases.
std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(Nego, CookieRequestFixture) {
    X224<ConnectionRequest> req{
        {Cookie{"bob"}, RequestFlags{}, SecurityProtocolFlag::HYBRID | SecurityProtocolFlag::HYBRID_EX, std::nullopt}};
    // The cookie line is 22 bytes with its line ending and the negotiation request 8, so with 11
    // in front the frame is 41, or 0x29, and the indicator 36, or 0x24. The protocol byte 0A is 2
    // and 8 combined.
    const auto expected = hex(
        "03 00 00 29 24 E0 00 00 00 00 00 43 6F 6F 6B 69 65 3A 20 6D 73 74 73 68 61 73 68 3D 62 6F 62 0D 0A 01 00 08 "
        "00 0A 00 00 00");
    auto bytes = marlrdp_core::encode_vec(req);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);
    ReadCursor src(expected);
    auto back = X224<ConnectionRequest>::decode(src);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->pdu, req.pdu);
}

TEST(Nego, CorrelationFlagFollowsThePresenceOfTheInfo) {
    // The flag is set by hand while the information is missing. The encoder ignores the caller's
    // setting and writes the flag byte, at offset 12, as zero.
    ConnectionRequest without{std::nullopt, RequestFlag::CORRELATION_INFO_PRESENT, SecurityProtocolFlag::SSL, std::nullopt};
    auto a = marlrdp_core::encode_vec(X224<ConnectionRequest>{without}).value();
    EXPECT_EQ(a[12], 0x00);
    CorrelationInfo info;
    info.correlation_id[0] = 0x77;
    // The opposite mismatch: information without the flag. The encoder sets it, since the decoder
    // relies on the flag to know that 36 more bytes follow.
    ConnectionRequest with{RoutingToken{"tok"}, RequestFlags{}, SecurityProtocolFlag::SSL, info};
    auto b = marlrdp_core::encode_vec(X224<ConnectionRequest>{with}).value();
    ReadCursor src(b);
    auto back = X224<ConnectionRequest>::decode(src);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->pdu.flags.contains(RequestFlag::CORRELATION_INFO_PRESENT));
    EXPECT_EQ(back->pdu.correlation_info, info);
    EXPECT_EQ(back->pdu.nego_data, (std::optional<NegoRequestData>{RoutingToken{"tok"}}));
}

TEST(Nego, RequestDecodeCases) {
    const auto nego_req = hex("01 00 08 00 03 00 00 00");
    const auto nego_req_corr = hex("01 08 08 00 03 00 00 00");
    std::vector<std::uint8_t> corr = hex("06 00 24 00");
    // The structure is 36 bytes, matching the 24 00 in its own length field; the rest is zero.
    corr.resize(36);
    struct Case {
        std::vector<std::uint8_t> variable;
        const char* error;
    };
    // A null error means the request must decode. The 36 extra bytes are accepted after flag 08
    // and are trailing data without it. Type 2 is reported at 12, just after the type byte, and
    // the wrong length at 15, after all four header bytes. The cookie without a line ending
    // occupies 11 to 30, so the search for two closing bytes stops at 30 with one left. The
    // invalid identifier starts at 28, after the 17 characters of the cookie prefix.
    const Case cases[] = {
        {{}, nullptr},
        {nego_req, nullptr},
        {cat(nego_req, hex("00")),
         "[Client X.224 Connection Request] invalid `TPDU header variable part`: has unexpected trailing data"},
        {cat(nego_req, std::vector<std::uint8_t>(36)),
         "[Client X.224 Connection Request] invalid `TPDU header variable part`: has unexpected trailing data"},
        {nego_req_corr,
         "[Client X.224 Connection Request] invalid `TPDU header variable part`: has invalid correlation information "
         "length"},
        {cat(nego_req_corr, corr), nullptr},
        {hex("01 00 08"),
         "[Client X.224 Connection Request] invalid `TPDU header variable part`: has a truncated negotiation request"},
        {hex("02 00 08 00 03 00 00 00"), "[Client X.224 Connection Request] invalid message type (2) at offset 12"},
        {hex("01 00 09 00 03 00 00 00"),
         "[Client X.224 Connection Request] invalid `length` at offset 15: must be eight bytes"},
        {ascii("Cookie: mstshash=bob"), "[Cookie] not enough bytes provided to decode at offset 30: received 1 bytes, expected 2 bytes"},
        {cat(ascii("Cookie: mstshash=\xFF\r\n"), nego_req),
         "[Cookie] invalid `identifier` at offset 28: not valid UTF-8"},
    };
    for (const auto& c : cases) {
        // The frame is named so that it outlives the cursor, which does not own the bytes.
        const auto frame = request_frame(c.variable);
        ReadCursor src(frame);
        auto r = X224<ConnectionRequest>::decode(src);
        if (c.error) {
            ASSERT_FALSE(r) << c.error;
            EXPECT_EQ(r.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
        }
    }
    const auto empty_frame = request_frame({});
    ReadCursor empty(empty_frame);
    auto r = X224<ConnectionRequest>::decode(empty);
    ASSERT_TRUE(r);
    // With no variable part the decoder falls back to an empty protocol set and no cookie or
    // token.
    EXPECT_TRUE(r->pdu.protocol.is_empty());
    EXPECT_FALSE(r->pdu.nego_data);
}

TEST(Nego, CookieIsNotARoutingToken) {
    // A routing token line also begins with Cookie: msts, so matching on too short a prefix would
    // take this cookie for a token.
    const auto frame = request_frame(cat(ascii("Cookie: mstshash=bob\r\n"), hex("01 00 08 00 00 00 00 00")));
    ReadCursor src(frame);
    auto r = X224<ConnectionRequest>::decode(src);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pdu.nego_data, (std::optional<NegoRequestData>{Cookie{"bob"}}));
}

TEST(Nego, OpaqueTokenLimits) {
    auto frame_for = [](std::size_t n, bool corr) {
        ConnectionRequestWithOpaqueRoutingToken req{OpaqueRoutingToken{std::string(n, 'x')}, {}, {},
                                                     corr ? std::optional<CorrelationInfo>(CorrelationInfo{}) : std::nullopt};
        return marlrdp_core::encode_vec(X224<ConnectionRequestWithOpaqueRoutingToken>{req});
    };
    // 203 is the exact limit with correlation information: 6 fixed bytes, 203 of token, 2 of line
    // ending, 8 of negotiation request and 36 of correlation give 255. One more character
    // overflows the indicator.
    auto ok = frame_for(203, true);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ((*ok)[4], 0xFF);
    auto too_long = frame_for(204, true);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(engine_test::invalid_field_name(too_long.error()), "length indicator");

    // The buffer has room for far more than 239 bytes, so the failure comes from the token's own
    // limit of 238 and not from space.
    std::vector<std::uint8_t> room(300);
    WriteCursor w(room);
    EXPECT_EQ(OpaqueRoutingToken{std::string(239, 'x')}.write(w).error().to_string(),
              "[OpaqueRoutingToken] invalid `value`: must contain 1 to 238 printable ASCII bytes");
    // A tab is ASCII but not printable, so it is refused even in a short token.
    EXPECT_FALSE(OpaqueRoutingToken{"a\tb"}.write(w));

    auto round = frame_for(20, false).value();
    ReadCursor src(round);
    auto back = X224<ConnectionRequestWithOpaqueRoutingToken>::decode(src);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->pdu.token.value, std::string(20, 'x'));

    // A valid negotiation request alone is not enough for this type. The token is mandatory and is
    // missed at offset 11, where the variable part starts.
    const auto missing = request_frame(hex("01 00 08 00 00 00 00 00"));
    ReadCursor m(missing);
    EXPECT_EQ(X224<ConnectionRequestWithOpaqueRoutingToken>::decode(m).error().to_string(),
              "[Client X.224 Connection Request with opaque routing token] invalid `routingToken` at offset 11: "
              "missing opaque routing token");
}

TEST(Nego, ConfirmCases) {
    struct Case {
        const char* bytes;
        std::optional<ConnectionConfirm> value;
        const char* error;
    };
    using R = ConnectionConfirm::Response;
    using F = ConnectionConfirm::Failure;
    // The second frame states a length of 0C 00 for an eight-byte structure and is still accepted,
    // whereas the request decoder insists on eight. The last frame stops after four of the eight
    // bytes and is reported as short input.
    const Case cases[] = {
        {"03 00 00 0B 06 D0 00 00 12 34 00", ConnectionConfirm{R{}}, nullptr},
        {"03 00 00 13 0E D0 00 00 12 34 00 02 1F 0C 00 02 00 00 00",
         ConnectionConfirm{R{ResponseFlags::from_bits(0x1F), SecurityProtocolFlag::HYBRID}}, nullptr},
        {"03 00 00 13 0E D0 00 00 12 34 00 03 00 08 00 05 00 00 00", ConnectionConfirm{F{FailureCode{5}}}, nullptr},
        {"03 00 00 13 0E D0 00 00 12 34 00 04 00 08 00 05 00 00 00", std::nullopt,
         "[Server X.224 Connection Confirm] invalid message type (4) at offset 12"},
        {"03 00 00 0F 0A D0 00 00 12 34 00 02 00 08 00", std::nullopt,
         "[<marlrdp_pdu::nego::ConnectionConfirm as marlrdp_pdu::x224::X224Pdu<'_>>::x224_body_decode] not enough "
         "bytes provided to decode at offset 11: received 4 bytes, expected 8 bytes"},
    };
    for (const auto& c : cases) {
        const auto bytes = hex(c.bytes);
        ReadCursor src(bytes);
        auto r = X224<ConnectionConfirm>::decode(src);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            // The optional can be dereferenced here because the entries without an error text are
            // the ones that hold a value.
            EXPECT_EQ(r->pdu, *c.value);
        }
    }
    auto enc = marlrdp_core::encode_vec(X224<ConnectionConfirm>{ConnectionConfirm{F{FailureCode{5}}}}).value();
    // The frames above carry 12 34 in the fixed header, but the encoder writes zeros there. Those
    // two bytes are not kept, so a decoded confirm need not encode back to the same frame.
    EXPECT_EQ(enc, hex("03 00 00 13 0E D0 00 00 00 00 00 03 00 08 00 05 00 00 00"));
}

TEST(Nego, TextForms) {
    EXPECT_EQ(to_string(SecurityProtocol::from_bits(0x0A)), "HYBRID | HYBRID_EX");
    // Bits without a name are kept and printed in hexadecimal after the named ones: 0x21 is SSL
    // and a remaining 0x20. An empty set has a name of its own.
    EXPECT_EQ(to_string(SecurityProtocol::from_bits(0x21)), "SSL | 0x20");
    EXPECT_EQ(to_string(SecurityProtocol{}), "STANDARD_RDP_SECURITY");
    EXPECT_EQ(to_string(ResponseFlags::from_bits(0x40)), "0x40");
    EXPECT_EQ(security_protocol_from_name("HYBRID_EX"), SecurityProtocol(SecurityProtocolFlag::HYBRID_EX));
    EXPECT_EQ(security_protocol_from_name("NOPE"), std::nullopt);
    EXPECT_EQ(FailureCode{5}.to_string(), "CredSSP enhanced RDP security required by server");
    // Codes without a text still show their number, 0 included, so zero is not treated as success.
    EXPECT_EQ(FailureCode{0}.to_string(), "unknown failure code: 0");
    EXPECT_EQ(FailureCode{7}.to_string(), "unknown failure code: 7");
}

TEST(Nego, LengthIndicatorBoundsTheCookie) {
    auto with_cookie = [](std::size_t n) {
        return marlrdp_core::encode_vec(
            X224<ConnectionRequest>{{Cookie{std::string(n, 'c')}, RequestFlags{}, SecurityProtocol{}, std::nullopt}});
    };
    // The cookie line adds 17 characters of prefix and 2 of line ending: 6 + 17 + 222 + 2 + 8 is
    // 255, the most one byte holds. At 223 the encoder must fail, since a wrapped indicator would
    // read as 0.
    auto fits = with_cookie(222);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ((*fits)[4], 0xFF);
    auto over = with_cookie(223);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(),
              "[<marlrdp_pdu::x224::X224<_> as marlrdp_core::encode::Encode>::encode::{{closure}}] invalid `length "
              "indicator` at offset 4: too many elements");
}
