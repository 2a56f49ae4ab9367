/*
 * Parses ClearCodec data in two stages. ClearCodecBitmapStream reads the flags, the sequence
 * number and an optional glyph index, then lets CompositePayload cut the rest into residual, bands
 * and subcodec parts. Each part has its own decoder, which takes just that part's bytes and turns
 * them into segments, bands or regions; rlex does the same for palette data. Residual and rlex
 * share the run_length reader, and nothing here draws pixels or keeps state between calls.
 */
#include "marlrdp-pdu/codecs/clearcodec.h"

#include <algorithm>
#include <bit>

namespace marlrdp_pdu::codecs::clearcodec {

using marlrdp_core::DecodeError;
using marlrdp_core::DecodeResult;
using marlrdp_core::ReadCursor;

namespace {

std::unexpected<DecodeError> invalid(std::string_view ctx, std::string_view field, std::string_view reason,
                                     std::size_t offset) {
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, field, reason, offset));
}

std::unexpected<DecodeError> short_of(std::string_view ctx, const ReadCursor& src, std::size_t n) {
    return std::unexpected(marlrdp_core::not_enough_bytes<DecodeError>(ctx, src.remaining(), n, src.pos()));
}

// A run length: one byte, 255 then a u16, 0xFFFF then a u32. Checked inline: this is the hot path.
inline bool run_length(ReadCursor& src, std::uint32_t& run, std::size_t& wanted) {
    // Set before each size check, so that on failure the caller can report how many bytes the
    // missing field needed.
    wanted = 1;
    if (src.remaining() < 1) return false;
    run = src.read_u8();
    // 255 is an escape and not a length: a run of 300 arrives as FF 2C 01. The longer forms are
    // not required to hold large values, so FF 05 00 reads as 5.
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

}  // namespace

DecodeResult<CompositePayload> CompositePayload::decode(ReadCursor& src) {
    constexpr std::string_view ctx = "marlrdp_pdu::codecs::clearcodec::CompositePayload::decode";
    MARLRDP_ENSURE_SIZE(ctx, src, 12);
    const std::uint64_t residual = src.read_u32(), bands = src.read_u32(), subcodec = src.read_u32();
    // Summed in 64 bits: three u32 counts overflow 32.
    const std::uint64_t total = residual + bands + subcodec;
    // Once the sum fits, each count fits too, so the three slices below need no checks and their
    // casts lose nothing. Bytes after the total stay in src.
    if (total > src.remaining()) {
        return std::unexpected(marlrdp_core::not_enough_bytes<DecodeError>(ctx, src.remaining(),
                                                                           static_cast<std::size_t>(total), src.pos()));
    }
    CompositePayload p;
    p.residual = src.read_slice(static_cast<std::size_t>(residual));
    p.bands = src.read_slice(static_cast<std::size_t>(bands));
    p.subcodec = src.read_slice(static_cast<std::size_t>(subcodec));
    return p;
}

DecodeResult<ClearCodecBitmapStream> ClearCodecBitmapStream::decode(ReadCursor& src) {
    constexpr std::string_view ctx = "marlrdp_pdu::codecs::clearcodec::ClearCodecBitmapStream::decode";
    MARLRDP_ENSURE_SIZE(ctx, src, 2);
    ClearCodecBitmapStream s;
    s.flags = src.read_u8();
    s.seq_number = src.read_u8();
    // The index stands before the payload, so it has to be read first for the payload to start at
    // the right byte.
    if (s.flags & FLAG_GLYPH_INDEX) {
        MARLRDP_ENSURE_SIZE(ctx, src, 2);
        s.glyph_index = src.read_u16();
    }
    // The payload stays unset when the input ends here or the glyph-hit flag is set; in the second
    // case any bytes left are not read.
    if (!src.is_empty() && !(s.flags & FLAG_GLYPH_HIT)) {
        MARLRDP_TRY_ASSIGN(s.payload, CompositePayload::decode(src));
    }
    return s;
}

namespace residual {

DecodeResult<std::vector<RgbRunSegment>> decode_residual_layer(std::span<const std::uint8_t> bytes) {
    std::vector<RgbRunSegment> out;
    MARLRDP_TRY_VOID(decode_residual_layer_into(bytes, out));
    return out;
}

DecodeResult<void> decode_residual_layer_into(std::span<const std::uint8_t> bytes, std::vector<RgbRunSegment>& out) {
    constexpr std::string_view ctx = "marlrdp_pdu::codecs::clearcodec::residual::decode_residual_layer";
    ReadCursor src(bytes);
    // Clearing keeps the vector's capacity, so a caller that passes the same one again can avoid
    // new allocations. After an error it holds the segments read up to that point.
    out.clear();
    // The smallest segment is 3 colour bytes and 1 run byte, so this is an upper bound and
    // push_back never has to reallocate.
    out.reserve(bytes.size() / 4);
    while (!src.is_empty()) {
        if (src.remaining() < 3) return short_of(ctx, src, 3);
        RgbRunSegment s;
        s.blue = src.read_u8();
        s.green = src.read_u8();
        s.red = src.read_u8();
        std::size_t wanted = 0;
        if (!run_length(src, s.run_length, wanted)) return short_of(ctx, src, wanted);
        out.push_back(s);
    }
    return {};
}

std::vector<std::uint8_t> encode_residual_layer(std::span<const RgbRunSegment> segments) {
    std::vector<std::uint8_t> out;
    out.reserve(segments.size() * 4);
    for (const auto& s : segments) {
        out.insert(out.end(), {s.blue, s.green, s.red});
        // 255 itself must take the next form, because a lone FF would be read as the escape: it
        // becomes FF FF 00.
        if (s.run_length < 255) {
            out.push_back(static_cast<std::uint8_t>(s.run_length));
        } else if (s.run_length < 0xFFFF) {
            // Low byte first, as run_length reads it.
            out.insert(out.end(),
                       {0xFF, static_cast<std::uint8_t>(s.run_length), static_cast<std::uint8_t>(s.run_length >> 8)});
        } else {
            // Both escapes, then the u32 from its low byte up. 0xFFFF starts here, since as a u16
            // it is the second escape: FF FF FF FF FF 00 00.
            out.insert(out.end(), {0xFF, 0xFF, 0xFF});
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(s.run_length >> (8 * i)));
        }
    }
    return out;
}

}  // namespace residual

namespace bands {

namespace {
constexpr std::string_view BANDS = "marlrdp_pdu::codecs::clearcodec::bands::decode_bands_layer";
}

namespace detail {
// These two have external linkage, unlike the helpers they wrap, and give errors the same context
// as decode_bands_layer.
std::unexpected<DecodeError> bands_invalid(std::string_view field, std::string_view reason, std::size_t offset) {
    return invalid(BANDS, field, reason, offset);
}
std::unexpected<DecodeError> bands_short(const ReadCursor& src, std::size_t wanted) {
    return short_of(BANDS, src, wanted);
}
}  // namespace detail

DecodeResult<std::vector<Band>> decode_bands_layer(std::span<const std::uint8_t> bytes) {
    std::vector<Band> out;
    MARLRDP_TRY_VOID(walk_bands_layer(
        bytes,
        [&](const BandHeader& header) {
            // The band starts empty and its bars are added as they are reported. The reserve is
            // capped by the input size: columns 0 to 63 in a 100-byte layer reserve 50 entries,
            // not 64.
            out.push_back(Band{header, {}});
            // Each entry takes at least 2 bytes.
            out.back().vbars.reserve(std::min(std::size_t{header.x_end} - header.x_start + 1, bytes.size() / 2));
            return true;
        },
        [&](const VBar& v) {
            // Relies on a header having been reported first; with no band in out, back() would be
            // undefined.
            out.back().vbars.push_back(v);
            return true;
        }));
    return out;
}

}  // namespace bands

namespace subcodec {

DecodeResult<std::vector<Subcodec>> decode_subcodec_layer(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view ctx = "marlrdp_pdu::codecs::clearcodec::subcodec::decode_subcodec_layer";
    ReadCursor src(bytes);
    std::vector<Subcodec> out;
    // 13 is the region header: four u16, a u32 and a byte. Fewer bytes than that at the end stop
    // the loop without an error.
    while (src.remaining() >= 13) {
        Subcodec s;
        s.x = src.read_u16();
        s.y = src.read_u16();
        s.width = src.read_u16();
        s.height = src.read_u16();
        const auto count = src.read_u32();
        s.codec_id = src.read_u8();
        if (s.codec_id > 2) return invalid(ctx, "subCodecId", "unknown subcodec identifier", src.pos());
        // Refused here, so code that uses the result can count on regions of at least one pixel.
        if (s.width == 0 || s.height == 0) return invalid(ctx, "width", "zero width or height", src.pos());
        // The data size comes from the input, so it is checked before the slice is taken.
        MARLRDP_ENSURE_SIZE(ctx, src, count);
        s.data = src.read_slice(count);
        out.push_back(s);
    }
    return out;
}

}  // namespace subcodec

namespace rlex {

DecodeResult<RlexData> decode_rlex(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view ctx = "marlrdp_pdu::codecs::clearcodec::rlex::decode_rlex";
    ReadCursor src(bytes);
    MARLRDP_ENSURE_SIZE(ctx, src, 1);
    const auto count = src.read_u8();
    // 0 would make count - 1 below negative. The upper limit keeps the index to 7 bits at most,
    // which leaves at least one bit for the depth.
    if (count == 0 || count >= 128) return invalid(ctx, "paletteCount", "palette must hold 1 to 127 colours", 0);
    MARLRDP_ENSURE_SIZE(ctx, src, std::size_t{count} * 3);
    RlexData d;
    d.palette.resize(count);
    for (auto& c : d.palette) c = src.read_array<3>();
    // stopIndex takes the bits that hold paletteCount - 1; suiteDepth the rest of the byte.
    const unsigned index_bits = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(count - 1)));
    while (!src.is_empty()) {
        const auto packed = src.read_u8();
        // With 10 colours, 9 needs 4 bits, so 0x25 splits into stop index 5 and depth 2, a suite
        // from 3 to 5. With 1 colour the index has no bits and the whole byte is the depth.
        const auto stop = static_cast<std::uint8_t>(packed & ((1u << index_bits) - 1));
        const auto depth = static_cast<std::uint8_t>(packed >> index_bits);
        // The mask can let through more than the palette holds: with 10 colours it allows up to
        // 15.
        if (stop >= count) return invalid(ctx, "stopIndex", "stop index beyond the palette", src.pos());
        // Keeps start_index from going below 0 in the subtraction that follows.
        if (depth > stop) return invalid(ctx, "suiteDepth", "suite depth beyond the stop index", src.pos());
        RlexSegment s;
        s.stop_index = stop;
        s.start_index = static_cast<std::uint8_t>(stop - depth);
        std::size_t wanted = 0;
        if (!run_length(src, s.run_length, wanted)) return short_of(ctx, src, wanted);
        d.segments.push_back(s);
    }
    return d;
}

}  // namespace rlex

}  // namespace marlrdp_pdu::codecs::clearcodec
