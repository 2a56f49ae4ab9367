#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The few cryptographic steps of the RFB security types, over OpenSSL's default provider.
// Every operation answers absent only when the library itself fails.
namespace corvane::vnc::crypto {

std::optional<std::array<uint8_t, 16>> md5(std::span<const uint8_t> data);
std::optional<std::array<uint8_t, 32>> sha256(std::span<const uint8_t> data);

// Single DES in ECB mode without padding; `data` is a whole number of 8-byte blocks.
// Computed as triple DES with the key repeated three times, which gives the same ciphertext and
// needs no legacy provider.
std::optional<std::vector<uint8_t>> desEncryptECB(std::span<const uint8_t, 8> key, std::span<const uint8_t> data);

// AES-128 in ECB mode without padding; `data` is a whole number of 16-byte blocks.
std::optional<std::vector<uint8_t>> aes128EncryptECB(std::span<const uint8_t, 16> key, std::span<const uint8_t> data);

// Bytes from the system's secure random source.
std::optional<std::vector<uint8_t>> randomBytes(size_t count);

}  // namespace corvane::vnc::crypto
