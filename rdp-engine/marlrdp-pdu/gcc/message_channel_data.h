// Message-channel data: client (0xC006, a zero flags word) and server (0x0C04, the channel id).
#pragma once

#include <cstdint>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::gcc::message_channel_data {

// Carries no data, so any two values compare equal. What matters is whether the block is there at
// all, which ClientGccBlocks records in its optional message_channel.
struct ClientMessageChannelData {
    std::string_view name() const { return "ClientMessageChannelData"; }
    // UserDataHeader puts this number in the block length, so it must equal what encode writes,
    // the flags word.
    std::size_t size() const { return 4; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ClientMessageChannelData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ClientMessageChannelData&) const = default;
};

struct ServerMessageChannelData {
    // Zero is only the starting value; decode can also yield it from the wire, so it doesn't prove
    // that no id was received.
    std::uint16_t mcs_message_channel_id = 0;

    std::string_view name() const { return "ServerMessageChannelData"; }
    std::size_t size() const { return 2; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ServerMessageChannelData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ServerMessageChannelData&) const = default;
};

}  // namespace marlrdp_pdu::gcc::message_channel_data
