// CredsspSequence: set-up and its errors, the state machine around the final message, the early
// user authorization result, the two PDU hints, server names and the Kerberos settings.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "marlrdp-connector/credssp/credssp.h"

using namespace marlrdp_connector;
using namespace marlrdp_connector::credssp;

namespace {

// The content is of no weight here: these tests never get as far as checking a server's binding.
const std::vector<std::uint8_t> kPublicKey(270, 0x42);

// The protocol decides what follows the final message: with PROTOCOL_HYBRID_EX the sequence waits
// for the early authorization result, with PROTOCOL_HYBRID alone it is finished. The first request
// that init also returns is dropped, because callers hand in client states directly.
CredsspSequence make_sequence(std::uint32_t protocol) {
    auto r = CredsspSequence::init(Credentials::username_password("jane", "pw"), std::string("CORP"), protocol,
                                   ServerName("rdp.example"), kPublicKey, std::nullopt);
    EXPECT_TRUE(r);
    return std::move(r->first);
}

// Stands for the end of a successful exchange without running NTLM. Its default request encodes to
// seven bytes, the size that the tests below count on.
ClientState final_message() { return ClientState{ClientState::Kind::FinalMessage, TsRequest{}}; }

// An error without a source gives an empty string, so expecting "" means expecting no source.
std::string source_text(const ConnectorError& e) { return e.source() ? e.source()->to_string() : std::string(); }

}  // namespace

TEST(CredsspSequence, InitGivesTheEmptyVersion6Request) {
    auto r = CredsspSequence::init(Credentials::username_password("CORP\\jane", "pw"), std::nullopt, PROTOCOL_HYBRID_EX,
                                   ServerName("rdp.example:3389"), kPublicKey, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.state(), CredsspState::Ongoing);
    EXPECT_EQ(r->second, TsRequest{});
    // A SEQUENCE of 5 bytes holding field [0] of 3 bytes, which is the INTEGER 6: the version and
    // nothing else.
    EXPECT_EQ(r->second.encode(), (std::vector<std::uint8_t>{0x30, 0x05, 0xa0, 0x03, 0x02, 0x01, 0x06}));
    // Hints are compared by address, so the sequence must return the shared objects and not
    // copies.
    EXPECT_EQ(r->first.next_pdu_hint(), &CREDSSP_TS_REQUEST_HINT);

    // The first step offers a raw NTLM NEGOTIATE message.
    CredsspProcess op = r->first.process_ts_request(r->second);
    auto step = op.resume();
    auto* state = std::get_if<std::expected<ClientState, SecurityError>>(&step);
    // Two checks in one: the process yielded a result and not some other kind of step, and that
    // result is not an error.
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->kind, ClientState::Kind::ReplyNeeded);
    ASSERT_EQ((*state)->request.nego_tokens.size(), 1u);
    EXPECT_EQ(std::string((*state)->request.nego_tokens[0].begin(), (*state)->request.nego_tokens[0].begin() + 7), "NTLMSSP");
    // A process runs once.
    auto again = op.resume();
    // The second resume still yields a result, now holding an error, so a caller that resumes once
    // too often gets a failure it can handle.
    auto* second = std::get_if<std::expected<ClientState, SecurityError>>(&again);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
}

TEST(CredsspSequence, RefusedUserNames) {
    for (auto [user, domain] : {std::pair<const char*, const char*>{"jane@corp.example", "CORP"},
                                {"jane\\x", "CORP"},
                                {"CORP\\ja@ne", nullptr}}) {
        auto r = CredsspSequence::init(Credentials::username_password(user, "secret-pw"),
                                       domain ? std::optional<std::string_view>(domain) : std::nullopt, PROTOCOL_HYBRID,
                                       ServerName("h"), kPublicKey, std::nullopt);
        ASSERT_FALSE(r) << user;
        EXPECT_EQ(r.error().to_string(), "[invalid username] custom error");
        EXPECT_EQ(r.error().kind().kind, ConnectorErrorKind::Case::Custom);
        ASSERT_NE(r.error().source(), nullptr);
        // The full report of the error must not show the password that was passed in with the bad
        // name.
        EXPECT_EQ(report(r.error()).find("secret-pw"), std::string::npos);
    }
}

TEST(CredsspSequence, FinalMessageUnderHybridFinishes) {
    CredsspSequence seq = make_sequence(PROTOCOL_HYBRID);
    marlrdp_core::WriteBuf buf;
    // Two bytes are already in the buffer, to show that the sequence adds to it and does not start
    // over.
    buf.write_slice(std::vector<std::uint8_t>{0xEE, 0xEE});
    auto w = seq.handle_process_result(final_message(), buf);
    ASSERT_TRUE(w);
    // Counts only what this call wrote: 7, though the buffer now holds 9 bytes.
    EXPECT_EQ(w->size(), std::optional<std::size_t>(7));
    // Appended after what was already written.
    EXPECT_EQ(buf.to_vec(), (std::vector<std::uint8_t>{0xEE, 0xEE, 0x30, 0x05, 0xa0, 0x03, 0x02, 0x01, 0x06}));
    EXPECT_EQ(seq.state(), CredsspState::Finished);
    // A null hint tells the caller that there is no further PDU to read.
    EXPECT_EQ(seq.next_pdu_hint(), nullptr);

    auto done = seq.handle_process_result(final_message(), buf);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "[CredSSP sequence is already done] general error");
    // Four zero bytes would be a success value if the early result were awaited, so this refusal
    // comes from the state and not from the bytes.
    auto fed = seq.decode_server_message(std::vector<std::uint8_t>{0, 0, 0, 0});
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().context(), "attempted to feed server request to CredSSP sequence in an unexpected state");
}

TEST(CredsspSequence, ReplyNeededKeepsOngoing) {
    CredsspSequence seq = make_sequence(PROTOCOL_HYBRID_EX);
    marlrdp_core::WriteBuf buf;
    // Writing a reply does not move the state on; only a final message does that.
    ASSERT_TRUE(seq.handle_process_result(ClientState{ClientState::Kind::ReplyNeeded, TsRequest{}}, buf));
    EXPECT_EQ(seq.state(), CredsspState::Ongoing);
    EXPECT_EQ(seq.next_pdu_hint(), &CREDSSP_TS_REQUEST_HINT);

    // Server messages in Ongoing: a TSRequest (an error code is passed on), or a decode failure.
    auto ok = seq.decode_server_message(std::vector<std::uint8_t>{0x30, 0x0a, 0xa0, 0x03, 0x02, 0x01, 0x06,
                                                                  0xa4, 0x03, 0x02, 0x01, 0x05});
    ASSERT_TRUE(ok);
    ASSERT_TRUE(*ok);
    // Field [4] holds 5. Decoding hands it on as plain data, and it is the client's processing
    // that turns an error code into a failure.
    EXPECT_EQ((*ok)->error_code, 5u);
    // The length is right but the content is no version field, so decoding fails. The decoder's
    // own error is kept as the source.
    auto bad = seq.decode_server_message(std::vector<std::uint8_t>{0x30, 0x01, 0x00});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "[TsRequest] custom error");
    EXPECT_NE(bad.error().source(), nullptr);

    // A TSRequest too large for its 16-bit length is an encoding failure; the state is unchanged.
    TsRequest huge;
    // 70000 bytes is beyond 65535, the most that a 16-bit length can hold. The state is a final
    // message, which would otherwise finish the sequence, so an unchanged Ongoing shows that
    // encoding comes before the state change.
    huge.auth_info = std::vector<std::uint8_t>(70000, 1);
    auto too_big = seq.handle_process_result(ClientState{ClientState::Kind::FinalMessage, huge}, buf);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().to_string(), "[TsRequest] custom error");
    EXPECT_EQ(seq.state(), CredsspState::Ongoing);
}

TEST(CredsspSequence, EarlyUserAuthorizationResult) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* display;  // nullptr: success
        // Null means that the source is not compared; "" means that there must be none.
        const char* source;
    };
    // The result is four bytes, least significant first: {0, 0, 0, 0x80} is reported as 80000000
    // in hex, without padding. Bytes after the fourth are ignored, and three bytes are too few.
    // Only 0 and 5 are known values; any other tried here is invalid, not a denial.
    const Case cases[] = {
        {{0, 0, 0, 0}, nullptr, nullptr},
        {{0, 0, 0, 0, 9, 9}, nullptr, nullptr},
        {{5, 0, 0, 0}, "[CredSSP] access denied", ""},
        {{1, 0, 0, 0}, "[EarlyUserAuthResult] custom error", "got invalid Early User Authorization Result: 1"},
        {{0xff, 0, 0, 0}, "[EarlyUserAuthResult] custom error", "got invalid Early User Authorization Result: ff"},
        {{0, 0, 0, 0x80}, "[EarlyUserAuthResult] custom error", "got invalid Early User Authorization Result: 80000000"},
        {{0, 0, 0}, "[EarlyUserAuthResult] custom error", nullptr},
    };
    for (const auto& c : cases) {
        // Both protocol bits are set, and the HYBRID_EX bit is enough to make the sequence wait
        // for the result.
        CredsspSequence seq = make_sequence(PROTOCOL_HYBRID | PROTOCOL_HYBRID_EX);
        marlrdp_core::WriteBuf buf;
        ASSERT_TRUE(seq.handle_process_result(final_message(), buf));
        ASSERT_EQ(seq.state(), CredsspState::EarlyUserAuthResult);
        ASSERT_EQ(seq.next_pdu_hint(), &CREDSSP_EARLY_USER_AUTH_RESULT_HINT);
        auto r = seq.decode_server_message(c.bytes);
        if (!c.display) {
            ASSERT_TRUE(r);
            // Success carries no TSRequest, so the optional is empty and there is nothing to
            // process.
            EXPECT_FALSE(*r);
            EXPECT_EQ(seq.state(), CredsspState::Finished);
            EXPECT_EQ(seq.next_pdu_hint(), nullptr);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.display);
        if (c.source) {
            EXPECT_EQ(source_text(r.error()), c.source);
        }
        // A denied or malformed result does not finish the sequence, so a caller cannot take it
        // for a completed logon.
        EXPECT_EQ(seq.state(), CredsspState::EarlyUserAuthResult);
    }

    // A client state handed over while the result is awaited ends the sequence without writing.
    CredsspSequence seq = make_sequence(PROTOCOL_HYBRID_EX);
    marlrdp_core::WriteBuf buf;
    ASSERT_TRUE(seq.handle_process_result(final_message(), buf));
    // Cleared so that written_len below counts only what the second call writes.
    buf.clear();
    auto w = seq.handle_process_result(final_message(), buf);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->is_nothing());
    EXPECT_EQ(buf.written_len(), 0u);
    EXPECT_EQ(seq.state(), CredsspState::Finished);
}

TEST(CredsspHints, TsRequestLengths) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        // More means that the bytes so far are a valid start but too few to tell the length;
        // Refused means that no further bytes could help.
        enum { Size, More, Refused } outcome;
        std::size_t length;
    };
    // The length is header plus content: 30 81 80 gives 3 + 128 = 131, and 30 82 01 00 gives 4 +
    // 256 = 260. The top is 0xfffb + 4 = 0xffff; one more byte passes 16 bits and is refused. A
    // wrong tag is refused from its first byte, and so are the indefinite form (80) and three
    // length bytes (83).
    const Case cases[] = {
        {{0x30, 0x81, 0x80}, Case::Size, 131},
        {{0x30, 0x82, 0x01, 0x00}, Case::Size, 260},
        {{0x30, 0x05}, Case::Size, 7},
        {{0x30, 0x82, 0x00, 0x05}, Case::Size, 7},  // non-canonical form, canonical header size
        {{0x30, 0x82, 0xff, 0xfb}, Case::Size, 0xffff},
        {{}, Case::More, 0},
        {{0x30}, Case::More, 0},
        {{0x30, 0x81}, Case::More, 0},
        {{0x30, 0x82, 0x01}, Case::More, 0},
        {{0x31, 0x05}, Case::Refused, 0},
        {{0x31}, Case::Refused, 0},
        {{0x30, 0x83, 0x00, 0x00, 0x05}, Case::Refused, 0},
        {{0x30, 0x80}, Case::Refused, 0},
        {{0x30, 0x82, 0xff, 0xfc}, Case::Refused, 0},
    };
    for (const auto& c : cases) {
        auto r = CREDSSP_TS_REQUEST_HINT.find_size(c.bytes);
        switch (c.outcome) {
            case Case::Size:
                ASSERT_TRUE(r && *r);
                EXPECT_TRUE((*r)->matches);
                EXPECT_EQ((*r)->length, c.length);
                break;
            case Case::More:
                ASSERT_TRUE(r);
                // No error and no match: the caller should read more and ask again.
                EXPECT_FALSE(*r);
                break;
            case Case::Refused:
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().context(), "CredsspTsRequestHint");
                EXPECT_TRUE(r.error().kind().is<marlrdp_core::DecodeErrorKind::Other>());
                EXPECT_NE(r.error().source(), nullptr);
                break;
        }
    }
    // The early result has a fixed size, so the hint answers 4 without looking at the data, even
    // when there is none.
    for (auto bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}}) {
        auto r = CREDSSP_EARLY_USER_AUTH_RESULT_HINT.find_size(bytes);
        ASSERT_TRUE(r && *r);
        EXPECT_EQ(**r, (marlrdp_pdu::HintMatch{true, 4}));
    }
    EXPECT_EQ(CREDSSP_TS_REQUEST_HINT.debug_text(), "CredsspTsRequestHint");
    EXPECT_EQ(CREDSSP_EARLY_USER_AUTH_RESULT_HINT.debug_text(), "CredsspEarlyUserAuthResultHint");
}

TEST(ServerName, Sanitizing) {
    // A bracketed IPv6 address is parsed and printed again: lower case, no scope, and the first of
    // two equally long zero runs shortened. Without brackets it is kept as written, capitals
    // included, and its last colon is not taken for a port separator. Other names lose what
    // follows the last colon, even if that is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"rdp.example:3389", "rdp.example"},
        {"192.0.2.7:3389", "192.0.2.7"},
        {"[2001:DB8::1]:3389", "2001:db8::1"},
        {"[fe80::1%3]:3389", "fe80::1"},
        {"[2001:db8:0:0:1:0:0:1]:443", "2001:db8::1:0:0:1"},
        {"2001:db8::1", "2001:db8::1"},
        {"2001:DB8::1", "2001:DB8::1"},
        {"[2001:DB8::1]", "2001:db8::1"},
        {"rdp.example", "rdp.example"},
        {"host:", "host"},
        {":3389", ""},
        {"192.0.2.7:70000", "192.0.2.7"},  // not a socket address: cut at the last colon
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_server_name(in), out) << in;
    const std::string owned = "rdp.example:3389";
    EXPECT_EQ(ServerName(owned), ServerName(std::string_view(owned)));
    EXPECT_EQ(ServerName(std::string(owned)).as_str(), "rdp.example");
}

TEST(KerberosConfig, KdcUrl) {
    auto ok = KerberosConfig::make(std::string_view("tcp://kdc.corp.example:88"), "WS01");
    ASSERT_TRUE(ok);
    ASSERT_TRUE(ok->kdc_url);
    EXPECT_EQ(ok->kdc_url->host, "kdc.corp.example");
    EXPECT_EQ(ok->kdc_url->port, std::optional<std::uint16_t>(88));
    EXPECT_EQ(ok->client_computer_name, "WS01");
    // Leaving the KDC address out is allowed and gives settings without a URL; only a URL that is
    // present but malformed is an error.
    auto none = KerberosConfig::make(std::nullopt, "WS01");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->kdc_url);
    // In order: no scheme, no host, a port above 65535, a scheme that starts with a digit, and a
    // colon with no port after it.
    for (const char* bad : {"kdc.corp.example", "tcp://", "tcp://kdc:99999", "1tcp://kdc", "tcp://kdc:"}) {
        auto r = KerberosConfig::make(std::string_view(bad), "WS01");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().to_string(), "[invalid KDC URL] custom error");
        EXPECT_NE(r.error().source(), nullptr);
    }

    // A sequence with Kerberos settings uses the Negotiate package, which this build does not carry.
    auto seq = CredsspSequence::init(Credentials::username_password("jane", "pw"), std::string("CORP"), PROTOCOL_HYBRID,
                                     ServerName("rdp.example"), kPublicKey, *ok);
    // Set-up succeeds even so. The missing package shows only when the first request is processed,
    // as an error result.
    ASSERT_TRUE(seq);
    CredsspProcess op = seq->first.process_ts_request(seq->second);
    auto step = op.resume();
    auto& result = std::get<std::expected<ClientState, SecurityError>>(step);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind().status, marlrdp_ntlm::SecurityStatus::UnsupportedFunction);
    EXPECT_EQ(credssp_failure(result.error()).to_string(), "[CredSSP] CredSSP");
}

namespace {

struct TestCert {
    std::vector<std::uint8_t> cert_der;
    std::vector<std::uint8_t> key_der;
};

// A self-signed certificate with an optional common name and an optional UPN.
TestCert make_cert(const char* cn, const char* upn) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    // X.509 counts versions from zero, so 2 is version 3, the one that allows extensions.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), key.get());
    // This points into the certificate, so entries added to it change the subject at once, and it
    // must not be freed here.
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Corvane"), -1, -1, 0);
    if (cn) X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Issuer equals subject in a self-signed certificate. The name is copied, so all its entries
    // must be in place before this call.
    X509_set_issuer_name(x.get(), name);
    if (upn) {
        // The object identifier marks a user principal name. The email entry puts a second
        // alternative name of another kind beside it, which the extraction has to pass over.
        const std::string value = std::string("otherName:1.3.6.1.4.1.311.20.2.3;UTF8:") + upn + ",email:jr@example.org";
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, value.c_str());
        X509_add_ext(x.get(), ext, -1);
        // X509_add_ext stored a copy, so this one is still ours to free.
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers all fields set above; a later change would
    // make it invalid.
    X509_sign(x.get(), key.get(), EVP_sha256());
    TestCert out;
    unsigned char* p = nullptr;
    int n = i2d_X509(x.get(), &p);
    out.cert_der.assign(p, p + n);
    OPENSSL_free(p);
    // With a null pointer i2d allocates the output itself. Without this reset it would write the
    // key into the buffer just freed.
    p = nullptr;
    n = i2d_PrivateKey(key.get(), &p);  // PKCS#1 RSAPrivateKey
    out.key_der.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

// d2i moves the pointer it is given, hence the local copy. The caller owns the result, which is
// null if the bytes do not parse.
X509* parse(const std::vector<std::uint8_t>& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

Credentials smart_card(const TestCert& c) {
    return Credentials{Credentials::SmartCard{SecretString("1234"), SmartCardConfig{c.cert_der, "reader", "container", "csp", c.key_der}}};
}

}  // namespace

TEST(SmartCard, UserNameFromTheCertificate) {
    struct Case {
        const char* cn;
        const char* upn;
        const char* expected;
    };
    // The principal name wins over the common name when both exist, and a certificate with neither
    // gives an empty name, not an error.
    for (const Case c : {Case{"Jane Roe", nullptr, "Jane Roe"}, Case{nullptr, nullptr, ""},
                         Case{"Jane Roe", "jane@corp.example", "jane@corp.example"}}) {
        const TestCert tc = make_cert(c.cn, c.upn);
        std::unique_ptr<X509, decltype(&X509_free)> x(parse(tc.cert_der), X509_free);
        ASSERT_TRUE(x);
        EXPECT_EQ(smart_card_username(x.get()), c.expected);
        EXPECT_EQ(extract_user_principal_name(x.get()).has_value(), c.upn != nullptr);
        // A well-formed smart-card configuration sets up; its logon needs Kerberos.
        auto seq = CredsspSequence::init(smart_card(tc), std::nullopt, PROTOCOL_HYBRID, ServerName("h"), kPublicKey,
                                         std::nullopt);
        ASSERT_TRUE(seq);
        CredsspProcess op = seq->first.process_ts_request(seq->second);
        auto step = op.resume();
        using StepResult = std::expected<ClientState, SecurityError>;
        EXPECT_FALSE(std::get<StepResult>(step));
    }
}

TEST(SmartCard, ConfigurationErrors) {
    const TestCert tc = make_cert("Jane Roe", nullptr);
    // A PIN without a configuration is refused in init, before any certificate is looked at.
    auto missing = CredsspSequence::init(Credentials{Credentials::SmartCard{SecretString("1234"), std::nullopt}},
                                         std::nullopt, PROTOCOL_HYBRID, ServerName("h"), kPublicKey, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "[smart card configuration missing] general error");

    TestCert bad_cert = tc;
    // Half of the DER: the outer length now points past the end of the data.
    bad_cert.cert_der.resize(bad_cert.cert_der.size() / 2);
    auto c = CredsspSequence::init(smart_card(bad_cert), std::nullopt, PROTOCOL_HYBRID, ServerName("h"), kPublicKey, std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().to_string(), "[can't parse certificate] general error");
    // The error stands alone, without a source that says why parsing failed.
    EXPECT_EQ(c.error().source(), nullptr);

    TestCert bad_key = tc;
    // Well-formed DER, a SEQUENCE with the INTEGER 0, but not a private key. So the structure is
    // checked too, not just the lengths; the certificate is left good to single out the key.
    bad_key.key_der = {0x30, 0x03, 0x02, 0x01, 0x00};
    auto k = CredsspSequence::init(smart_card(bad_key), std::nullopt, PROTOCOL_HYBRID, ServerName("h"), kPublicKey, std::nullopt);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().to_string(), "[can't parse private key] general error");
    EXPECT_EQ(k.error().source(), nullptr);
}
