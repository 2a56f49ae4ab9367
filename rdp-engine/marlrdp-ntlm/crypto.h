// The hash, MAC and random primitives of the security package.
//
// SHA-256, MD5, HMAC and the random generator come from OpenSSL's default provider, loaded into a
// library context of our own (no configuration file is read, no legacy provider is loaded). MD4
// and RC4, which OpenSSL only offers in its legacy provider, are implemented in md4.h and rc4.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "marlrdp-error/result.h"

namespace marlrdp_ntlm::crypto {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Each fails only when OpenSSL cannot provide the algorithm; the text names the failed call.
marlrdp_error::Result<Md5Digest, std::string> md5(std::span<const std::span<const std::uint8_t>> parts);
marlrdp_error::Result<Md5Digest, std::string> hmac_md5(std::span<const std::uint8_t> key,
                                                       std::span<const std::span<const std::uint8_t>> parts);
marlrdp_error::Result<Sha256Digest, std::string> sha256(std::span<const std::span<const std::uint8_t>> parts);
marlrdp_error::Result<void, std::string> random_bytes(std::span<std::uint8_t> out);

// Overwrites secret bytes in a way the compiler keeps.
void cleanse(void* data, std::size_t len);
template <typename C>
void cleanse(C& container) {
    if (!container.empty()) cleanse(container.data(), container.size() * sizeof(container[0]));
}

// A byte vector that is wiped when it is destroyed or reassigned.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            wipe();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void wipe() {
        cleanse(bytes_);
        bytes_.clear();
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace marlrdp_ntlm::crypto
