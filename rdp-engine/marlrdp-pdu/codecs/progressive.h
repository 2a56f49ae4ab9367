// The block stream of a progressive RemoteFX bitmap (MS-RDPEGFX 2.2.4.1, RFX_PROGRESSIVE_*).
//
// Every block starts with blockType (u16) and blockLen (u32, the whole block). Tile blocks live in
// the tile data of a region block. Byte ranges of the parsed blocks point into the input.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::codecs::progressive {

inline constexpr std::uint16_t WBT_SYNC = 0xCCC0;
inline constexpr std::uint16_t WBT_FRAME_BEGIN = 0xCCC1;
inline constexpr std::uint16_t WBT_FRAME_END = 0xCCC2;
inline constexpr std::uint16_t WBT_CONTEXT = 0xCCC3;
inline constexpr std::uint16_t WBT_REGION = 0xCCC4;
inline constexpr std::uint16_t WBT_TILE_SIMPLE = 0xCCC5;
inline constexpr std::uint16_t WBT_TILE_PROGRESSIVE_FIRST = 0xCCC6;
inline constexpr std::uint16_t WBT_TILE_PROGRESSIVE_UPGRADE = 0xCCC7;

// Region flag: the tiles use the reduce-extrapolate wavelet (RFX_DWT_REDUCE_EXTRAPOLATE).
inline constexpr std::uint8_t REGION_FLAG_REDUCE_EXTRAPOLATE = 0x01;
inline constexpr std::size_t MAX_COMPONENT_QUANTS = 7;

struct RfxRectangle {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RfxRectangle&) const = default;
};

// Ten 4-bit values in wire order (LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1, HH1), low nibble first.
struct ComponentCodecQuant {
    std::array<std::uint8_t, 10> values{};
    static ComponentCodecQuant unpack(std::span<const std::uint8_t, 5> bytes);
    void pack(std::span<std::uint8_t, 5> bytes) const;
    bool operator==(const ComponentCodecQuant&) const = default;
};

struct ProgressiveCodecQuant {
    std::uint8_t quality = 0;
    ComponentCodecQuant y, cb, cr;
    bool operator==(const ProgressiveCodecQuant&) const = default;
};

struct TileSimple {
    std::array<std::uint8_t, 3> quant_idx{};
    std::uint16_t x_idx = 0, y_idx = 0;
    std::uint8_t flags = 0;  // bit 0: difference tile
    std::span<const std::uint8_t> y_data, cb_data, cr_data;
};

struct TileFirst {
    std::array<std::uint8_t, 3> quant_idx{};
    std::uint16_t x_idx = 0, y_idx = 0;
    std::uint8_t flags = 0;
    std::uint8_t quality = 0;  // 0xFF: full quality
    std::span<const std::uint8_t> y_data, cb_data, cr_data;
};

struct TileUpgrade {
    std::array<std::uint8_t, 3> quant_idx{};
    std::uint16_t x_idx = 0, y_idx = 0;
    std::uint8_t quality = 0;
    // Y, Cb, Cr.
    std::array<std::span<const std::uint8_t>, 3> srl_data, raw_data;
};

using ProgressiveTile = std::variant<TileSimple, TileFirst, TileUpgrade>;

struct ProgressiveSync {
    std::uint32_t magic = 0;
    std::uint16_t version = 0;
};
struct ProgressiveFrameBegin {
    std::uint32_t frame_index = 0;
    std::uint16_t region_count = 0;
};
struct ProgressiveFrameEnd {};
struct ProgressiveContextPdu {
    std::uint8_t context_id = 0;
    std::uint16_t tile_size = 0;
    std::uint8_t flags = 0;
};
struct ProgressiveRegion {
    std::uint8_t flags = 0;
    std::vector<RfxRectangle> rectangles;
    std::vector<ComponentCodecQuant> quants;
    std::vector<ProgressiveCodecQuant> quality;
    std::vector<ProgressiveTile> tiles;
};

using ProgressiveBlock =
    std::variant<ProgressiveSync, ProgressiveFrameBegin, ProgressiveFrameEnd, ProgressiveContextPdu, ProgressiveRegion>;

// The blocks in stream order. Fails on a truncated or oversized block, an unknown block type at the
// top level, a context tile size other than 64, more than 7 component quantizations or a tile
// whose data overruns its block.
marlrdp_core::DecodeResult<std::vector<ProgressiveBlock>> decode_progressive_stream(
    std::span<const std::uint8_t> bytes);

}  // namespace marlrdp_pdu::codecs::progressive
