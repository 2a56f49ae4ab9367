// The byte layers of a ClearCodec bitmap (MS-RDPEGFX 2.2.4.1): the bitmap stream header, the
// composite payload, and the residual, bands, subcodec and RLEX layers. Colours on the wire are
// blue, green, red. Byte ranges point into the input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::codecs::clearcodec {

inline constexpr std::uint8_t FLAG_GLYPH_INDEX = 0x01;
inline constexpr std::uint8_t FLAG_GLYPH_HIT = 0x02;
inline constexpr std::uint8_t FLAG_CACHE_RESET = 0x04;
inline constexpr std::uint16_t MAX_BAND_HEIGHT = 52;

struct CompositePayload {
    std::span<const std::uint8_t> residual, bands, subcodec;
    static marlrdp_core::DecodeResult<CompositePayload> decode(marlrdp_core::ReadCursor& src);
};

struct ClearCodecBitmapStream {
    std::uint8_t flags = 0;
    std::uint8_t seq_number = 0;
    std::optional<std::uint16_t> glyph_index;
    std::optional<CompositePayload> payload;
    static marlrdp_core::DecodeResult<ClearCodecBitmapStream> decode(marlrdp_core::ReadCursor& src);
};

namespace residual {
struct RgbRunSegment {
    std::uint32_t run_length = 0;
    std::uint8_t blue = 0, green = 0, red = 0;
    bool operator==(const RgbRunSegment&) const = default;
};
marlrdp_core::DecodeResult<std::vector<RgbRunSegment>> decode_residual_layer(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_residual_layer(std::span<const RgbRunSegment> segments);
}  // namespace residual

namespace bands {
struct VBar {
    enum class Kind { FullHit, ShortHit, ShortMiss };
    Kind kind = Kind::ShortMiss;
    std::uint16_t index = 0;               // FullHit (15 bits), ShortHit (14 bits)
    std::uint8_t y_on = 0;                 // ShortHit, ShortMiss
    std::uint8_t pixel_count = 0;          // ShortMiss
    std::span<const std::uint8_t> pixels;  // ShortMiss: 3 bytes per pixel
};
struct Band {
    std::uint16_t x_start = 0, x_end = 0, y_start = 0, y_end = 0;
    std::uint8_t blue = 0, green = 0, red = 0;
    std::vector<VBar> vbars;  // one per column x_start..x_end
};
marlrdp_core::DecodeResult<std::vector<Band>> decode_bands_layer(std::span<const std::uint8_t> bytes);
}  // namespace bands

namespace subcodec {
struct Subcodec {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    std::span<const std::uint8_t> data;
    std::uint8_t codec_id = 0;  // 0 raw, 1 NSCodec, 2 RLEX
};
marlrdp_core::DecodeResult<std::vector<Subcodec>> decode_subcodec_layer(std::span<const std::uint8_t> bytes);
}  // namespace subcodec

namespace rlex {
struct RlexSegment {
    std::uint32_t run_length = 0;
    std::uint8_t start_index = 0, stop_index = 0;
};
struct RlexData {
    std::vector<std::array<std::uint8_t, 3>> palette;  // blue, green, red
    std::vector<RlexSegment> segments;
};
marlrdp_core::DecodeResult<RlexData> decode_rlex(std::span<const std::uint8_t> bytes);
}  // namespace rlex

}  // namespace marlrdp_pdu::codecs::clearcodec
