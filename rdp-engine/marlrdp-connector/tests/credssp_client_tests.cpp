// The CredSSP client against a scripted server that knows the fixed NTLM inputs: the sealed
// public-key binding in both forms (the key and key+1 before version 5, the SHA-256 hashes
// with the client nonce from version 5 on), the delegated TSCredentials, and the refusals.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "marlrdp-connector/credssp/credssp_client.h"
#include "marlrdp-ntlm/messages.h"
#include "marlrdp-ntlm/ntlm.h"
#include "marlrdp-ntlm/text.h"

using namespace marlrdp_connector::credssp;
using namespace marlrdp_ntlm;

namespace {

using Bytes = std::vector<std::uint8_t>;
// These flags go into the CHALLENGE and also into seal_key in Scripted. The two uses have to
// agree, because the client takes its flags from the exchange while the scripted server derives
// its sealing keys from this constant.
constexpr std::uint32_t kFlags = 0xe28a8233;

Bytes challenge_bytes() {
    ChallengeMessage c;
    c.flags = kFlags;
    c.target_name = text::utf16le("CORP");
    c.server_challenge = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<AvPair> pairs = {{static_cast<std::uint16_t>(AvId::NbDomainName), text::utf16le("CORP")},
                                 {static_cast<std::uint16_t>(AvId::Timestamp), Bytes(8, 0x11)}};
    c.target_info = encode_av_pairs(pairs);
    return c.encode();
}

// The zero byte that ends the magic string is part of the hashed data. std::string leaves it out,
// so it is pushed by hand between the magic and the nonce.
Bytes sha256(const std::string& magic, const Bytes& nonce, const Bytes& key) {
    Bytes data(magic.begin(), magic.end());
    data.push_back(0);
    data.insert(data.end(), nonce.begin(), nonce.end());
    data.insert(data.end(), key.begin(), key.end());
    Bytes out(32);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// The server's half of the sealed channel, built straight from the known session key without
// reading the client's NTLM messages. NTLM sealing runs one key stream and one sequence count per
// direction, so each message must be unsealed or sealed in the order in which it is sent, and a
// new client needs a new Scripted.
struct Scripted {
    // Must stay the first member: the initialisers of both sealing states read it, and members are
    // initialised in declaration order.
    Key16 key{};
    SealingState client_side;  // what the client seals, as the server unseals it
    SealingState server_side;  // what the server seals
    Scripted()
        : key(make_key()),
          client_side(*sign_key(key, true), *seal_key(key, kFlags, true), true),
          server_side(*sign_key(key, false), *seal_key(key, kFlags, false), true) {}
    // The same 0x55 bytes as exported_session_key in make_client. If one changes without the
    // other, no sealed message can be opened.
    static Key16 make_key() {
        Key16 k{};
        k.fill(0x55);
        return k;
    }
};

// The bytes run 0xFE, 0x05, 0x0C and so on, modulo 256. Starting at 0xFE lets the key+1 form be
// made by raising the first byte alone, with no carry into the second.
const Bytes kPublicKey = [] {
    Bytes k(270);
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 0xFE);
    return k;
}();

CredsspClient make_client(std::string user = "CORP\\jane") {
    auto client = CredsspClient::create(kPublicKey,
                                        AuthIdentity{*Username::parse(user), crypto::SecretBytes(Bytes{'p', 'w', '!'})},
                                        CredsspMode::WithCredentials, NtlmPackageConfig{}, "TERMSRV/rdp.example");
    EXPECT_TRUE(client);
    // All random inputs are pinned before the first step, so the server can derive the same keys
    // and hashes. The tests rebuild the nonce as 32 bytes of 0x9c.
    NtlmFixedInputs fixed;
    fixed.client_challenge.fill(0xaa);
    fixed.exported_session_key.fill(0x55);
    client->set_ntlm_fixed_inputs(fixed);
    std::array<std::uint8_t, kNonceLen> nonce{};
    nonce.fill(0x9c);
    client->set_fixed_nonce(nonce);
    return std::move(*client);
}

// Runs one request through a fresh process and takes its finished result. std::get throws if the
// process yields anything else, so a client that stopped to ask for something would fail the test.
std::expected<ClientState, SecurityError> step(CredsspClient& client, const TsRequest& request) {
    CredsspProcess op = client.process(request);
    return std::get<std::expected<ClientState, SecurityError>>(op.resume());
}

}  // namespace

TEST(CredsspClient, BindingFormsAndDelegatedCredentials) {
    // Versions 4 and 5 are the two sides of the change of binding form; 2 and 6 lie further out on
    // each side.
    for (std::uint32_t version : {2u, 4u, 5u, 6u}) {
        SCOPED_TRACE(version);
        CredsspClient client = make_client();
        Scripted server;
        auto first = step(client, TsRequest{});
        ASSERT_TRUE(first);
        EXPECT_EQ(first->kind, ClientState::Kind::ReplyNeeded);
        // The client offers 6 in each round, since it has not heard the server's version yet.
        EXPECT_EQ(first->request.version, 6u);

        TsRequest challenge;
        // The version in the server's reply, not the one the client offered, selects the binding
        // form.
        challenge.version = version;
        challenge.nego_tokens = {challenge_bytes()};
        auto second = step(client, challenge);
        ASSERT_TRUE(second) << second.error().to_string();
        EXPECT_EQ(second->kind, ClientState::Kind::ReplyNeeded);
        ASSERT_TRUE(second->request.pub_key_auth);
        EXPECT_EQ(second->request.client_nonce.has_value(), version >= 5);
        // This is the first message the client seals. It has to be unsealed before auth_info
        // below, or the key stream is out of step.
        auto binding = server.client_side.unseal(*second->request.pub_key_auth);
        ASSERT_TRUE(binding);
        const Bytes nonce(32, 0x9c);
        const Bytes expected_client = version >= 5 ? sha256("CredSSP Client-To-Server Binding Hash", nonce, kPublicKey) : kPublicKey;
        EXPECT_EQ(*binding, expected_client);

        // The server's hash uses another magic string than the client's, so the two directions
        // give different values for the same nonce and key.
        Bytes server_binding = version >= 5 ? sha256("CredSSP Server-To-Client Binding Hash", nonce, kPublicKey) : kPublicKey;
        if (version < 5) server_binding[0] = static_cast<std::uint8_t>(server_binding[0] + 1);  // 0xFE -> 0xFF
        TsRequest reply;
        reply.version = version;
        reply.pub_key_auth = *server.server_side.seal(server_binding);
        auto last = step(client, reply);
        ASSERT_TRUE(last) << last.error().to_string();
        EXPECT_EQ(last->kind, ClientState::Kind::FinalMessage);
        ASSERT_TRUE(last->request.auth_info);
        auto creds = server.client_side.unseal(*last->request.auth_info);
        ASSERT_TRUE(creds);
        // The logon name CORP\jane is delegated in two parts, domain and user.
        TsPasswordCreds expected;
        expected.domain_name = text::utf16le("CORP");
        expected.user_name = text::utf16le("jane");
        expected.password = text::utf16le("pw!");
        EXPECT_EQ(*creds, encode_ts_credentials(expected));

        // The exchange is over.
        auto after = step(client, reply);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().kind().status, SecurityStatus::OutOfSequence);
    }
}

TEST(CredsspClient, RefusesAWrongServerBinding) {
    // Before version 5 the server must answer with key+1, not with the key itself: an echo of
    // our own pubKeyAuth is refused and no credentials leave the client.
    for (std::uint32_t version : {4u, 6u}) {
        CredsspClient client = make_client();
        Scripted server;
        ASSERT_TRUE(step(client, TsRequest{}));
        TsRequest challenge;
        challenge.version = version;
        challenge.nego_tokens = {challenge_bytes()};
        auto second = step(client, challenge);
        ASSERT_TRUE(second);
        // The client's binding is opened and sealed again with the server's keys. The signature
        // therefore holds, and the refusal can come only from the content: the plain key in
        // version 4, the client-to-server hash in version 6.
        auto echoed = server.client_side.unseal(*second->request.pub_key_auth);
        TsRequest reply;
        reply.version = version;
        reply.pub_key_auth = *server.server_side.seal(*echoed);
        auto last = step(client, reply);
        ASSERT_FALSE(last);
        EXPECT_EQ(last.error().kind().status, SecurityStatus::MessageAltered);
    }
}

TEST(CredsspClient, ServerErrorsAndMissingFields) {
    {
        CredsspClient client = make_client();
        ASSERT_TRUE(step(client, TsRequest{}));
        TsRequest refused;
        // STATUS_LOGON_FAILURE. The request has no token either, yet the result is LogonDenied and
        // not InvalidToken, so the error code is looked at first. The code stays readable in the
        // error text.
        refused.error_code = 0xC000006D;
        auto r = step(client, refused);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind().status, SecurityStatus::LogonDenied);
        EXPECT_NE(r.error().to_string().find("0xc000006d"), std::string::npos);
    }
    {
        CredsspClient client = make_client();
        ASSERT_TRUE(step(client, TsRequest{}));
        auto r = step(client, TsRequest{});  // no CHALLENGE token
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind().status, SecurityStatus::InvalidToken);
    }
    {
        CredsspClient client = make_client();
        ASSERT_TRUE(step(client, TsRequest{}));
        TsRequest challenge;
        challenge.nego_tokens = {challenge_bytes()};
        ASSERT_TRUE(step(client, challenge));
        // By now the client has sent its own binding and waits for the server's, so the same empty
        // request fails for a different missing field.
        auto r = step(client, TsRequest{});  // no pubKeyAuth
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind().status, SecurityStatus::InvalidToken);
    }
}

TEST(CredsspClient, UserPrincipalNameIsDelegatedWhole) {
    CredsspClient client = make_client("jane@corp.example");
    Scripted server;
    ASSERT_TRUE(step(client, TsRequest{}));
    // The version is left at its default of 6, hence the hash form of the binding in the reply.
    TsRequest challenge;
    challenge.nego_tokens = {challenge_bytes()};
    auto second = step(client, challenge);
    ASSERT_TRUE(second);
    (void)server.client_side.unseal(*second->request.pub_key_auth);
    TsRequest reply;
    reply.pub_key_auth = *server.server_side.seal(sha256("CredSSP Server-To-Client Binding Hash", Bytes(32, 0x9c), kPublicKey));
    auto last = step(client, reply);
    ASSERT_TRUE(last);
    auto creds = server.client_side.unseal(*last->request.auth_info);
    // domain_name stays empty: a name with @ is not split, and the whole of it goes into
    // user_name.
    TsPasswordCreds expected;
    expected.user_name = text::utf16le("jane@corp.example");
    expected.password = text::utf16le("pw!");
    EXPECT_EQ(*creds, encode_ts_credentials(expected));
}
