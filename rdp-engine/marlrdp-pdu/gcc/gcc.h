// GCC user-data block sets: the client's (sent in the Conference Create Request) and the
// server's (decoded from the Conference Create Response), each block behind a UserDataHeader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/gcc/cluster_data.h"
#include "marlrdp-pdu/gcc/core_data.h"
#include "marlrdp-pdu/gcc/message_channel_data.h"
#include "marlrdp-pdu/gcc/monitor_data.h"
#include "marlrdp-pdu/gcc/monitor_extended_data.h"
#include "marlrdp-pdu/gcc/multi_transport_channel_data.h"
#include "marlrdp-pdu/gcc/network_data.h"
#include "marlrdp-pdu/gcc/security_data.h"

namespace marlrdp_pdu::gcc {

using cluster_data::ClientClusterData;
using core_data::client::ClientCoreData;
using core_data::server::ServerCoreData;
using message_channel_data::ClientMessageChannelData;
using message_channel_data::ServerMessageChannelData;
using monitor_data::ClientMonitorData;
using monitor_data::Monitor;
using monitor_extended_data::ClientMonitorExtendedData;
using multi_transport_channel_data::MultiTransportChannelData;
using network_data::ChannelDef;
using network_data::ChannelName;
using network_data::ChannelOptions;
using network_data::ClientNetworkData;
using network_data::ServerNetworkData;
using security_data::ClientSecurityData;
using security_data::ServerSecurityData;

namespace block_type {
// The high byte tells the direction: 0xC0 for blocks the client sends, 0x0C for blocks the server
// sends. The low byte runs separately on each side, so equal low bytes need not mean the same
// block: 0xC004 is cluster data, while 0x0C04 is the server's message channel. The client codes
// also have gaps at 7 and 9, so a code can't be derived by counting on from the one before.
inline constexpr std::uint16_t CLIENT_CORE = 0xC001;
inline constexpr std::uint16_t CLIENT_SECURITY = 0xC002;
inline constexpr std::uint16_t CLIENT_NETWORK = 0xC003;
inline constexpr std::uint16_t CLIENT_CLUSTER = 0xC004;
inline constexpr std::uint16_t CLIENT_MONITOR = 0xC005;
inline constexpr std::uint16_t CLIENT_MESSAGE_CHANNEL = 0xC006;
inline constexpr std::uint16_t CLIENT_MONITOR_EXTENDED = 0xC008;
inline constexpr std::uint16_t CLIENT_MULTI_TRANSPORT = 0xC00A;
inline constexpr std::uint16_t SERVER_CORE = 0x0C01;
inline constexpr std::uint16_t SERVER_SECURITY = 0x0C02;
inline constexpr std::uint16_t SERVER_NETWORK = 0x0C03;
inline constexpr std::uint16_t SERVER_MESSAGE_CHANNEL = 0x0C04;
inline constexpr std::uint16_t SERVER_MULTI_TRANSPORT = 0x0C08;
}  // namespace block_type

// Framing shared by client and server blocks. The length field counts these 4 header bytes as well
// as the body, so a reader has to subtract kSize to get the body's length.
struct UserDataHeader {
    // Two 16-bit words: the block type, then the length.
    static constexpr std::size_t kSize = 4;

    // Header {type, block size + 4} then the block.
    template <marlrdp_core::Encode Block>
    static marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst, std::uint16_t type,
                                                   const Block& block) {
        // Only the header's room is checked here; the block checks its own when its encode runs.
        // If that later check fails, the header is already in dst, so the output has to be dropped
        // on error.
        MARLRDP_ENSURE_SIZE("marlrdp_pdu::gcc::UserDataHeader::encode", dst, kSize);
        // A 4-byte multitransport body gives 8; monitor data with two monitors has a body of 8 + 2
        // * 20 = 48 and gives 52.
        const std::size_t length = block.size() + kSize;
        // The length must fit 16 bits, so a body may hold at most 65531 bytes. Testing before the
        // first write keeps a cut-off length out of the buffer.
        if (length > 0xFFFF) {
            return std::unexpected(marlrdp_core::too_many_elements<marlrdp_core::EncodeError>(
                "marlrdp_pdu::gcc::UserDataHeader::encode::{{closure}}", "blockLen", dst.pos()));
        }
        dst.write_u16(type);
        dst.write_u16(static_cast<std::uint16_t>(length));
        // The length already written came from block.size() and isn't compared with what encode
        // really writes. A block type whose size() and encode() disagree would make the reader
        // look for the next header in the wrong place, so change the two together.
        return block.encode(dst);
    }

    // (type, body view); the cursor is left behind the block.
    static marlrdp_core::DecodeResult<std::pair<std::uint16_t, std::span<const std::uint8_t>>> decode_raw(
        marlrdp_core::ReadCursor& src);
};

// Core and security are plain members and so exist in every value; the other blocks are optional.
struct ClientGccBlocks {
    ClientCoreData core;
    ClientSecurityData security;
    // An empty optional means the block is absent, which differs from a present block with an
    // empty channel list.
    std::optional<ClientNetworkData> network;
    std::optional<ClientClusterData> cluster;
    std::optional<ClientMonitorData> monitor;
    std::optional<ClientMessageChannelData> message_channel;
    std::optional<MultiTransportChannelData> multi_transport_channel;
    std::optional<ClientMonitorExtendedData> monitor_extended;

    // Returned by value, so the caller owns the list and may keep it after this object is gone.
    std::optional<std::vector<ChannelDef>> channel_names() const;

    std::string_view name() const { return "ClientGccBlocks"; }
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    // Blocks run to the end of the cursor.
    static marlrdp_core::DecodeResult<ClientGccBlocks> decode(marlrdp_core::ReadCursor& src);
    // Memberwise comparison: an absent optional block isn't equal to a present one holding default
    // values.
    bool operator==(const ClientGccBlocks&) const = default;
};

// Unlike on the client side, network data isn't optional here, so channel_ids() can read it
// without testing for presence.
struct ServerGccBlocks {
    ServerCoreData core;
    ServerSecurityData security;
    ServerNetworkData network;
    std::optional<ServerMessageChannelData> message_channel;
    std::optional<MultiTransportChannelData> multi_transport_channel;

    // Gives a copy in the order the ids were decoded. The I/O channel isn't among them; it is held
    // apart in network.io_channel.
    std::vector<std::uint16_t> channel_ids() const { return network.channel_ids; }

    std::string_view name() const { return "ServerGccBlocks"; }
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    // Blocks run to the end of the cursor.
    static marlrdp_core::DecodeResult<ServerGccBlocks> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ServerGccBlocks&) const = default;
};

}  // namespace marlrdp_pdu::gcc
