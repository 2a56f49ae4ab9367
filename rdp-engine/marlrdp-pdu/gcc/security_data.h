// Client (0xC002) and server (0x0C02) security data: the standard-RDP-security offer and answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::gcc::security_data {

// Each method is one bit, so a set of them fits one 32-bit mask: BIT_40 and BIT_128 together give
// 0x03. The values need not be consecutive; 0x04 has no name here.
enum class EncryptionMethodFlag : std::uint32_t { BIT_40 = 0x01, BIT_128 = 0x02, BIT_56 = 0x08, FIPS = 0x10 };
MARLRDP_BITFLAGS_OPERATORS(EncryptionMethodFlag)
using EncryptionMethod = marlrdp_core::BitFlags<EncryptionMethodFlag>;

// Consecutive codes, not bits: a block carries exactly one level, so these must not be combined
// with |.
enum class EncryptionLevel : std::uint32_t { None = 0, Low = 1, ClientCompatible = 2, High = 3, Fips = 4 };

// The two 32-bit fields account for the fixed 8 bytes that size() reports, so adding a field means
// changing size() as well.
struct ClientSecurityData {
    EncryptionMethod encryption_methods;
    std::uint32_t ext_encryption_methods = 0;

    std::string_view name() const { return "ClientSecurityData"; }
    std::size_t size() const { return 8; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ClientSecurityData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ClientSecurityData&) const = default;
};

struct ServerSecurityData {
    EncryptionMethod encryption_method;
    EncryptionLevel encryption_level = EncryptionLevel::None;
    // An empty optional means no random at all, which the defaulted equality keeps apart from 32
    // zero bytes.
    std::optional<std::array<std::uint8_t, 32>> server_random;
    // Empty means no certificate, as in no_security().
    std::vector<std::uint8_t> server_cert;

    // Method 0, level None, no random, no certificate.
    static ServerSecurityData no_security() { return {}; }

    std::string_view name() const { return "ServerSecurityData"; }
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ServerSecurityData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ServerSecurityData&) const = default;
};

}  // namespace marlrdp_pdu::gcc::security_data
