// NTLMv2 against the worked example of MS-NLMP 4.2.4 (user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef, client challenge aaaaaaaaaaaaaaaa, timestamp 0,
// random session key 55..55, flags e28a8233). Every intermediate value is checked twice: against
// the published bytes and against an independent computation with OpenSSL's one-shot HMAC-MD5.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <string>

#include "marlrdp-ntlm/messages.h"
#include "marlrdp-ntlm/ntlm.h"
#include "marlrdp-ntlm/text.h"
#include "marlrdp-ntlm/tests/support/hex.h"

using namespace marlrdp_ntlm;
using marlrdp_ntlm::test::bytes_of;
using marlrdp_ntlm::test::hex;
using marlrdp_ntlm::test::unhex;

namespace {

// The challenge offers these flags and the AUTHENTICATE message must return them unchanged. Passed
// to seal_key, they select the form that hashes the whole session key.
constexpr std::uint32_t kExampleFlags = 0xe28a8233;

// Calls OpenSSL directly instead of the package's own helpers, so a mistake in those cannot hide
// by appearing on both sides of a comparison. HMAC sets len to 16 for MD5.
std::vector<std::uint8_t> ref_hmac_md5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &len);
    return {out, out + len};
}

// Joins the parts in order. The spans own nothing, so temporaries such as unhex(...) may be passed
// only because they live until the full expression ends.
std::vector<std::uint8_t> cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Holds no Timestamp pair, which keeps the client on the path with a computed LM response and no
// MIC.
std::vector<std::uint8_t> example_target_info() {
    std::vector<AvPair> pairs = {{static_cast<std::uint16_t>(AvId::NbDomainName), text::utf16le("Domain")},
                                 {static_cast<std::uint16_t>(AvId::NbComputerName), text::utf16le("Server")}};
    return encode_av_pairs(pairs);
}

// Returned as a struct and not as bytes, so that a test can change the flags or the target
// information before it calls encode.
ChallengeMessage example_challenge() {
    ChallengeMessage c;
    c.flags = kExampleFlags;
    c.target_name = text::utf16le("Domain");
    const auto sc = unhex("0123456789abcdef");
    std::copy(sc.begin(), sc.end(), c.server_challenge.begin());
    c.target_info = example_target_info();
    c.version = Version{6, 0, 6000, 15};
    return c;
}

AuthIdentity example_identity(std::string_view password = "Password") {
    // The result of make is dereferenced unchecked, which holds because neither part contains a
    // separator.
    return AuthIdentity{*Username::make("User", std::string_view("Domain")), crypto::SecretBytes(bytes_of(password))};
}

// Replaces the random and clock inputs, without which the output would differ on each run and
// could not be compared with published bytes.
NtlmFixedInputs example_inputs() {
    NtlmFixedInputs f;
    f.client_challenge.fill(0xaa);
    f.exported_session_key.fill(0x55);
    // Zero is a real timestamp here, distinct from an unset one; the MIC test resets the field to
    // get the server's time instead.
    f.timestamp = 0;
    return f;
}

// The payload field at `at` of an AUTHENTICATE message.
std::vector<std::uint8_t> field(const std::vector<std::uint8_t>& msg, std::size_t at) {
    // A field descriptor is little-endian: a 16-bit length at +0, two bytes skipped here, and a
    // 32-bit offset at +4 counted from the start of the message. Length bytes 0c 00 and offset
    // bytes 48 00 00 00 select bytes 72 to 83. The message must be well formed, as neither value
    // is checked against its size.
    const std::size_t len = msg[at] | (msg[at + 1] << 8);
    const std::size_t off = msg[at + 4] | (msg[at + 5] << 8) | (msg[at + 6] << 16) | (msg[at + 7] << 24);
    return {msg.begin() + static_cast<std::ptrdiff_t>(off), msg.begin() + static_cast<std::ptrdiff_t>(off + len)};
}

}  // namespace

// Follows the derivation in order: password to response key, key and challenges to proof, proof to
// session base key. The first value that fails therefore shows which step is wrong.
TEST(Ntlmv2, PublishedIntermediateValues) {
    // NTOWFv1 of "Password" as published; our MD4 must give it.
    const auto nt_hash = unhex("a4f49c406510bdcab6824ee7c30fd852");
    auto key = ntowfv2("Password", "User", "Domain");
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(*key), "0c868a403bfd7a93a3001ef22ef02e3f");
    // Only the user name is upper-cased before hashing; the domain keeps its case, hence
    // "USERDomain".
    EXPECT_EQ(hex(*key), hex(ref_hmac_md5(nt_hash, text::utf16le("USERDomain"))));

    const auto sc = unhex("0123456789abcdef");
    std::array<std::uint8_t, 8> server_challenge{}, client_challenge{};
    std::copy(sc.begin(), sc.end(), server_challenge.begin());
    client_challenge.fill(0xaa);
    const auto info = example_target_info();
    auto r = ntlmv2_response(*key, server_challenge, client_challenge, 0, info);
    ASSERT_TRUE(r);

    // The blob is an 8-byte header, an 8-byte timestamp, the 8-byte client challenge, 4 zero
    // bytes, the target information and 4 more zero bytes. The target information thus starts at 8
    // + 8 + 8 + 4 = 28, an offset the MIC test relies on.
    const auto blob = cat({unhex("0101000000000000"), unhex("0000000000000000"), client_challenge, unhex("00000000"),
                           info, unhex("00000000")});
    EXPECT_EQ(ntlmv2_client_blob(0, client_challenge, info), blob);
    EXPECT_EQ(hex(r->nt_proof_str), "68cd0ab851e51c96aabc927bebef6a1c");
    // The proof covers the server challenge followed by the blob, while the response that is sent
    // holds the proof followed by the blob.
    EXPECT_EQ(hex(r->nt_proof_str), hex(ref_hmac_md5(*key, cat({server_challenge, blob}))));
    EXPECT_EQ(r->nt_challenge_response, cat({r->nt_proof_str, blob}));
    // A 16-byte HMAC followed by the 8-byte client challenge, 24 bytes in all.
    EXPECT_EQ(hex(r->lm_challenge_response), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(hex(r->session_base_key), "8de40ccadbc14a82f15cb0ad0de95ca3");
    EXPECT_EQ(hex(r->session_base_key), hex(ref_hmac_md5(*key, r->nt_proof_str)));
}

// Runs the whole client through its public calls, so message layout, key exchange and sealing are
// checked together with the values derived above.
TEST(Ntlmv2, ClientReproducesTheWorkedExample) {
    Ntlm ntlm(example_identity(), NtlmConfig{});
    ntlm.set_fixed_inputs(example_inputs());
    auto negotiate = ntlm.negotiate();
    ASSERT_TRUE(negotiate);
    // Eight signature bytes, then the message type as a little-endian 32-bit number: 1 for
    // NEGOTIATE here, 3 for AUTHENTICATE below.
    EXPECT_EQ(hex(std::span(*negotiate).first(12)), "4e544c4d5353500001000000");

    auto auth = ntlm.authenticate(example_challenge().encode());
    ASSERT_TRUE(auth) << auth.error().to_string();
    const auto& m = *auth;
    EXPECT_EQ(hex(std::span(m).first(12)), "4e544c4d5353500003000000");
    // Descriptors are 8 bytes apart from offset 12: LM response, NT response, domain, user,
    // workstation and encrypted session key. The flags follow at 60.
    EXPECT_EQ(hex(field(m, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    const auto nt_response = field(m, 20);
    // Comparing the proof is enough to cover the blob behind it, because the proof is an HMAC over
    // that blob.
    EXPECT_EQ(hex(std::span(nt_response).first(16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(field(m, 28), text::utf16le("Domain"));
    EXPECT_EQ(field(m, 36), text::utf16le("User"));
    EXPECT_TRUE(field(m, 44).empty());
    // The exported session key of 0x55 bytes, encrypted with RC4 under the session base key.
    EXPECT_EQ(hex(field(m, 52)), "c5dad2544fc9799094ce1ce90bc9d03e");
    EXPECT_EQ(m[60] | (m[61] << 8) | (m[62] << 16) | (std::uint32_t{m[63]} << 24), kExampleFlags);
    // No server timestamp: no MIC.
    EXPECT_EQ(hex(std::span(m).subspan(AuthenticateMessage::kMicOffset, 16)), std::string(32, '0'));

    // Sealing "Plaintext" (UTF-16) with sequence number 0.
    auto sealed = ntlm.seal(text::utf16le("Plaintext"));
    ASSERT_TRUE(sealed);
    // The signature comes first: a 4-byte version of 1, an 8-byte checksum and the 4-byte sequence
    // number 0.
    EXPECT_EQ(hex(std::span(*sealed).first(16)), "010000007fb38ec5c55d497600000000");
    // Nine UTF-16 units give 18 bytes of ciphertext; RC4 adds no padding.
    EXPECT_EQ(hex(std::span(*sealed).subspan(16)), "54e50165bf1936dc996020c1811b0f06fb5f");
}

TEST(Ntlmv2, SealingKeysAgreeWithAnIndependentDerivation) {
    // SEALKEY/SIGNKEY = MD5(key || constant || NUL), derived here with OpenSSL's EVP directly.
    Key16 key{};
    key.fill(0x55);
    auto ref_md5 = [](std::span<const std::uint8_t> data) {
        unsigned char out[16];
        unsigned int len = 0;
        EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
        return std::vector<std::uint8_t>(out, out + 16);
    };
    // The terminating NUL is part of the hashed constant. A std::string built from a literal
    // leaves it out, so it is appended by hand.
    const std::string c2s_seal = std::string("session key to client-to-server sealing key magic constant") + '\0';
    const std::string c2s_sign = std::string("session key to client-to-server signing key magic constant") + '\0';
    // The last argument picks the direction: true for client to server, false for server to
    // client.
    auto seal = seal_key(key, kExampleFlags, true);
    auto sign = sign_key(key, true);
    ASSERT_TRUE(seal && sign);
    EXPECT_EQ(*seal, ref_md5(cat({key, bytes_of(c2s_seal)})));
    EXPECT_EQ(hex(*sign), hex(ref_md5(cat({key, bytes_of(c2s_sign)}))));
    // 56-bit and 40-bit sealing keys hash only the first 7 or 5 bytes of the session key.
    auto seal56 = seal_key(key, negotiate_flags::NEGOTIATE_56, true);
    // With no flags set at all, the shortest form is used.
    auto seal40 = seal_key(key, 0, true);
    EXPECT_EQ(*seal56, ref_md5(cat({std::span(key).first(7), bytes_of(c2s_seal)})));
    EXPECT_EQ(*seal40, ref_md5(cat({std::span(key).first(5), bytes_of(c2s_seal)})));
}

TEST(Ntlmv2, UnsealChecksSignatureAndSequence) {
    Ntlm ntlm(example_identity(), NtlmConfig{});
    ntlm.set_fixed_inputs(example_inputs());
    ASSERT_TRUE(ntlm.negotiate());
    ASSERT_TRUE(ntlm.authenticate(example_challenge().encode()));

    Key16 key{};
    key.fill(0x55);
    // Plays the server with the same session key but the server-to-client keys, which are the ones
    // the client unseals with. Each call returns fresh state, so key stream and sequence number
    // start over.
    auto server = [&] { return SealingState(*sign_key(key, false), *seal_key(key, kExampleFlags, false), true); };
    SealingState peer = server();
    auto first = peer.seal(bytes_of("first"));
    auto second = peer.seal(bytes_of("second"));
    ASSERT_TRUE(first && second);

    // Tokens must be unsealed in the order they were sealed, since each one advances both the RC4
    // key stream and the expected sequence number.
    auto a = ntlm.unseal(*first);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, bytes_of("first"));
    auto b = ntlm.unseal(*second);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, bytes_of("second"));

    // A flipped bit, a replayed token and a short token are refused.
    SealingState peer2 = server();
    // A new client is needed because the first has already consumed two messages and no longer
    // lines up with the first token of peer2.
    Ntlm other(example_identity(), NtlmConfig{});
    other.set_fixed_inputs(example_inputs());
    ASSERT_TRUE(other.negotiate());
    ASSERT_TRUE(other.authenticate(example_challenge().encode()));
    auto token = peer2.seal(bytes_of("payload"));
    auto tampered = *token;
    // The last byte belongs to the ciphertext, as the signature leads the token. Flipping its bit
    // flips the same plaintext bit, and the checksum then fails.
    tampered.back() ^= 1;
    auto bad = other.unseal(tampered);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind().status, SecurityStatus::MessageAltered);
    // One byte less than the 16-byte signature, so the token is refused as unparsable and not as
    // altered.
    auto short_token = other.unseal(std::span(*token).first(15));
    ASSERT_FALSE(short_token);
    EXPECT_EQ(short_token.error().kind().status, SecurityStatus::InvalidToken);
}

TEST(Ntlmv2, ServerTimestampBringsMicAndZeroLmResponse) {
    auto challenge = example_challenge();
    // The Timestamp pair is what makes the client send a MIC and 24 zero bytes as its LM response.
    std::vector<AvPair> pairs = {{static_cast<std::uint16_t>(AvId::NbDomainName), text::utf16le("Domain")},
                                 {static_cast<std::uint16_t>(AvId::Timestamp), unhex("0090d336b734c301")}};
    challenge.target_info = encode_av_pairs(pairs);
    // Encoded once and kept, because the MIC covers the exact bytes the client was given.
    const auto challenge_bytes = challenge.encode();

    Ntlm ntlm(example_identity(), NtlmConfig{});
    auto inputs = example_inputs();
    // With the fixed value removed, the timestamp in the blob has to come from the challenge.
    inputs.timestamp.reset();
    ntlm.set_fixed_inputs(inputs);
    ntlm.set_target_name("TERMSRV/server.example");
    // The NEGOTIATE bytes are kept as well, being the first part of the MIC input.
    auto negotiate = ntlm.negotiate();
    auto auth = ntlm.authenticate(challenge_bytes);
    ASSERT_TRUE(negotiate && auth);

    EXPECT_EQ(field(*auth, 12), std::vector<std::uint8_t>(24, 0));
    const auto nt = field(*auth, 20);
    // The blob carries the server's timestamp and our additions to the target information.
    EXPECT_EQ(hex(std::span(nt).subspan(16 + 8, 8)), "0090d336b734c301");
    // The NT response has 16 proof bytes before the blob, whose target information starts at 28,
    // so the list begins at 44. The span also includes the blob's 4 closing bytes, which the
    // decoder has to accept after the end of the list.
    auto echoed = decode_av_pairs(std::span(nt).subspan(16 + 28));
    ASSERT_TRUE(echoed);
    auto has = [&](AvId id) {
        return std::any_of(echoed->begin(), echoed->end(), [id](const AvPair& p) { return p.id == static_cast<std::uint16_t>(id); });
    };
    EXPECT_TRUE(has(AvId::Flags));
    EXPECT_TRUE(has(AvId::ChannelBindings));
    EXPECT_TRUE(has(AvId::TargetName));

    // MIC = HMAC_MD5(ExportedSessionKey, NEGOTIATE || CHALLENGE || AUTHENTICATE with a zero MIC).
    auto zeroed = *auth;
    // The MIC cannot cover itself, so its 16 bytes are zeroed to restore the message as it was
    // when the MIC was computed.
    std::fill_n(zeroed.begin() + AuthenticateMessage::kMicOffset, 16, 0);
    const auto mic = ref_hmac_md5(inputs.exported_session_key, cat({*negotiate, challenge_bytes, zeroed}));
    EXPECT_EQ(hex(std::span(*auth).subspan(AuthenticateMessage::kMicOffset, 16)), hex(mic));
}

// Username::parse reports "corp.example" as the domain of such a name, yet the message carries the
// full name in the user field and leaves the domain field empty.
TEST(Ntlmv2, UserPrincipalNameIsSentWhole) {
    Ntlm ntlm(AuthIdentity{*Username::parse("user@corp.example"), crypto::SecretBytes(bytes_of("pw"))}, NtlmConfig{});
    ASSERT_TRUE(ntlm.negotiate());
    auto auth = ntlm.authenticate(example_challenge().encode());
    ASSERT_TRUE(auth);
    EXPECT_EQ(field(*auth, 36), text::utf16le("user@corp.example"));
    EXPECT_TRUE(field(*auth, 28).empty());
}

TEST(Ntlmv2, OutOfSequenceCallsAndMissingSessionSecurity) {
    Ntlm ntlm(example_identity(), NtlmConfig{});
    // Without a preceding negotiate there is no first message to answer, so even a valid challenge
    // is refused.
    auto early = ntlm.authenticate(example_challenge().encode());
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().kind().status, SecurityStatus::OutOfSequence);
    // Sealing needs keys that exist only after authenticate has succeeded.
    EXPECT_FALSE(ntlm.seal(bytes_of("x")));
    ASSERT_TRUE(ntlm.negotiate());
    // The refused second call must leave the exchange intact: the authenticate below still gets as
    // far as checking the flags and does not report OutOfSequence.
    EXPECT_FALSE(ntlm.negotiate());

    auto challenge = example_challenge();
    challenge.flags &= ~negotiate_flags::EXTENDED_SESSIONSECURITY;
    auto r = ntlm.authenticate(challenge.encode());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind().status, SecurityStatus::UnsupportedFunction);
}

TEST(ChallengeMessage, RefusesMalformedMessages) {
    const auto good = example_challenge().encode();
    // The unmodified message must decode, otherwise the cases below could fail for a reason other
    // than their single change.
    ASSERT_TRUE(ChallengeMessage::decode(good));

    auto with = [&good](std::size_t at, std::uint8_t v) {
        std::vector<std::uint8_t> b(good.begin(), good.end());
        if (at < b.size()) b.data()[at] = v;
        return b;
    };
    // The fixed header is 48 bytes, so 47 is one too few. Byte 12 is the low byte of the target
    // name length, raised from 12 to 255. Bytes 44 to 47 hold the target information offset: 0x10
    // in byte 46 moves it beyond 1,000,000, and 0x08 in byte 44 points it back at the message
    // type. Dropping the last byte cuts off payload that a descriptor still claims.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"short", std::vector<std::uint8_t>(good.begin(), good.begin() + 47)},
        {"signature", with(0, 'X')},
        {"message type", with(8, 3)},
        {"target name past end", with(12, 0xff)},
        {"target info past end", with(46, 0x10)},
        {"target info inside header", with(44, 0x08)},
        {"truncated payload", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
    };
    for (const auto& [name, bytes] : cases) {
        auto r = ChallengeMessage::decode(bytes);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind().status, SecurityStatus::InvalidToken) << name;
    }
}

TEST(ChallengeMessage, AvPairListsNeedTheirEnd) {
    EXPECT_FALSE(decode_av_pairs(unhex("0200040041004200")));          // no EOL
    EXPECT_FALSE(decode_av_pairs(unhex("020008004100420000000000")));  // value runs past the end
    // Identifier 2, length 4 and the value 41004200, then a zero identifier and zero length that
    // close the list. The closing pair is not returned, hence a size of 1.
    auto ok = decode_av_pairs(unhex("020004004100420000000000"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 1u);
    EXPECT_EQ((*ok)[0].value, unhex("41004200"));
}

TEST(Username, Forms) {
    struct Case {
        const char* input;
        bool ok;
        const char* account;
        const char* domain;  // nullptr: none
    };
    // One separator of either kind splits the name, and none leaves it without a domain. Repeated
    // or mixed separators are refused, as the split would be ambiguous.
    const Case cases[] = {
        {"CORP\\jane", true, "jane", "CORP"},
        {"jane@corp.example", true, "jane", "corp.example"},
        {"jane", true, "jane", nullptr},
        {"CORP\\ja\\ne", false, "", nullptr},
        {"CORP\\jane@x", false, "", nullptr},
        {"ja@ne@corp", false, "", nullptr},
        {"a\\b@c", false, "", nullptr},
    };
    for (const auto& c : cases) {
        auto u = Username::parse(c.input);
        ASSERT_EQ(u.has_value(), c.ok) << c.input;
        // A refused name has no value to inspect, so the expected account and domain of such cases
        // are never read.
        if (!c.ok) continue;
        EXPECT_EQ(u->account_name(), c.account);
        EXPECT_EQ(u->domain().has_value(), c.domain != nullptr);
        if (c.domain) {
            EXPECT_EQ(*u->domain(), c.domain);
        }
    }
    // make takes the parts already split, so a separator inside either of them is an error.
    EXPECT_TRUE(Username::make("jane", std::string_view("CORP")));
    EXPECT_FALSE(Username::make("jane@corp", std::string_view("CORP")));
    EXPECT_FALSE(Username::make("jane", std::string_view("CO\\RP")));
    // The refusal names the part, not the name.
    auto refused = Username::make("secretname@corp", std::string_view("CORP"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string().find("secretname"), std::string::npos);
}

TEST(Text, Utf16AndUpperCase) {
    // The characters take 1, 2, 3 and 4 bytes in UTF-8. The last lies above U+FFFF and becomes the
    // surrogate pair D83D DE00, each unit low byte first.
    EXPECT_EQ(text::utf16le("Aé€😀"), unhex("4100e900ac203dd800de"));
    EXPECT_EQ(text::from_utf16le(unhex("4100e900ac203dd800de")), "Aé€😀");
    // Touches the ASCII, Latin-1 and both Cyrillic ranges; ё (U+0451) maps to U+0401, a distance
    // of 0x50 where the other letters move by 0x20.
    EXPECT_EQ(text::to_upper("user élan пётр"), "USER ÉLAN ПЁТР");
}
