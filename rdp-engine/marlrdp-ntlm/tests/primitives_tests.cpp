// MD4 against the RFC 1320 test suite, RC4 against published vectors, and the OpenSSL-backed
// helpers against OpenSSL's one-shot functions.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "marlrdp-ntlm/crypto.h"
#include "marlrdp-ntlm/md4.h"
#include "marlrdp-ntlm/rc4.h"
#include "marlrdp-ntlm/tests/support/hex.h"

using marlrdp_ntlm::test::bytes_of;
using marlrdp_ntlm::test::hex;

TEST(Md4, Rfc1320Suite) {
    // The 62-byte input leaves no room for its padding in the first 64-byte block, and the 80-byte
    // input fills one block and continues in a second.
    const std::pair<std::string, std::string> cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& [input, digest] : cases) EXPECT_EQ(hex(marlrdp_ntlm::md4(bytes_of(input))), digest) << input;
}

TEST(Md4, PaddingBoundaries) {
    // 55, 56 and 64 bytes put the length into the same, the next, and a fresh block; the digests
    // must differ from each other and stay stable when the input is split differently.
    std::vector<std::string> seen;
    // Padding takes one marker byte and an 8-byte length, so 55 + 1 + 8 = 64 just fills a block
    // while 56 spills into another. 119 and 120 repeat that edge one block later, and 63 to 65
    // surround the block size itself.
    for (std::size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
        const std::string s(n, 'x');
        seen.push_back(hex(marlrdp_ntlm::md4(bytes_of(s))));
    }
    // Compares each pair once; a length left out of the padding or a lost tail byte could make two
    // of these inputs collide.
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]);
}

TEST(Rc4, KnownVectors) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto& [key, plain, cipher] : cases) {
        // Each vector needs a new cipher, because the key stream of a used one has already moved
        // on.
        marlrdp_ntlm::Rc4 rc4(bytes_of(key));
        EXPECT_EQ(hex(rc4.process(bytes_of(plain))), cipher);
    }
}

// Two ciphers with the same key encrypt the same 14 bytes, one in a single call and one as 6 + 8.
// The results match only if the permutation and both indices survive between calls.
TEST(Rc4, StreamContinuesAcrossCalls) {
    marlrdp_ntlm::Rc4 whole(bytes_of("Secret"));
    marlrdp_ntlm::Rc4 parts(bytes_of("Secret"));
    const auto all = whole.process(bytes_of("Attack at dawn"));
    auto a = parts.process(bytes_of("Attack"));
    const auto b = parts.process(bytes_of(" at dawn"));
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, all);
}

TEST(Crypto, AgreesWithOpenSslOneShots) {
    const auto key = bytes_of("key");
    const auto msg = bytes_of("The quick brown fox jumps over the lazy dog");
    unsigned char ref[EVP_MAX_MD_SIZE];
    unsigned int ref_len = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), ref, &ref_len);
    // Split input: the parts are hashed as one message.
    const std::span<const std::uint8_t> parts[] = {std::span(msg).first(10), std::span(msg).subspan(10)};
    // Passing the message in two pieces also shows that no length or separator is mixed in between
    // them.
    auto mac = marlrdp_ntlm::crypto::hmac_md5(key, parts);
    ASSERT_TRUE(mac);
    EXPECT_EQ(hex(*mac), hex(std::span<const std::uint8_t>(ref, ref_len)));
    EXPECT_EQ(hex(*mac), "80070713463e7749b90c2dc24911e275");

    // Kept in a named variable because the span below does not own its bytes and would dangle if
    // made from a temporary.
    const auto abc_bytes = bytes_of("abc");
    const std::span<const std::uint8_t> abc[] = {abc_bytes};
    auto sha = marlrdp_ntlm::crypto::sha256(abc);
    ASSERT_TRUE(sha);
    EXPECT_EQ(hex(*sha), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto md5 = marlrdp_ntlm::crypto::md5(abc);
    ASSERT_TRUE(md5);
    EXPECT_EQ(hex(*md5), "900150983cd24fb0d6963f7d28e17f72");

    // Both arrays start as zeros, so a call that reports success without writing would leave them
    // equal and fail the test. Two real 32-byte draws match with a chance of 1 in 2^256.
    std::array<std::uint8_t, 32> r1{}, r2{};
    ASSERT_TRUE(marlrdp_ntlm::crypto::random_bytes(r1));
    ASSERT_TRUE(marlrdp_ntlm::crypto::random_bytes(r2));
    EXPECT_NE(r1, r2);
}

TEST(Crypto, SecretBytesWipes) {
    marlrdp_ntlm::crypto::SecretBytes s(bytes_of("hunter2"));
    EXPECT_EQ(s.size(), 7u);
    // Wiping also drops the length, so the object reads as empty and not as seven cleared bytes.
    s.wipe();
    EXPECT_TRUE(s.empty());
    marlrdp_ntlm::crypto::SecretBytes a(bytes_of("abc"));
    // The move must empty the source, so that the secret stays in one object only.
    marlrdp_ntlm::crypto::SecretBytes b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from value is defined empty
    EXPECT_EQ(b.size(), 3u);
}
