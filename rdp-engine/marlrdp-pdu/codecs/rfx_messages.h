// RemoteFX message blocks (MS-RDPRFX 2.2.2): the encode-header messages, the frame, region and
// tile-set data messages and the tiles inside a tile set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/codecs/rfx.h"

namespace marlrdp_pdu::codecs::rfx {

enum class BlockType : std::uint16_t {
    Tile = 0xCAC3,
    Capabilities = 0xCBC0,
    CapabilitySet = 0xCBC1,
    Sync = 0xCCC0,
    CodecVersions = 0xCCC1,
    Channels = 0xCCC2,
    Context = 0xCCC3,
    FrameBegin = 0xCCC4,
    FrameEnd = 0xCCC5,
    Region = 0xCCC6,
    Extension = 0xCCC7,  // a tile set: the extension block whose subtype is CBT_TILESET
};

// "Tile", "Capabilities", ..., "Extension"; "Unknown" for other values.
std::string_view block_type_name(BlockType type);

inline constexpr std::uint32_t WF_MAGIC = 0xCACCACCA;
inline constexpr std::uint16_t WF_VERSION_1_0 = 0x0100;
inline constexpr std::uint16_t CBT_REGION = 0xCAC1;
inline constexpr std::uint16_t CBT_TILESET = 0xCAC2;
inline constexpr std::uint16_t CT_TILE_64X64 = 0x0040;

struct RfxRectangle {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const RfxRectangle&) const = default;
};

struct RfxChannel {
    std::int16_t width = 0;
    std::int16_t height = 0;
    bool operator==(const RfxChannel&) const = default;
};

struct SyncPdu {
    bool operator==(const SyncPdu&) const = default;
};

struct CodecVersionsPdu {
    std::uint8_t codec_id = 1;
    std::uint16_t version = WF_VERSION_1_0;
    bool operator==(const CodecVersionsPdu&) const = default;
};

struct ChannelsPdu {
    std::vector<RfxChannel> channels;
    bool operator==(const ChannelsPdu&) const = default;
};

// TS_RFX_CONTEXT: the operating-mode flags (bits 0-2 of the properties) and the entropy coder.
struct ContextPdu {
    std::uint8_t flags = 0;  // CODEC_MODE 0x02 = image mode
    EntropyAlgorithm entropy_algorithm = EntropyAlgorithm::Rlgr1;
    bool operator==(const ContextPdu&) const = default;
};

struct FrameBeginPdu {
    std::uint32_t index = 0;
    std::uint16_t number_of_regions = 0;
    bool operator==(const FrameBeginPdu&) const = default;
};

struct FrameEndPdu {
    bool operator==(const FrameEndPdu&) const = default;
};

struct RegionPdu {
    std::vector<RfxRectangle> rectangles;
    bool operator==(const RegionPdu&) const = default;
};

// One TS_RFX_TILE; the component data view the received bytes. The quantiser indices are not
// checked against the tile set's quant list here.
struct Tile {
    std::uint8_t y_quant_index = 0;
    std::uint8_t cb_quant_index = 0;
    std::uint8_t cr_quant_index = 0;
    std::uint16_t x = 0;  // in tiles of 64 pixels
    std::uint16_t y = 0;
    std::span<const std::uint8_t> y_data;
    std::span<const std::uint8_t> cb_data;
    std::span<const std::uint8_t> cr_data;

    static marlrdp_core::DecodeResult<Tile> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const Tile& o) const;
};

struct TileSetPdu {
    EntropyAlgorithm entropy_algorithm = EntropyAlgorithm::Rlgr1;
    std::vector<Quant> quants;
    std::vector<Tile> tiles;
    bool operator==(const TileSetPdu&) const = default;
};

// The capability container blocks, kept as their bodies.
struct CapabilitiesPdu {
    std::uint16_t num_capsets = 0;
    bool operator==(const CapabilitiesPdu&) const = default;
};
struct CapabilitySetPdu {
    std::span<const std::uint8_t> data;
    bool operator==(const CapabilitySetPdu& o) const;
};

struct Block {
    using Variant = std::variant<Tile, CapabilitiesPdu, CapabilitySetPdu, SyncPdu, CodecVersionsPdu, ChannelsPdu,
                                 ContextPdu, FrameBeginPdu, FrameEndPdu, RegionPdu, TileSetPdu>;
    Variant value;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    BlockType block_type() const;

    // One block (header, channel header for the channel blocks, body); the cursor moves past it.
    static marlrdp_core::DecodeResult<Block> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const Block&) const = default;
};

}  // namespace marlrdp_pdu::codecs::rfx
