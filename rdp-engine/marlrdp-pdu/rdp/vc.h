// The 8-byte static-channel PDU header at the start of every channel chunk:
// length (u32 LE, the whole message before chunking) and flags (u32 LE, every bit kept).
#pragma once

#include <cstdint>
#include <string_view>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::rdp::vc {

enum class ChannelControlFlag : std::uint32_t {
    FIRST = 0x00000001,
    LAST = 0x00000002,
    SHOW_PROTOCOL = 0x00000010,
    SUSPEND = 0x00000020,
    RESUME = 0x00000040,
    SHADOW_PERSISTENT = 0x00000080,
    COMPRESSED = 0x00200000,
    AT_FRONT = 0x00400000,
    FLUSHED = 0x00800000,
};
MARLRDP_BITFLAGS_OPERATORS(ChannelControlFlag)
using ChannelControlFlags = marlrdp_core::BitFlags<ChannelControlFlag>;

struct ChannelPduHeader {
    static constexpr std::size_t kSize = 8;

    std::uint32_t length = 0;
    ChannelControlFlags flags;

    std::string_view name() const { return "CHANNEL_PDU_HEADER"; }
    std::size_t size() const { return kSize; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ChannelPduHeader> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ChannelPduHeader&) const = default;
};

}  // namespace marlrdp_pdu::rdp::vc
