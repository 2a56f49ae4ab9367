/*
 * Decodes and encodes ClearCodec bitmaps as rows of 4-byte pixels in blue, green, red, alpha
 * order. The decoder parses a stream, resolves its V-bar bands through two ring caches, draws them
 * first and marks their pixels in a bit mask, then lets the residual runs fill the unmarked rest
 * and finally paints the subcodec regions on top. Small results are kept in a glyph cache, from
 * which a later stream can repeat them by index. The caches carry state from one stream to the
 * next, so streams must be decoded in the order they were encoded. The encoder emits only glyph
 * hits and residual runs.
 */
#include "marlrdp-graphics/clearcodec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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

// Returns a bare std::unexpected, which converts to a DecodeResult of whatever value type the
// calling function has.
std::unexpected<DecodeError> invalid(std::string_view ctx, std::string_view field, std::string_view reason,
                                     std::optional<std::size_t> offset = std::nullopt) {
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, field, reason, offset));
}

// Takes three source bytes and writes four, the last one opaque.
void put_bgr(std::uint8_t* dst, const std::uint8_t* bgr) {
    dst[0] = bgr[0];
    dst[1] = bgr[1];
    dst[2] = bgr[2];
    dst[3] = 0xFF;
}

}  // namespace

// ---- caches ----

VBarCache::VBarCache()
    : vbars_(std::make_unique<FullSlot[]>(VBAR_SLOTS)), short_vbars_(std::make_unique<ShortSlot[]>(SHORT_VBAR_SLOTS)) {}

// Stores a complete column at the cursor and returns its slot. The height is cut to SLOT_PIXELS,
// and y_on is 0 with count equal to height, so the slot's leftover background colour is never used
// when it is read back.
std::uint16_t VBarCache::store_vbar(const FullVBar& vbar) {
    const auto at = vbar_cursor_;
    auto& slot = vbars_[at];
    const auto n = static_cast<std::uint8_t>(std::min(vbar.pixels.size() / 3, SLOT_PIXELS));
    slot.filled = true;
    slot.height = slot.count = n;
    slot.y_on = 0;
    if (n > 0) std::memcpy(slot.pixels, vbar.pixels.data(), std::size_t{n} * 3);
    // The mask makes the ring wrap from slot 32767 to 0, overwriting the oldest entry. Both sides
    // must advance in step, or later cache indices would name the wrong column.
    vbar_cursor_ = static_cast<std::uint16_t>((vbar_cursor_ + 1) & 0x7FFF);
    return at;
}

std::uint16_t VBarCache::store_short_vbar(const ShortVBar& vbar) {
    return store_short(vbar.pixels, vbar.y_on, vbar.pixel_count);
}

// Expands a short V-bar into a whole column: y_on background pixels, the stored pixels, then
// background down to the band height. With height 5, y_on 1 and two pixels that is 1 + 2 + 2. The
// caller must make sure y_on plus the pixels fits the band, as the first two parts are not cut.
FullVBar VBarCache::reconstruct_full_vbar(std::uint16_t band_height, const ShortVBar& vbar, std::uint8_t blue,
                                          std::uint8_t green, std::uint8_t red) {
    FullVBar full;
    full.pixels.reserve(std::size_t{band_height} * 3);
    // Trusting pixel_count alone could read past the vector, so the smaller of the claimed and the
    // present number counts.
    const std::size_t pixels = std::min<std::size_t>(vbar.pixel_count, vbar.pixels.size() / 3);
    for (std::size_t y = 0; y < vbar.y_on; ++y) full.pixels.insert(full.pixels.end(), {blue, green, red});
    full.pixels.insert(full.pixels.end(), vbar.pixels.begin(),
                       vbar.pixels.begin() + static_cast<std::ptrdiff_t>(pixels * 3));
    for (std::size_t y = vbar.y_on + pixels; y < band_height; ++y)
        full.pixels.insert(full.pixels.end(), {blue, green, red});
    return full;
}

// Keeps the column in compact form, as position, pixels and background colour, instead of
// expanding it; vbar() or the drawing code adds the background later. A band height of 10 with
// y_on 3 and four pixels is read back as 3 background, 4 stored and 3 background pixels.
std::uint16_t VBarCache::store_reconstructed(std::uint16_t band_height, std::span<const std::uint8_t> pixels,
                                             std::uint8_t y_on, std::uint8_t blue, std::uint8_t green,
                                             std::uint8_t red) {
    const auto at = vbar_cursor_;
    auto& slot = vbars_[at];
    const std::size_t height = std::min<std::size_t>(band_height, SLOT_PIXELS);
    // The clamps run in this order so that on + count never exceeds height, which the readers of
    // the slot rely on.
    const std::size_t on = std::min<std::size_t>(y_on, height);
    const std::size_t count = std::min(pixels.size() / 3, height - on);
    slot.filled = true;
    slot.height = static_cast<std::uint8_t>(height);
    slot.y_on = static_cast<std::uint8_t>(on);
    slot.count = static_cast<std::uint8_t>(count);
    slot.blue = blue;
    slot.green = green;
    slot.red = red;
    if (count > 0) std::memcpy(slot.pixels, pixels.data(), 3 * count);
    vbar_cursor_ = static_cast<std::uint16_t>((vbar_cursor_ + 1) & 0x7FFF);
    return at;
}

std::uint16_t VBarCache::store_short(std::span<const std::uint8_t> pixels, std::uint8_t y_on,
                                     std::uint8_t pixel_count) {
    const auto at = short_cursor_;
    auto& slot = short_vbars_[at];
    // The byte count goes into 8 bits, so three times SLOT_PIXELS must stay within 255.
    const auto n = static_cast<std::uint8_t>(std::min(pixels.size(), SLOT_PIXELS * 3));
    slot.filled = true;
    slot.y_on = y_on;
    slot.pixel_count = pixel_count;
    slot.bytes = n;
    if (n > 0) std::memcpy(slot.pixels, pixels.data(), n);
    // This ring has 16384 slots and its own cursor, independent of the one for full columns.
    short_cursor_ = static_cast<std::uint16_t>((short_cursor_ + 1) & 0x3FFF);
    return at;
}

// Rebuilds a column from its compact slot. An empty optional means the slot was never filled; the
// index itself is not checked and must lie within the ring.
std::optional<FullVBar> VBarCache::vbar(std::size_t index) const {
    const auto& slot = vbars_[index];
    if (!slot.filled) return std::nullopt;
    FullVBar full;
    full.pixels.reserve(std::size_t{slot.height} * 3);
    for (std::size_t y = 0; y < slot.y_on; ++y)
        full.pixels.insert(full.pixels.end(), {slot.blue, slot.green, slot.red});
    full.pixels.insert(full.pixels.end(), slot.pixels, slot.pixels + 3 * std::size_t{slot.count});
    for (std::size_t y = std::size_t{slot.y_on} + slot.count; y < slot.height; ++y)
        full.pixels.insert(full.pixels.end(), {slot.blue, slot.green, slot.red});
    return full;
}

std::optional<ShortVBar> VBarCache::short_vbar(std::size_t index) const {
    const auto& slot = short_vbars_[index];
    if (!slot.filled) return std::nullopt;
    return ShortVBar{{slot.pixels, slot.pixels + slot.bytes}, slot.y_on, slot.pixel_count};
}

// An index past the table is refused with false and the glyph is dropped; otherwise any earlier
// glyph in the slot is replaced.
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

// Expands one plane to exactly raw_size bytes. The length decides the form: equal to raw_size
// means stored raw, shorter means run-length coded with the last four bytes kept literal. For
// example the body 7 7 3 9 followed by four end bytes yields five 7s, one 9 and those four bytes,
// 10 in all.
DecodeResult<std::vector<std::uint8_t>> decode_plane(std::span<const std::uint8_t> data, std::size_t raw_size,
                                                     std::string_view field) {
    if (data.size() > raw_size) return invalid(NSC_PLANE, field, "compressed plane is larger than its raw size");
    if (data.size() == raw_size) return std::vector<std::uint8_t>(data.begin(), data.end());
    if (data.size() < 4) return invalid(NSC_PLANE, field, "RLE plane is missing its four-byte EndData");
    std::vector<std::uint8_t> out;
    out.reserve(raw_size);
    // The four end bytes are cut off first, so that equal neighbours among them are not taken for
    // a run.
    const auto body = data.first(data.size() - 4);
    std::size_t i = 0;
    while (i < body.size()) {
        const auto value = body[i++];
        // Two equal bytes in a row announce a run and a length factor must follow. A single byte,
        // including the last one of the body, is a literal.
        if (i < body.size() && body[i] == value) {
            ++i;
            if (i >= body.size()) return invalid(NSC_PLANE, field, "RLE run is missing its length factor");
            std::uint64_t run = body[i++];
            if (run == 0xFF) {
                if (body.size() - i < 4) return invalid(NSC_PLANE, field, "long RLE run is missing its length factor");
                // After the 0xFF marker the little-endian 32-bit value is the full run length,
                // without the 2 added to short factors.
                run = std::uint32_t{body[i]} | (std::uint32_t{body[i + 1]} << 8) | (std::uint32_t{body[i + 2]} << 16) |
                      (std::uint32_t{body[i + 3]} << 24);
                i += 4;
            } else {
                // The factor does not count the two bytes that announced the run: a factor of 0
                // means a run of 2, and 254 means 256.
                run += 2;
            }
            // Comparing with the space left avoids an overflowing sum, and the subtraction cannot
            // wrap because the output never grows past raw_size.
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

// Decodes an NSCodec bitmap into 4-byte pixels. The 20-byte header holds four little-endian plane
// lengths and, at bytes 16 and 17, the colour loss level and the subsampling flag. The planes
// follow in the order luma, orange chroma, green chroma, alpha, and only alpha may be absent.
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
    // With subsampling the luma rows are padded to a multiple of 8 and chroma has half that width
    // and half the height, rounded up. A 10x5 bitmap gets luma rows of 16 bytes and chroma planes
    // of 8x3, so the raw sizes are 80, 24, 24 and 50.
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
        // The length check above guarantees that the four slices fit and together use up the
        // stream.
        const auto bytes = data.subspan(at, static_cast<std::size_t>(counts[p]));
        at += static_cast<std::size_t>(counts[p]);
        // An absent alpha plane has to be skipped here, since decode_plane would reject empty
        // data.
        if (p == 3 && counts[p] == 0) continue;
        MARLRDP_TRY_ASSIGN(planes[p], decode_plane(bytes, raw[p], fields[p]));
    }
    std::vector<std::uint8_t> out(w * h * 4);
    const int shift = loss - 1;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // Under subsampling each 2x2 block shares one chroma sample: in the 10x5 example pixel
            // (3, 3) reads index 1 * 8 + 1 = 9.
            const std::size_t ci = subsampling ? (y / 2) * chroma_width + x / 2 : y * w + x;
            const int luma = planes[0][y * luma_width + x];
            // The shift undoes the colour loss. Narrowing to 8 bits before the signed cast brings
            // the sign back: 0xF0 shifted by 2 becomes 0xC0, which is -64.
            const int co = static_cast<std::int8_t>(static_cast<std::uint8_t>(planes[1][ci] << shift));
            const int cg = static_cast<std::int8_t>(static_cast<std::uint8_t>(planes[2][ci] << shift));
            auto* px = &out[4 * (y * w + x)];
            // Turns luma and the two chroma differences into blue, green and red. Luma 100, co 20
            // and cg -10 give 90, 90 and 130; results outside 0 to 255 are clamped, as a plain
            // cast would wrap them.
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

namespace {

// A pixel as the 4 bytes blue, green, red, 0xFF in memory order.
std::uint32_t pixel_word(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    const std::uint8_t bytes[4] = {blue, green, red, 0xFF};
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// The pixel whose blue, green, red bytes start at `bgr`; reads the byte after them too.
std::uint32_t pixel_word_at(const std::uint8_t* bgr) {
    std::uint32_t v;
    std::memcpy(&v, bgr, 4);
    // On a little-endian host the extra byte read lands in the top 8 bits, and the OR overwrites
    // it with an opaque alpha.
    if constexpr (std::endian::native == std::endian::little) return v | 0xFF000000u;
    return pixel_word(bgr[0], bgr[1], bgr[2]);
}

// memcpy keeps the store valid for any alignment of `dst`.
void store_word(std::uint8_t* dst, std::uint32_t v) { std::memcpy(dst, &v, 4); }

// `n` pixels of `word` from `dst`: two per 8-byte store, then the odd one.
void fill_words(std::uint8_t* dst, std::size_t n, std::uint32_t word) {
    // Both halves are equal, so the pair has the right byte layout on either endianness.
    const std::uint64_t pair = word | (std::uint64_t{word} << 32);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) std::memcpy(dst + 4 * i, &pair, 8);
    if (i < n) store_word(dst + 4 * i, word);
}

// A frame larger than this is written past the caches where it can be (it would not stay in
// them anyway), so that writing does not first read each line in.
constexpr std::size_t STREAMED_FRAME_BYTES = std::size_t{2} << 20;

// A tile row to the frame; `streamed` as above (see the fence at the end of draw_bands).
template <std::size_t N>
void store_row(std::uint8_t* dst, const std::uint32_t (&row)[N], bool streamed) {
#if defined(__x86_64__)
    // The streaming store faults on an address that is not 16-byte aligned, so such rows take the
    // ordinary copy. The loop moves four pixels at a time, which requires N to be a multiple of 4.
    if (streamed && (reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
        for (std::size_t i = 0; i < N; i += 4) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 4 * i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        }
        return;
    }
#else
    (void)streamed;
#endif
    std::memcpy(dst, row, sizeof row);
}

// Bits [at, at + n) of `mask`.
void set_bits(std::uint64_t* mask, std::size_t at, std::size_t n) {
    while (n > 0) {
        const std::size_t off = at & 63;
        const std::size_t k = std::min(n, 64 - off);
        // Shifting a 64-bit value by 64 is undefined, hence the separate case for a whole word.
        // With at = 60 and n = 10, the first pass sets bits 60-63 and the second sets bits 0-5 of
        // the next word.
        const std::uint64_t bits = k == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << k) - 1);
        mask[at >> 6] |= bits << off;
        at += k;
        n -= k;
    }
}

// `n` pixels of `word` from pixel `at` of `out`, skipping those whose bit is set in `mask`.
void fill_unmasked(std::uint8_t* out, const std::uint64_t* mask, std::size_t at, std::size_t n, std::uint32_t word) {
    while (n > 0) {
        const std::size_t off = at & 63;
        const std::size_t k = std::min(n, 64 - off);
        const std::uint64_t all = k == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << k) - 1);
        const std::uint64_t bits = (mask[at >> 6] >> off) & all;
        // Works word by word: an unmarked stretch is filled in bulk, a fully marked one is
        // skipped, and only a mixed one is tested bit by bit.
        if (bits == 0) {
            fill_words(out + 4 * at, k, word);
        } else if (bits != all) {
            for (std::size_t i = 0; i < k; ++i)
                if (!((bits >> i) & 1)) store_word(out + 4 * (at + i), word);
        }
        at += k;
        n -= k;
    }
}

}  // namespace

// Spreads the colour runs over the frame in row order, ignoring row ends. Runs reaching past the
// frame are cut, and pixels the runs do not reach become zero in all four bytes. When `masked` is
// set, pixels already marked in mask_ are left alone, but the runs still count them.
void ClearCodecDecoder::fill_residual(std::uint8_t* out, std::size_t pixels, bool masked) const {
    std::size_t at = 0;
    if (!masked) {
        for (const auto& run : runs_) {
            if (at >= pixels) break;
            const std::size_t n = std::min<std::size_t>(run.run_length, pixels - at);
            fill_words(out + 4 * at, n, pixel_word(run.blue, run.green, run.red));
            at += n;
        }
        std::memset(out + 4 * at, 0, 4 * (pixels - at));
        return;
    }
    const std::uint64_t* mask = mask_.data();
    const std::size_t words = mask_.size();
    // Pixels [at, masked_to) are all marked: runs inside are skipped without looking at the mask.
    std::size_t masked_to = 0;
    // Finds the end of the marked stretch that starts at `at`, in whole words. If at is 70 and
    // bits 70 to 191 are set but word 3 is not full, the result is 192; if the rest of the first
    // word has a gap, it returns at itself.
    auto find_masked_to = [&] {
        std::size_t word = at >> 6;
        if (word >= words || (mask[word] >> (at & 63)) != (~std::uint64_t{0} >> (at & 63))) return at;
        while (++word < words && mask[word] == ~std::uint64_t{0}) {}
        return word * 64;
    };
    for (const auto& run : runs_) {
        if (at >= pixels) break;
        const std::size_t n = std::min<std::size_t>(run.run_length, pixels - at);
        // A run that ends within the known marked stretch has nothing to draw and only moves the
        // position. This saves mask lookups when many short runs lie under a band.
        if (at + n > masked_to) {
            fill_unmasked(out, mask, at, n, pixel_word(run.blue, run.green, run.red));
            at += n;
            masked_to = find_masked_to();
        } else {
            at += n;
        }
    }
    if (at < pixels) fill_unmasked(out, mask, at, pixels - at, 0);
}

// Walks the bands, resolves each V-bar through the caches and draws it, marking the written pixels
// in mask_. The caller must have sized and cleared mask_ for w * h pixels and `out` for four bytes
// each. Columns resolved before an error stay drawn and marked, so the residual pass can still
// complete the frame.
DecodeResult<void> ClearCodecDecoder::draw_bands(std::span<const std::uint8_t> bands, std::size_t w, std::size_t h,
                                                 std::uint8_t* out) {
    const bool streamed = w * h * 4 > STREAMED_FRAME_BYTES;
    // A band's V-bars are resolved a group of columns at a time into a tile (rows of pixels),
    // copied out of the cache as they are resolved (a later column may store over a slot an
    // earlier one read), and the tile is written to the frame row by row.
    constexpr std::size_t GROUP = 64;
    std::uint32_t tile[cc::MAX_BAND_HEIGHT][GROUP];
    std::uint8_t rows_of[GROUP];  // rows drawn of each column of the group
    cc::bands::BandHeader band;
    std::size_t band_height = 0, rows_left = 0;
    std::size_t x = 0;        // of the next column
    std::size_t group_x = 0;  // of the group's first column
    std::size_t n = 0;        // columns in the group
    // Writes out the pending group and empties it. Rows that all columns have go out in one piece,
    // the rest pixel by pixel: for two columns of 5 and 3 rows, rows 0-2 are copied together and
    // rows 3-4 for the first column only.
    auto flush = [&] {
        if (n == 0) return;
        std::size_t min_rows = cc::MAX_BAND_HEIGHT, max_rows = 0;
        for (std::size_t c = 0; c < n; ++c) {
            min_rows = std::min<std::size_t>(min_rows, rows_of[c]);
            max_rows = std::max<std::size_t>(max_rows, rows_of[c]);
        }
        for (std::size_t j = 0; j < max_rows; ++j) {
            const std::size_t at = (std::size_t{band.y_start} + j) * w + group_x;
            if (j < min_rows) {
                // store_row always writes GROUP pixels, so a partial group must use the sized copy
                // or it would overwrite its right-hand neighbours.
                if (n == GROUP) {
                    store_row(out + 4 * at, tile[j], streamed);
                } else {
                    std::memcpy(out + 4 * at, tile[j], 4 * n);
                }
                set_bits(mask_.data(), at, n);
            } else {
                for (std::size_t c = 0; c < n; ++c) {
                    if (j >= rows_of[c]) continue;
                    store_word(out + 4 * (at + c), tile[j][c]);
                    mask_[(at + c) >> 6] |= std::uint64_t{1} << ((at + c) & 63);
                }
            }
        }
        n = 0;
    };
    // A callback can only stop the walk by returning false; the reason is kept here and returned
    // after the flush.
    std::optional<DecodeError> error;
    auto on_band = [&](const cc::bands::BandHeader& b) {
        // Must come before `band` is replaced, because the pending columns are placed with the old
        // band's y_start.
        flush();
        band = b;
        band_height = std::size_t{b.y_end} - b.y_start + 1;
        // Zero for a band that starts below the bitmap: its V-bars still pass through the caches
        // but draw no rows.
        rows_left = h - std::min<std::size_t>(b.y_start, h);
        x = b.x_start;
        return true;
    };
    auto on_vbar = [&](const cc::bands::VBar& entry) {
        std::uint16_t at = 0;
        switch (entry.kind) {
            case cc::bands::VBar::Kind::FullHit:
                if (!vbars_.vbars_[entry.index].filled) {
                    error = invalid(RESOLVE, "vbarIndex", "V-bar cache miss on hit").error();
                    return false;
                }
                at = entry.index;
                break;
            case cc::bands::VBar::Kind::ShortHit: {
                const auto& cached = vbars_.short_vbars_[entry.index];
                if (!cached.filled) {
                    error = invalid(RESOLVE, "shortVbarIndex", "short V-bar cache miss on hit").error();
                    return false;
                }
                // The position comes from this entry and the length from the cache, so the pair
                // has to be checked anew each time. In a band of height 10, y_on 7 with 4 cached
                // pixels makes 11 and is refused.
                if (std::uint32_t{entry.y_on} + cached.pixel_count > band_height) {
                    error = invalid(RESOLVE, "shortVBarYOn", "y_on + pixel_count exceeds band height").error();
                    return false;
                }
                // A short hit also takes a new slot in the full cache, so a later full hit can
                // refer to the combined column.
                at = vbars_.store_reconstructed(static_cast<std::uint16_t>(band_height), {cached.pixels, cached.bytes},
                                                entry.y_on, band.blue, band.green, band.red);
                break;
            }
            // New pixels enter both caches: the short one for reuse at other positions or
            // backgrounds, the full one as the finished column.
            case cc::bands::VBar::Kind::ShortMiss:
                (void)vbars_.store_short(entry.pixels, entry.y_on, entry.pixel_count);
                at = vbars_.store_reconstructed(static_cast<std::uint16_t>(band_height), entry.pixels, entry.y_on,
                                                band.blue, band.green, band.red);
                break;
        }
        // Columns past the bitmap are resolved and cached like the others (the server's cache
        // cursors count them) but not drawn. A cached V-bar is drawn at its own height.
        const std::size_t column = x++;
        if (column >= w) return true;
        if (n == 0) group_x = column;
        const auto& slot = vbars_.vbars_[at];
        // The pixels come from where they were copied from, not from the slot just written.
        const std::uint8_t* from = slot.pixels;
        if (entry.kind == cc::bands::VBar::Kind::ShortMiss) {
            from = entry.pixels.data();
        } else if (entry.kind == cc::bands::VBar::Kind::ShortHit) {
            from = vbars_.short_vbars_[entry.index].pixels;
        }
        // Clips the column at the bottom of the bitmap. A slot of height 10 with y_on 3 and 4
        // pixels, with 5 rows left, gives rows 5, on 3 and off 5: three background rows and two
        // stored pixels. The tile needs SLOT_PIXELS to be no more than MAX_BAND_HEIGHT.
        const std::size_t rows = std::min<std::size_t>(slot.height, rows_left);
        const std::size_t on = std::min<std::size_t>(slot.y_on, rows);
        const std::size_t off = std::min<std::size_t>(std::size_t{slot.y_on} + slot.count, rows);
        const auto background = pixel_word(slot.blue, slot.green, slot.red);
        std::size_t j = 0;
        for (; j < on; ++j) tile[j][n] = background;
        if (j < off) {
            // All but the last with a 4-byte read (the last one's fourth byte may be past the input).
            for (; j + 1 < off; ++j, from += 3) tile[j][n] = pixel_word_at(from);
            tile[j++][n] = pixel_word(from[0], from[1], from[2]);
        }
        for (; j < rows; ++j) tile[j][n] = background;
        rows_of[n] = static_cast<std::uint8_t>(rows);
        if (++n == GROUP) flush();
        return true;
    };
    auto walked = cc::bands::walk_bands_layer(bands, on_band, on_vbar);
    // Columns still waiting are written even after a failed walk, so the frame and the mask agree.
    flush();
#if defined(__x86_64__)
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows.
    if (streamed) _mm_sfence();
#endif
    if (!walked) return walked;
    if (error) return std::unexpected(std::move(*error));
    return {};
}

// Hands out the frame only on success; a caller that wants the partly decoded pixels after an
// error has to use decode_into.
DecodeResult<std::vector<std::uint8_t>> ClearCodecDecoder::decode(std::span<const std::uint8_t> bitmap,
                                                                  std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> out;
    MARLRDP_TRY_VOID(decode_into(bitmap, width, height, out));
    return out;
}

// Decodes one stream into a buffer the caller can reuse. Errors found before the resize leave
// `out` untouched; later ones leave a buffer of full frame size along with the error. V-bars
// cached before a failure remain cached.
DecodeResult<void> ClearCodecDecoder::decode_into(std::span<const std::uint8_t> bitmap, std::uint16_t width,
                                                  std::uint16_t height, std::vector<std::uint8_t>& out) {
    marlrdp_core::ReadCursor src(bitmap);
    MARLRDP_TRY_ASSIGN(auto stream, cc::ClearCodecBitmapStream::decode(src));
    // The cursors have to be reset before any band of this same stream stores a V-bar.
    if (stream.flags & cc::FLAG_CACHE_RESET) vbars_.reset_cursors();
    if (stream.glyph_index && *stream.glyph_index >= GLYPH_SLOTS) {
        return invalid(DECODE, "glyphIndex", "glyph index out of range 0-3999", src.pos());
    }
    const std::size_t w = width, h = height;
    if (stream.flags & cc::FLAG_GLYPH_HIT) {
        if (!stream.glyph_index) return invalid(DECODE, "flags", "GLYPH_HIT without GLYPH_INDEX", src.pos());
        const auto& slot = glyphs_.get(*stream.glyph_index);
        if (!slot) return invalid(DECODE, "glyphIndex", "glyph cache miss on hit");
        // Only the pixel count is compared, so a glyph cached as 4x2 also serves a 2x4
        // destination.
        if (slot->pixels.size() / 4 != w * h) {
            return invalid(DECODE, "glyphIndex", "cached glyph area does not match destination", src.pos());
        }
        out = slot->pixels;
        return {};
    }
    // Checked before the allocation: a frame at the limit already takes 8192 * 8192 * 4 bytes, or
    // 256 MiB.
    if (width > MAX_DIMENSION || height > MAX_DIMENSION) {
        return invalid(DECODE, "dimensions", "width or height exceeds 8192-pixel decoder limit");
    }
    // The bands are drawn first, and the residual (and zeros past its runs) fills only the
    // pixels no band wrote: every pixel of the frame is written once.
    out.resize(w * h * 4);
    const bool bands = stream.payload && !stream.payload->bands.empty();
    if (stream.payload && !stream.payload->residual.empty()) {
        if (auto runs = cc::residual::decode_residual_layer_into(stream.payload->residual, runs_); !runs) {
            // resize keeps the old contents of a reused buffer, so without this the caller would
            // find pixels of an earlier frame.
            std::memset(out.data(), 0, out.size());
            return std::unexpected(runs.error());
        }
    } else {
        // runs_ outlives the call; stale runs of the previous stream would otherwise be painted.
        runs_.clear();
    }
    if (bands) {
        // The whole layer is checked before any V-bar is resolved (and cached).
        auto checked = cc::bands::walk_bands_layer(
            stream.payload->bands, [](const cc::bands::BandHeader&) { return true; },
            [](const cc::bands::VBar&) { return true; });
        if (!checked) {
            // No band was drawn, so the residual covers the whole frame and leaves no old pixel
            // behind before the error is returned.
            fill_residual(out.data(), w * h, false);
            return std::unexpected(checked.error());
        }
        // One bit per pixel, rounded up to whole words: 100 pixels take two. assign also clears
        // the marks of the previous frame.
        mask_.assign((w * h + 63) / 64, 0);
        auto drawn = draw_bands(stream.payload->bands, w, h, out.data());
        // Runs before the error check on purpose: the pixels no band reached are still undefined
        // at this point.
        fill_residual(out.data(), w * h, true);
        if (!drawn) return std::unexpected(drawn.error());
    } else {
        fill_residual(out.data(), w * h, false);
    }
    if (stream.payload) {
        const auto& payload = *stream.payload;
        if (!payload.subcodec.empty()) {
            // Regions are painted last and in stream order, so they cover bands and residual, and
            // a later region covers an earlier one.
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
                    // Longer data was refused above, so raw data that passes has exactly three
                    // bytes per pixel.
                    if (r.data.size() < 3 * rw * rh)
                        return invalid(REGION, "bitmapData", "raw subcodec data too short");
                    for (std::size_t py = 0; py < rh; ++py) {
                        for (std::size_t px = 0; px < rw; ++px) put_bgr(at(px, py), &r.data[3 * (py * rw + px)]);
                    }
                } else if (r.codec_id == 1) {
                    MARLRDP_TRY_ASSIGN(auto pixels, nscodec::decode(r.data, r.width, r.height));
                    // Copies whole rows with the alpha the codec produced, while the other two
                    // subcodecs force it to 0xFF.
                    for (std::size_t py = 0; py < rh; ++py) std::memcpy(at(0, py), &pixels[4 * py * rw], 4 * rw);
                } else {
                    MARLRDP_TRY_ASSIGN(auto rlex, cc::rlex::decode_rlex(r.data));
                    const std::size_t total = rw * rh;
                    std::size_t n = 0;
                    // Turns the running pixel number into a region position. For an empty region
                    // total is 0, so it is never called and nothing is divided by a zero width.
                    auto put = [&](std::size_t index) {
                        put_bgr(at(n % rw, n / rw), rlex.palette[index].data());
                        ++n;
                    };
                    for (const auto& s : rlex.segments) {
                        // Each segment repeats its start colour run_length times and then steps
                        // through the palette from start to stop, both included. Start 2, stop 4
                        // and run length 3 give 2 2 2 2 3 4. If the segments end early, the
                        // remaining pixels keep what was drawn beneath.
                        for (std::uint32_t k = 0; k < s.run_length && n < total; ++k) put(s.start_index);
                        for (std::size_t k = s.start_index; k <= s.stop_index && n < total; ++k) put(k);
                        if (n >= total) break;
                    }
                }
            }
        }
    }
    // Stored only here, after all layers succeeded, so that a later hit repeats the finished
    // picture and never a partial one.
    if (stream.glyph_index && (stream.flags & cc::FLAG_GLYPH_INDEX) && w * h <= MAX_GLYPH_PIXELS) {
        (void)glyphs_.store(*stream.glyph_index, Glyph{out, width, height});
    }
    return {};
}

// ---- encoder ----

std::vector<std::uint8_t> ClearCodecEncoder::encode_cache_reset() {
    // The message is only the flag and the sequence number. The number is shared with encode() and
    // is one byte, so 0 follows 255. The encoder's own glyph table is left as it is.
    std::vector<std::uint8_t> out{cc::FLAG_CACHE_RESET, seq_};
    ++seq_;
    return out;
}

// Encodes a frame either as a reference to an identical earlier glyph or as colour runs in the
// residual layer. Glyph slots chosen here are the ones the decoder fills from the index in the
// message, so every message must reach it, in order.
std::vector<std::uint8_t> ClearCodecEncoder::encode(std::span<const std::uint8_t> pixels, std::uint16_t width,
                                                    std::uint16_t height) {
    // Widened before multiplying: two 16-bit values are promoted to int, and 65535 * 65535 would
    // overflow it.
    const std::size_t area = std::size_t{width} * height;
    const bool glyph = area <= MAX_GLYPH_PIXELS;
    if (glyph) {
        for (std::uint16_t i = 0; i < GLYPH_SLOTS; ++i) {
            const auto& slot = glyphs_.get(i);
            // All four bytes of each pixel take part in the comparison, so a difference in the
            // fourth byte alone prevents a hit.
            if (slot && slot->width == width && slot->height == height &&
                std::equal(slot->pixels.begin(), slot->pixels.end(), pixels.begin(), pixels.end())) {
                // A hit is four bytes long, with the index low byte first: slot 300 is sent as
                // 0x2C 0x01.
                std::vector<std::uint8_t> out{0x03, seq_, static_cast<std::uint8_t>(i),
                                              static_cast<std::uint8_t>(i >> 8)};
                ++seq_;
                return out;
            }
        }
    }
    std::vector<cc::residual::RgbRunSegment> runs;
    // Input shorter than the stated area is accepted; the runs then cover only the pixels present.
    const std::size_t count = std::min(pixels.size() / 4, area);
    for (std::size_t i = 0; i < count;) {
        const auto* p = &pixels[4 * i];
        // A run compares three colour bytes and ignores the fourth, since the residual carries no
        // alpha. Starting one past i makes each run at least one pixel long, so the loop always
        // advances.
        std::size_t j = i + 1;
        while (j < count && std::memcmp(&pixels[4 * j], p, 3) == 0) ++j;
        runs.push_back({static_cast<std::uint32_t>(j - i), p[0], p[1], p[2]});
        i = j;
    }
    const auto residual = cc::residual::encode_residual_layer(runs);
    std::vector<std::uint8_t> out;
    // 16 is the largest header: 2 bytes of flags and sequence, 2 of glyph index, 4 of residual
    // length and 8 zero bytes.
    out.reserve(16 + residual.size());
    std::uint16_t index = 0;
    if (glyph) {
        index = next_glyph_;
        (void)glyphs_.store(index, Glyph{{pixels.begin(), pixels.end()}, width, height});
        // Slots are reused in turn, so once the table is full the oldest glyph is replaced.
        next_glyph_ = static_cast<std::uint16_t>((next_glyph_ + 1) % GLYPH_SLOTS);
    }
    out.push_back(glyph ? cc::FLAG_GLYPH_INDEX : 0);
    out.push_back(seq_++);
    if (glyph) out.insert(out.end(), {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)});
    const auto len = static_cast<std::uint32_t>(residual.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                           static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)});
    // Zero lengths for the band and subcodec layers, which this encoder never produces.
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), residual.begin(), residual.end());
    return out;
}

}  // namespace marlrdp_graphics::clearcodec
