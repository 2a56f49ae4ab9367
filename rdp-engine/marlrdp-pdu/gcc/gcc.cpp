/*
 * Packs the client's and the server's settings into a run of blocks, each with a header giving its
 * type and length, and unpacks them again. Encoding writes the blocks in a fixed order and leaves
 * out absent optional ones. Decoding takes them in any order: a header is read, its body is cut
 * out, and the type selects the block decoder, which sees only that body. Required blocks are
 * checked after the loop, once all the input has been read.
 */
#include "marlrdp-pdu/gcc/gcc.h"

namespace marlrdp_pdu::gcc {

using marlrdp_core::DecodeError;

// Returns the block type with a view of its body and leaves the cursor at the next header. The
// body is a span and not a copy, so the underlying buffer must outlive it.
marlrdp_core::DecodeResult<std::pair<std::uint16_t, std::span<const std::uint8_t>>> UserDataHeader::decode_raw(
    marlrdp_core::ReadCursor& src) {
    constexpr std::string_view ctx = "marlrdp_pdu::gcc::UserDataHeader::decode_raw";
    MARLRDP_ENSURE_SIZE(ctx, src, kSize);
    const std::uint16_t type = src.read_u16();
    const std::uint16_t length = src.read_u16();
    // The length on the wire counts the header too: with a four-byte header, 12 means a body of 8.
    // The test keeps the subtraction below from wrapping around, and it also refuses a block with
    // an empty body.
    if (length <= kSize) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(ctx, "blockLen", "invalid UserDataHeader length", src.pos()));
    }
    // The length comes from the input, so it has to be compared with the bytes really left before
    // the slice is taken.
    MARLRDP_ENSURE_SIZE(ctx, src, std::size_t{length} - kSize);
    return std::pair{type, src.read_slice(std::size_t{length} - kSize)};
}

namespace {

// A block that is always sent costs its header plus its body.
template <typename Block>
std::size_t block_len(const Block& b) {
    return UserDataHeader::kSize + b.size();
}

// Chosen over the general template for optional blocks because it is more specialized. An absent
// block counts as zero, header included, just as encode skips it entirely.
template <typename Block>
std::size_t block_len(const std::optional<Block>& b) {
    return b ? UserDataHeader::kSize + b->size() : 0;
}

// The new cursor ends where the body ends, and that is how decoders with optional tails know when
// to stop. Body bytes a decoder leaves unread are dropped, since the outer cursor is already past
// them.
template <typename Block>
marlrdp_core::DecodeResult<Block> decode_body(std::span<const std::uint8_t> body) {
    marlrdp_core::ReadCursor c(body);
    return Block::decode(c);
}

}  // namespace

// No value means there is no network block, while an empty list means the block is there without
// channels. The list is returned by value, so changing it does not affect the blocks.
std::optional<std::vector<ChannelDef>> ClientGccBlocks::channel_names() const {
    if (!network) return std::nullopt;
    return network->channels;
}

// Must cover the same blocks as encode, which checks the space for this total before writing
// anything.
std::size_t ClientGccBlocks::size() const {
    return block_len(core) + block_len(security) + block_len(network) + block_len(cluster) + block_len(monitor) +
           block_len(message_channel) + block_len(multi_transport_channel) + block_len(monitor_extended);
}

// Core and security are written unconditionally and first; each of the others adds nothing at all
// when absent. The first block that fails ends the encoding, and the blocks before it stay in dst.
marlrdp_core::EncodeResult<void> ClientGccBlocks::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_pdu::gcc::ClientGccBlocks as marlrdp_core::encode::Encode>::encode", dst, size());
    MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::CLIENT_CORE, core));
    MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::CLIENT_SECURITY, security));
    if (network) MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::CLIENT_NETWORK, *network));
    if (cluster) MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::CLIENT_CLUSTER, *cluster));
    if (monitor) MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::CLIENT_MONITOR, *monitor));
    if (message_channel)
        MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::CLIENT_MESSAGE_CHANNEL, *message_channel));
    if (multi_transport_channel)
        MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::CLIENT_MULTI_TRANSPORT, *multi_transport_channel));
    if (monitor_extended)
        MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::CLIENT_MONITOR_EXTENDED, *monitor_extended));
    return {};
}

marlrdp_core::DecodeResult<ClientGccBlocks> ClientGccBlocks::decode(marlrdp_core::ReadCursor& src) {
    constexpr std::string_view ctx = "<marlrdp_pdu::gcc::ClientGccBlocks as marlrdp_core::decode::Decode<'_>>::decode::{{closure}}";
    // The two required blocks are collected in optionals because the members of the result are
    // plain values, which could not show that a block never came.
    std::optional<ClientCoreData> core;
    std::optional<ClientSecurityData> security;
    ClientGccBlocks out;
    // The loop ends because every pass either consumes at least a header or returns an error. One
    // to three stray bytes at the end are too short for a header and so fail the decode.
    while (src.remaining() > 0) {
        MARLRDP_TRY_ASSIGN(const auto block, UserDataHeader::decode_raw(src));
        const auto [type, body] = block;
        switch (type) {
            case block_type::CLIENT_CORE: {
                // An error inside a known block ends the whole decode. When a type occurs twice,
                // the later block replaces the earlier one, here and in the other cases.
                MARLRDP_TRY_ASSIGN(core, decode_body<ClientCoreData>(body));
                break;
            }
            case block_type::CLIENT_SECURITY: {
                MARLRDP_TRY_ASSIGN(security, decode_body<ClientSecurityData>(body));
                break;
            }
            case block_type::CLIENT_NETWORK: {
                MARLRDP_TRY_ASSIGN(out.network, decode_body<ClientNetworkData>(body));
                break;
            }
            case block_type::CLIENT_CLUSTER: {
                MARLRDP_TRY_ASSIGN(out.cluster, decode_body<ClientClusterData>(body));
                break;
            }
            case block_type::CLIENT_MONITOR: {
                MARLRDP_TRY_ASSIGN(out.monitor, decode_body<ClientMonitorData>(body));
                break;
            }
            case block_type::CLIENT_MESSAGE_CHANNEL: {
                MARLRDP_TRY_ASSIGN(out.message_channel, decode_body<ClientMessageChannelData>(body));
                break;
            }
            case block_type::CLIENT_MONITOR_EXTENDED: {
                MARLRDP_TRY_ASSIGN(out.monitor_extended, decode_body<ClientMonitorExtendedData>(body));
                break;
            }
            case block_type::CLIENT_MULTI_TRANSPORT: {
                MARLRDP_TRY_ASSIGN(out.multi_transport_channel, decode_body<MultiTransportChannelData>(body));
                break;
            }
            // Unknown types are skipped without an error. The cursor needs no adjustment, as
            // decode_raw has already consumed the body, but the block is not kept and will be
            // missing if the result is encoded again.
            default:
                break;
        }
    }
    // This can be decided only after the loop, because the blocks may arrive in any order. Empty
    // input skips the loop and ends up here.
    if (!core) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(ctx, "core", "required GCC core is absent", src.pos()));
    }
    if (!security) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(ctx, "security", "required GCC security is absent", src.pos()));
    }
    out.core = std::move(*core);
    out.security = *security;
    return out;
}

// The order of the sum does not matter, but the set of blocks must match those encode writes.
std::size_t ServerGccBlocks::size() const {
    return block_len(core) + block_len(network) + block_len(security) + block_len(message_channel) +
           block_len(multi_transport_channel);
}

// Core, network and security are always written, in that order, and the two channel blocks follow
// only when set.
marlrdp_core::EncodeResult<void> ServerGccBlocks::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_pdu::gcc::ServerGccBlocks as marlrdp_core::encode::Encode>::encode", dst, size());
    MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::SERVER_CORE, core));
    MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::SERVER_NETWORK, network));
    MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::SERVER_SECURITY, security));
    if (message_channel)
        MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::SERVER_MESSAGE_CHANNEL, *message_channel));
    if (multi_transport_channel)
        MARLRDP_TRY_VOID(UserDataHeader::encode(dst, block_type::SERVER_MULTI_TRANSPORT, *multi_transport_channel));
    return {};
}

// Works like the client version, with the difference that the network block is required as well.
marlrdp_core::DecodeResult<ServerGccBlocks> ServerGccBlocks::decode(marlrdp_core::ReadCursor& src) {
    constexpr std::string_view ctx = "<marlrdp_pdu::gcc::ServerGccBlocks as marlrdp_core::decode::Decode<'_>>::decode::{{closure}}";
    std::optional<ServerCoreData> core;
    std::optional<ServerSecurityData> security;
    std::optional<ServerNetworkData> network;
    ServerGccBlocks out;
    while (src.remaining() > 0) {
        MARLRDP_TRY_ASSIGN(const auto block, UserDataHeader::decode_raw(src));
        const auto [type, body] = block;
        switch (type) {
            case block_type::SERVER_CORE: {
                MARLRDP_TRY_ASSIGN(core, decode_body<ServerCoreData>(body));
                break;
            }
            case block_type::SERVER_SECURITY: {
                MARLRDP_TRY_ASSIGN(security, decode_body<ServerSecurityData>(body));
                break;
            }
            case block_type::SERVER_NETWORK: {
                MARLRDP_TRY_ASSIGN(network, decode_body<ServerNetworkData>(body));
                break;
            }
            case block_type::SERVER_MESSAGE_CHANNEL: {
                MARLRDP_TRY_ASSIGN(out.message_channel, decode_body<ServerMessageChannelData>(body));
                break;
            }
            case block_type::SERVER_MULTI_TRANSPORT: {
                MARLRDP_TRY_ASSIGN(out.multi_transport_channel, decode_body<MultiTransportChannelData>(body));
                break;
            }
            // As on the client side, an unknown block is dropped and the loop goes on with the
            // next header.
            default:
                break;
        }
    }
    if (!core) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(ctx, "core", "required GCC core is absent", src.pos()));
    }
    // The checks run in the order core, network, security, so when several are absent only the
    // first is reported.
    if (!network) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(ctx, "network", "required GCC network is absent", src.pos()));
    }
    if (!security) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(ctx, "security", "required GCC security is absent", src.pos()));
    }
    // All three optionals are known to hold a value from here on, which is what makes the
    // dereferences valid.
    out.core = *core;
    out.security = std::move(*security);
    out.network = std::move(*network);
    return out;
}

}  // namespace marlrdp_pdu::gcc
