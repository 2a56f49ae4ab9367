// Client cluster data (0xC004): session-redirection support.
#pragma once

#include <cstdint>
#include <string_view>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::gcc::cluster_data {

// Bits 2 to 5 are left out on purpose of layout: they carry the version in the same word. A flag
// placed there would change the version that encode writes.
enum class RedirectionFlag : std::uint32_t {
    REDIRECTION_SUPPORTED = 0x01,
    REDIRECTED_SESSION_FIELD_VALID = 0x02,
    REDIRECTED_SMARTCARD = 0x40,
};
MARLRDP_BITFLAGS_OPERATORS(RedirectionFlag)
using RedirectionFlags = marlrdp_core::BitFlags<RedirectionFlag>;

// The values are the wire values, one below the number in the name. A new version also needs the
// limit in decode raised.
enum class RedirectionVersion : std::uint8_t { V1 = 0, V2 = 1, V3 = 2, V4 = 3, V5 = 4, V6 = 5 };

struct ClientClusterData {
    RedirectionFlags flags;
    RedirectionVersion redirection_version = RedirectionVersion::V1;
    // Written and read whatever the flags say, so the body stays eight bytes even without
    // REDIRECTED_SESSION_FIELD_VALID.
    std::uint32_t redirected_session_id = 0;

    std::string_view name() const { return "ClientClusterData"; }
    std::size_t size() const { return 8; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ClientClusterData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ClientClusterData&) const = default;
};

}  // namespace marlrdp_pdu::gcc::cluster_data
