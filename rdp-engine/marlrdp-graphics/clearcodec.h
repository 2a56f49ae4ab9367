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

// Every slot is one fixed-size piece of a flat array and holds at most a band's height of
// pixels (52): longer V-bars given to store_vbar or store_short_vbar are cut to it. A full V-bar
// is kept as its short V-bar and the band colour around it, as it was rebuilt.
class VBarCache {
public:
    VBarCache();
    std::uint16_t store_vbar(const FullVBar& vbar);
    std::uint16_t store_short_vbar(const ShortVBar& vbar);
    // reconstruct_full_vbar and store_vbar in one step.
    std::uint16_t store_reconstructed(std::uint16_t band_height, std::span<const std::uint8_t> pixels,
                                      std::uint8_t y_on, std::uint8_t blue, std::uint8_t green, std::uint8_t red);
    // store_short_vbar without building a ShortVBar.
    std::uint16_t store_short(std::span<const std::uint8_t> pixels, std::uint8_t y_on, std::uint8_t pixel_count);
    static FullVBar reconstruct_full_vbar(std::uint16_t band_height, const ShortVBar& vbar, std::uint8_t blue,
                                          std::uint8_t green, std::uint8_t red);
    // Copies of the slots' contents (empty for a slot never stored).
    std::optional<FullVBar> vbar(std::size_t index) const;
    std::optional<ShortVBar> short_vbar(std::size_t index) const;
    void reset_cursors() {
        vbar_cursor_ = 0;
        short_cursor_ = 0;
    }
    std::uint16_t vbar_cursor() const { return vbar_cursor_; }
    std::uint16_t short_vbar_cursor() const { return short_cursor_; }

private:
    friend class ClearCodecDecoder;
    static constexpr std::size_t SLOT_PIXELS = marlrdp_pdu::codecs::clearcodec::MAX_BAND_HEIGHT;
    struct FullSlot {
        bool filled = false;
        std::uint8_t height = 0;           // pixels in the V-bar
        std::uint8_t y_on = 0, count = 0;  // where `pixels` go; band colour above and below
        std::uint8_t blue = 0, green = 0, red = 0;
        std::uint8_t pixels[SLOT_PIXELS * 3 + 1];  // 3 bytes each; one spare: a pixel is read as 4 bytes
    };
    struct ShortSlot {
        bool filled = false;
        std::uint8_t y_on = 0, pixel_count = 0;
        std::uint8_t bytes = 0;                    // of `pixels`
        std::uint8_t pixels[SLOT_PIXELS * 3 + 1];  // one spare, as above
    };
    std::unique_ptr<FullSlot[]> vbars_;
    std::unique_ptr<ShortSlot[]> short_vbars_;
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
    const GlyphCache& glyph_cache() const { return glyphs_; }

private:
    // Draws the bands (already checked) into `out` and marks the pixels they write in mask_.
    marlrdp_core::DecodeResult<void> draw_bands(std::span<const std::uint8_t> bands, std::size_t width,
                                                std::size_t height, std::uint8_t* out);
    // Writes the residual runs and zeros past them, over the pixels mask_ leaves unmarked (over
    // every pixel unless `masked`).
    void fill_residual(std::uint8_t* out, std::size_t pixels, bool masked) const;

    VBarCache vbars_;
    GlyphCache glyphs_;
    std::vector<marlrdp_pdu::codecs::clearcodec::residual::RgbRunSegment> runs_;  // kept between bitmaps
    std::vector<std::uint64_t> mask_;  // a bit per pixel, row after row: set where a band wrote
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
