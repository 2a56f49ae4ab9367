/*
 * Supplies the cryptography of the licensing exchange: RC4, key derivation, the message MAC, raw
 * RSA and random bytes. The premaster secret and both random values go through two rounds of
 * salted hashing to give a MAC salt key and a licence key. All hashing passes through one helper
 * that joins its inputs in order, so the order of arguments is part of the protocol.
 */
#include "marlrdp-pdu/rdp/server_license/crypto.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace marlrdp_pdu::rdp::server_license {

Rc4::Rc4(std::span<const std::uint8_t> key) {
    for (std::size_t k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
    // With an empty key the modulo below would divide by zero.
    if (key.empty()) return;
    std::uint8_t j = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        // The sum wraps at 256 by the cast, and a key shorter than the table repeats: 16 bytes are
        // used 16 times.
        j = static_cast<std::uint8_t>(j + s_[k] + key[k % key.size()]);
        std::swap(s_[k], s_[j]);
    }
}

// A plain fill before destruction could be optimised away; OPENSSL_cleanse is not.
Rc4::~Rc4() { OPENSSL_cleanse(s_.data(), s_.size()); }

// The indexes and table persist between calls, so 10 bytes followed by 6 give the same output as
// 16 at once. Messages must therefore be processed in stream order. XOR makes encryption and
// decryption the same operation.
void Rc4::process(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    const std::size_t n = in.size() < out.size() ? in.size() : out.size();
    for (std::size_t k = 0; k < n; ++k) {
        i_ = static_cast<std::uint8_t>(i_ + 1);
        j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
        std::swap(s_[i_], s_[j_]);
        out[k] = static_cast<std::uint8_t>(in[k] ^ s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])]);
    }
}

std::vector<std::uint8_t> Rc4::process(std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out(in.size());
    process(in, out);
    return out;
}

// Starts a new keystream on each call, so calling it again with the same key restores the data.
std::vector<std::uint8_t> rc4(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Rc4 cipher(key);
    return cipher.process(data);
}

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// N must equal the digest length of md, 20 for SHA-1 and 16 for MD5, because the final step writes
// the full digest into out.
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::array<std::uint8_t, N> out{};
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return out;
    for (auto p : parts) {
        if (!p.empty() && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) return out;
    }
    EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
    return out;
}

}  // namespace

std::array<std::uint8_t, 16> salted_hash(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> input,
                                         std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    // The secret comes second in the inner hash but first in the outer one; both positions must
    // match the peer's.
    const auto sha = digest<20>(EVP_sha1(), {input, secret, first, second});
    return digest<16>(EVP_md5(), {secret, sha});
}

// The labels A, BB and CCC make the three 16-byte blocks differ although the other inputs are the
// same.
std::array<std::uint8_t, 48> salted_triple(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> first,
                                           std::span<const std::uint8_t> second) {
    static constexpr std::uint8_t A[] = {0x41};
    static constexpr std::uint8_t BB[] = {0x42, 0x42};
    static constexpr std::uint8_t CCC[] = {0x43, 0x43, 0x43};
    std::array<std::uint8_t, 48> out{};
    const auto a = salted_hash(secret, A, first, second);
    const auto b = salted_hash(secret, BB, first, second);
    const auto c = salted_hash(secret, CCC, first, second);
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + 16);
    std::copy(c.begin(), c.end(), out.begin() + 32);
    return out;
}

DerivedKeys derive_keys(std::span<const std::uint8_t> premaster_secret, std::span<const std::uint8_t> client_random,
                        std::span<const std::uint8_t> server_random) {
    auto master = salted_triple(premaster_secret, client_random, server_random);
    // The randoms change places here: client first for the master secret, server first for this
    // block. Using one order for both would give keys the server does not share.
    auto blob = salted_triple(master, server_random, client_random);
    DerivedKeys keys;
    std::copy(blob.begin(), blob.begin() + 16, keys.mac_salt_key.begin());
    // Bytes 0 to 15 of the block became the MAC salt key; bytes 16 to 31 are hashed with both
    // randoms for the licence key.
    keys.license_key = digest<16>(EVP_md5(), {std::span<const std::uint8_t>(blob).subspan(16, 16), client_random, server_random});
    OPENSSL_cleanse(master.data(), master.size());
    OPENSSL_cleanse(blob.data(), blob.size());
    return keys;
}

std::array<std::uint8_t, MAC_SIZE> compute_mac(std::span<const std::uint8_t> mac_salt_key,
                                               std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 40> pad1{};
    pad1.fill(0x36);
    std::array<std::uint8_t, 48> pad2{};
    pad2.fill(0x5C);
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    // The length is hashed low byte first on any host: 300 becomes 2C 01 00 00.
    const std::array<std::uint8_t, 4> len = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                             static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    const auto sha = digest<20>(EVP_sha1(), {mac_salt_key, pad1, len, data});
    return digest<16>(EVP_md5(), {mac_salt_key, pad2, sha});
}

// Computes message^exponent mod modulus on little-endian numbers and adds no padding scheme. Every
// failure gives nullopt.
std::optional<std::vector<std::uint8_t>> rsa_encrypt_le(std::span<const std::uint8_t> message_le,
                                                        std::span<const std::uint8_t> modulus_le,
                                                        std::uint32_t exponent, std::size_t out_len) {
    struct BnDeleter {
        void operator()(BIGNUM* b) const { BN_clear_free(b); }
    };
    struct CtxDeleter {
        void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    };
    using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
    // Keys above 8192 bits are refused: no server uses them, and they would only cost time.
    if (modulus_le.empty() || out_len == 0 || modulus_le.size() > 1024 || message_le.size() > 1024) return std::nullopt;
    Bn m(BN_lebin2bn(message_le.data(), static_cast<int>(message_le.size()), nullptr));
    Bn n(BN_lebin2bn(modulus_le.data(), static_cast<int>(modulus_le.size()), nullptr));
    Bn e(BN_new());
    Bn c(BN_new());
    std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_new());
    if (!m || !n || !e || !c || !ctx || BN_set_word(e.get(), exponent) != 1) return std::nullopt;
    // A message not below the modulus would be reduced and could not be recovered by decryption.
    if (BN_is_zero(n.get()) || BN_cmp(m.get(), n.get()) >= 0) return std::nullopt;
    if (BN_mod_exp(c.get(), m.get(), e.get(), n.get(), ctx.get()) != 1) return std::nullopt;
    std::vector<std::uint8_t> out(out_len);
    // Fills the unused high bytes at the end with zeros, and fails if the result does not fit in
    // out_len.
    if (BN_bn2lebinpad(c.get(), out.data(), static_cast<int>(out.size())) < 0) return std::nullopt;
    return out;
}

bool secure_random(std::span<std::uint8_t> out) {
    // An empty request succeeds without a call; otherwise false means the buffer must not be used.
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool mac_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ; it needs equal lengths, hence
    // the size test first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace marlrdp_pdu::rdp::server_license
