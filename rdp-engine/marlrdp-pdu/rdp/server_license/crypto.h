// The cryptography of the licensing exchange (MS-RDPELE 5.1): RC4, salted hashes, key
// derivation, the licensing MAC and raw RSA of the premaster secret.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marlrdp_pdu::rdp::server_license {

// RC4 stream cipher; every licensing field is processed with a fresh instance.
class Rc4 {
public:
    explicit Rc4(std::span<const std::uint8_t> key);
    ~Rc4();
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;
    void process(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    std::vector<std::uint8_t> process(std::span<const std::uint8_t> in);

private:
    std::array<std::uint8_t, 256> s_{};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

// RC4 with a freshly keyed instance.
std::vector<std::uint8_t> rc4(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

inline constexpr std::size_t RANDOM_SIZE = 32;
inline constexpr std::size_t PREMASTER_SECRET_SIZE = 48;
inline constexpr std::size_t MAC_SIZE = 16;

// MD5(secret + SHA-1(salt_input + secret + first + second)).
std::array<std::uint8_t, 16> salted_hash(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> input,
                                         std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

// The three-part hash "A", "BB", "CCC" of MS-RDPELE 5.1.2 over (first, second).
std::array<std::uint8_t, 48> salted_triple(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> first,
                                           std::span<const std::uint8_t> second);

struct DerivedKeys {
    std::array<std::uint8_t, 16> mac_salt_key{};
    std::array<std::uint8_t, 16> license_key{};
};

// Master secret (client random before server random), session key blob (server random first),
// MAC salt key = blob[0..16), licensing key = MD5(blob[16..32) + client random + server random).
DerivedKeys derive_keys(std::span<const std::uint8_t> premaster_secret, std::span<const std::uint8_t> client_random,
                        std::span<const std::uint8_t> server_random);

// MD5(salt + pad2 + SHA-1(salt + pad1 + u32le(len) + data)).
std::array<std::uint8_t, MAC_SIZE> compute_mac(std::span<const std::uint8_t> mac_salt_key,
                                               std::span<const std::uint8_t> data);

// Raw RSA of a little-endian number: c = m^e mod n, written as `out_len` little-endian bytes.
// Absent when the input is not below the modulus or the arithmetic fails.
std::optional<std::vector<std::uint8_t>> rsa_encrypt_le(std::span<const std::uint8_t> message_le,
                                                        std::span<const std::uint8_t> modulus_le,
                                                        std::uint32_t exponent, std::size_t out_len);

// Fills the buffer from the cryptographically secure generator; false on failure.
bool secure_random(std::span<std::uint8_t> out);

// Constant-time comparison of two MACs.
bool mac_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace marlrdp_pdu::rdp::server_license
