// TSRequest and TSCredentials against hand-built DER bytes, and the decoder's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlrdp-connector/credssp/ts_request.h"
#include "marlrdp-core/tests/support/hex.h"

using namespace marlrdp_connector::credssp;

namespace {

using marlrdp_core::test::from_hex;

// The spaces in the hex strings only group the fields for the reader.
std::vector<std::uint8_t> unhex(std::string_view text) { return from_hex(text); }

}  // namespace

TEST(TsRequest, EncodesHandBuiltBytes) {
    TsRequest empty;
    EXPECT_EQ(empty.encode(), unhex("3005 a003020106"));
    EXPECT_EQ(empty.encoded_len(), 7u);

    TsRequest with_token;
    with_token.nego_tokens.push_back({'a', 'b'});
    // Lengths from the inside out: the token is 2 bytes, its OCTET STRING 4, field [0] 6, the
    // inner SEQUENCE 8, the list 10 (0a). Field [1] then takes 12 bytes, and with 5 for the
    // version that makes 17 (11).
    EXPECT_EQ(with_token.encode(), unhex("3011 a003020106 a10a 3008 3006 a004 04026162"));

    TsRequest full;
    full.version = 3;
    full.auth_info = std::vector<std::uint8_t>{1};
    full.pub_key_auth = std::vector<std::uint8_t>{2, 3};
    full.error_code = 0xC000006D;
    full.client_nonce = std::vector<std::uint8_t>{4};
    // Fields go out by tag number, and the empty token list leaves no [1] at all. The error code
    // takes four bytes without a leading zero, though its top bit is set.
    EXPECT_EQ(full.encode(), unhex("301d a003020103 a203040101 a30404020203 a4060204c000006d a503040104"));
}

TEST(TsRequest, RoundTripsEveryField) {
    TsRequest r;
    r.version = 6;
    // The sizes 48, 200 and 300 need one, two and three length bytes, so each DER length form is
    // used.
    r.nego_tokens = {std::vector<std::uint8_t>(300, 0x11), {0x22}};
    r.auth_info = std::vector<std::uint8_t>(200, 0x33);
    r.pub_key_auth = std::vector<std::uint8_t>(48, 0x44);
    r.error_code = 0x80090308;
    r.client_nonce = std::vector<std::uint8_t>(32, 0x55);
    const auto bytes = r.encode();
    EXPECT_EQ(bytes.size(), r.encoded_len());
    EXPECT_EQ(bytes[1], 0x82);  // long form length
    auto back = TsRequest::decode(bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, r);

    // Three bytes cannot hold the message, and encoding has to report that.
    std::vector<std::uint8_t> small(3);
    EXPECT_FALSE(r.encode_into(small));
}

TEST(TsRequest, DecodesErrorCodesInEitherIntegerForm) {
    auto signed_form = TsRequest::decode(unhex("300d a003020106 a4060204c000006d"));
    ASSERT_TRUE(signed_form);
    EXPECT_EQ(signed_form->error_code, 0xC000006Du);
    // Strict DER puts a zero byte before a positive number with its top bit set; both forms must
    // give the same code.
    auto unsigned_form = TsRequest::decode(unhex("300e a003020106 a407020500c000006d"));
    ASSERT_TRUE(unsigned_form);
    EXPECT_EQ(unsigned_form->error_code, 0xC000006Du);
}

TEST(TsRequest, RefusesMalformedInput) {
    // Variations on the valid 3005a003020106, each with one rule broken. The last has two integers
    // in the version field, with lengths that all agree.
    const std::pair<const char*, const char*> cases[] = {
        {"empty", ""},
        {"not a sequence", "3105a003020106"},
        {"trailing byte", "3005a00302010600"},
        {"content cut short", "3006a003020106"},
        {"missing version", "3006a3040402aabb"},
        {"fields out of order", "300ba3040402aabba003020106"},
        {"unknown field", "300aa003020106a6030401aa"},
        {"version not an integer", "3005a003040106"},
        {"negative version", "3005a0030201ff"},
        {"bad length form", "3080a003020106"},
        {"nego token not wrapped", "300ba003020106a1043002aabb"},
        {"trailing bytes inside a field", "3008a006020106020101"},
    };
    for (const auto& [name, hex] : cases) EXPECT_FALSE(TsRequest::decode(unhex(hex))) << name;
}

TEST(TsCredentials, PasswordFormMatchesHandBuiltBytes) {
    // One UTF-16LE letter per field. Each takes 6 bytes, so the inner SEQUENCE holds 18 (12); it
    // is wrapped whole in an OCTET STRING of 20 (14), after the credential type 1 for a password.
    TsPasswordCreds creds;
    creds.domain_name = {'D', 0};
    creds.user_name = {'U', 0};
    creds.password = {'P', 0};
    EXPECT_EQ(encode_ts_credentials(creds),
              unhex("301d a003020101 a116 0414 3012 a00404024400 a10404025500 a20404025000"));
}
