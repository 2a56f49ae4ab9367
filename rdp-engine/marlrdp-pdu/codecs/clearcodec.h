// The byte layers of a ClearCodec bitmap (MS-RDPEGFX 2.2.4.1): the bitmap stream header, the
// composite payload, and the residual, bands, subcodec and RLEX layers. Colours on the wire are
// blue, green, red. Byte ranges point into the input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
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
// As decode_residual_layer, into `out` (cleared first), so a decoder can keep one buffer.
marlrdp_core::DecodeResult<void> decode_residual_layer_into(std::span<const std::uint8_t> bytes,
                                                            std::vector<RgbRunSegment>& out);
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
struct BandHeader {
    std::uint16_t x_start = 0, x_end = 0, y_start = 0, y_end = 0;
    std::uint8_t blue = 0, green = 0, red = 0;
};
struct Band : BandHeader {
    std::vector<VBar> vbars;  // one per column x_start..x_end
};
marlrdp_core::DecodeResult<std::vector<Band>> decode_bands_layer(std::span<const std::uint8_t> bytes);

namespace detail {
[[gnu::cold]] std::unexpected<marlrdp_core::DecodeError> bands_invalid(std::string_view field, std::string_view reason,
                                                                       std::size_t offset);
[[gnu::cold]] std::unexpected<marlrdp_core::DecodeError> bands_short(const marlrdp_core::ReadCursor& src,
                                                                     std::size_t wanted);
}  // namespace detail

// Walks the layer in order without collecting it: on_band(const BandHeader&) before a band's
// columns, then on_vbar(const VBar&) once per column, each as soon as it is read and checked.
// A callback returning false ends the walk there (with success). The errors are those of
// decode_bands_layer, at the same point.
template <class OnBand, class OnVBar>
marlrdp_core::DecodeResult<void> walk_bands_layer(std::span<const std::uint8_t> bytes, OnBand&& on_band,
                                                  OnVBar&& on_vbar) {
    marlrdp_core::ReadCursor src(bytes);
    while (!src.is_empty()) {
        if (src.remaining() < 11) return detail::bands_short(src, 11);
        BandHeader b;
        b.x_start = src.read_u16();
        b.x_end = src.read_u16();
        b.y_start = src.read_u16();
        b.y_end = src.read_u16();
        b.blue = src.read_u8();
        b.green = src.read_u8();
        b.red = src.read_u8();
        if (b.x_end < b.x_start) return detail::bands_invalid("xEnd", "xEnd < xStart", src.pos());
        if (b.y_end < b.y_start) return detail::bands_invalid("yEnd", "yEnd < yStart", src.pos());
        const std::uint32_t height = std::uint32_t{b.y_end} - b.y_start + 1;
        if (height > MAX_BAND_HEIGHT) return detail::bands_invalid("yEnd", "band height exceeds 52", src.pos());
        if (!on_band(std::as_const(b))) return {};
        const std::size_t columns = std::size_t{b.x_end} - b.x_start + 1;
        for (std::size_t i = 0; i < columns; ++i) {
            if (src.remaining() < 2) return detail::bands_short(src, 2);
            const auto header = src.read_u16();
            VBar v;
            if (header & 0x8000) {
                v.kind = VBar::Kind::FullHit;
                v.index = header & 0x7FFF;
            } else if (header & 0x4000) {
                v.kind = VBar::Kind::ShortHit;
                v.index = header & 0x3FFF;
                if (src.remaining() < 1) return detail::bands_short(src, 1);
                v.y_on = src.read_u8();
            } else {
                v.kind = VBar::Kind::ShortMiss;
                v.y_on = static_cast<std::uint8_t>(header & 0xFF);
                const auto y_off = static_cast<std::uint8_t>((header >> 8) & 0x3F);
                if (y_off < v.y_on) return detail::bands_invalid("yOff", "yOff < yOn", src.pos());
                if (y_off > height) return detail::bands_invalid("yOff", "yOff exceeds band height", src.pos());
                v.pixel_count = static_cast<std::uint8_t>(y_off - v.y_on);
                if (src.remaining() < std::size_t{v.pixel_count} * 3)
                    return detail::bands_short(src, std::size_t{v.pixel_count} * 3);
                v.pixels = src.read_slice(std::size_t{v.pixel_count} * 3);
            }
            if (!on_vbar(std::as_const(v))) return {};
        }
    }
    return {};
}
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
