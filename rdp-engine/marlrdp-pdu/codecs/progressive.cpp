/*
 * Parses a progressive RemoteFX stream into a list of typed blocks without decoding any
 * coefficients. The top-level loop cuts one block at a time off the input and reads its body
 * through a separate cursor, so a body cannot read into the next block. A region body holds
 * rectangles, quantization tables and a nested run of tile blocks, which goes through the same
 * block splitter. Because nested cursors count from zero, a base offset is handed down so that
 * explicitly reported errors point into the whole stream. The first error ends the parse and
 * discards the blocks gathered so far.
 */
#include "marlrdp-pdu/codecs/progressive.h"

namespace marlrdp_pdu::codecs::progressive {

using marlrdp_core::DecodeError;
using marlrdp_core::DecodeResult;
using marlrdp_core::ReadCursor;

namespace {

constexpr std::string_view CTX = "marlrdp_pdu::codecs::progressive::decode_progressive_stream";
constexpr std::size_t BLOCK_HEADER = 6;

std::unexpected<DecodeError> invalid(std::string_view field, std::string_view reason, std::size_t offset) {
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(CTX, field, reason, offset));
}

// Splits the next block off `src`: its type and its body (after the header).
DecodeResult<std::pair<std::uint16_t, ReadCursor>> next_block(ReadCursor& src, std::size_t base) {
    // `base` is the stream offset at which `src` starts, and is used only to report positions. On
    // success `src` has moved past the whole block, however much of the body the caller goes on to
    // read.
    MARLRDP_ENSURE_SIZE(CTX, src, BLOCK_HEADER);
    const auto type = src.read_u16();
    const auto len = src.read_u32();
    // blockLen counts the 6 header bytes, so a smaller value would make the subtractions below
    // wrap. A length of exactly 6 is valid and gives an empty body.
    if (len < BLOCK_HEADER) return invalid("blockLen", "block shorter than its header", base + src.pos());
    if (len - BLOCK_HEADER > src.remaining()) {
        return std::unexpected(
            marlrdp_core::not_enough_bytes<DecodeError>(CTX, src.remaining(), len - BLOCK_HEADER, base + src.pos()));
    }
    return std::pair{type, ReadCursor(src.read_slice(len - BLOCK_HEADER))};
}

// The body is taken by value, so reading it does not move the caller's cursor. `at` is the tile
// block's offset in the stream, used to report an unexpected type.
DecodeResult<ProgressiveTile> decode_tile(std::uint16_t type, ReadCursor body, std::size_t at) {
    // Checks and slices in one step, because the data lengths come from the tile itself and may
    // exceed its body. A length of 0 gives an empty span.
    auto take = [&](std::uint16_t n) -> DecodeResult<std::span<const std::uint8_t>> {
        MARLRDP_ENSURE_SIZE(CTX, body, n);
        return body.read_slice(n);
    };
    switch (type) {
        case WBT_TILE_SIMPLE:
        case WBT_TILE_PROGRESSIVE_FIRST: {
            // Both layouts have 3 quantization indices, two 16-bit positions, a flags byte and
            // four 16-bit lengths, which make 16 bytes. The progressive first tile adds a quality
            // byte.
            const std::size_t fixed = type == WBT_TILE_SIMPLE ? 16 : 17;
            MARLRDP_ENSURE_SIZE(CTX, body, fixed);
            TileFirst t;
            for (auto& q : t.quant_idx) q = body.read_u8();
            t.x_idx = body.read_u16();
            t.y_idx = body.read_u16();
            t.flags = body.read_u8();
            // A simple tile has no quality byte on the wire; reading one would shift the four
            // lengths that follow.
            t.quality = type == WBT_TILE_SIMPLE ? 0xFF : body.read_u8();
            const auto y_len = body.read_u16(), cb_len = body.read_u16(), cr_len = body.read_u16();
            const auto tail_len = body.read_u16();
            MARLRDP_TRY_ASSIGN(t.y_data, take(y_len));
            MARLRDP_TRY_ASSIGN(t.cb_data, take(cb_len));
            MARLRDP_TRY_ASSIGN(t.cr_data, take(cr_len));
            // The tail is not kept, but taking it still rejects a tile whose announced tail
            // overruns its block.
            MARLRDP_TRY_ASSIGN(auto tail, take(tail_len));
            (void)tail;
            if (type == WBT_TILE_SIMPLE) {
                return TileSimple{t.quant_idx, t.x_idx, t.y_idx, t.flags, t.y_data, t.cb_data, t.cr_data};
            }
            return t;
        }
        case WBT_TILE_PROGRESSIVE_UPGRADE: {
            // 3 index bytes, 4 position bytes, 1 quality byte and six 16-bit lengths make 20.
            MARLRDP_ENSURE_SIZE(CTX, body, 20);
            TileUpgrade t;
            for (auto& q : t.quant_idx) q = body.read_u8();
            t.x_idx = body.read_u16();
            t.y_idx = body.read_u16();
            t.quality = body.read_u8();
            std::array<std::uint16_t, 6> lens{};
            for (auto& l : lens) l = body.read_u16();
            // Lengths and data alternate SRL and raw for each component, so lens[0] and lens[1]
            // belong to Y, lens[2] and lens[3] to Cb, and lens[4] and lens[5] to Cr. The slices
            // have to be taken in this order, as each starts where the last one ended.
            for (std::size_t c = 0; c < 3; ++c) {
                MARLRDP_TRY_ASSIGN(t.srl_data[c], take(lens[2 * c]));
                MARLRDP_TRY_ASSIGN(t.raw_data[c], take(lens[2 * c + 1]));
            }
            return t;
        }
        default:
            return invalid("blockType", "unexpected block type in region tile data", at);
    }
}

DecodeResult<ProgressiveRegion> decode_region(ReadCursor body, std::size_t base) {
    // The fixed fields take 1 + 2 + 1 + 1 + 1 + 2 + 4 = 12 bytes.
    MARLRDP_ENSURE_SIZE(CTX, body, 12);
    ProgressiveRegion region;
    const auto tile_size = body.read_u8();
    const auto num_rects = body.read_u16();
    const auto num_quant = body.read_u8();
    const auto num_prog_quant = body.read_u8();
    region.flags = body.read_u8();
    const auto num_tiles = body.read_u16();
    const auto tile_data_size = body.read_u32();
    if (tile_size != 64) return invalid("tileSize", "progressive tiles must be 64 pixels", base + body.pos());
    if (num_quant > MAX_COMPONENT_QUANTS)
        return invalid("numQuant", "more than 7 quantization sets", base + body.pos());
    // One check covers all the variable parts, so the loops below read without checks and the
    // counts are known to fit the data before memory is reserved. With 2 rectangles, 1
    // quantization set, no progressive set and 50 tile bytes, 16 + 5 + 0 + 50 = 71 bytes are
    // needed.
    MARLRDP_ENSURE_SIZE(
        CTX, body,
        std::size_t{num_rects} * 8 + std::size_t{num_quant} * 5 + std::size_t{num_prog_quant} * 16 + tile_data_size);
    region.rectangles.reserve(num_rects);
    for (std::size_t i = 0; i < num_rects; ++i) {
        RfxRectangle r;
        r.x = body.read_u16();
        r.y = body.read_u16();
        r.width = body.read_u16();
        r.height = body.read_u16();
        region.rectangles.push_back(r);
    }
    for (std::size_t i = 0; i < num_quant; ++i) {
        region.quants.push_back(ComponentCodecQuant::unpack(body.read_slice(5).first<5>()));
    }
    region.quality.reserve(num_prog_quant);
    for (std::size_t i = 0; i < num_prog_quant; ++i) {
        ProgressiveCodecQuant q;
        // One quality byte and three packed 5-byte sets make up the 16 bytes counted above.
        q.quality = body.read_u8();
        q.y = ComponentCodecQuant::unpack(body.read_slice(5).first<5>());
        q.cb = ComponentCodecQuant::unpack(body.read_slice(5).first<5>());
        q.cr = ComponentCodecQuant::unpack(body.read_slice(5).first<5>());
        region.quality.push_back(q);
    }
    // Taken before the slice moves the cursor, this is the stream offset of the first tile block.
    const auto tiles_at = base + body.pos();
    ReadCursor tiles(body.read_slice(tile_data_size));
    // Each tile block is at least 22 bytes: bound the reservation by what the data can hold.
    region.tiles.reserve(std::min<std::size_t>(num_tiles, tiles.remaining() / 22));
    // The tile count drives the loop, so a count larger than the tile data can supply fails in
    // next_block.
    for (std::size_t i = 0; i < num_tiles; ++i) {
        const auto at = tiles_at + tiles.pos();
        MARLRDP_TRY_ASSIGN(auto block, next_block(tiles, tiles_at));
        MARLRDP_TRY_ASSIGN(auto tile, decode_tile(block.first, block.second, at));
        region.tiles.push_back(tile);
    }
    return region;
}

}  // namespace

ComponentCodecQuant ComponentCodecQuant::unpack(std::span<const std::uint8_t, 5> bytes) {
    ComponentCodecQuant q;
    // Two values per byte, low nibble first: 0x86 in the first byte gives values[0] = 6 and
    // values[1] = 8.
    for (std::size_t i = 0; i < 5; ++i) {
        q.values[2 * i] = bytes[i] & 0x0F;
        q.values[2 * i + 1] = bytes[i] >> 4;
    }
    return q;
}

void ComponentCodecQuant::pack(std::span<std::uint8_t, 5> bytes) const {
    for (std::size_t i = 0; i < 5; ++i) {
        // The masks keep a value above 15 from spilling into its neighbour; only its low 4 bits
        // are stored, so 0x12 is written as 2.
        bytes[i] = static_cast<std::uint8_t>((values[2 * i] & 0x0F) | ((values[2 * i + 1] & 0x0F) << 4));
    }
}

DecodeResult<std::vector<ProgressiveBlock>> decode_progressive_stream(std::span<const std::uint8_t> bytes) {
    ReadCursor src(bytes);
    std::vector<ProgressiveBlock> blocks;
    while (!src.is_empty()) {
        // Must be read before next_block advances the cursor, so that errors can name the start of
        // the block.
        const auto at = src.pos();
        MARLRDP_TRY_ASSIGN(auto block, next_block(src, 0));
        auto& [type, body] = block;
        const auto body_at = at + BLOCK_HEADER;
        switch (type) {
            case WBT_SYNC: {
                MARLRDP_ENSURE_SIZE(CTX, body, 6);
                ProgressiveSync s;
                s.magic = body.read_u32();
                s.version = body.read_u16();
                blocks.emplace_back(s);
                break;
            }
            case WBT_FRAME_BEGIN: {
                MARLRDP_ENSURE_SIZE(CTX, body, 6);
                ProgressiveFrameBegin f;
                f.frame_index = body.read_u32();
                f.region_count = body.read_u16();
                blocks.emplace_back(f);
                break;
            }
            case WBT_FRAME_END:
                // No body bytes are read here; next_block has already skipped any that were
                // present.
                blocks.emplace_back(ProgressiveFrameEnd{});
                break;
            case WBT_CONTEXT: {
                MARLRDP_ENSURE_SIZE(CTX, body, 4);
                ProgressiveContextPdu c;
                c.context_id = body.read_u8();
                c.tile_size = body.read_u16();
                c.flags = body.read_u8();
                // The tile size follows the one-byte context id, hence body_at + 1.
                if (c.tile_size != 64) return invalid("tileSize", "progressive tiles must be 64 pixels", body_at + 1);
                blocks.emplace_back(c);
                break;
            }
            case WBT_REGION: {
                MARLRDP_TRY_ASSIGN(auto region, decode_region(body, body_at));
                blocks.emplace_back(std::move(region));
                break;
            }
            default:
                return invalid("blockType", "unknown progressive block type", at);
        }
    }
    return blocks;
}

}  // namespace marlrdp_pdu::codecs::progressive
