// The ClearCodec decoder as it was before its band and residual writes were reworked for speed,
// kept unchanged (with the residual and bands layer parsers it called) as the reference the
// faster decoder is compared against, output, caches and errors alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "marlrdp-core/error.h"
#include "marlrdp-graphics/clearcodec.h"

namespace marlrdp_graphics::clearcodec_reference {

struct FullVBar {
    std::vector<std::uint8_t> pixels;
};
struct ShortVBar {
    std::vector<std::uint8_t> pixels;
    std::uint8_t y_on = 0;
    std::uint8_t pixel_count = 0;
};

class VBarCache {
public:
    VBarCache();
    std::uint16_t store_reconstructed(std::uint16_t band_height, std::span<const std::uint8_t> pixels,
                                      std::uint8_t y_on, std::uint8_t blue, std::uint8_t green, std::uint8_t red);
    std::uint16_t store_short(std::span<const std::uint8_t> pixels, std::uint8_t y_on, std::uint8_t pixel_count);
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

class ClearCodecDecoder {
public:
    marlrdp_core::DecodeResult<void> decode_into(std::span<const std::uint8_t> bitmap, std::uint16_t width,
                                                 std::uint16_t height, std::vector<std::uint8_t>& out);
    const VBarCache& vbar_cache() const { return vbars_; }
    const clearcodec::GlyphCache& glyph_cache() const { return glyphs_; }

private:
    VBarCache vbars_;
    clearcodec::GlyphCache glyphs_;
};

}  // namespace marlrdp_graphics::clearcodec_reference
