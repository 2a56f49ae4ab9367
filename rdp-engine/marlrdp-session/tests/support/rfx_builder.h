// Builds RemoteFX message streams (MS-RDPRFX 2.2.2) for tests, fuzz seeds and benchmarks, with
// tiles coded by the library's own tile encoder.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "marlrdp-graphics/rfx_encode.h"
#include "marlrdp-pdu/codecs/rfx.h"

namespace marlrdp_session::test::rfx_builder {

using Bytes = std::vector<std::uint8_t>;
using marlrdp_pdu::codecs::rfx::EntropyAlgorithm;
using marlrdp_pdu::codecs::rfx::Quant;

// Only the low eight bits are kept, so callers must pass values that fit.
inline void u8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
// Multi-byte fields are little-endian. Bits above the sixteenth are dropped, which limits every
// count and size written through here to 65535.
inline void u16(Bytes& b, unsigned v) {
    u8(b, v & 0xFF);
    u8(b, (v >> 8) & 0xFF);
}
inline void u32(Bytes& b, std::uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}
inline void append(Bytes& b, std::span<const std::uint8_t> s) { b.insert(b.end(), s.begin(), s.end()); }

// blockType, blockLen and (for the channel blocks) codecId 1 and the channel id.
inline Bytes block(unsigned type, const Bytes& body, int channel = -1) {
    Bytes b;
    u16(b, type);
    // The length covers the block's own header: 2 bytes of type, 4 of length and, with a channel,
    // 2 more for the codec and channel ids. An empty body on channel 0 therefore gives 8, and the
    // 6-byte body of sync gives 12.
    u32(b, static_cast<std::uint32_t>(6 + (channel >= 0 ? 2 : 0) + body.size()));
    // Channel 0 is a real channel, so absence is shown by a negative number and the test must
    // include zero.
    if (channel >= 0) {
        u8(b, 1);
        u8(b, static_cast<unsigned>(channel));
    }
    append(b, body);
    return b;
}

inline Bytes sync() {
    Bytes body;
    u32(body, 0xCACCACCA);
    u16(body, 0x0100);
    return block(0xCCC0, body);
}
inline Bytes codec_versions() { return block(0xCCC1, Bytes{1, 1, 0x00, 0x01}); }
// Declares a single channel with id 0, the one the frame blocks below name. The signed sizes are
// cast to unsigned so that their bit pattern is written unchanged.
inline Bytes channels(std::int16_t width, std::int16_t height) {
    Bytes body;
    u8(body, 1);
    u8(body, 0);
    u16(body, static_cast<std::uint16_t>(width));
    u16(body, static_cast<std::uint16_t>(height));
    return block(0xCCC2, body);
}
// This block is addressed to channel 0xFF, while the frame blocks use 0. The entropy algorithm
// starts at bit 9 here but at bit 10 in tile_set, so the two shifts are not interchangeable. The
// same algorithm has to be given to both functions and to coded_flat_tile for the stream to agree
// with its tiles.
inline Bytes context(EntropyAlgorithm et = EntropyAlgorithm::Rlgr3) {
    Bytes body;
    u8(body, 0);
    u16(body, 0x40);
    u16(body, static_cast<unsigned>(et) << 9 | 0x02);
    return block(0xCCC3, body, 0xFF);
}
inline Bytes headers(std::int16_t width, std::int16_t height, EntropyAlgorithm et = EntropyAlgorithm::Rlgr3) {
    Bytes b = sync();
    append(b, codec_versions());
    append(b, channels(width, height));
    append(b, context(et));
    return b;
}
// The 1 after the index is the number of regions in the frame, matched by the single region block
// that frame appends.
inline Bytes frame_begin(std::uint32_t index) {
    Bytes body;
    u32(body, index);
    u16(body, 1);
    return block(0xCCC4, body, 0);
}
inline Bytes frame_end() { return block(0xCCC5, Bytes{}, 0); }
// Holds a position and a size, not edges, unlike the left, top, right and bottom used for surface
// commands.
struct Rect {
    std::uint16_t x, y, w, h;
};
inline Bytes region(const std::vector<Rect>& rects) {
    Bytes body;
    u8(body, 1);
    u16(body, static_cast<unsigned>(rects.size()));
    for (const auto& r : rects) {
        u16(body, r.x);
        u16(body, r.y);
        u16(body, r.w);
        u16(body, r.h);
    }
    // The trailer gives the region type and then the number of tile sets, which is one, as frame
    // writes a single tile_set after the region.
    u16(body, 0xCAC1);
    u16(body, 1);
    return block(0xCCC6, body, 0);
}

// The three q values index the quantizer list given to tile_set, and their default of 0 picks its
// first entry. Positions count 64-pixel tiles, so x = 2 starts at pixel 128.
struct TileSpec {
    std::uint16_t x = 0, y = 0;  // in tiles
    std::uint8_t qy = 0, qcb = 0, qcr = 0;
    std::array<Bytes, 3> data;  // coded Y, Cb, Cr
};

// A 64 x 64 block of one colour coded with the given quantizer.
inline std::array<Bytes, 3> coded_flat_tile(std::uint8_t r, std::uint8_t g, std::uint8_t b, const Quant& quant,
                                            EntropyAlgorithm et = EntropyAlgorithm::Rlgr3) {
    // Forward RemoteFX colour transform (MS-RDPRFX 3.1.8.1.3), 5 fractional bits, luma centred on 0.
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double cb = -0.168935 * r - 0.331665 * g + 0.50059 * b;
    const double cr = 0.499813 * r - 0.418531 * g - 0.081282 * b;
    // Multiplying by 32 supplies the 5 fractional bits, and 4096 is 128 * 32, the luma midpoint.
    // White has luma 255 and gives 8160 - 4096 = 4064, while black gives -4096. Greys have chroma
    // that truncates to 0.
    const std::int16_t values[3] = {static_cast<std::int16_t>(y * 32 - 4096), static_cast<std::int16_t>(cb * 32),
                                    static_cast<std::int16_t>(cr * 32)};
    std::array<Bytes, 3> out;
    for (int c = 0; c < 3; ++c) {
        std::array<std::int16_t, 4096> plane;
        plane.fill(values[c]);
        // The encoder writes into a buffer that must already have room, here 4 bytes for each of
        // the 4096 samples. It is then cut to the length reported, and a failed encode leaves that
        // component empty instead of raising an error.
        out[c].assign(16384, 0);
        auto n = marlrdp_graphics::rfx_encode_component(plane, out[c], quant, et);
        out[c].resize(n ? *n : 0);
    }
    return out;
}

inline Bytes tile_set(const std::vector<Quant>& quants, const std::vector<TileSpec>& tiles,
                      EntropyAlgorithm et = EntropyAlgorithm::Rlgr3) {
    // Tiles are serialized first because their total size must be written ahead of them in the
    // body.
    Bytes tile_bytes;
    for (const auto& t : tiles) {
        u16(tile_bytes, 0xCAC3);
        // The fixed part takes 19 bytes: 2 type, 4 length, 3 quantizer indices, 4 position and 6
        // for the three component lengths.
        u32(tile_bytes, static_cast<std::uint32_t>(19 + t.data[0].size() + t.data[1].size() + t.data[2].size()));
        u8(tile_bytes, t.qy);
        u8(tile_bytes, t.qcb);
        u8(tile_bytes, t.qcr);
        u16(tile_bytes, t.x);
        u16(tile_bytes, t.y);
        // All three lengths precede all three payloads, so these two loops cannot be merged.
        for (const auto& d : t.data) u16(tile_bytes, static_cast<unsigned>(d.size()));
        for (const auto& d : t.data) append(tile_bytes, d);
    }
    Bytes body;
    u16(body, 0xCAC2);
    u16(body, 0);
    u16(body, static_cast<unsigned>(et) << 10);
    u8(body, static_cast<unsigned>(quants.size()));
    u8(body, 0x40);
    u16(body, static_cast<unsigned>(tiles.size()));
    u32(body, static_cast<std::uint32_t>(tile_bytes.size()));
    for (const auto& q : quants) {
        // Ten 4-bit values are packed into five bytes, the first of each pair in the low half: ll3
        // = 6 with lh3 = 7 gives 0x76. Each must be below 16 or it would spill into its neighbour.
        u8(body, q.ll3 | q.lh3 << 4);
        u8(body, q.hl3 | q.hh3 << 4);
        u8(body, q.lh2 | q.hl2 << 4);
        u8(body, q.hh2 | q.lh1 << 4);
        u8(body, q.hl1 | q.hh1 << 4);
    }
    append(body, tile_bytes);
    return block(0xCCC7, body, 0);
}

// The object is static, so the returned reference stays valid for the rest of the program.
inline const Quant& default_quant() {
    static const Quant q{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    return q;
}

// Headers, then one frame of the given rectangles and tiles.
inline Bytes frame(std::uint32_t index, const std::vector<Rect>& rects, const std::vector<TileSpec>& tiles,
                   std::int16_t channel_w, std::int16_t channel_h, bool with_headers = true) {
    // Pass false for later frames of a stream whose headers have already been sent. The headers
    // use the default entropy algorithm, so tiles given to this function must be coded with Rlgr3.
    Bytes b = with_headers ? headers(channel_w, channel_h) : Bytes{};
    append(b, frame_begin(index));
    append(b, region(rects));
    // The table holds only default_quant, so tiles must be coded with it and keep their quantizer
    // indices at 0.
    append(b, tile_set({default_quant()}, tiles));
    append(b, frame_end());
    return b;
}

}  // namespace marlrdp_session::test::rfx_builder
