/*
 * Decodes ClearCodec bitmaps into 4-byte pixels laid out as blue, green, red and 0xFF, with zeros
 * where nothing is drawn. A bitmap is either copied whole from the glyph cache or built from three
 * layers in a fixed order: residual runs, then bands of column pixels (V-bars), then subcodec
 * rectangles, with later layers painting over earlier ones. The residual and band layers are
 * parsed into lists by the helpers here before their pixels are drawn. The V-bar tables, their
 * cursors and the glyphs outlive a call, and later bitmaps refer to them by slot index, so one
 * decoder must see the bitmaps of a stream in order.
 */
#include "clearcodec_reference.h"

#include <algorithm>
#include <cstring>

namespace marlrdp_graphics::clearcodec_reference {

namespace cc = marlrdp_pdu::codecs::clearcodec;
using clearcodec::Glyph;
using clearcodec::GLYPH_SLOTS;
using clearcodec::MAX_DIMENSION;
using clearcodec::MAX_GLYPH_PIXELS;
using clearcodec::SHORT_VBAR_SLOTS;
using clearcodec::VBAR_SLOTS;
using marlrdp_core::DecodeError;
using marlrdp_core::DecodeResult;
using marlrdp_core::ReadCursor;

namespace {

std::unexpected<DecodeError> invalid_at(std::string_view ctx, std::string_view field, std::string_view reason,
                                        std::size_t offset) {
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, field, reason, offset));
}

// Call this before reading the item that doesn't fit: the error records the bytes left and the
// cursor position as they are at that moment.
std::unexpected<DecodeError> short_of(std::string_view ctx, const ReadCursor& src, std::size_t n) {
    return std::unexpected(marlrdp_core::not_enough_bytes<DecodeError>(ctx, src.remaining(), n, src.pos()));
}

// A run length: one byte, 255 then a u16, 0xFFFF then a u32. Checked inline: this is the hot path.
inline bool run_length(ReadCursor& src, std::uint32_t& run, std::size_t& wanted) {
    // On failure, wanted holds the size of the field that didn't fit, for the caller's error.
    // Escape bytes are already consumed by then, so a lone 0xFF reports 2 bytes wanted with 0
    // remaining.
    wanted = 1;
    if (src.remaining() < 1) return false;
    run = src.read_u8();
    // An escape is replaced by the wider value, not added to it: 0xFF followed by a u16 of 300 is
    // a run of 300. A wide form holding a small number is accepted too.
    if (run == 0xFF) {
        wanted = 2;
        if (src.remaining() < 2) return false;
        run = src.read_u16();
        if (run == 0xFFFF) {
            wanted = 4;
            if (src.remaining() < 4) return false;
            run = src.read_u32();
        }
    }
    return true;
}

DecodeResult<std::vector<cc::residual::RgbRunSegment>> decode_residual_layer(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view ctx = "marlrdp_pdu::codecs::clearcodec::residual::decode_residual_layer";
    ReadCursor src(bytes);
    std::vector<cc::residual::RgbRunSegment> out;
    // A segment takes at least 4 bytes, three for colour and one for the run, and 6 or 10 with a
    // longer run field, so this quotient is an upper bound and the vector never regrows.
    out.reserve(bytes.size() / 4);
    while (!src.is_empty()) {
        if (src.remaining() < 3) return short_of(ctx, src, 3);
        cc::residual::RgbRunSegment s;
        s.blue = src.read_u8();
        s.green = src.read_u8();
        s.red = src.read_u8();
        std::size_t wanted = 0;
        if (!run_length(src, s.run_length, wanted)) return short_of(ctx, src, wanted);
        out.push_back(s);
    }
    return out;
}

DecodeResult<std::vector<cc::bands::Band>> decode_bands_layer(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view ctx = "marlrdp_pdu::codecs::clearcodec::bands::decode_bands_layer";
    ReadCursor src(bytes);
    std::vector<cc::bands::Band> out;
    while (!src.is_empty()) {
        // The 11 bytes are four u16 bounds and three colour bytes, which the reads below take
        // without further checks.
        MARLRDP_ENSURE_SIZE(ctx, src, 11);
        cc::bands::Band b;
        b.x_start = src.read_u16();
        b.x_end = src.read_u16();
        b.y_start = src.read_u16();
        b.y_end = src.read_u16();
        b.blue = src.read_u8();
        b.green = src.read_u8();
        b.red = src.read_u8();
        // Both ends are inclusive, so equal bounds mean one column or one row. The order has to be
        // checked before the subtractions below, which would otherwise wrap to huge unsigned
        // values.
        if (b.x_end < b.x_start) return invalid_at(ctx, "xEnd", "xEnd < xStart", src.pos());
        if (b.y_end < b.y_start) return invalid_at(ctx, "yEnd", "yEnd < yStart", src.pos());
        // Rows 10 to 61 give a height of 52, the most the error text allows. The 32-bit type also
        // holds the 65536 that bounds of 0 and 65535 produce, which a u16 would turn into 0.
        const std::uint32_t height = std::uint32_t{b.y_end} - b.y_start + 1;
        if (height > cc::MAX_BAND_HEIGHT) return invalid_at(ctx, "yEnd", "band height exceeds 52", src.pos());
        const std::size_t columns = std::size_t{b.x_end} - b.x_start + 1;
        // Each entry takes at least 2 bytes.
        b.vbars.reserve(std::min(columns, src.remaining() / 2));
        for (std::size_t i = 0; i < columns; ++i) {
            if (src.remaining() < 2) return short_of(ctx, src, 2);
            const auto header = src.read_u16();
            cc::bands::VBar v;
            // The top bits select the entry kind: 1 leaves a 15-bit index, 01 a 14-bit index
            // followed by a y_on byte, and 00 an inline short V-bar. The bits must be tested in
            // this order, because bit 14 belongs to the index when bit 15 is set.
            if (header & 0x8000) {
                v.kind = cc::bands::VBar::Kind::FullHit;
                v.index = header & 0x7FFF;
            } else if (header & 0x4000) {
                v.kind = cc::bands::VBar::Kind::ShortHit;
                v.index = header & 0x3FFF;
                if (src.remaining() < 1) return short_of(ctx, src, 1);
                v.y_on = src.read_u8();
            } else {
                v.kind = cc::bands::VBar::Kind::ShortMiss;
                // The low byte is the first row and bits 8 to 13 are the row after the last one.
                // For example, 0x0502 gives y_on 2, y_off 5 and 3 pixels, so 9 bytes follow.
                v.y_on = static_cast<std::uint8_t>(header & 0xFF);
                const auto y_off = static_cast<std::uint8_t>((header >> 8) & 0x3F);
                // This keeps pixel_count below from wrapping. It also refuses a y_on above 63,
                // since y_off has only 6 bits. Equal values are allowed and give an empty short
                // V-bar.
                if (y_off < v.y_on) return invalid_at(ctx, "yOff", "yOff < yOn", src.pos());
                if (y_off > height) return invalid_at(ctx, "yOff", "yOff exceeds band height", src.pos());
                v.pixel_count = static_cast<std::uint8_t>(y_off - v.y_on);
                if (src.remaining() < std::size_t{v.pixel_count} * 3)
                    return short_of(ctx, src, std::size_t{v.pixel_count} * 3);
                v.pixels = src.read_slice(std::size_t{v.pixel_count} * 3);
            }
            b.vbars.push_back(v);
        }
        out.push_back(std::move(b));
    }
    return out;
}

// These contexts name the clearcodec namespace rather than this one, so an error's context alone
// doesn't tell that it was raised here.
constexpr std::string_view DECODE = "marlrdp_graphics::clearcodec::ClearCodecDecoder::decode";
constexpr std::string_view RESOLVE = "marlrdp_graphics::clearcodec::ClearCodecDecoder::resolve_vbar";
constexpr std::string_view REGION = "marlrdp_graphics::clearcodec::ClearCodecDecoder::decode_subcodec_region";

// Unlike invalid_at, this can leave the offset out, as the cache and region errors do.
std::unexpected<DecodeError> invalid(std::string_view ctx, std::string_view field, std::string_view reason,
                                     std::optional<std::size_t> offset = std::nullopt) {
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, field, reason, offset));
}

void put_bgr(std::uint8_t* dst, const std::uint8_t* bgr) {
    dst[0] = bgr[0];
    dst[1] = bgr[1];
    dst[2] = bgr[2];
    dst[3] = 0xFF;
}

}  // namespace

// ---- caches ----

VBarCache::VBarCache() : vbars_(VBAR_SLOTS), short_vbars_(SHORT_VBAR_SLOTS) {}

// Builds a full column in three parts, background above y_on, the given pixels, then background
// below, and returns the slot it was written to. With band_height 5, y_on 2 and two pixels, rows
// 0, 1 and 4 get the background and rows 2 and 3 the pixels.
std::uint16_t VBarCache::store_reconstructed(std::uint16_t band_height, std::span<const std::uint8_t> pixels,
                                             std::uint8_t y_on, std::uint8_t blue, std::uint8_t green,
                                             std::uint8_t red) {
    const auto at = vbar_cursor_;
    auto& slot = vbars_[at];
    if (!slot) slot.emplace();
    auto& px = slot->pixels;
    // A reused slot keeps old bytes after the resize, so the three parts below must together write
    // every row.
    px.resize(std::size_t{band_height} * 3);
    // Clamping y_on first keeps the subtraction from going below zero: a height of 5 with y_on 9
    // leaves room for 0 pixels. Pixels that would pass the bottom are cut.
    const std::size_t count =
        std::min<std::size_t>(pixels.size() / 3, band_height - std::min<std::size_t>(y_on, band_height));
    const std::size_t on = std::min<std::size_t>(y_on, band_height);
    for (std::size_t y = 0; y < on; ++y) {
        px[3 * y] = blue;
        px[3 * y + 1] = green;
        px[3 * y + 2] = red;
    }
    // (The one change: no memcpy from the null data of an empty short V-bar.)
    if (count > 0) std::memcpy(px.data() + 3 * on, pixels.data(), 3 * count);
    for (std::size_t y = on + count; y < band_height; ++y) {
        px[3 * y] = blue;
        px[3 * y + 1] = green;
        px[3 * y + 2] = red;
    }
    // The cursor goes from 32767 back to 0, after which new columns replace the oldest slots. The
    // mask matches the 15-bit index of a full hit.
    vbar_cursor_ = static_cast<std::uint16_t>((vbar_cursor_ + 1) & 0x7FFF);
    return at;
}

// Keeps the pixels without any background, so that a later short hit can rebuild a column from
// them with its own y_on, band height and colour.
std::uint16_t VBarCache::store_short(std::span<const std::uint8_t> pixels, std::uint8_t y_on,
                                     std::uint8_t pixel_count) {
    const auto at = short_cursor_;
    auto& slot = short_vbars_[at];
    if (!slot) slot.emplace();
    slot->pixels.assign(pixels.begin(), pixels.end());
    slot->y_on = y_on;
    slot->pixel_count = pixel_count;
    // Wraps from 16383 to 0, matching the 14-bit index of a short hit.
    short_cursor_ = static_cast<std::uint16_t>((short_cursor_ + 1) & 0x3FFF);
    return at;
}

// ---- decoder ----

DecodeResult<void> ClearCodecDecoder::decode_into(std::span<const std::uint8_t> bitmap, std::uint16_t width,
                                                  std::uint16_t height, std::vector<std::uint8_t>& out) {
    marlrdp_core::ReadCursor src(bitmap);
    MARLRDP_TRY_ASSIGN(auto stream, cc::ClearCodecBitmapStream::decode(src));
    // The reset comes before any V-bar is resolved, so the columns this bitmap stores already use
    // the reset cursors.
    if (stream.flags & cc::FLAG_CACHE_RESET) vbars_.reset_cursors();
    if (stream.glyph_index && *stream.glyph_index >= GLYPH_SLOTS) {
        return invalid(DECODE, "glyphIndex", "glyph index out of range 0-3999", src.pos());
    }
    const std::size_t w = width, h = height;
    // A hit returns here without looking at the payload, so it stores no V-bars and moves no
    // cursor.
    if (stream.flags & cc::FLAG_GLYPH_HIT) {
        if (!stream.glyph_index) return invalid(DECODE, "flags", "GLYPH_HIT without GLYPH_INDEX", src.pos());
        const auto& slot = glyphs_.get(*stream.glyph_index);
        if (!slot) return invalid(DECODE, "glyphIndex", "glyph cache miss on hit");
        // Only the pixel count is compared, not the shape: a cached 8x4 glyph also satisfies a 4x8
        // destination.
        if (slot->pixels.size() / 4 != w * h) {
            return invalid(DECODE, "glyphIndex", "cached glyph area does not match destination", src.pos());
        }
        out = slot->pixels;
        return {};
    }
    // Checked before the buffer is sized, which bounds it to 8192 * 8192 * 4 bytes. Glyph hits
    // have already returned and aren't subject to this limit.
    if (width > MAX_DIMENSION || height > MAX_DIMENSION) {
        return invalid(DECODE, "dimensions", "width or height exceeds 8192-pixel decoder limit");
    }
    // Pixels the residual runs cover are written once; only the rest is zeroed.
    out.resize(w * h * 4);
    // Counts pixels, not bytes. The caller's vector may still hold an earlier image after the
    // resize, so everything from this pixel on has to be cleared.
    std::size_t covered = 0;
    if (stream.payload && !stream.payload->residual.empty()) {
        auto runs = decode_residual_layer(stream.payload->residual);
        if (!runs) {
            // Clears the buffer so that a bad residual layer doesn't leave stale pixels behind.
            // Errors in the later layers return with whatever has been drawn so far.
            std::memset(out.data(), 0, out.size());
            return std::unexpected(runs.error());
        }
        std::size_t at = 0;
        const std::size_t total = w * h;
        for (const auto& run : *runs) {
            if (at >= total) break;
            // A run that passes the end of the bitmap is cut, and runs after a full bitmap are
            // ignored rather than refused.
            const std::size_t n = std::min<std::size_t>(run.run_length, total - at);
            const std::uint8_t px[4] = {run.blue, run.green, run.red, 0xFF};
            std::uint32_t word;
            std::memcpy(&word, px, 4);
            std::uint8_t* dst = out.data() + 4 * at;
            // Two pixels per 8-byte store, then the odd one.
            const std::uint64_t pair = word | (std::uint64_t{word} << 32);
            std::size_t i = 0;
            // A run of 5 pixels takes two 8-byte stores and one 4-byte store. Both halves of pair
            // are the same word, so the result doesn't depend on byte order.
            for (; i + 2 <= n; i += 2) std::memcpy(dst + 4 * i, &pair, 8);
            if (i < n) std::memcpy(dst + 4 * i, &word, 4);
            at += n;
        }
        covered = at;
    }
    std::memset(out.data() + 4 * covered, 0, out.size() - 4 * covered);
    if (stream.payload) {
        const auto& payload = *stream.payload;
        if (!payload.bands.empty()) {
            // The whole layer is parsed before the first column is resolved, so a malformed one
            // stores nothing in the V-bar tables.
            MARLRDP_TRY_ASSIGN(auto bands, decode_bands_layer(payload.bands));
            for (const auto& band : bands) {
                const auto band_height = static_cast<std::uint16_t>(band.y_end - band.y_start + 1);
                for (std::size_t i = 0; i < band.vbars.size(); ++i) {
                    const std::size_t x = std::size_t{band.x_start} + i;
                    const auto& entry = band.vbars[i];
                    // Columns past the bitmap are resolved and cached like the others (the
                    // server's cache cursors count them) but not drawn.
                    const FullVBar* full = nullptr;
                    switch (entry.kind) {
                        case cc::bands::VBar::Kind::FullHit: {
                            const auto& cached = vbars_.vbar(entry.index);
                            if (!cached) return invalid(RESOLVE, "vbarIndex", "V-bar cache miss on hit");
                            full = &*cached;
                            break;
                        }
                        case cc::bands::VBar::Kind::ShortHit: {
                            const auto& cached = vbars_.short_vbar(entry.index);
                            if (!cached) return invalid(RESOLVE, "shortVbarIndex", "short V-bar cache miss on hit");
                            // Without this check store_reconstructed would silently cut the pixels
                            // at the bottom of the band. The sum is taken in 32 bits so that it
                            // can't wrap.
                            if (std::uint32_t{entry.y_on} + cached->pixel_count > band_height) {
                                return invalid(RESOLVE, "shortVBarYOn", "y_on + pixel_count exceeds band height");
                            }
                            // The pointer refers to a cache slot that a later store may overwrite,
                            // so it is used only within this iteration.
                            full = &*vbars_.vbar(vbars_.store_reconstructed(band_height, cached->pixels, entry.y_on,
                                                                            band.blue, band.green, band.red));
                            break;
                        }
                        // A short miss fills a slot in both tables and moves both cursors. A short
                        // hit moves only the full-column cursor, and a full hit moves neither.
                        case cc::bands::VBar::Kind::ShortMiss: {
                            (void)vbars_.store_short(entry.pixels, entry.y_on, entry.pixel_count);
                            full = &*vbars_.vbar(vbars_.store_reconstructed(band_height, entry.pixels, entry.y_on,
                                                                            band.blue, band.green, band.red));
                            break;
                        }
                    }
                    if (x >= w) continue;
                    // The row count comes from the stored column and is cut at the bottom of the
                    // bitmap. With h 64, a 10-row column at y_start 60 draws 4 rows, and one at
                    // y_start 70 draws none.
                    const std::size_t rows =
                        std::min(full->pixels.size() / 3, h - std::min<std::size_t>(band.y_start, h));
                    const std::uint8_t* src_px = full->pixels.data();
                    std::uint8_t* dst = out.data() + 4 * (std::size_t{band.y_start} * w + x);
                    for (std::size_t j = 0; j < rows; ++j, src_px += 3, dst += 4 * w) {
                        const std::uint32_t v = std::uint32_t{src_px[0]} | (std::uint32_t{src_px[1]} << 8) |
                                                (std::uint32_t{src_px[2]} << 16) | 0xFF000000u;
                        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                                       static_cast<std::uint8_t>(v >> 16), 0xFF};
                        std::memcpy(dst, bytes, 4);
                    }
                }
            }
        }
        if (!payload.subcodec.empty()) {
            MARLRDP_TRY_ASSIGN(auto regions, cc::subcodec::decode_subcodec_layer(payload.subcodec));
            for (const auto& r : regions) {
                const std::size_t rw = r.width, rh = r.height;
                // The at lambda below does no checking and relies on this test. Widening to size_t
                // keeps the sums from wrapping at 16 bits.
                if (std::size_t{r.x} + rw > w || std::size_t{r.y} + rh > h) {
                    return invalid(REGION, "subcodec", "region exceeds surface bounds");
                }
                // The limit of 3 bytes per pixel holds for encoded data as well. For raw data,
                // together with the lower bound below, it means exactly 3 * rw * rh bytes.
                if (r.data.size() > 3 * rw * rh) {
                    return invalid(REGION, "bitmapDataByteCount", "subcodec data exceeds region limit");
                }
                auto at = [&](std::size_t px, std::size_t py) { return &out[4 * ((r.y + py) * w + r.x + px)]; };
                if (r.codec_id == 0) {
                    if (r.data.size() < 3 * rw * rh)
                        return invalid(REGION, "bitmapData", "raw subcodec data too short");
                    for (std::size_t py = 0; py < rh; ++py) {
                        for (std::size_t px = 0; px < rw; ++px) put_bgr(at(px, py), &r.data[3 * (py * rw + px)]);
                    }
                } else if (r.codec_id == 1) {
                    MARLRDP_TRY_ASSIGN(auto pixels, clearcodec::nscodec::decode(r.data, r.width, r.height));
                    for (std::size_t py = 0; py < rh; ++py) std::memcpy(at(0, py), &pixels[4 * py * rw], 4 * rw);
                } else {
                    MARLRDP_TRY_ASSIGN(auto rlex, cc::rlex::decode_rlex(r.data));
                    const std::size_t total = rw * rh;
                    std::size_t n = 0;
                    // Writes the next pixel in row order within the region. Callers must test n <
                    // total first, which also guarantees that rw isn't 0 in the division.
                    auto put = [&](std::size_t index) {
                        put_bgr(at(n % rw, n / rw), rlex.palette[index].data());
                        ++n;
                    };
                    // Each segment repeats its start colour run_length times, then walks the
                    // palette from start_index to stop_index inclusive. A run of 3 with indices 2
                    // to 4 gives 2 2 2 2 3 4. Output past the region is dropped, and pixels the
                    // segments don't reach keep what the earlier layers drew.
                    for (const auto& s : rlex.segments) {
                        for (std::uint32_t k = 0; k < s.run_length && n < total; ++k) put(s.start_index);
                        for (std::size_t k = s.start_index; k <= s.stop_index && n < total; ++k) put(k);
                        if (n >= total) break;
                    }
                }
            }
        }
    }
    // Stored only after all layers have succeeded, so a failed decode never leaves a partial
    // glyph. Bitmaps above MAX_GLYPH_PIXELS are still decoded but aren't cached.
    if (stream.glyph_index && (stream.flags & cc::FLAG_GLYPH_INDEX) && w * h <= MAX_GLYPH_PIXELS) {
        (void)glyphs_.store(*stream.glyph_index, Glyph{out, width, height});
    }
    return {};
}

}  // namespace marlrdp_graphics::clearcodec_reference
