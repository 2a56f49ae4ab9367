/*
 * Checks the RDP licensing exchange from the client's side by recomputing its keys, MACs and
 * ciphertexts with plain OpenSSL calls and comparing the results with the library's. The helpers
 * at the top form a second implementation of the key recipe, and the fixture supplies one RSA key
 * pair that the request builder puts into either kind of server certificate. The long exchange
 * test plays the server: it decrypts the client's premaster secret, derives the same keys, then
 * issues a challenge and a licence under them. The remaining tests feed fixed byte strings to the
 * PDU decoder, both well-formed and malformed.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/rdp/server_license.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu::rdp::server_license;
using engine_test::hex;
using marlrdp_core::ReadCursor;
using Vec = std::vector<std::uint8_t>;

namespace {

// ---- an independent computation of the recipe, straight from OpenSSL's one-shot digests ----

Vec md(const EVP_MD* type, const Vec& data) {
    // The buffer takes its size from the digest, 16 bytes for MD5 and 20 for SHA-1, so one helper
    // serves both halves of the recipe.
    Vec out(static_cast<std::size_t>(EVP_MD_get_size(type)));
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, type, nullptr);
    return out;
}
// Joins the parts in the order given. That order matters, because the result is hashed as one
// string.
Vec cat(std::initializer_list<Vec> parts) {
    Vec out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Gives 48 bytes, three MD5 results of 16 bytes laid end to end. Each round hashes the secret with
// a SHA-1 over salt, secret, r1 and r2, and the salts A, BB and CCC are what make the three blocks
// differ. Swapping r1 and r2 changes the whole output.
Vec triple(const Vec& secret, const Vec& r1, const Vec& r2) {
    Vec out;
    for (const Vec& salt : {Vec{'A'}, Vec{'B', 'B'}, Vec{'C', 'C', 'C'}}) {
        Vec h = md(EVP_md5(), cat({secret, md(EVP_sha1(), cat({salt, secret, r1, r2}))}));
        out.insert(out.end(), h.begin(), h.end());
    }
    return out;
}
// Both members are 16 bytes long: the first is a slice of the key blob, the second an MD5 result.
struct Keys {
    Vec mac_salt, license_key;
};
// The two passes take the randoms in opposite orders: client then server for the master secret,
// server then client for the key blob. Bytes 0 to 15 of the blob become the MAC salt. Bytes 16 to
// 31 are hashed once more with client and server random to give the licence key, and the last 16
// bytes of the blob stay unused here.
Keys reference_keys(const Vec& premaster, const Vec& client_random, const Vec& server_random) {
    const Vec master = triple(premaster, client_random, server_random);
    const Vec blob = triple(master, server_random, client_random);
    return {Vec(blob.begin(), blob.begin() + 16), md(EVP_md5(), cat({Vec(blob.begin() + 16, blob.begin() + 32), client_random, server_random}))};
}
// A nested hash: SHA-1 over salt, 40 bytes of 0x36, length and data, then MD5 over salt, 48 bytes
// of 0x5C and that SHA-1 result.
Vec reference_mac(const Vec& salt, const Vec& data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    // The length goes into the hash as four bytes, lowest first, so ten bytes of data contribute
    // 0A 00 00 00.
    const Vec len = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                     static_cast<std::uint8_t>(n >> 24)};
    return md(EVP_md5(), cat({salt, Vec(48, 0x5C), md(EVP_sha1(), cat({salt, Vec(40, 0x36), len, data}))}));
}

// Copies the view into a vector, since std::span has no equality operator for EXPECT_EQ to use.
Vec span_vec(std::span<const std::uint8_t> s) { return Vec(s.begin(), s.end()); }

// Lets a unique_ptr own the OpenSSL key, so it is freed with EVP_PKEY_free and not with delete.
struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Returns the modulus lowest byte first, the order the licensing structures use, while OpenSSL's
// usual export is highest byte first. For the 1024-bit fixture key that is 128 bytes.
Vec modulus_le(EVP_PKEY* key) {
    BIGNUM* n = nullptr;
    // With n null on entry OpenSSL allocates the number, which is why it has to be freed below.
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    Vec out(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2lebinpad(n, out.data(), static_cast<int>(out.size()));
    BN_free(n);
    return out;
}

// Raw RSA decryption of a little-endian ciphertext with the private key.
Vec rsa_decrypt_le(EVP_PKEY* key, Vec cipher_le) {
    // OpenSSL reads RSA input highest byte first, so the ciphertext is turned round before use and
    // the plaintext turned back afterwards.
    std::reverse(cipher_le.begin(), cipher_le.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // Without padding the whole block comes back, leading zeros included. That lets the caller
    // check the bytes above the secret as well as the secret itself.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::size_t out_len = 0;
    // The first call has no output buffer and just reports the size needed; the second one
    // decrypts.
    EVP_PKEY_decrypt(ctx, nullptr, &out_len, cipher_le.data(), cipher_le.size());
    Vec out(out_len);
    EVP_PKEY_decrypt(ctx, out.data(), &out_len, cipher_le.data(), cipher_le.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(out_len);
    std::reverse(out.begin(), out.end());  // back to little-endian, k bytes
    return out;
}

// Builds the smallest certificate the X.509 path needs: serial number 1, valid for an hour from
// now, with subject and issuer the same name and signed by its own key. The caller keeps ownership
// of the key.
Vec self_signed_der(EVP_PKEY* key) {
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    // This pointer belongs to the certificate, so the entry added through it changes the subject
    // in place and there is nothing to free.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    // Because der is null, i2d_X509 allocates the buffer. The bytes are copied out before
    // OPENSSL_free releases it.
    const int len = i2d_X509(x, &der);
    Vec out(der, der + len);
    OPENSSL_free(der);
    X509_free(x);
    return out;
}

// Holds one RSA key for the whole suite, because generating a key is slow and the tests just read
// it.
class Licensing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { key_.reset(EVP_RSA_gen(1024)); }
    static void TearDownTestSuite() { key_.reset(); }

    // Builds the server's opening message. The server random is the fixed run 0x80 to 0x9F, so the
    // derived keys depend on nothing random from this side, and the flag picks the certificate
    // form while the RSA key stays the same.
    ServerLicenseRequest request(bool x509) const {
        ServerLicenseRequest r;
        for (std::size_t i = 0; i < 32; ++i) r.server_random[i] = static_cast<std::uint8_t>(0x80 + i);
        r.product_info = {0x00060000, "Microsoft Corporation", "A02"};
        r.key_exchange_list = {KEY_EXCHANGE_ALG_RSA};
        ServerCertificate cert;
        if (x509) {
            // The first chain entry is a well-formed DER sequence holding the integer 0, not a
            // certificate. Key extraction can therefore succeed only if the decoder goes to the
            // last entry.
            cert.certificate = X509CertificateChain{{hex("30 03 02 01 00"), self_signed_der(key_.get())}};
        } else {
            cert.certificate = ProprietaryCertificate{RsaPublicKey{65537, modulus_le(key_.get())}, Vec(72, 0)};
        }
        r.server_certificate = cert;
        r.scope_list = {"microsoft.com"};
        return r;
    }

    // Set before the first test of the suite and released after the last, so request() must not be
    // called outside a running test.
    static inline Pkey key_;
};

}  // namespace

TEST(LicensingCrypto, Rc4KnownVectors) {
    // RC4 has no header or padding, so the nine plaintext bytes give exactly nine ciphertext
    // bytes.
    EXPECT_EQ(rc4(engine_test::ascii("Key"), engine_test::ascii("Plaintext")), hex("BB F3 16 E8 D9 40 AF 0A D3"));
    EXPECT_EQ(rc4(engine_test::ascii("Wiki"), engine_test::ascii("pedia")), hex("10 21 BF 04 20"));
    EXPECT_EQ(rc4(engine_test::ascii("Secret"), engine_test::ascii("Attack at dawn")),
              hex("45 A0 1F 64 5F C3 5B 38 35 52 54 4B 9B F5"));
    // Decryption is the same operation.
    EXPECT_EQ(rc4(engine_test::ascii("Key"), hex("BB F3 16 E8 D9 40 AF 0A D3")), engine_test::ascii("Plaintext"));
}

TEST(LicensingCrypto, KeysAndMacMatchAnIndependentComputation) {
    Vec premaster(48), client(32), server(32);
    // The three inputs follow different patterns, so mixing up the arguments or the order of the
    // randoms would show. The cast wraps for the premaster: index 47 gives 330, stored as 74.
    for (std::size_t i = 0; i < 48; ++i) premaster[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < 32; ++i) {
        client[i] = static_cast<std::uint8_t>(i * 3);
        server[i] = static_cast<std::uint8_t>(255 - i);
    }
    const DerivedKeys keys = derive_keys(premaster, client, server);
    const Keys ref = reference_keys(premaster, client, server);
    EXPECT_EQ(span_vec(keys.mac_salt_key), ref.mac_salt);
    EXPECT_EQ(span_vec(keys.license_key), ref.license_key);
    const Vec data = hex("00 01 02 03 04 05 06 07 08 09");
    // The library and the reference each use their own salt here. The two salts were compared
    // above, so a failure on this line alone points at the MAC.
    EXPECT_EQ(span_vec(compute_mac(keys.mac_salt_key, data)), reference_mac(ref.mac_salt, data));
}

TEST_F(Licensing, FullExchangeWithProprietaryCertificate) {
    const ServerLicenseRequest req = request(false);
    std::array<std::uint8_t, 32> client_random{};
    Vec premaster(48);
    ASSERT_TRUE(secure_random(client_random));
    ASSERT_TRUE(secure_random(premaster));
    premaster.back() = 0x01;  // well below a 1024-bit modulus

    auto made = ClientNewLicenseRequest::from_server_license_request(req, client_random, premaster, "user", "0-0-0-0");
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    auto& [nlr, enc] = *made;
    // The 1024-bit key gives a 128-byte ciphertext, and eight zero bytes follow it. They are cut
    // off again before decryption because they are no part of the RSA block.
    ASSERT_EQ(nlr.encrypted_premaster_secret.size(), 128u + 8);
    EXPECT_TRUE(std::all_of(nlr.encrypted_premaster_secret.end() - 8, nlr.encrypted_premaster_secret.end(),
                            [](std::uint8_t b) { return b == 0; }));
    const Vec decrypted = rsa_decrypt_le(key_.get(), Vec(nlr.encrypted_premaster_secret.begin(), nlr.encrypted_premaster_secret.end() - 8));
    // The secret sits at the low end of the little-endian block: bytes 0 to 47 are the premaster
    // and the other 80 must be zero.
    EXPECT_EQ(Vec(decrypted.begin(), decrypted.begin() + 48), premaster);
    EXPECT_TRUE(std::all_of(decrypted.begin() + 48, decrypted.end(), [](std::uint8_t b) { return b == 0; }));

    const Vec server_random(req.server_random.begin(), req.server_random.end());
    const Keys ref = reference_keys(premaster, span_vec(client_random), server_random);
    // The returned encryption data is kept for the rest of the exchange: the challenge response
    // and the licence checks below both run on these keys.
    EXPECT_EQ(enc.premaster_secret, premaster);
    EXPECT_EQ(enc.mac_salt_key, ref.mac_salt);
    EXPECT_EQ(enc.license_key, ref.license_key);

    // The PDU on the wire: security header 0x0080, preamble {0x13, 0x03, size}.
    LicensePdu pdu{nlr};
    auto bytes = marlrdp_core::encode_vec(pdu);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(Vec(bytes->begin(), bytes->begin() + 6), hex("80 00 00 00 13 03"));
    // The size field is two bytes, lowest first, and counts from the preamble on. The four bytes
    // of security header are left out, hence the subtraction.
    EXPECT_EQ((*bytes)[6] | ((*bytes)[7] << 8), static_cast<int>(bytes->size() - 4));
    ReadCursor src(*bytes);
    auto back = LicensePdu::decode(src);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->value, pdu.value);

    // Platform challenge from the "server".
    const Vec challenge = hex("54 45 53 54 00 00 00 00 00 00");
    ServerPlatformChallenge spc;
    // The challenge travels encrypted, but its MAC is taken over the plaintext. The client must
    // therefore decrypt before it can verify.
    spc.encrypted_platform_challenge = rc4(ref.license_key, challenge);
    const Vec spc_mac = reference_mac(ref.mac_salt, challenge);
    std::copy(spc_mac.begin(), spc_mac.end(), spc.mac_data.begin());
    const std::array<std::uint32_t, 4> hwid = {0x1A2B, 0, 0xFFFFFFFF, 7};
    auto rsp = ClientPlatformChallengeResponse::from_server_platform_challenge(spc, hwid, enc);
    ASSERT_TRUE(rsp.has_value()) << rsp.error().to_string();
    // RC4 is restarted from the licence key for this field and again for the hardware id. Running
    // one keystream across both would garble the second.
    const Vec response = rc4(ref.license_key, rsp->encrypted_challenge_response_data);
    // The eight bytes before the echoed challenge end in 0A 00, its length of ten, lowest byte
    // first.
    EXPECT_EQ(response, cat({hex("00 01 00 01 03 00 0A 00"), challenge}));
    const Vec hwid_block = rc4(ref.license_key, rsp->encrypted_hwid);
    // Four fixed bytes come first, then the four words lowest byte first, so 0x1A2B appears as 2B
    // 1A 00 00.
    EXPECT_EQ(hwid_block, hex("00 00 01 04 2B 1A 00 00 00 00 00 00 FF FF FF FF 07 00 00 00"));
    // One MAC covers both plaintexts, response first and hardware id second.
    EXPECT_EQ(span_vec(rsp->mac_data), reference_mac(ref.mac_salt, cat({response, hwid_block})));

    // A challenge whose MAC does not match is refused.
    ServerPlatformChallenge bad = spc;
    // One flipped bit is enough. The ciphertext is unchanged, so the refusal can come only from
    // the MAC comparison.
    bad.mac_data[0] ^= 1;
    auto refused = ClientPlatformChallengeResponse::from_server_platform_challenge(bad, hwid, enc);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ServerLicenseError::Kind::InvalidMac);

    // The new licence.
    LicenseInformation info{0x00060000, "microsoft.com", "Microsoft Corporation", "A02", hex("DE AD BE EF")};
    // The licence is encoded once and the same plaintext is both encrypted and MACed, as with the
    // challenge.
    const Vec info_bytes = marlrdp_core::encode_vec(info).value();
    ServerUpgradeLicense lic;
    lic.is_new_license = true;
    lic.encrypted_license_info = rc4(ref.license_key, info_bytes);
    const Vec lic_mac = reference_mac(ref.mac_salt, info_bytes);
    std::copy(lic_mac.begin(), lic_mac.end(), lic.mac_data.begin());
    EXPECT_TRUE(lic.verify_server_license(enc).has_value());
    auto decoded = lic.new_license_info(enc);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, info);
    // This time the last byte is damaged, where the challenge case damaged the first, so both ends
    // of the MAC are shown to be compared.
    lic.mac_data[15] ^= 0x80;
    ASSERT_FALSE(lic.verify_server_license(enc).has_value());
}

TEST_F(Licensing, LicenseInfoCarriesEncryptedHardwareId) {
    const ServerLicenseRequest req = request(false);
    std::array<std::uint8_t, 32> client_random{};
    // Fixed inputs make this run repeatable, unlike the full exchange with its random premaster.
    client_random[0] = 9;
    Vec premaster(48, 0x11);
    const std::array<std::uint32_t, 4> hwid = {1, 2, 3, 4};
    auto made = ClientLicenseInfo::from_server_license_request(req, client_random, premaster, hwid, hex("01 02 03"));
    ASSERT_TRUE(made.has_value());
    const Keys ref = reference_keys(premaster, span_vec(client_random), Vec(req.server_random.begin(), req.server_random.end()));
    const Vec block = hex("00 00 01 04 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00");
    // The hardware id block is 20 bytes, four fixed ones and four little-endian words. Here the
    // MAC covers that block alone, and the stored licence bytes pass through unchanged and
    // unencrypted.
    EXPECT_EQ(made->first.encrypted_hwid, rc4(ref.license_key, block));
    EXPECT_EQ(span_vec(made->first.mac_data), reference_mac(ref.mac_salt, block));
    EXPECT_EQ(made->first.license_info, hex("01 02 03"));
    LicensePdu pdu{made->first};
    auto bytes = marlrdp_core::encode_vec(pdu).value();
    ReadCursor src(bytes);
    EXPECT_EQ(LicensePdu::decode(src).value().value, pdu.value);
}

TEST_F(Licensing, X509ChainUsesTheLastCertificate) {
    const ServerLicenseRequest req = request(true);
    auto key = req.server_certificate->public_key();
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    EXPECT_EQ(key->modulus_le, modulus_le(key_.get()));
    EXPECT_EQ(key->exponent, 65537u);

    // The request survives its wire form, certificate included.
    LicensePdu pdu{req};
    auto bytes = marlrdp_core::encode_vec(pdu).value();
    ReadCursor src(bytes);
    auto back = LicensePdu::decode(src);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->value, pdu.value);

    ServerLicenseRequest broken = req;
    // In DER, 82 announces two length bytes but just one follows, so the last certificate cannot
    // be parsed. The placeholder in front of it is left as it was.
    std::get<X509CertificateChain>(broken.server_certificate->certificate).certificates.back() = hex("30 82 01");
    std::array<std::uint8_t, 32> client_random{};
    auto made = ClientNewLicenseRequest::from_server_license_request(broken, client_random, Vec(48, 1), "u", "m");
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind(), ServerLicenseError::Kind::InvalidX509Certificate);
    EXPECT_EQ(made.error().to_string(), "invalid x509 certificate");
    // The error carries the bytes that failed to parse, so a caller can log or inspect the
    // certificate.
    EXPECT_EQ(made.error().certificate_der(), hex("30 82 01"));
}

TEST(LicensingPdus, ValidClientMessage) {
    // The size field 10 00 is 16: four bytes of preamble and twelve of body. The body is the error
    // code 7, the transition 2, and a blob header of type 4 with length 0, so an empty blob must
    // decode and encode back to the same bytes.
    const Vec bytes = hex("80 00 00 00 FF 03 10 00 07 00 00 00 02 00 00 00 04 00 00 00");
    ReadCursor src(bytes);
    auto pdu = LicensePdu::decode(src);
    ASSERT_TRUE(pdu.has_value());
    const auto* err = pdu->get_if<LicensingErrorMessage>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->error_code, LicenseErrorCode::StatusValidClient);
    EXPECT_EQ(err->state_transition, LicensingStateTransition::NoTransition);
    EXPECT_EQ(marlrdp_core::encode_vec(*pdu).value(), bytes);

    LicensingErrorMessage other{LicenseErrorCode::InvalidClient, LicensingStateTransition::TotalAbort, {1, 2}};
    // The text is compared to the letter, so renaming an enumerator or changing the debug layout
    // breaks this test.
    EXPECT_EQ(ServerLicenseError::unexpected_error(other.debug_string()).to_string(),
              "the server returned unexpected error: LicensingErrorMessage { error_code: InvalidClient, "
              "state_transition: TotalAbort, error_info: [1, 2] }");
}

TEST(LicensingPdus, MalformedMessagesFail) {
    // Each entry breaks one rule, and the lengths show which. A size of 2 cannot cover the
    // four-byte preamble, and a size of 0x20 promises 32 bytes where eight are present. The
    // challenge entry has a correct size of 12, but its blob header asks for five bytes when none
    // are left.
    for (const char* text : {
             "00 00 00 00 FF 03 10 00 07 00 00 00 02 00 00 00 04 00 00 00",  // no SEC_LICENSE_PKT
             "80 00 00 00 FF 03 02 00",                                      // wMsgSize below the preamble
             "80 00 00 00 FF 03 20 00 07 00 00 00",                          // wMsgSize past the end
             "80 00 00 00 7E 03 04 00",                                      // unknown type
             "80 00 00 00 02 03 0C 00 00 00 00 00 09 00 05 00",              // challenge blob past the message
             "80 00 00 00 01 03 08 00 00 00 00 00",                          // truncated request
         }) {
        const Vec bytes = hex(text);
        ReadCursor src(bytes);
        EXPECT_FALSE(LicensePdu::decode(src).has_value()) << text;
    }
    // A proprietary certificate whose bit length does not fit its key bytes.
    const Vec cert = hex("01 00 00 00 01 00 00 00 01 00 00 00 06 00 18 00 52 53 41 31 0C 00 00 00 00 02 00 00 3F 00 00 00 01 00 01 00 01 02 03 04");
    // The bit length 00 02 00 00 is 512, which would need 64 modulus bytes, while the key length
    // field says 12 and four modulus bytes follow. The outer blob length of 24 is correct, so it
    // does not cause the refusal.
    ReadCursor src(cert);
    EXPECT_FALSE(ServerCertificate::decode(src).has_value());
}

TEST(LicensingPdus, PublishedServerPlatformChallenge) {
    // MS-RDPELE 4.4, after a basic security header with SEC_LICENSE_PKT. The challenge blob's type
    // (0xF750) is marked "ignored" there and must not be refused.
    const Vec bytes =
        hex("80 00 00 00"                                        // security header
            "02 03 26 00"                                        // preamble
            "ff ff ff ff"                                        // connect flags
            "50 f7 0a 00 46 37 85 54 8e c5 91 34 97 5d"          // encrypted challenge blob
            "78 94 ad 3b 81 da 88 18 56 0f 3a d1 f1 03 ef 35");  // MAC
    // The size 26 00 is 38: preamble 4, connect flags 4, blob header 4, challenge 10 and MAC 16.
    // With the security header the message has 42 bytes, and the last check confirms that the
    // decoder consumed them all.
    ReadCursor src(bytes);
    auto pdu = LicensePdu::decode(src);
    ASSERT_TRUE(pdu.has_value()) << pdu.error().to_string();
    EXPECT_EQ(pdu->preamble_flags, PREAMBLE_VERSION_3);
    const auto* challenge = pdu->get_if<ServerPlatformChallenge>();
    ASSERT_NE(challenge, nullptr);
    EXPECT_EQ(challenge->connect_flags, 0xFFFFFFFFu);
    EXPECT_EQ(challenge->encrypted_platform_challenge, hex("46 37 85 54 8e c5 91 34 97 5d"));
    EXPECT_EQ(Vec(challenge->mac_data.begin(), challenge->mac_data.end()),
              hex("78 94 ad 3b 81 da 88 18 56 0f 3a d1 f1 03 ef 35"));
    EXPECT_EQ(src.remaining(), 0u);
}
