// Client (0xC003) and server (0x0C03) network data: the static channels asked for and the MCS
// channel ids given. ChannelDef {name, options} is also what the static channel set declares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::gcc::network_data {

// Exactly 8 bytes; a well-formed name is at most 7 ASCII characters and zero bytes.
class ChannelName {
public:
    constexpr ChannelName() = default;

    // The first 7 characters (fewer if shorter) followed by zeros; nothing if one of them is not ASCII.
    static std::optional<ChannelName> from_utf8(std::string_view text);
    // A constant name; its eighth byte must be zero (a fault of the calling code otherwise: aborts
    // with "channel name must be null-terminated").
    static ChannelName from_static(const std::array<std::uint8_t, 8>& bytes);
    // A literal of at most 7 characters, checked at compile time: ChannelName::literal("cliprdr").
    template <std::size_t N>
        requires(N <= 8)
    static constexpr ChannelName literal(const char (&text)[N]) {
        ChannelName n;
        for (std::size_t i = 0; i + 1 < N; ++i) n.bytes_[i] = static_cast<std::uint8_t>(text[i]);
        return n;
    }
    // The 8 bytes taken as received.
    static constexpr ChannelName from_raw(const std::array<std::uint8_t, 8>& bytes) {
        ChannelName n;
        n.bytes_ = bytes;
        return n;
    }

    const std::array<std::uint8_t, 8>& as_bytes() const { return bytes_; }
    // The text before the first zero byte; nothing if a byte is not ASCII or no byte is zero.
    std::optional<std::string_view> as_str() const;
    constexpr bool operator==(const ChannelName&) const = default;

private:
    std::array<std::uint8_t, 8> bytes_{};
};

enum class ChannelOption : std::uint32_t {
    INITIALIZED = 0x80000000,
    ENCRYPT_RDP = 0x40000000,
    ENCRYPT_SC = 0x20000000,
    ENCRYPT_CS = 0x10000000,
    PRI_HIGH = 0x08000000,
    PRI_MED = 0x04000000,
    PRI_LOW = 0x02000000,
    COMPRESS_RDP = 0x00800000,
    COMPRESS = 0x00400000,
    SHOW_PROTOCOL = 0x00200000,
    REMOTE_CONTROL_PERSISTENT = 0x00100000,
};
MARLRDP_BITFLAGS_OPERATORS(ChannelOption)
using ChannelOptions = marlrdp_core::BitFlags<ChannelOption>;
inline constexpr std::uint32_t kInvalidChannelOptionsMask = 0x010FFFFF;

struct ChannelDef {
    static constexpr std::size_t kSize = 12;
    ChannelName name;
    ChannelOptions options;

    static constexpr std::string_view NAME = "ChannelDef";
    std::size_t size() const { return kSize; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ChannelDef> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ChannelDef&) const = default;
};

inline constexpr std::size_t kMaxChannels = 31;

struct ClientNetworkData {
    std::vector<ChannelDef> channels;  // at most 31 are written

    std::string_view name() const { return "ClientNetworkData"; }
    std::size_t written_count() const { return channels.size() < kMaxChannels ? channels.size() : kMaxChannels; }
    std::size_t size() const { return 4 + ChannelDef::kSize * written_count(); }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ClientNetworkData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ClientNetworkData&) const = default;
};

struct ServerNetworkData {
    std::vector<std::uint16_t> channel_ids;
    std::uint16_t io_channel = 0;

    std::string_view name() const { return "ServerNetworkData"; }
    std::size_t size() const { return 4 + 2 * channel_ids.size() + (channel_ids.size() % 2 ? 2 : 0); }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ServerNetworkData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ServerNetworkData&) const = default;
};

}  // namespace marlrdp_pdu::gcc::network_data
