/*
 * Builds ClearCodec byte streams, lowest byte first in every number. The layer builders yield
 * plain byte vectors, and the bitmap functions put a header and three lengths in front of them.
 * The contents come from fixed arithmetic, so each call with the same arguments gives the same
 * bytes.
 */
#include "clearcodec_streams.h"

#include <algorithm>

#include "marlrdp-pdu/codecs/clearcodec.h"

namespace marlrdp_graphics::clearcodec_streams {

namespace cc = marlrdp_pdu::codecs::clearcodec;

void u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    u16(b, static_cast<std::uint16_t>(v));
    u16(b, static_cast<std::uint16_t>(v >> 16));
}

std::vector<std::uint8_t> bitmap(std::uint8_t flags, std::optional<std::uint16_t> glyph,
                                 const std::vector<std::uint8_t>& residual, const std::vector<std::uint8_t>& bands,
                                 const std::vector<std::uint8_t>& subcodec) {
    // Braces make a two-byte vector; parentheses would read flags as an element count.
    std::vector<std::uint8_t> b{flags, 0};
    if (glyph) u16(b, *glyph);
    u32(b, static_cast<std::uint32_t>(residual.size()));
    u32(b, static_cast<std::uint32_t>(bands.size()));
    u32(b, static_cast<std::uint32_t>(subcodec.size()));
    b.insert(b.end(), residual.begin(), residual.end());
    b.insert(b.end(), bands.begin(), bands.end());
    b.insert(b.end(), subcodec.begin(), subcodec.end());
    return b;
}

std::vector<std::uint8_t> residual_layer() {
    std::vector<cc::residual::RgbRunSegment> runs;
    // The top six bits of s give 0 to 63, hence runs of 1 to 64; min with left makes the runs add
    // up to exactly WIDTH * HEIGHT.
    std::uint32_t s = 1, left = std::uint32_t{WIDTH} * HEIGHT;
    while (left > 0) {
        s = s * 1664525u + 1013904223u;
        const auto n = std::min(left, (s >> 26) + 1);
        runs.push_back({n, static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s >> 16), 0x40});
        left -= n;
    }
    return cc::residual::encode_residual_layer(runs);
}

std::vector<std::uint8_t> bands_layer(bool with_hits) {
    std::vector<std::uint8_t> b;
    // Band starts run from 0 to 988, so rows 1040 to 1079 lie in no band.
    for (std::uint16_t y = 0; y + 52 <= HEIGHT; y += 52) {
        u16(b, 0);
        u16(b, WIDTH - 1);
        u16(b, y);
        u16(b, static_cast<std::uint16_t>(y + 51));
        b.insert(b.end(), {0xF0, 0xF0, 0xF0});
        for (std::uint16_t x = 0; x < WIDTH; ++x) {
            if (with_hits && x % 3 == 1) {
                // The index sits below the marker bit: x = 4 writes 0x4003, and x = 5 in the next
                // branch writes 0x8005.
                u16(b, static_cast<std::uint16_t>(0x4000 | ((x - 1) % 16384)));  // short hit
                b.push_back(4);
            } else if (with_hits && x % 3 == 2) {
                u16(b, static_cast<std::uint16_t>(0x8000 | (x % 32768)));  // full hit
            } else {
                const std::uint8_t y_on = 10, y_off = 40;  // 30 pixels of text-like colour
                // Written as 0x280A: y_off stays below 64, so neither hit marker bit is set, and
                // 40 - 10 matches the 30 pixels that follow.
                u16(b, static_cast<std::uint16_t>((y_off << 8) | y_on));
                for (int i = 0; i < 30; ++i)
                    b.insert(b.end(), {static_cast<std::uint8_t>(x), 0x20, static_cast<std::uint8_t>(i)});
            }
        }
    }
    return b;
}

std::vector<std::uint8_t> bitmap(const std::vector<std::uint8_t>& residual, const std::vector<std::uint8_t>& bands) {
    return bitmap(0, std::nullopt, residual, bands, {});
}

}  // namespace marlrdp_graphics::clearcodec_streams
