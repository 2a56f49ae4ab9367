/*
 * Checks the Client Info PDU codec and the auto-reconnect cookie derived from a server's cookie.
 * One sample PDU feeds the layout, round-trip and truncation tests, so changing its strings shifts
 * the offsets that those tests use. The cookie's verifier is recomputed with OpenSSL,
 * independently of the code under test.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/rdp/client_info.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu::rdp::client_info;
using engine_test::hex;
using marlrdp_core::ReadCursor;

namespace {

ClientInfoPdu sample(bool with_cookie) {
    ClientInfoPdu pdu;
    pdu.client_info.credentials = Credentials("user", "secret", std::string("DOM"));
    // COMPRESSION adds 0x80, giving 0x4B01F3. The encoder then places type 3 in bits 9-12 (0x600),
    // which makes the 0x4B07F3 seen on the wire.
    pdu.client_info.flags = 0x4B0173 | ClientInfoFlags::COMPRESSION;
    pdu.client_info.compression_type = CompressionType::Rdp61;
    pdu.client_info.extra_info.address_family = AddressFamily::Inet;
    pdu.client_info.extra_info.address = "192.168.1.10";
    pdu.client_info.extra_info.dir = "C:\\corvane";
    TimezoneInfo tz;
    tz.bias = -60;
    tz.standard_name = "W. Europe Standard Time";
    // Read in the Windows SYSTEMTIME order, year 0 marks a yearly rule and day 5 means the last
    // such weekday: the last Sunday of October at 03:00.
    tz.standard_date = SystemTime{0, 10, 0, 5, 3, 0, 0, 0};
    tz.daylight_name = "W. Europe Daylight Time";
    tz.daylight_date = SystemTime{0, 3, 0, 5, 2, 0, 0, 0};
    tz.daylight_bias = -60;
    ExtendedClientOptionalInfoBuilder b;
    b.timezone(tz).session_id(0).performance_flags(0x86);
    if (with_cookie) {
        marlrdp_pdu::rdp::session_info::ServerAutoReconnect cookie{7, {}};
        for (std::size_t i = 0; i < 16; ++i) cookie.random_bits[i] = static_cast<std::uint8_t>(i);
        b.auto_reconnect(ClientAutoReconnect::from_server_cookie(cookie));
    }
    pdu.client_info.extra_info.optional_data = b.build();
    return pdu;
}

}  // namespace

TEST(RdpClientInfo, EncodesHeaderFlagsAndLengths) {
    const ClientInfoPdu pdu = sample(false);
    auto bytes = marlrdp_core::encode_vec(pdu);
    ASSERT_TRUE(bytes.has_value());
    // Strings are written with a 2-byte terminator that their counts leave out: "secret" counts 12
    // but takes 14 bytes. The address takes 26 bytes for 13 units and the directory 22 for 11.
    ASSERT_EQ(bytes->size(), pdu.size());
    // Security header SEC_INFO_PKT, code page 0, flags with type 3 in bits 9-12, then the
    // byte counts without terminators: domain 6, user 8, password 12, shell 0, dir 0.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 22),
              hex("40 00 00 00 00 00 00 00 F3 07 4B 00 06 00 08 00 0C 00 00 00 00 00"));
    // "DOM\0" in UTF-16.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin() + 22, bytes->begin() + 30), hex("44 00 4F 00 4D 00 00 00"));
    // Total: header 4 + 18 + (8 + 10 + 14 + 2 + 2) + extended (2 + 2 + 26 + 2 + 22 + 172 + 4 + 4).
    EXPECT_EQ(bytes->size(), 4u + 18 + 36 + 234);
}

TEST(RdpClientInfo, RoundTripsWithAndWithoutCookie) {
    // The cookie is the last optional field, so both endings of the PDU are covered; an absent
    // cookie must come back absent for the comparison to hold.
    for (bool cookie : {false, true}) {
        const ClientInfoPdu pdu = sample(cookie);
        auto bytes = marlrdp_core::encode_vec(pdu);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), pdu.size());
        ReadCursor src(*bytes);
        auto back = ClientInfoPdu::decode(src);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(*back, pdu);
        EXPECT_EQ(src.remaining(), 0u);
    }
}

// Without the Unicode flag, counts and terminators are in single bytes. A missing domain is
// written like an empty one and reads back as missing. The final 17 is the low byte of the IPv6
// address family, 23.
TEST(RdpClientInfo, AnsiStringsWithoutUnicodeFlag) {
    ClientInfoPdu pdu;
    pdu.client_info.credentials = Credentials("ab", "", std::nullopt);
    pdu.client_info.extra_info.address = "::1";
    pdu.client_info.extra_info.address_family = AddressFamily::Inet6;
    auto bytes = marlrdp_core::encode_vec(pdu).value();
    // cbDomain 0, cbUserName 2; domain "\0", user "ab\0", password "\0", shell "\0", dir "\0".
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 30),
              hex("00 00 02 00 00 00 00 00 00 00 00 61 62 00 00 00 00 17"));
    ReadCursor src(bytes);
    auto back = ClientInfoPdu::decode(src);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->client_info.credentials.username, "ab");
    EXPECT_FALSE(back->client_info.credentials.domain.has_value());
    EXPECT_EQ(back->client_info.extra_info.address, "::1");
}

TEST(RdpClientInfo, AutoReconnectVerifierIsHmacMd5OfZeroClientRandom) {
    marlrdp_pdu::rdp::session_info::ServerAutoReconnect cookie{0x12345678, {}};
    for (std::size_t i = 0; i < 16; ++i) cookie.random_bits[i] = static_cast<std::uint8_t>(0xA0 + i);
    const ClientAutoReconnect arc = ClientAutoReconnect::from_server_cookie(cookie);

    unsigned char expected[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    // The message is 32 zero bytes and the key is the server's 16 random bytes.
    const std::array<std::uint8_t, 32> zeros{};
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // OpenSSL takes this parameter through a non-const pointer, hence the writable array; a size
    // of 0 makes it measure the string itself.
    char digest[] = "MD5";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    ASSERT_EQ(EVP_MAC_init(ctx, cookie.random_bits.data(), cookie.random_bits.size(), params), 1);
    ASSERT_EQ(EVP_MAC_update(ctx, zeros.data(), zeros.size()), 1);
    ASSERT_EQ(EVP_MAC_final(ctx, expected, &len, sizeof expected), 1);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    ASSERT_EQ(len, 16u);
    EXPECT_TRUE(std::equal(arc.security_verifier.begin(), arc.security_verifier.end(), expected));

    const auto wire = arc.to_bytes();
    // Length 28 (12 bytes of fields plus the 16-byte verifier), version 1, then the logon id in
    // little-endian order.
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.begin() + 12), hex("1C 00 00 00 01 00 00 00 78 56 34 12"));
    EXPECT_EQ(ClientAutoReconnect::from_bytes(wire), arc);
    ExtendedClientOptionalInfoBuilder b;
    // The builder also accepts the 28 wire bytes and must parse them into the same cookie.
    EXPECT_EQ(b.auto_reconnect_cookie(wire).build().auto_reconnect, arc);
}

TEST(RdpClientInfo, TruncatedInfoFails) {
    auto bytes = marlrdp_core::encode_vec(sample(false)).value();
    // The cuts fall inside the security header (3), inside the flags (10), right after the domain
    // (30) and right after the address family (60), since the fixed part and its strings end at 4
    // + 18 + 36 = 58.
    for (std::size_t n : {std::size_t{3}, std::size_t{10}, std::size_t{30}, std::size_t{60}}) {
        ReadCursor src(std::span<const std::uint8_t>(bytes).first(n));
        EXPECT_FALSE(ClientInfoPdu::decode(src).has_value()) << n;
    }
}
