/*
 * Turns received RemoteFX bytes into typed blocks, one per call to Block::decode, which picks the
 * payload parser from the block type. A block's declared length is checked and its body cut into a
 * separate cursor, so parsing cannot run into the next block and unread trailing body bytes are
 * skipped. A tile set goes through decode_tile_set, which reads the quantisers and then runs
 * Tile::decode over a smaller slice of its own. Tiles and capability sets hold views of the input,
 * so the buffer must outlive them. Failures come back as values, with the cursor left where
 * reading stopped.
 */
#include "marlrdp-pdu/codecs/rfx_messages.h"

#include <algorithm>

namespace marlrdp_pdu::codecs::rfx {

using marlrdp_core::DecodeError;
using marlrdp_core::DecodeResult;
using marlrdp_core::ReadCursor;

namespace {

// Used by the helpers and Tile::decode too, so a size or field error in a nested tile also names
// this context.
constexpr std::string_view CTX = "rfx::Block::decode";
// A 2-byte type and a 4-byte length. The length on the wire counts these 6 bytes as well.
constexpr std::size_t BLOCK_HEADER_SIZE = 6;
constexpr std::size_t CHANNEL_HEADER_SIZE = 2;
// The 6-byte header plus 13 bytes: three quantiser indices, two 16-bit positions and three 16-bit
// data lengths.
constexpr std::size_t TILE_FIXED_SIZE = 19;

// The position recorded is where the cursor stands at the call, so it lies after the bytes already
// read rather than at the start of the bad field.
DecodeError invalid(std::string_view field, std::string_view reason, const ReadCursor& src) {
    return marlrdp_core::invalid_field<DecodeError>(CTX, field, reason, src.pos());
}

// Relies on Context to Extension having consecutive values. Sync, CodecVersions and Channels sit
// just below the range and have no channel header.
bool is_channel_block(std::uint16_t type) { return type >= 0xCCC3 && type <= 0xCCC7; }

DecodeResult<EntropyAlgorithm> entropy(std::uint16_t bits, const ReadCursor& src) {
    if (auto e = entropy_algorithm_from_u16(bits)) return *e;
    return std::unexpected(invalid("entropyAlgorithm", "unsupported entropy algorithm", src));
}

// Expects a cursor already past the channel header, as Block::decode leaves it.
DecodeResult<TileSetPdu> decode_tile_set(ReadCursor& body) {
    MARLRDP_ENSURE_SIZE(CTX, body, 14);
    if (body.read_u16() != CBT_TILESET) return std::unexpected(invalid("subtype", "not a tile set", body));
    body.advance(2);  // idx
    const std::uint16_t properties = body.read_u16();
    TileSetPdu ts;
    // The coder sits in bits 10-13 here, one bit higher than in a Context block: 0x1000 >> 10
    // gives 4, which is Rlgr3.
    MARLRDP_TRY_ASSIGN(ts.entropy_algorithm, entropy(static_cast<std::uint16_t>((properties >> 10) & 0x0F), body));
    const std::uint8_t num_quant = body.read_u8();
    const std::uint8_t tile_size = body.read_u8();
    if (tile_size != CT_TILE_64X64) return std::unexpected(invalid("tileSize", "tile size must be 64", body));
    const std::uint16_t num_tiles = body.read_u16();
    const std::uint32_t tiles_size = body.read_u32();
    // Checked for the whole table at once, before the loop: 3 quantisers need 15 bytes. A count of
    // zero leaves the list empty.
    MARLRDP_ENSURE_SIZE(CTX, body, std::size_t{num_quant} * Quant::FIXED_PART_SIZE);
    for (std::uint8_t i = 0; i < num_quant; ++i) {
        MARLRDP_TRY_ASSIGN(Quant q, Quant::decode(body));
        ts.quants.push_back(q);
    }
    MARLRDP_ENSURE_SIZE(CTX, body, tiles_size);
    // The tiles get their own cursor, limited to tiles_size. A tile count too high for that data
    // fails in Tile::decode, while bytes left after the last counted tile are ignored.
    ReadCursor tiles(body.read_slice(tiles_size));
    for (std::uint16_t i = 0; i < num_tiles; ++i) {
        MARLRDP_TRY_ASSIGN(Tile t, Tile::decode(tiles));
        ts.tiles.push_back(t);
    }
    return ts;
}

}  // namespace

std::string_view block_type_name(BlockType type) {
    switch (type) {
        case BlockType::Tile: return "Tile";
        case BlockType::Capabilities: return "Capabilities";
        case BlockType::CapabilitySet: return "CapabilitySet";
        case BlockType::Sync: return "Sync";
        case BlockType::CodecVersions: return "CodecVersions";
        case BlockType::Channels: return "Channels";
        case BlockType::Context: return "Context";
        case BlockType::FrameBegin: return "FrameBegin";
        case BlockType::FrameEnd: return "FrameEnd";
        case BlockType::Region: return "Region";
        case BlockType::Extension: return "Extension";
    }
    return "Unknown";
}

// Written out because std::span has no equality operator. The component data is compared by
// content, so tiles viewing different buffers can be equal.
bool Tile::operator==(const Tile& o) const {
    return y_quant_index == o.y_quant_index && cb_quant_index == o.cb_quant_index && cr_quant_index == o.cr_quant_index &&
           x == o.x && y == o.y && std::ranges::equal(y_data, o.y_data) && std::ranges::equal(cb_data, o.cb_data) &&
           std::ranges::equal(cr_data, o.cr_data);
}

bool CapabilitySetPdu::operator==(const CapabilitySetPdu& o) const { return std::ranges::equal(data, o.data); }

// Reads the block header itself, so the cursor must stand on the type field. Block::decode
// therefore only peeks at it, and decode_tile_set calls this directly.
DecodeResult<Tile> Tile::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, TILE_FIXED_SIZE);
    const std::uint16_t type = src.read_u16();
    const std::uint32_t length = src.read_u32();
    if (type != static_cast<std::uint16_t>(BlockType::Tile)) return std::unexpected(invalid("blockType", "not a tile", src));
    // Must come before the subtraction below, which would wrap for a length under 6. It also
    // guarantees the 13 bytes of fixed fields that are read from the body without further checks.
    if (length < TILE_FIXED_SIZE) return std::unexpected(invalid("blockLen", "shorter than a tile header", src));
    MARLRDP_ENSURE_SIZE(CTX, src, length - BLOCK_HEADER_SIZE);
    ReadCursor body(src.read_slice(length - BLOCK_HEADER_SIZE));
    Tile t;
    t.y_quant_index = body.read_u8();
    t.cb_quant_index = body.read_u8();
    t.cr_quant_index = body.read_u8();
    t.x = body.read_u16();
    t.y = body.read_u16();
    const std::uint16_t y_len = body.read_u16();
    const std::uint16_t cb_len = body.read_u16();
    const std::uint16_t cr_len = body.read_u16();
    // The three lengths can add up to 196605, so the sum is taken in size_t. With a block length
    // of 49, the body is 43 bytes and 30 remain for the component data.
    MARLRDP_ENSURE_SIZE(CTX, body, std::size_t{y_len} + cb_len + cr_len);
    t.y_data = body.read_slice(y_len);
    t.cb_data = body.read_slice(cb_len);
    t.cr_data = body.read_slice(cr_len);
    return t;
}

// The table is indexed by the variant's alternative number, so it must stay in the order of
// Block::Variant; adding or moving an alternative there means changing it here.
BlockType Block::block_type() const {
    static constexpr BlockType TYPES[] = {BlockType::Tile,          BlockType::Capabilities, BlockType::CapabilitySet,
                                          BlockType::Sync,          BlockType::CodecVersions, BlockType::Channels,
                                          BlockType::Context,       BlockType::FrameBegin,    BlockType::FrameEnd,
                                          BlockType::Region,        BlockType::Extension};
    return TYPES[value.index()];
}

DecodeResult<Block> Block::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, BLOCK_HEADER_SIZE);
    const std::uint16_t type = src.peek_u16();
    if (type == static_cast<std::uint16_t>(BlockType::Tile)) {
        MARLRDP_TRY_ASSIGN(Tile t, Tile::decode(src));
        return Block{t};
    }
    src.advance(2);
    const std::uint32_t length = src.read_u32();
    // A channel block must declare at least 8 bytes, other blocks at least 6. This is what makes
    // the two unchecked byte reads of the channel header below valid.
    const std::size_t header = BLOCK_HEADER_SIZE + (is_channel_block(type) ? CHANNEL_HEADER_SIZE : 0);
    if (length < header) return std::unexpected(invalid("blockLen", "shorter than the block header", src));
    MARLRDP_ENSURE_SIZE(CTX, src, length - BLOCK_HEADER_SIZE);
    ReadCursor body(src.read_slice(length - BLOCK_HEADER_SIZE));
    if (is_channel_block(type)) {
        const std::uint8_t codec_id = body.read_u8();
        const std::uint8_t channel_id = body.read_u8();
        if (codec_id != 1) return std::unexpected(invalid("codecId", "invalid codec id", body));
        // A Context block applies to all channels and uses 0xFF, while the other channel blocks
        // must name channel 0.
        const std::uint8_t expected_channel = type == static_cast<std::uint16_t>(BlockType::Context) ? 0xFF : 0x00;
        if (channel_id != expected_channel) return std::unexpected(invalid("channelId", "invalid channel id", body));
    }
    // BlockType has a fixed underlying type, so casting an unlisted value is well defined; such a
    // value matches no case and reaches the error at the end.
    switch (static_cast<BlockType>(type)) {
        case BlockType::Sync: {
            MARLRDP_ENSURE_SIZE(CTX, body, 6);
            // Both fields must equal fixed constants, so SyncPdu has nothing to store.
            if (body.read_u32() != WF_MAGIC) return std::unexpected(invalid("magic", "invalid magic number", body));
            if (body.read_u16() != WF_VERSION_1_0) return std::unexpected(invalid("version", "unsupported version", body));
            return Block{SyncPdu{}};
        }
        case BlockType::CodecVersions: {
            MARLRDP_ENSURE_SIZE(CTX, body, 4);
            if (body.read_u8() != 1) return std::unexpected(invalid("numCodecs", "exactly one codec expected", body));
            CodecVersionsPdu v;
            // The codec id is stored without a check, unlike the version and the codec count.
            v.codec_id = body.read_u8();
            v.version = body.read_u16();
            if (v.version != WF_VERSION_1_0) return std::unexpected(invalid("version", "unsupported version", body));
            return Block{v};
        }
        case BlockType::Channels: {
            MARLRDP_ENSURE_SIZE(CTX, body, 1);
            const std::uint8_t n = body.read_u8();
            // Each entry is a skipped id byte and two 16-bit sizes, so 2 channels need 10 bytes.
            MARLRDP_ENSURE_SIZE(CTX, body, std::size_t{n} * 5);
            ChannelsPdu c;
            for (std::uint8_t i = 0; i < n; ++i) {
                body.advance(1);  // channelId
                RfxChannel ch;
                ch.width = body.read_i16();
                ch.height = body.read_i16();
                c.channels.push_back(ch);
            }
            return Block{std::move(c)};
        }
        case BlockType::Context: {
            MARLRDP_ENSURE_SIZE(CTX, body, 5);
            body.advance(1);  // ctxId
            if (body.read_u16() != CT_TILE_64X64) return std::unexpected(invalid("tileSize", "tile size must be 64", body));
            const std::uint16_t properties = body.read_u16();
            ContextPdu c;
            // Properties of 0x0802 give flags 2 (image mode) and, from bits 9-12, coder 4 (Rlgr3).
            // The other property bits are ignored.
            c.flags = static_cast<std::uint8_t>(properties & 0x07);
            MARLRDP_TRY_ASSIGN(c.entropy_algorithm, entropy(static_cast<std::uint16_t>((properties >> 9) & 0x0F), body));
            return Block{c};
        }
        case BlockType::FrameBegin: {
            MARLRDP_ENSURE_SIZE(CTX, body, 6);
            FrameBeginPdu f;
            f.index = body.read_u32();
            f.number_of_regions = body.read_u16();
            return Block{f};
        }
        case BlockType::FrameEnd: return Block{FrameEndPdu{}};
        case BlockType::Region: {
            MARLRDP_ENSURE_SIZE(CTX, body, 3);
            body.advance(1);  // regionFlags
            const std::uint16_t n = body.read_u16();
            // The 4 extra bytes are the region type and tile-set count that follow the rectangles,
            // so 2 rectangles need 20 bytes. Checking first also means the reserve below is backed
            // by bytes really present.
            MARLRDP_ENSURE_SIZE(CTX, body, std::size_t{n} * 8 + 4);
            RegionPdu r;
            r.rectangles.reserve(n);
            for (std::uint16_t i = 0; i < n; ++i) {
                RfxRectangle rect;
                rect.x = body.read_u16();
                rect.y = body.read_u16();
                rect.width = body.read_u16();
                rect.height = body.read_u16();
                r.rectangles.push_back(rect);
            }
            if (body.read_u16() != CBT_REGION) return std::unexpected(invalid("regionType", "invalid region type", body));
            // The count is dropped, so nothing here ties a region to the number of tile sets that
            // follow it.
            body.advance(2);  // numTilesets
            return Block{std::move(r)};
        }
        case BlockType::Extension: {
            MARLRDP_TRY_ASSIGN(TileSetPdu ts, decode_tile_set(body));
            return Block{std::move(ts)};
        }
        case BlockType::Capabilities: {
            MARLRDP_ENSURE_SIZE(CTX, body, 2);
            return Block{CapabilitiesPdu{body.read_u16()}};
        }
        // The body is kept unparsed as a view and may be empty.
        case BlockType::CapabilitySet: return Block{CapabilitySetPdu{body.read_remaining()}};
        // Tiles have already returned above; the case only completes the switch.
        case BlockType::Tile: break;
    }
    // By now the cursor has moved past the unknown block, because its length was valid and its
    // body was sliced off.
    return std::unexpected(invalid("blockType", "unknown RemoteFX block type", src));
}

}  // namespace marlrdp_pdu::codecs::rfx
