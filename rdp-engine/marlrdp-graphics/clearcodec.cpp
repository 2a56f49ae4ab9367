#include "marlrdp-graphics/clearcodec.h"

#include <algorithm>
#include <cstring>

namespace marlrdp_graphics::clearcodec {

namespace cc = marlrdp_pdu::codecs::clearcodec;
using marlrdp_core::DecodeError;
using marlrdp_core::DecodeResult;

namespace {

constexpr std::string_view DECODE = "marlrdp_graphics::clearcodec::ClearCodecDecoder::decode";
constexpr std::string_view RESOLVE = "marlrdp_graphics::clearcodec::ClearCodecDecoder::resolve_vbar";
constexpr std::string_view REGION = "marlrdp_graphics::clearcodec::ClearCodecDecoder::decode_subcodec_region";
constexpr std::string_view NSC = "marlrdp_graphics::clearcodec::nscodec::decode";
constexpr std::string_view NSC_PLANE = "marlrdp_graphics::clearcodec::nscodec::decode_plane";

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

std::uint16_t VBarCache::store_vbar(FullVBar vbar) {
    const auto at = vbar_cursor_;
    vbars_[at] = std::move(vbar);
    vbar_cursor_ = static_cast<std::uint16_t>((vbar_cursor_ + 1) & 0x7FFF);
    return at;
}

std::uint16_t VBarCache::store_short_vbar(ShortVBar vbar) {
    const auto at = short_cursor_;
    short_vbars_[at] = std::move(vbar);
    short_cursor_ = static_cast<std::uint16_t>((short_cursor_ + 1) & 0x3FFF);
    return at;
}

FullVBar VBarCache::reconstruct_full_vbar(std::uint16_t band_height, const ShortVBar& vbar, std::uint8_t blue,
                                          std::uint8_t green, std::uint8_t red) {
    FullVBar full;
    full.pixels.reserve(std::size_t{band_height} * 3);
    const std::size_t pixels = std::min<std::size_t>(vbar.pixel_count, vbar.pixels.size() / 3);
    for (std::size_t y = 0; y < vbar.y_on; ++y) full.pixels.insert(full.pixels.end(), {blue, green, red});
    full.pixels.insert(full.pixels.end(), vbar.pixels.begin(),
                       vbar.pixels.begin() + static_cast<std::ptrdiff_t>(pixels * 3));
    for (std::size_t y = vbar.y_on + pixels; y < band_height; ++y)
        full.pixels.insert(full.pixels.end(), {blue, green, red});
    return full;
}

std::uint16_t VBarCache::store_reconstructed(std::uint16_t band_height, std::span<const std::uint8_t> pixels,
                                             std::uint8_t y_on, std::uint8_t blue, std::uint8_t green,
                                             std::uint8_t red) {
    const auto at = vbar_cursor_;
    auto& slot = vbars_[at];
    if (!slot) slot.emplace();
    auto& px = slot->pixels;
    px.resize(std::size_t{band_height} * 3);
    const std::size_t count =
        std::min<std::size_t>(pixels.size() / 3, band_height - std::min<std::size_t>(y_on, band_height));
    const std::size_t on = std::min<std::size_t>(y_on, band_height);
    for (std::size_t y = 0; y < on; ++y) {
        px[3 * y] = blue;
        px[3 * y + 1] = green;
        px[3 * y + 2] = red;
    }
    std::memcpy(px.data() + 3 * on, pixels.data(), 3 * count);
    for (std::size_t y = on + count; y < band_height; ++y) {
        px[3 * y] = blue;
        px[3 * y + 1] = green;
        px[3 * y + 2] = red;
    }
    vbar_cursor_ = static_cast<std::uint16_t>((vbar_cursor_ + 1) & 0x7FFF);
    return at;
}

std::uint16_t VBarCache::store_short(std::span<const std::uint8_t> pixels, std::uint8_t y_on,
                                     std::uint8_t pixel_count) {
    const auto at = short_cursor_;
    auto& slot = short_vbars_[at];
    if (!slot) slot.emplace();
    slot->pixels.assign(pixels.begin(), pixels.end());
    slot->y_on = y_on;
    slot->pixel_count = pixel_count;
    short_cursor_ = static_cast<std::uint16_t>((short_cursor_ + 1) & 0x3FFF);
    return at;
}

bool GlyphCache::store(std::uint16_t index, Glyph glyph) {
    if (index >= slots_.size()) return false;
    slots_[index] = std::move(glyph);
    return true;
}

void GlyphCache::reset() {
    for (auto& s : slots_) s.reset();
}

// ---- NSCodec ----

namespace nscodec {

DecodeResult<std::vector<std::uint8_t>> decode_plane(std::span<const std::uint8_t> data, std::size_t raw_size,
                                                     std::string_view field) {
    if (data.size() > raw_size) return invalid(NSC_PLANE, field, "compressed plane is larger than its raw size");
    if (data.size() == raw_size) return std::vector<std::uint8_t>(data.begin(), data.end());
    if (data.size() < 4) return invalid(NSC_PLANE, field, "RLE plane is missing its four-byte EndData");
    std::vector<std::uint8_t> out;
    out.reserve(raw_size);
    const auto body = data.first(data.size() - 4);
    std::size_t i = 0;
    while (i < body.size()) {
        const auto value = body[i++];
        if (i < body.size() && body[i] == value) {
            ++i;
            if (i >= body.size()) return invalid(NSC_PLANE, field, "RLE run is missing its length factor");
            std::uint64_t run = body[i++];
            if (run == 0xFF) {
                if (body.size() - i < 4) return invalid(NSC_PLANE, field, "long RLE run is missing its length factor");
                run = std::uint32_t{body[i]} | (std::uint32_t{body[i + 1]} << 8) | (std::uint32_t{body[i + 2]} << 16) |
                      (std::uint32_t{body[i + 3]} << 24);
                i += 4;
            } else {
                run += 2;
            }
            if (run > raw_size - out.size()) return invalid(NSC_PLANE, field, "RLE output exceeds plane size");
            out.insert(out.end(), static_cast<std::size_t>(run), value);
        } else {
            if (out.size() >= raw_size) return invalid(NSC_PLANE, field, "RLE output exceeds plane size");
            out.push_back(value);
        }
    }
    if (raw_size - out.size() < 4) return invalid(NSC_PLANE, field, "RLE output exceeds plane size");
    const auto end = data.last(4);
    out.insert(out.end(), end.begin(), end.end());
    if (out.size() != raw_size) return invalid(NSC_PLANE, field, "RLE output does not fill plane size");
    return out;
}

DecodeResult<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> data, std::uint16_t width,
                                               std::uint16_t height) {
    if (data.size() < 20) return invalid(NSC, "bitmapData", "NSCodec stream is shorter than its header");
    auto u32 = [&](std::size_t at) {
        return std::uint64_t{data[at]} | (std::uint64_t{data[at + 1]} << 8) | (std::uint64_t{data[at + 2]} << 16) |
               (std::uint64_t{data[at + 3]} << 24);
    };
    const std::array<std::uint64_t, 4> counts{u32(0), u32(4), u32(8), u32(12)};
    const auto loss = data[16];
    const auto subsampling = data[17];
    if (loss < 1 || loss > 7) return invalid(NSC, "colorLossLevel", "must be in the range 1-7");
    if (subsampling > 1) return invalid(NSC, "chromaSubsamplingLevel", "must be 0 or 1");
    if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) {
        return invalid(NSC, "planeByteCount", "luma and chroma planes must be present");
    }
    // 64-bit sum: four u32 counts overflow 32 bits.
    if (20 + counts[0] + counts[1] + counts[2] + counts[3] != data.size()) {
        return invalid(NSC, "bitmapData", "plane lengths do not match stream length");
    }
    const std::size_t w = width, h = height;
    const std::size_t luma_width = subsampling ? (w + 7) / 8 * 8 : w;
    const std::size_t chroma_width = subsampling ? luma_width / 2 : w;
    const std::size_t chroma_height = subsampling ? (h + 1) / 2 : h;
    const std::array<std::size_t, 4> raw{luma_width * h, chroma_width * chroma_height, chroma_width * chroma_height,
                                         w * h};
    constexpr std::array<std::string_view, 4> fields{"lumaPlaneByteCount", "orangeChromaPlaneByteCount",
                                                     "greenChromaPlaneByteCount", "alphaPlaneByteCount"};
    std::array<std::vector<std::uint8_t>, 4> planes;
    std::size_t at = 20;
    for (std::size_t p = 0; p < 4; ++p) {
        const auto bytes = data.subspan(at, static_cast<std::size_t>(counts[p]));
        at += static_cast<std::size_t>(counts[p]);
        if (p == 3 && counts[p] == 0) continue;
        MARLRDP_TRY_ASSIGN(planes[p], decode_plane(bytes, raw[p], fields[p]));
    }
    std::vector<std::uint8_t> out(w * h * 4);
    const int shift = loss - 1;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t ci = subsampling ? (y / 2) * chroma_width + x / 2 : y * w + x;
            const int luma = planes[0][y * luma_width + x];
            const int co = static_cast<std::int8_t>(static_cast<std::uint8_t>(planes[1][ci] << shift));
            const int cg = static_cast<std::int8_t>(static_cast<std::uint8_t>(planes[2][ci] << shift));
            auto* px = &out[4 * (y * w + x)];
            px[0] = static_cast<std::uint8_t>(std::clamp(luma - co - cg, 0, 255));
            px[1] = static_cast<std::uint8_t>(std::clamp(luma + cg, 0, 255));
            px[2] = static_cast<std::uint8_t>(std::clamp(luma + co - cg, 0, 255));
            px[3] = counts[3] ? planes[3][y * w + x] : 0xFF;
        }
    }
    return out;
}

}  // namespace nscodec

// ---- decoder ----

DecodeResult<std::vector<std::uint8_t>> ClearCodecDecoder::decode(std::span<const std::uint8_t> bitmap,
                                                                  std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> out;
    MARLRDP_TRY_VOID(decode_into(bitmap, width, height, out));
    return out;
}

DecodeResult<void> ClearCodecDecoder::decode_into(std::span<const std::uint8_t> bitmap, std::uint16_t width,
                                                  std::uint16_t height, std::vector<std::uint8_t>& out) {
    marlrdp_core::ReadCursor src(bitmap);
    MARLRDP_TRY_ASSIGN(auto stream, cc::ClearCodecBitmapStream::decode(src));
    if (stream.flags & cc::FLAG_CACHE_RESET) vbars_.reset_cursors();
    if (stream.glyph_index && *stream.glyph_index >= GLYPH_SLOTS) {
        return invalid(DECODE, "glyphIndex", "glyph index out of range 0-3999", src.pos());
    }
    const std::size_t w = width, h = height;
    if (stream.flags & cc::FLAG_GLYPH_HIT) {
        if (!stream.glyph_index) return invalid(DECODE, "flags", "GLYPH_HIT without GLYPH_INDEX", src.pos());
        const auto& slot = glyphs_.get(*stream.glyph_index);
        if (!slot) return invalid(DECODE, "glyphIndex", "glyph cache miss on hit");
        if (slot->pixels.size() / 4 != w * h) {
            return invalid(DECODE, "glyphIndex", "cached glyph area does not match destination", src.pos());
        }
        out = slot->pixels;
        return {};
    }
    if (width > MAX_DIMENSION || height > MAX_DIMENSION) {
        return invalid(DECODE, "dimensions", "width or height exceeds 8192-pixel decoder limit");
    }
    // Pixels the residual runs cover are written once; only the rest is zeroed.
    out.resize(w * h * 4);
    std::size_t covered = 0;
    if (stream.payload && !stream.payload->residual.empty()) {
        auto runs = cc::residual::decode_residual_layer(stream.payload->residual);
        if (!runs) {
            std::memset(out.data(), 0, out.size());
            return std::unexpected(runs.error());
        }
        std::size_t at = 0;
        const std::size_t total = w * h;
        for (const auto& run : *runs) {
            if (at >= total) break;
            const std::size_t n = std::min<std::size_t>(run.run_length, total - at);
            const std::uint8_t px[4] = {run.blue, run.green, run.red, 0xFF};
            std::uint32_t word;
            std::memcpy(&word, px, 4);
            std::uint8_t* dst = out.data() + 4 * at;
            // Two pixels per 8-byte store, then the odd one.
            const std::uint64_t pair = word | (std::uint64_t{word} << 32);
            std::size_t i = 0;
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
            MARLRDP_TRY_ASSIGN(auto bands, cc::bands::decode_bands_layer(payload.bands));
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
                            if (std::uint32_t{entry.y_on} + cached->pixel_count > band_height) {
                                return invalid(RESOLVE, "shortVBarYOn", "y_on + pixel_count exceeds band height");
                            }
                            full = &*vbars_.vbar(vbars_.store_reconstructed(band_height, cached->pixels, entry.y_on,
                                                                            band.blue, band.green, band.red));
                            break;
                        }
                        case cc::bands::VBar::Kind::ShortMiss: {
                            (void)vbars_.store_short(entry.pixels, entry.y_on, entry.pixel_count);
                            full = &*vbars_.vbar(vbars_.store_reconstructed(band_height, entry.pixels, entry.y_on,
                                                                            band.blue, band.green, band.red));
                            break;
                        }
                    }
                    if (x >= w) continue;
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
                if (std::size_t{r.x} + rw > w || std::size_t{r.y} + rh > h) {
                    return invalid(REGION, "subcodec", "region exceeds surface bounds");
                }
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
                    MARLRDP_TRY_ASSIGN(auto pixels, nscodec::decode(r.data, r.width, r.height));
                    for (std::size_t py = 0; py < rh; ++py) std::memcpy(at(0, py), &pixels[4 * py * rw], 4 * rw);
                } else {
                    MARLRDP_TRY_ASSIGN(auto rlex, cc::rlex::decode_rlex(r.data));
                    const std::size_t total = rw * rh;
                    std::size_t n = 0;
                    auto put = [&](std::size_t index) {
                        put_bgr(at(n % rw, n / rw), rlex.palette[index].data());
                        ++n;
                    };
                    for (const auto& s : rlex.segments) {
                        for (std::uint32_t k = 0; k < s.run_length && n < total; ++k) put(s.start_index);
                        for (std::size_t k = s.start_index; k <= s.stop_index && n < total; ++k) put(k);
                        if (n >= total) break;
                    }
                }
            }
        }
    }
    if (stream.glyph_index && (stream.flags & cc::FLAG_GLYPH_INDEX) && w * h <= MAX_GLYPH_PIXELS) {
        (void)glyphs_.store(*stream.glyph_index, Glyph{out, width, height});
    }
    return {};
}

// ---- encoder ----

std::vector<std::uint8_t> ClearCodecEncoder::encode_cache_reset() {
    std::vector<std::uint8_t> out{cc::FLAG_CACHE_RESET, seq_};
    ++seq_;
    return out;
}

std::vector<std::uint8_t> ClearCodecEncoder::encode(std::span<const std::uint8_t> pixels, std::uint16_t width,
                                                    std::uint16_t height) {
    const std::size_t area = std::size_t{width} * height;
    const bool glyph = area <= MAX_GLYPH_PIXELS;
    if (glyph) {
        for (std::uint16_t i = 0; i < GLYPH_SLOTS; ++i) {
            const auto& slot = glyphs_.get(i);
            if (slot && slot->width == width && slot->height == height &&
                std::equal(slot->pixels.begin(), slot->pixels.end(), pixels.begin(), pixels.end())) {
                std::vector<std::uint8_t> out{0x03, seq_, static_cast<std::uint8_t>(i),
                                              static_cast<std::uint8_t>(i >> 8)};
                ++seq_;
                return out;
            }
        }
    }
    std::vector<cc::residual::RgbRunSegment> runs;
    const std::size_t count = std::min(pixels.size() / 4, area);
    for (std::size_t i = 0; i < count;) {
        const auto* p = &pixels[4 * i];
        std::size_t j = i + 1;
        while (j < count && std::memcmp(&pixels[4 * j], p, 3) == 0) ++j;
        runs.push_back({static_cast<std::uint32_t>(j - i), p[0], p[1], p[2]});
        i = j;
    }
    const auto residual = cc::residual::encode_residual_layer(runs);
    std::vector<std::uint8_t> out;
    out.reserve(16 + residual.size());
    std::uint16_t index = 0;
    if (glyph) {
        index = next_glyph_;
        (void)glyphs_.store(index, Glyph{{pixels.begin(), pixels.end()}, width, height});
        next_glyph_ = static_cast<std::uint16_t>((next_glyph_ + 1) % GLYPH_SLOTS);
    }
    out.push_back(glyph ? cc::FLAG_GLYPH_INDEX : 0);
    out.push_back(seq_++);
    if (glyph) out.insert(out.end(), {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)});
    const auto len = static_cast<std::uint32_t>(residual.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                           static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)});
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), residual.begin(), residual.end());
    return out;
}

}  // namespace marlrdp_graphics::clearcodec
