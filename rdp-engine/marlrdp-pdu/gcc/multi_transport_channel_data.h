// Multitransport data: client block 0xC00A and server block 0x0C08, one flags word.
#pragma once

#include <cstdint>
#include <string_view>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::gcc::multi_transport_channel_data {

// Single bits that may be combined: TRANSPORT_TYPE_UDP_FECR with TRANSPORT_TYPE_UDP_PREFERRED is
// 0x101.
enum class MultiTransportFlag : std::uint32_t {
    TRANSPORT_TYPE_UDP_FECR = 0x001,
    TRANSPORT_TYPE_UDP_FECL = 0x004,
    TRANSPORT_TYPE_UDP_PREFERRED = 0x100,
    SOFT_SYNC_TCP_TO_UDP = 0x200,
};
MARLRDP_BITFLAGS_OPERATORS(MultiTransportFlag)
using MultiTransportFlags = marlrdp_core::BitFlags<MultiTransportFlag>;

// Used in both ClientGccBlocks and ServerGccBlocks. A value doesn't tell which side it came from;
// only the block type code or the set that holds it does.
struct MultiTransportChannelData {
    MultiTransportFlags flags;

    std::string_view name() const { return "MultiTransportChannelData"; }
    // The flags word alone; UserDataHeader adds its 4 bytes, for a block length of 8.
    std::size_t size() const { return 4; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<MultiTransportChannelData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const MultiTransportChannelData&) const = default;
};

}  // namespace marlrdp_pdu::gcc::multi_transport_channel_data
