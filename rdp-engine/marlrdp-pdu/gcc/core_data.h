// Core data blocks: the client's (0xC001) and the server's (0x0C01).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/nego.h"

namespace marlrdp_pdu::gcc::core_data {

// Wraps the raw number instead of using an enum, so a version without a constant here still
// decodes and is written back unchanged.
struct RdpVersion {
    std::uint32_t value = 0;
    static constexpr std::uint32_t V4 = 0x00080001;
    static constexpr std::uint32_t V5_PLUS = 0x00080004;
    static constexpr std::uint32_t V10 = 0x00080005;
    static constexpr std::uint32_t V10_1 = 0x00080006;
    static constexpr std::uint32_t V10_2 = 0x00080007;
    static constexpr std::uint32_t V10_3 = 0x00080008;
    static constexpr std::uint32_t V10_4 = 0x00080009;
    static constexpr std::uint32_t V10_5 = 0x0008000A;
    static constexpr std::uint32_t V10_6 = 0x0008000B;
    static constexpr std::uint32_t V10_7 = 0x0008000C;
    static constexpr std::uint32_t V10_8 = 0x0008000D;
    static constexpr std::uint32_t V10_9 = 0x0008000E;
    static constexpr std::uint32_t V10_10 = 0x0008000F;
    static constexpr std::uint32_t V10_11 = 0x00080010;
    static constexpr std::uint32_t V10_12 = 0x00080011;
    bool operator==(const RdpVersion&) const = default;
};

namespace client {

// The decoder accepts everything between the first and the last value, so this set must stay
// contiguous or valid_color_depth must change with it.
enum class ColorDepth : std::uint16_t { Bpp4 = 0xCA00, Bpp8 = 0xCA01, Rgb555Bpp16 = 0xCA02, Rgb565Bpp16 = 0xCA03, Bpp24 = 0xCA04 };
// The values are plain numbers, unlike the 0xCA00 codes of ColorDepth, and 15 and 16 tell the two
// 16-bit layouts apart. The decoder checks against its own list of them.
enum class HighColorDepth : std::uint16_t { Bpp4 = 4, Bpp8 = 8, Rgb555Bpp16 = 15, Rgb565Bpp16 = 16, Bpp24 = 24 };
enum class SecureAccessSequence : std::uint16_t { Del = 0xAA03 };

// Holds the number as read; decoding does not restrict it to known types.
struct KeyboardType {
    std::uint32_t value = 0;
    bool operator==(const KeyboardType&) const = default;
};

// The decoder tests only for values above 7, so a new member needs a higher bound there.
enum class ConnectionType : std::uint8_t {
    NotUsed = 0,
    Modem = 1,
    BroadbandLow = 2,
    Satellite = 3,
    BroadbandHigh = 4,
    Wan = 5,
    Lan = 6,
    Autodetect = 7,
};

// Together the four bits make 0x000F, the mask the decoder uses to refuse other bits.
enum class SupportedColorDepth : std::uint16_t { BPP24 = 0x0001, BPP16 = 0x0002, BPP15 = 0x0004, BPP32 = 0x0008 };
MARLRDP_BITFLAGS_OPERATORS(SupportedColorDepth)
using SupportedColorDepths = marlrdp_core::BitFlags<SupportedColorDepth>;

// These flags travel as 16 bits, whereas the server's early capability flags take 32.
enum class ClientEarlyCapabilityFlag : std::uint16_t {
    SUPPORT_ERR_INFO_PDU = 0x0001,
    WANT_32_BPP_SESSION = 0x0002,
    SUPPORT_STATUS_INFO_PDU = 0x0004,
    STRONG_ASYMMETRIC_KEYS = 0x0008,
    RELATIVE_MOUSE_INPUT = 0x0010,
    VALID_CONNECTION_TYPE = 0x0020,
    SUPPORT_MONITOR_LAYOUT_PDU = 0x0040,
    SUPPORT_NET_CHAR_AUTODETECT = 0x0080,
    SUPPORT_DYN_VC_GFX_PROTOCOL = 0x0100,
    SUPPORT_DYNAMIC_TIME_ZONE = 0x0200,
    SUPPORT_HEART_BEAT_PDU = 0x0400,
    SUPPORT_SKIP_CHANNELJOIN = 0x0800,
};
MARLRDP_BITFLAGS_OPERATORS(ClientEarlyCapabilityFlag)
using ClientEarlyCapabilityFlags = marlrdp_core::BitFlags<ClientEarlyCapabilityFlag>;

// Present fields must form a prefix of this list.
struct ClientCoreOptionalData {
    // Sent in addition to the mandatory color_depth of ClientCoreData and limited to the same five
    // values.
    std::optional<ColorDepth> post_beta2_color_depth;
    std::optional<std::uint16_t> client_product_id;
    std::optional<std::uint32_t> serial_number;
    std::optional<HighColorDepth> high_color_depth;
    std::optional<SupportedColorDepths> supported_color_depths;
    std::optional<ClientEarlyCapabilityFlags> early_capability_flags;
    // The wire field is fixed at 64 bytes, so at most 31 UTF-16 units survive encoding; an empty
    // but present string still takes all 64.
    std::optional<std::string> dig_product_id;
    // Takes two bytes on the wire, the second one being padding.
    std::optional<ConnectionType> connection_type;
    std::optional<nego::SecurityProtocol> server_selected_protocol;
    std::optional<std::uint32_t> desktop_physical_width;
    std::optional<std::uint32_t> desktop_physical_height;
    std::optional<std::uint16_t> desktop_orientation;
    std::optional<std::uint32_t> desktop_scale_factor;
    std::optional<std::uint32_t> device_scale_factor;

    std::string_view name() const { return "ClientCoreOptionalData"; }
    // Adds up the present fields without looking for gaps, so a size is returned even for a
    // combination that encode refuses.
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ClientCoreOptionalData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ClientCoreOptionalData&) const = default;
};

// Mandatory client settings plus the optional tail. A default-constructed value can be encoded and
// gives just the 128-byte head.
struct ClientCoreData {
    // Twelve bytes up to the access sequence, 8 for layout and build, 32 for the client name, 12
    // for the three keyboard numbers and 64 for the IME file name. Decoding checks this amount
    // once for all of them.
    static constexpr std::size_t kFixedSize = 128;

    RdpVersion version;
    std::uint16_t desktop_width = 0;
    std::uint16_t desktop_height = 0;
    ColorDepth color_depth = ColorDepth::Bpp8;
    SecureAccessSequence sec_access_sequence = SecureAccessSequence::Del;
    std::uint32_t keyboard_layout = 0;
    std::uint32_t client_build = 0;
    // At most 15 UTF-16 units fit on the wire, and trailing NULs are removed on decoding. A longer
    // name does not compare equal after a round trip.
    std::string client_name;
    KeyboardType keyboard_type;
    std::uint32_t keyboard_subtype = 0;
    std::uint32_t keyboard_functional_keys_count = 0;
    // At most 31 UTF-16 units fit, and the rest is cut on encoding.
    std::string ime_file_name;
    ClientCoreOptionalData optional_data;

    std::string_view name() const { return "ClientCoreData"; }
    // Excludes the block header, which the code that wraps this body adds.
    std::size_t size() const { return kFixedSize + optional_data.size(); }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ClientCoreData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ClientCoreData&) const = default;
};

}  // namespace client

namespace server {

// The underlying type matches the 32-bit field on the wire.
enum class ServerEarlyCapabilityFlag : std::uint32_t {
    EDGE_ACTIONS_SUPPORTED_V1 = 0x1,
    DYNAMIC_DST_SUPPORTED = 0x2,
    EDGE_ACTIONS_SUPPORTED_V2 = 0x4,
    SKIP_CHANNELJOIN_SUPPORTED = 0x8,
};
MARLRDP_BITFLAGS_OPERATORS(ServerEarlyCapabilityFlag)
using ServerEarlyCapabilityFlags = marlrdp_core::BitFlags<ServerEarlyCapabilityFlag>;

// Both fields are four bytes wide and carry no tag, so a reader tells them apart by order alone.
struct ServerCoreOptionalData {
    std::optional<nego::SecurityProtocol> client_requested_protocols;
    std::optional<ServerEarlyCapabilityFlags> early_capability_flags;

    std::string_view name() const { return "ServerCoreOptionalData"; }
    std::size_t size() const { return (client_requested_protocols ? 4 : 0) + (early_capability_flags ? 4 : 0); }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ServerCoreOptionalData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ServerCoreOptionalData&) const = default;
};

// The version is the only mandatory part, which makes four bytes the smallest valid body.
struct ServerCoreData {
    RdpVersion version;
    ServerCoreOptionalData optional_data;

    std::string_view name() const { return "ServerCoreData"; }
    std::size_t size() const { return 4 + optional_data.size(); }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ServerCoreData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ServerCoreData&) const = default;
};

}  // namespace server

}  // namespace marlrdp_pdu::gcc::core_data
