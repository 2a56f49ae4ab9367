// ClearCodec (MS-RDPEGFX 2.2.4.1, codec 8): decoding into 32-bit pixels with the codec's V-bar,
// short V-bar and glyph caches, the NSCodec subcodec (MS-RDPNSC), and a simple encoder.
//
// Pixels are 4 bytes, blue, green, red, alpha, rows top to bottom. Wire colours are blue, green,
// red and are written with alpha 0xFF; pixels no layer writes stay 0, 0, 0, 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "marlrdp-core/error.h"
#include "marlrdp-pdu/codecs/clearcodec.h"

namespace marlrdp_graphics::clearcodec {

inline constexpr std::size_t VBAR_SLOTS = 32768;
inline constexpr std::size_t SHORT_VBAR_SLOTS = 16384;
inline constexpr std::size_t GLYPH_SLOTS = 4000;
inline constexpr std::size_t MAX_GLYPH_PIXELS = 1024;
inline constexpr std::uint16_t MAX_DIMENSION = 8192;

struct FullVBar {
    std::vector<std::uint8_t> pixels;  // 3 bytes per pixel, top to bottom
};
struct ShortVBar {
    std::vector<std::uint8_t> pixels;
    std::uint8_t y_on = 0;
    std::uint8_t pixel_count = 0;
};

class VBarCache {
public:
    VBarCache();
    std::uint16_t store_vbar(FullVBar vbar);
    std::uint16_t store_short_vbar(ShortVBar vbar);
    // reconstruct_full_vbar and store_vbar in one step, reusing the slot's storage.
    std::uint16_t store_reconstructed(std::uint16_t band_height, std::span<const std::uint8_t> pixels,
                                      std::uint8_t y_on, std::uint8_t blue, std::uint8_t green, std::uint8_t red);
    // store_short_vbar, reusing the slot's storage.
    std::uint16_t store_short(std::span<const std::uint8_t> pixels, std::uint8_t y_on, std::uint8_t pixel_count);
    static FullVBar reconstruct_full_vbar(std::uint16_t band_height, const ShortVBar& vbar, std::uint8_t blue,
                                          std::uint8_t green, std::uint8_t red);
    const std::optional<FullVBar>& vbar(std::size_t index) const { return vbars_[index]; }
    const std::optional<ShortVBar>& short_vbar(std::size_t index) const { return short_vbars_[index]; }
    void reset_cursors() {
        vbar_cursor_ = 0;
        short_cursor_ = 0;
    }
    std::uint16_t vbar_cursor() const { return vbar_cursor_; }
    std::uint16_t short_vbar_cursor() const { return short_cursor_; }

private:
    std::vector<std::optional<FullVBar>> vbars_;
    std::vector<std::optional<ShortVBar>> short_vbars_;
    std::uint16_t vbar_cursor_ = 0;
    std::uint16_t short_cursor_ = 0;
};

struct Glyph {
    std::vector<std::uint8_t> pixels;  // 4 bytes per pixel
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

class GlyphCache {
public:
    GlyphCache() : slots_(GLYPH_SLOTS) {}
    // False (and the glyph dropped) for an index of 4,000 or more.
    bool store(std::uint16_t index, Glyph glyph);
    // `index` below 4,000.
    const std::optional<Glyph>& get(std::uint16_t index) const { return slots_[index]; }
    void reset();

private:
    std::vector<std::optional<Glyph>> slots_;
};

class ClearCodecDecoder {
public:
    marlrdp_core::DecodeResult<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> bitmap,
                                                                 std::uint16_t width, std::uint16_t height);
    // As decode, into `out` (resized to width x height x 4 and zeroed first), so a caller that
    // decodes frame after frame can keep one buffer.
    marlrdp_core::DecodeResult<void> decode_into(std::span<const std::uint8_t> bitmap, std::uint16_t width,
                                                 std::uint16_t height, std::vector<std::uint8_t>& out);
    const VBarCache& vbar_cache() const { return vbars_; }

private:
    VBarCache vbars_;
    GlyphCache glyphs_;
};

class ClearCodecEncoder {
public:
    std::vector<std::uint8_t> encode(std::span<const std::uint8_t> pixels, std::uint16_t width, std::uint16_t height);
    std::vector<std::uint8_t> encode_cache_reset();

private:
    GlyphCache glyphs_;
    std::uint16_t next_glyph_ = 0;
    std::uint8_t seq_ = 0;
};

namespace nscodec {
marlrdp_core::DecodeResult<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> data, std::uint16_t width,
                                                             std::uint16_t height);
marlrdp_core::DecodeResult<std::vector<std::uint8_t>> decode_plane(std::span<const std::uint8_t> data,
                                                                   std::size_t raw_size, std::string_view field);
}  // namespace nscodec

}  // namespace marlrdp_graphics::clearcodec
