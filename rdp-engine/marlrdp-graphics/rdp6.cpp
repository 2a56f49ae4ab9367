/*
 * Turns a planar bitmap stream into RGB or 32-bit pixel rows and, for the other direction, encodes
 * single RLE segments. decode_planes parses the stream, bounds its size and leaves three plane
 * pointers, into the stream data when it is uncompressed and into the member buffer planes_ when
 * it is RLE, so a later RLE decode overwrites planes handed out before. An RLE plane stores its
 * first row as plain values and later rows as deltas to the row above, so rows are decoded
 * strictly top to bottom. DecodedPlanes then converts one row at a time, undoing the luma/chroma
 * split only when the stream uses it.
 */
#include "marlrdp-graphics/rdp6.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "marlrdp-error/result.h"
#include "marlrdp-pdu/codecs/planar.h"

namespace marlrdp_graphics::rdp6 {

namespace {

using marlrdp_pdu::codecs::planar::BitmapStream;
using marlrdp_pdu::codecs::planar::ColorPlaneFormat;

// δ(b): b / 2 for even b, -(b + 1) / 2 for odd b; the sign travels in the lowest bit
// (1 -> -1, 2 -> +1, 3 -> -2, 255 -> -128). For odd b, -(b + 1) / 2 is ~(b / 2), so no branch or
// table is needed and the delta loop vectorises.
constexpr std::uint8_t delta(std::uint8_t b) {
    // The mask is 0 for even b and 0xFF for odd b, so the XOR either keeps b >> 1 or inverts it.
    // For b = 255 this is 127 ^ 0xFF = 0x80, the byte form of -128.
    return static_cast<std::uint8_t>((b >> 1) ^ static_cast<std::uint8_t>(-(b & 1)));
}
constexpr bool delta_matches_definition() {
    for (int b = 0; b < 256; ++b) {
        const int d = (b & 1) ? -((b + 1) / 2) : b / 2;
        if (delta(static_cast<std::uint8_t>(b)) != static_cast<std::uint8_t>(d & 0xFF)) return false;
    }
    return true;
}
// Compares all 256 inputs at compile time, so an edit to delta that breaks the definition stops
// the build.
static_assert(delta_matches_definition());

// The colour sums below can leave the byte range on both sides: with y in 0..255 and chroma in
// -128..127, y - cg + co runs from -255 to 510.
constexpr std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The mapping function for the MARLRDP_TRY_MAP calls below; it keeps the RLE error as payload,
// which debug_string prints.
BitmapDecodeError rle_error(RleDecodeError e) { return BitmapDecodeError{BitmapDecodeError::Kind::Rle, e}; }

// Fewest input bytes an RLE plane of this size can take: one control byte per 47 bytes of a row.
std::size_t min_rle_plane_bytes(std::size_t width, std::size_t height) {
    // The division rounds up per row because a segment cannot cross a row end: 100 bytes need (100
    // + 46) / 47 = 3 control bytes. A zero width or height gives 0.
    return height * ((width + MAX_SEGMENT_BYTES - 1) / MAX_SEGMENT_BYTES);
}

}  // namespace

std::string RleDecodeError::to_string() const {
    switch (kind) {
        case Kind::ReadCompressedData: return "failed to read RLE-compressed data";
        case Kind::WriteDecompressedData: return "failed to write decompressed data";
        case Kind::InvalidSegmentHeader: return "invalid RLE segment header";
        case Kind::SegmentDoNotFitScanline: return "decoded scanline segments length exceeds scanline length";
    }
    // Reached only if kind holds a value outside the enumerators; the switch itself has no
    // default.
    return "invalid RLE segment header";
}

std::string RleDecodeError::debug_string() const {
    switch (kind) {
        case Kind::ReadCompressedData: return "ReadCompressedData(UnexpectedEof: failed to fill whole buffer)";
        case Kind::WriteDecompressedData: return "WriteDecompressedData(WriteZero: failed to write whole buffer)";
        case Kind::InvalidSegmentHeader: return "InvalidSegmentHeader";
        case Kind::SegmentDoNotFitScanline: return "SegmentDoNotFitScanline";
    }
    return "InvalidSegmentHeader";
}

// Only the two kinds that mean a buffer ran out have an underlying I/O error; the two format
// errors stand alone.
std::optional<IoError> RleDecodeError::source() const {
    if (kind == Kind::ReadCompressedData) return IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer", {}};
    if (kind == Kind::WriteDecompressedData) return IoError{IoErrorKind::WriteZero, "failed to write whole buffer", {}};
    return std::nullopt;
}

std::string BitmapDecodeError::to_string() const {
    switch (kind) {
        case Kind::Decode: return "failed to decode RDP6 bitmap stream PDU";
        case Kind::Rle: return "failed to perform RLE decompression of RDP6 bitmap stream";
        case Kind::InvalidUncompressedDataSize:
            return "color plane data size provided in PDU is not sufficient to reconstruct the bitmap";
        case Kind::ImageTooLarge: return "bitmap dimensions exceed the supported maximum";
    }
    return "failed to decode RDP6 bitmap stream PDU";
}

std::string BitmapDecodeError::debug_string() const {
    switch (kind) {
        case Kind::Decode: {
            // get_if returns null when the payload is of another type, so a mismatched error
            // prints as "Decode()" instead of throwing.
            auto* e = std::get_if<marlrdp_core::DecodeError>(&payload);
            return "Decode(" + (e ? e->debug_string() : std::string()) + ")";
        }
        case Kind::Rle: {
            auto* e = std::get_if<RleDecodeError>(&payload);
            return "Rle(" + (e ? e->debug_string() : std::string()) + ")";
        }
        case Kind::InvalidUncompressedDataSize: return "InvalidUncompressedDataSize";
        case Kind::ImageTooLarge: return "ImageTooLarge";
    }
    return "InvalidUncompressedDataSize";
}

std::string RleEncodeError::to_string() const {
    return kind == Kind::NotEnoughData ? "not enough data to compress" : "destination buffer is too small";
}

std::string BitmapEncodeError::to_string() const {
    return kind == Kind::Encode ? "failed to encode pdu" : "failed to rle compress";
}

// Decodes one row and returns the input bytes it used, which the caller needs to find the next
// row. A control byte holds a raw count in its high nibble and a run length in its low nibble:
// 0x34 copies 3 raw bytes and repeats the last one 4 times, 7 output bytes from 4 input bytes.
marlrdp_error::Result<std::size_t, RleDecodeError> RlePlaneDecoder::decode_scanline(std::span<const std::uint8_t> src,
                                                                                    std::span<std::uint8_t> dst) {
    // The repeat value starts at 0 for each row. A run before any raw byte therefore writes zeros,
    // which in a delta row means "same as the row above".
    std::uint8_t repeat = 0;
    std::size_t count = 0;
    std::size_t pos = 0;
    while (count < width_) {
        if (pos >= src.size()) return std::unexpected(RleDecodeError::read_compressed_data());
        const std::uint8_t control = src[pos++];
        // Any other control byte yields at least one output byte, so the loop makes progress with
        // each segment.
        if (control == 0) return std::unexpected(RleDecodeError{RleDecodeError::Kind::InvalidSegmentHeader});
        const std::size_t raw = control >> 4;
        const std::size_t n = control & 0x0F;

        std::size_t raw_len = 0;
        std::size_t run_len = 0;
        const std::uint8_t* raw_bytes = nullptr;
        // Low nibbles 1 and 2 mark long runs: the high nibble then extends the length and no raw
        // bytes follow. 0x51 is a run of 16 + 5 = 21, and 0x52 a run of 32 + 5 = 37.
        if (n == 1) {
            run_len = 16 + raw;
        } else if (n == 2) {
            run_len = 32 + raw;
        } else {
            // pos never exceeds src.size(), so the subtraction cannot wrap, whereas the loop
            // relies on this check before advancing pos by raw.
            if (src.size() - pos < raw) return std::unexpected(RleDecodeError::read_compressed_data());
            raw_bytes = src.data() + pos;
            raw_len = raw;
            run_len = n;
            pos += raw;
        }
        const std::size_t segment = raw_len + run_len;
        // Checked before anything is written. count is below width_ here, so the difference is at
        // least 1, and a segment reaching past the row end is an error, not carried into the next
        // row.
        if (segment > width_ - count) {
            return std::unexpected(RleDecodeError{RleDecodeError::Kind::SegmentDoNotFitScanline});
        }
        // Updated only when the segment has raw bytes, so a long run repeats the last raw byte of
        // an earlier segment in the same row.
        if (raw_len > 0) repeat = raw_bytes[raw_len - 1];

        if (dst.size() >= width_) {  // the usual case: the whole scanline fits
            std::uint8_t* out = dst.data() + count;
            if (raw_len > 0) std::memcpy(out, raw_bytes, raw_len);
            std::memset(out + raw_len, repeat, run_len);
            count += segment;
            continue;
        }

        // Copy what fits of the segment (raw bytes, then the run).
        const std::size_t room = count < dst.size() ? dst.size() - count : 0;
        // An empty destination may have a null data pointer, which is why the two copies below are
        // skipped when their length is 0.
        std::uint8_t* out = dst.data() + std::min(count, dst.size());
        const std::size_t raw_fit = std::min(raw_len, room);
        if (raw_fit > 0) std::memcpy(out, raw_bytes, raw_fit);
        const std::size_t run_fit = std::min(run_len, room - raw_fit);
        if (run_fit > 0) std::memset(out + raw_fit, repeat, run_fit);
        // The bytes that fitted are already written when this error returns, so a short
        // destination keeps a partial row.
        if (raw_fit + run_fit < segment) return std::unexpected(RleDecodeError::write_decompressed_data());
        count += segment;
    }
    return pos;
}

namespace {

// One scanline of `width` bytes at `out`, of which `room` (at least `width`) bytes may be written:
// the same result as RlePlaneDecoder::decode_scanline into a scanline of `width` bytes, except that
// bytes after the scanline, within `room`, may be overwritten. Segments are copied 16 bytes and
// runs 48 bytes at a time where the input and the room allow it.
marlrdp_error::Result<std::size_t, RleDecodeError> decode_row(std::span<const std::uint8_t> src, std::uint8_t* out,
                                                              std::size_t width, std::size_t room) {
    const std::uint8_t* s = src.data();
    const std::size_t size = src.size();
    std::uint8_t repeat = 0;
    std::size_t count = 0;
    std::size_t pos = 0;
    while (count < width) {
        if (pos >= size) return std::unexpected(RleDecodeError::read_compressed_data());
        const std::uint8_t control = s[pos++];
        if (control == 0) return std::unexpected(RleDecodeError{RleDecodeError::Kind::InvalidSegmentHeader});
        const std::size_t raw = control >> 4;
        const std::size_t n = control & 0x0F;
        std::size_t raw_len = 0;
        std::size_t run_len = 0;
        if (n == 1) {
            run_len = 16 + raw;
        } else if (n == 2) {
            run_len = 32 + raw;
        } else {
            if (size - pos < raw) return std::unexpected(RleDecodeError::read_compressed_data());
            raw_len = raw;
            run_len = n;
        }
        const std::size_t segment = raw_len + run_len;
        if (segment > width - count) {
            return std::unexpected(RleDecodeError{RleDecodeError::Kind::SegmentDoNotFitScanline});
        }
        std::uint8_t* o = out + count;
        if (raw_len > 0) {
#if defined(__x86_64__) || defined(__i386__)
            // raw_len is at most 15, so one 16-byte copy covers it, provided 16 bytes can be read
            // and written. The surplus bytes land where the run, the next segment or the next row
            // is written later; near the end of either buffer the exact memcpy takes over.
            if (size - pos >= 16 && room - count >= 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos)));
            else
#endif
                std::memcpy(o, s + pos, raw_len);
            // Must be read before pos moves past the raw bytes, and is kept across loop turns for
            // runs that carry none of their own.
            repeat = s[pos + raw_len - 1];
            pos += raw_len;
            o += raw_len;
        }
        if (run_len > 0) {
#if defined(__x86_64__) || defined(__i386__)
            // The longest run is 32 + 15 = 47 bytes, so three 16-byte stores cover any run when 48
            // bytes are writable. The room left is at least run_len, because the segment was
            // checked against width and room is not smaller, so the memset fallback fits too.
            if (room - count - raw_len >= 48) {
                const __m128i v = _mm_set1_epi8(static_cast<char>(repeat));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), v);
            } else
#endif
                std::memset(o, repeat, run_len);
        }
        count += segment;
    }
    return pos;
}

// The input bytes of a plane of `height` scanlines of `width` bytes (both above 0), checked as
// decompress_8bpp_plane checks them for a destination that holds the plane, without writing it.
marlrdp_error::Result<std::size_t, RleDecodeError> skip_8bpp_plane(std::span<const std::uint8_t> src, std::size_t width,
                                                                   std::size_t height) {
    const std::uint8_t* s = src.data();
    const std::size_t size = src.size();
    std::size_t pos = 0;
    for (std::size_t row = 0; row < height; ++row) {
        // count restarts at 0 for each row, so a segment crossing a row end is refused here as it
        // is when decoding. Run values are not tracked, since only lengths decide where the plane
        // ends.
        for (std::size_t count = 0; count < width;) {
            if (pos >= size) return std::unexpected(RleDecodeError::read_compressed_data());
            const std::uint8_t control = s[pos++];
            if (control == 0) return std::unexpected(RleDecodeError{RleDecodeError::Kind::InvalidSegmentHeader});
            const std::size_t raw = control >> 4;
            const std::size_t n = control & 0x0F;
            std::size_t segment = 0;
            if (n == 1) {
                segment = 16 + raw;
            } else if (n == 2) {
                segment = 32 + raw;
            } else {
                if (size - pos < raw) return std::unexpected(RleDecodeError::read_compressed_data());
                // Only raw bytes take up input beyond the control byte; the n repeated bytes count
                // towards the row but not towards pos.
                pos += raw;
                segment = raw + n;
            }
            if (segment > width - count) {
                return std::unexpected(RleDecodeError{RleDecodeError::Kind::SegmentDoNotFitScanline});
            }
            count += segment;
        }
    }
    return pos;
}

// cur[x] = prev[x] + delta(cur[x]) for the n bytes of a scanline and the one above it.
void add_deltas(const std::uint8_t* prev, std::uint8_t* cur, std::size_t n) {
    // Works in place: cur enters holding coded deltas and leaves holding pixel values, while prev
    // must already hold final values. Sums wrap modulo 256: a byte of 10 above a coded 255 (-128)
    // becomes 138.
    std::size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    const __m128i one = _mm_set1_epi8(1);
    const __m128i low7 = _mm_set1_epi8(0x7F);
    for (; x + 16 <= n; x += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + x));
        // SSE2 has no byte shift, so 16-bit lanes are shifted and the mask clears the bit that
        // slid from each upper byte into the top of the lower one.
        const __m128i half = _mm_and_si128(_mm_srli_epi16(c, 1), low7);
        // Gives 0xFF for odd bytes and 0 for even ones, the same mask that delta builds from -(b &
        // 1), so the XOR below matches the scalar tail.
        const __m128i odd = _mm_cmpeq_epi8(_mm_and_si128(c, one), one);
        const __m128i d = _mm_xor_si128(half, odd);
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x), _mm_add_epi8(p, d));
    }
#endif
    for (; x < n; ++x) cur[x] = static_cast<std::uint8_t>(prev[x] + delta(cur[x]));
}

}  // namespace

marlrdp_error::Result<std::size_t, RleDecodeError> decompress_8bpp_plane(std::span<const std::uint8_t> src,
                                                                         std::span<std::uint8_t> dst, std::size_t width,
                                                                         std::size_t height) {
    // Dividing instead of multiplying keeps the fit test free of overflow, and the width test in
    // front guards the division against zero.
    if (width > 0 && height > 0 && dst.size() / width >= height) {
        // Every scanline fits: each may spill into the next, which is written after it anyway, but
        // never past the plane.
        const std::size_t plane = width * height;
        std::size_t consumed = 0;
        for (std::size_t row = 0; row < height; ++row) {
            std::uint8_t* line = dst.data() + row * width;
            // The room shrinks row by row down to exactly width on the last one, which keeps the
            // wide stores of decode_row inside the plane.
            auto used = decode_row(src.subspan(consumed), line, width, plane - row * width);
            if (!used) return used;
            consumed += *used;
            // Has to run before the next row is decoded into place and resolved, because that
            // row's deltas refer to the final values of this one. Row 0 has no row above and stays
            // as decoded.
            if (row > 0) add_deltas(line - width, line, width);
        }
        return consumed;
    }
    // Reached when a side is zero or the destination is too short for the plane; the scanline
    // decoder here checks the room for each segment.
    RlePlaneDecoder decoder(width, height);
    auto row_span = [&](std::size_t row) {
        // Rows beyond a short destination are empty, so the scanline decoder reports the shortfall.
        const std::size_t start = row * width;
        if (start >= dst.size()) return std::span<std::uint8_t>();
        return dst.subspan(start, std::min(width, dst.size() - start));
    };

    auto first = decoder.decode_scanline(src, row_span(0));
    if (!first) return first;
    std::size_t consumed = *first;

    for (std::size_t row = 1; row < height; ++row) {
        auto line = row_span(row);
        auto used = decoder.decode_scanline(src.subspan(consumed), line);
        if (!used) return used;
        consumed += *used;
        // A successful decode_scanline has filled all width bytes of the line, so the full width
        // can be added even though row_span may return shorter spans.
        add_deltas(dst.data() + (row - 1) * width, line.data(), width);
    }
    return consumed;
}

marlrdp_error::Result<DecodedPlanes, BitmapDecodeError> BitmapStreamDecoder::decode_planes(
    std::span<const std::uint8_t> input, std::size_t width, std::size_t height) {
    marlrdp_core::ReadCursor cursor(input);
    auto stream = BitmapStream::decode(cursor);
    if (!stream) return std::unexpected(BitmapDecodeError{BitmapDecodeError::Kind::Decode, std::move(stream.error())});

    // Bound the sides before any product is formed, so that nothing below can overflow.
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) {
        return std::unexpected(BitmapDecodeError{BitmapDecodeError::Kind::ImageTooLarge, {}});
    }

    const bool subsampled = stream->has_subsampled_chroma();
    // Halves round up: a width of 5 gives 3 chroma columns, and the last pixel, column 4, reads
    // chroma column 4 >> 1 = 2.
    const std::size_t cw = subsampled ? width - width / 2 : width;
    const std::size_t ch = subsampled ? height - height / 2 : height;
    const std::size_t luma_size = width * height;
    const std::size_t chroma_size = cw * ch;
    const std::size_t planes_size = luma_size + 2 * chroma_size;
    const std::span<const std::uint8_t> data = stream->data;

    const std::uint8_t* p0 = nullptr;
    const std::uint8_t* p1 = nullptr;
    const std::uint8_t* p2 = nullptr;

    if (!stream->enable_rle_compression) {
        // An uncompressed alpha plane comes first and is stepped over, so luma begins after it.
        // Bytes beyond the last plane are accepted and ignored.
        const std::size_t alpha_size = stream->use_alpha ? luma_size : 0;
        if (data.size() < alpha_size + planes_size) {
            return std::unexpected(BitmapDecodeError{BitmapDecodeError::Kind::InvalidUncompressedDataSize, {}});
        }
        p0 = data.data() + alpha_size;
        p1 = p0 + luma_size;
        p2 = p1 + chroma_size;
    } else {
        // Every scanline takes at least one control byte per 47 bytes: a stream shorter than that
        // cannot hold the planes, and is refused before the plane buffer is sized for them.
        const std::size_t min_bytes = (stream->use_alpha ? min_rle_plane_bytes(width, height) : 0) +
                                      min_rle_plane_bytes(width, height) + 2 * min_rle_plane_bytes(cw, ch);
        if (data.size() < min_bytes) return std::unexpected(rle_error(RleDecodeError::read_compressed_data()));

        // Only the three visible planes get space, back to back as luma, first chroma, second
        // chroma.
        planes_.resize(planes_size);
        std::span<std::uint8_t> planes(planes_);
        std::size_t consumed = 0;
        // skip_8bpp_plane needs both sides above 0, so an empty plane goes through the ordinary
        // decoder instead. Alpha must be consumed before luma, as each plane's start is known only
        // from the end of the one before.
        if (stream->use_alpha) {
            // The alpha plane is not shown: only where it ends matters.
            MARLRDP_TRY_MAP(const std::size_t alpha,
                            width > 0 && height > 0
                                ? skip_8bpp_plane(data, width, height)
                                : decompress_8bpp_plane(data, planes.first(luma_size), width, height),
                            rle_error);
            consumed += alpha;
        }
        MARLRDP_TRY_MAP(const std::size_t luma,
                        decompress_8bpp_plane(data.subspan(consumed), planes.first(luma_size), width, height),
                        rle_error);
        consumed += luma;
        MARLRDP_TRY_MAP(const std::size_t co,
                        decompress_8bpp_plane(data.subspan(consumed), planes.subspan(luma_size, chroma_size), cw, ch),
                        rle_error);
        consumed += co;
        // The length of the last plane is not needed, so it is checked for errors and dropped, and
        // trailing input is ignored.
        MARLRDP_TRY_MAP_VOID(
            decompress_8bpp_plane(data.subspan(consumed), planes.subspan(luma_size + chroma_size, chroma_size), cw, ch),
            rle_error);
        // Taken after the resize, which may move the buffer; pointers taken earlier could dangle.
        p0 = planes_.data();
        p1 = p0 + luma_size;
        p2 = p1 + chroma_size;
    }

    DecodedPlanes planes;
    planes.width = width;
    planes.height = height;
    planes.ycocg = stream->color_plane_format != ColorPlaneFormat::Rgb;
    planes.subsampled = subsampled;
    // A level of 1 gives shift 0 and a level of 3 gives shift 2. Level 0 wraps in unsigned
    // arithmetic and masks to 7, a value that only the luma/chroma conversion reads.
    planes.chroma_shift = (stream->color_loss_level - 1u) & 7u;
    planes.chroma_width = cw;
    planes.p0 = p0;
    planes.p1 = p1;
    planes.p2 = p2;
    return planes;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels of red, green and blue planes to blue, green, red, 255.
[[gnu::always_inline]] inline void planes_to_bgra16(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                                    std::uint8_t* d) {
    const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    // Two rounds of interleaving: bytes pair up as b,g and r,255, then the 16-bit pairs alternate
    // into b,g,r,255. Each input register of 16 bytes thus feeds four outputs of 4 pixels, 64
    // bytes in all.
    const __m128i bg0 = _mm_unpacklo_epi8(vb, vg), bg1 = _mm_unpackhi_epi8(vb, vg);
    const __m128i ra0 = _mm_unpacklo_epi8(vr, ff), ra1 = _mm_unpackhi_epi8(vr, ff);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(bg0, ra0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(bg0, ra0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_unpacklo_epi16(bg1, ra1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_unpackhi_epi16(bg1, ra1));
}
#endif

}  // namespace

// Writes the first n pixels of a row, 4 bytes each, at the channel offsets given by layout. n must
// not exceed width, since the planes are read without a bounds check.
void DecodedPlanes::row_to_32(std::size_t row, std::uint8_t* out, std::size_t n, Layout32 layout) const {
    const std::uint8_t* luma = p0 + row * width;
    std::size_t col = 0;
    // Without chroma the three planes are red, green and blue, all stepped by width, so this
    // branch relies on full-size second and third planes.
    if (!ycocg) {
        const std::uint8_t* g = p1 + row * width;
        const std::uint8_t* b = p2 + row * width;
#if defined(__x86_64__) || defined(__i386__)
        // The vector code produces one fixed byte order, so other layouts go straight to the
        // scalar loop, which also finishes the pixels left after the last block of 16.
        if (layout.r == 2 && layout.g == 1 && layout.b == 0 && layout.a == 3) {
            for (; col + 16 <= n; col += 16) planes_to_bgra16(luma + col, g + col, b + col, out + col * 4);
        }
#endif
        for (; col < n; ++col) {
            std::uint8_t* px = out + col * 4;
            px[layout.r] = luma[col];
            px[layout.g] = g[col];
            px[layout.b] = b[col];
            px[layout.a] = 255;
        }
        return;
    }
    // Shifting row and column by k maps each 2x2 block of pixels to one chroma sample when
    // subsampled, and is the identity otherwise.
    const unsigned k = subsampled ? 1u : 0u;
    const std::uint8_t* co_row = p1 + (row >> k) * chroma_width;
    const std::uint8_t* cg_row = p2 + (row >> k) * chroma_width;
    for (; col < n; ++col) {
        const int y = luma[col];
        // The shifted value is cut to 8 bits before it is read as signed, so the sign comes from
        // the shifted byte: a stored 0x70 with shift 1 becomes 0xE0, which is -32.
        const int co = static_cast<std::int8_t>(static_cast<std::uint8_t>(co_row[col >> k] << chroma_shift));
        const int cg = static_cast<std::int8_t>(static_cast<std::uint8_t>(cg_row[col >> k] << chroma_shift));
        // t is shared by red and blue. With y = 100, co = 20 and cg = -10, t is 110, giving red
        // 130, green 90 and blue 90.
        const int t = y - cg;
        std::uint8_t* px = out + col * 4;
        px[layout.r] = clamp8(t + co);
        px[layout.g] = clamp8(y + cg);
        px[layout.b] = clamp8(t - co);
        px[layout.a] = 255;
    }
}

// Same conversion as row_to_32, but for the whole row, in fixed red, green, blue order without a
// fourth byte; out must hold width * 3 bytes.
void DecodedPlanes::row_to_rgb24(std::size_t row, std::uint8_t* out) const {
    const std::uint8_t* luma = p0 + row * width;
    if (!ycocg) {
        const std::uint8_t* g = p1 + row * width;
        const std::uint8_t* b = p2 + row * width;
        for (std::size_t col = 0; col < width; ++col, out += 3) {
            out[0] = luma[col];
            out[1] = g[col];
            out[2] = b[col];
        }
        return;
    }
    const unsigned k = subsampled ? 1u : 0u;
    const std::uint8_t* co_row = p1 + (row >> k) * chroma_width;
    const std::uint8_t* cg_row = p2 + (row >> k) * chroma_width;
    for (std::size_t col = 0; col < width; ++col, out += 3) {
        const int y = luma[col];
        const int co = static_cast<std::int8_t>(static_cast<std::uint8_t>(co_row[col >> k] << chroma_shift));
        const int cg = static_cast<std::int8_t>(static_cast<std::uint8_t>(cg_row[col >> k] << chroma_shift));
        const int t = y - cg;
        out[0] = clamp8(t + co);
        out[1] = clamp8(y + cg);
        out[2] = clamp8(t - co);
    }
}

marlrdp_error::Result<void, BitmapDecodeError> BitmapStreamDecoder::decode_bitmap_stream_to_rgb24(
    std::span<const std::uint8_t> input, std::vector<std::uint8_t>& dst, std::size_t width, std::size_t height) {
    auto planes = decode_planes(input, width, height);
    if (!planes) return std::unexpected(std::move(planes.error()));
    const std::size_t old_size = dst.size();
    // Appends to dst rather than replacing it. The resize comes after decoding has succeeded, so a
    // decode error leaves dst as it was.
    dst.resize(old_size + width * height * 3);
    std::uint8_t* out = dst.data() + old_size;
    for (std::size_t row = 0; row < height; ++row) planes->row_to_rgb24(row, out + row * width * 3);
    return {};
}

// Writes the raw bytes followed by run_length more copies of the last one, split into as many
// control bytes as needed, and returns the bytes written. On a too-small buffer, pieces already
// written stay in dst.
marlrdp_error::Result<std::size_t, RleEncodeError> RlePlaneEncoder::encode_segment(std::span<const std::uint8_t> raw,
                                                                                   std::size_t run_length,
                                                                                   marlrdp_core::WriteCursor& dst) {
    // The run repeats the last raw byte, so a segment without raw bytes has no value to repeat.
    if (raw.empty()) return std::unexpected(RleEncodeError{RleEncodeError::Kind::NotEnoughData});
    const auto too_small = [] { return std::unexpected(RleEncodeError{RleEncodeError::Kind::BufferTooSmall}); };
    std::size_t written = 0;

    // Stops at 15 or fewer, so at least one raw byte is left for the run: 40 raw bytes become 15,
    // 15 and a rest of 10. 0xF0 means 15 raw bytes and no run.
    while (raw.size() > 15) {
        if (dst.remaining() < 16) return too_small();
        dst.write_u8(0xF0);
        dst.write_slice(raw.first(15));
        written += 16;
        raw = raw.subspan(15);
    }

    // A run field of 1 or 2 would read back as a long run (16 or 32 plus the raw count), so such
    // short runs are written as raw copies instead.
    if (run_length == 1 || run_length == 2) {
        const std::uint8_t c = raw.back();
        // Five raw bytes with a run of 2 fit one segment: 0x70, the five bytes and two copies, 8
        // bytes in all. Fourteen with a run of 2 exceed the 4-bit count and become 0xE0 with 14
        // bytes, then 0x20 with two.
        if (raw.size() + run_length <= 15) {
            if (dst.remaining() < raw.size() + run_length + 1) return too_small();
            dst.write_u8(static_cast<std::uint8_t>((raw.size() + run_length) << 4));
            dst.write_slice(raw);
            for (std::size_t i = 0; i < run_length; ++i) dst.write_u8(c);
            return written + raw.size() + run_length + 1;
        }
        if (dst.remaining() < raw.size() + 1 + run_length + 1) return too_small();
        dst.write_u8(static_cast<std::uint8_t>(raw.size() << 4));
        dst.write_slice(raw);
        dst.write_u8(static_cast<std::uint8_t>(run_length << 4));
        for (std::size_t i = 0; i < run_length; ++i) dst.write_u8(c);
        return written + raw.size() + 1 + run_length + 1;
    }

    if (dst.remaining() < raw.size() + 1) return too_small();
    // run_length is 0 or at least 3 here, so the low nibble cannot be mistaken for a long-run
    // marker.
    dst.write_u8(static_cast<std::uint8_t>((raw.size() << 4) | std::min<std::size_t>(run_length, 15)));
    dst.write_slice(raw);
    written += raw.size() + 1;
    if (run_length <= 15) return written;

    std::size_t rest = run_length - 15;
    const std::uint8_t c = raw.back();
    while (rest >= 16) {
        const std::size_t m = std::min<std::size_t>(rest, 47);
        if (dst.remaining() < 1) return too_small();
        // Swaps the nibbles of m, which lies in 16..47, so the low nibble becomes 1 or 2: m = 20
        // (0x14) gives 0x41, read back as 16 + 4. No raw byte is needed, as the decoder still
        // holds the repeat value.
        dst.write_u8(static_cast<std::uint8_t>(((m << 4) | (m >> 4)) & 0xFF));
        written += 1;
        rest -= m;
    }
    // One raw byte plus a run of rest - 1 takes 2 bytes; from 4 upwards that run is at least 3 and
    // thus encodable. Shorter rests are raw copies: a run of 65 splits into 15, 47 and 3, the last
    // written as 0x30 and three copies.
    if (rest >= 4) {
        if (dst.remaining() < 2) return too_small();
        dst.write_u8(static_cast<std::uint8_t>(0x10 | (rest - 1)));
        dst.write_u8(c);
        written += 2;
    } else if (rest > 0) {
        if (dst.remaining() < rest + 1) return too_small();
        dst.write_u8(static_cast<std::uint8_t>(rest << 4));
        for (std::size_t i = 0; i < rest; ++i) dst.write_u8(c);
        written += rest + 1;
    }
    return written;
}

}  // namespace marlrdp_graphics::rdp6
