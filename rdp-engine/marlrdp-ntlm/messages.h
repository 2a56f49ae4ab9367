// The three NTLMSSP messages (MS-NLMP 2.2.1) and the AV pairs of the target information.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "marlrdp-error/result.h"
#include "marlrdp-ntlm/security_error.h"

namespace marlrdp_ntlm {

namespace negotiate_flags {
inline constexpr std::uint32_t UNICODE = 0x00000001;
inline constexpr std::uint32_t OEM = 0x00000002;
inline constexpr std::uint32_t REQUEST_TARGET = 0x00000004;
inline constexpr std::uint32_t SIGN = 0x00000010;
inline constexpr std::uint32_t SEAL = 0x00000020;
inline constexpr std::uint32_t LM_KEY = 0x00000080;
inline constexpr std::uint32_t NTLM = 0x00000200;
inline constexpr std::uint32_t ANONYMOUS = 0x00000800;
inline constexpr std::uint32_t ALWAYS_SIGN = 0x00008000;
inline constexpr std::uint32_t TARGET_TYPE_DOMAIN = 0x00010000;
inline constexpr std::uint32_t TARGET_TYPE_SERVER = 0x00020000;
inline constexpr std::uint32_t EXTENDED_SESSIONSECURITY = 0x00080000;
inline constexpr std::uint32_t TARGET_INFO = 0x00800000;
inline constexpr std::uint32_t VERSION = 0x02000000;
inline constexpr std::uint32_t NEGOTIATE_128 = 0x20000000;
inline constexpr std::uint32_t KEY_EXCH = 0x40000000;
inline constexpr std::uint32_t NEGOTIATE_56 = 0x80000000;
}  // namespace negotiate_flags

enum class AvId : std::uint16_t {
    Eol = 0,
    NbComputerName = 1,
    NbDomainName = 2,
    DnsComputerName = 3,
    DnsDomainName = 4,
    DnsTreeName = 5,
    Flags = 6,
    Timestamp = 7,
    SingleHost = 8,
    TargetName = 9,
    ChannelBindings = 10,
};

// MsvAvFlags bit: the AUTHENTICATE message carries a MIC.
inline constexpr std::uint32_t AV_FLAG_MIC_PRESENT = 0x2;

struct AvPair {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> value;
    bool operator==(const AvPair&) const = default;
};

// The pairs up to (not including) MsvAvEOL. A list without its EOL, or a pair running past the
// end, is an invalid token.
marlrdp_error::Result<std::vector<AvPair>, SecurityError> decode_av_pairs(std::span<const std::uint8_t> bytes);
// The pairs followed by MsvAvEOL.
std::vector<std::uint8_t> encode_av_pairs(std::span<const AvPair> pairs);

struct Version {
    std::uint8_t major = 10;
    std::uint8_t minor = 0;
    std::uint16_t build = 19041;
    std::uint8_t revision = 15;  // NTLMSSP_REVISION_W2K3
    bool operator==(const Version&) const = default;
};

inline constexpr std::size_t kSignatureLen = 8;
inline constexpr std::array<std::uint8_t, 8> kNtlmSignature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

struct NegotiateMessage {
    std::uint32_t flags = 0;
    Version version;
    std::vector<std::uint8_t> encode() const;
};

struct ChallengeMessage {
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> target_name;
    std::array<std::uint8_t, 8> server_challenge{};
    std::vector<std::uint8_t> target_info;
    std::optional<Version> version;

    static marlrdp_error::Result<ChallengeMessage, SecurityError> decode(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> encode() const;
};

struct AuthenticateMessage {
    static constexpr std::size_t kMicOffset = 72;
    static constexpr std::size_t kHeaderLen = 88;

    std::vector<std::uint8_t> lm_challenge_response;
    std::vector<std::uint8_t> nt_challenge_response;
    std::vector<std::uint8_t> domain_name;   // UTF-16LE
    std::vector<std::uint8_t> user_name;     // UTF-16LE
    std::vector<std::uint8_t> workstation;   // UTF-16LE
    std::vector<std::uint8_t> encrypted_random_session_key;
    std::uint32_t flags = 0;
    Version version;
    std::array<std::uint8_t, 16> mic{};

    // The header (with Version and MIC) and the payload, fields in the order above.
    std::vector<std::uint8_t> encode() const;
};

}  // namespace marlrdp_ntlm
