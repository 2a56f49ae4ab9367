#pragma once

#include "Desktop/VNC/RFBError.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The security types of RFB and the cryptographic steps of their authentication.
namespace corvane::vnc::RFBSecurity {

enum class SecurityType : uint8_t {
  invalid = 0,    // failure, a reason follows
  none = 1,
  vnc = 2,        // VNC authentication
  tight = 16,     // recognised, never chosen
  veNCrypt = 19,
  ard = 30,       // Apple remote-desktop (Diffie-Hellman) authentication
};
// The type with this number, or absent for an unknown one.
std::optional<SecurityType> securityType(uint8_t raw);

enum class VeNCryptType : uint32_t {
  plain = 256,
  tlsNone = 257,
  tlsVnc = 258,
  tlsPlain = 259,
  x509None = 260,
  x509Vnc = 261,
  x509Plain = 262,
};
std::optional<VeNCryptType> veNCryptType(uint32_t raw);

// The server's Diffie-Hellman parameters of Apple remote-desktop authentication.
struct ARDParameters {
  uint16_t generator = 0;
  std::vector<uint8_t> prime;         // key-length bytes, big-endian
  std::vector<uint8_t> serverPublic;  // key-length bytes, big-endian
};

// Gives `count` filler bytes.
using Filler = std::function<std::vector<uint8_t>(size_t count)>;

// The VNC-authentication response: the challenge encrypted with DES (ECB) under the first eight bytes
// of the password's UTF-8, each bit-reversed, zero-padded to eight.
[[nodiscard]] std::expected<std::array<uint8_t, 16>, RFBError> vncChallengeResponse(
    std::span<const uint8_t, 16> challenge, const QString& password);

// What the client sends for Apple remote-desktop authentication: 128 bytes of AES-128-ECB encrypted
// credentials followed by the client's public value (key-length bytes). Without a private key or a
// filler, both are drawn from the system's secure random source. A prime below 2 is refused with
// protocolError "DH prime", a public value whose length differs from the prime's with "DH key <length>".
[[nodiscard]] std::expected<std::vector<uint8_t>, RFBError> ardResponse(
    const ARDParameters& parameters, const QString& username, const QString& password,
    std::optional<std::vector<uint8_t>> privateKey = std::nullopt, const Filler& filler = {});

}  // namespace corvane::vnc::RFBSecurity
