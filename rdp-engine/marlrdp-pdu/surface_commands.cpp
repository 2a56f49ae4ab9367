/*
 * Converts surface commands between their wire form and a variant that holds a set-bits command, a
 * stream-bits command or a frame marker. A u16 command type leads each one and selects the layout:
 * the two bits commands share a destination rectangle followed by an extended bitmap, while a
 * marker has an action and an optional frame id. Encoding checks the buffer against size(), so
 * size() and encode() must change together.
 */
#include "marlrdp-pdu/surface_commands.h"

#include <algorithm>

namespace marlrdp_pdu::surface_commands {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

// Pixel data is compared element by element after the cheaper scalar fields, so two bitmaps held
// in different buffers can be equal.
bool ExtendedBitmapDataPdu::operator==(const ExtendedBitmapDataPdu& o) const {
    return bpp == o.bpp && codec_id == o.codec_id && width == o.width && height == o.height && header == o.header &&
           std::ranges::equal(data, o.data);
}

marlrdp_core::EncodeResult<void> ExtendedBitmapDataPdu::encode(marlrdp_core::WriteCursor& dst) const {
    static constexpr std::string_view CTX = "ExtendedBitmapDataPdu::encode";
    // Runs before anything is written and keeps the later cast to 32 bits from cutting the length
    // short.
    if (data.size() > 0xFFFFFFFFu) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX, "bitmapDataLength", "too many elements", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    dst.write_u8(bpp);
    // Bit 0x01 announces the optional 24-byte header (4 + 4 + 8 + 8) after the fixed part; decode
    // tests the same bit.
    dst.write_u8(header ? 0x01 : 0x00);
    dst.write_u8(0);
    dst.write_u8(codec_id);
    dst.write_u16(width);
    dst.write_u16(height);
    dst.write_u32(static_cast<std::uint32_t>(data.size()));
    if (header) {
        dst.write_u32(header->high_unique_id);
        dst.write_u32(header->low_unique_id);
        dst.write_u64(header->tm_milliseconds);
        dst.write_u64(header->tm_seconds);
    }
    dst.write_slice(data);
    return {};
}

marlrdp_core::DecodeResult<ExtendedBitmapDataPdu> ExtendedBitmapDataPdu::decode(marlrdp_core::ReadCursor& src) {
    static constexpr std::string_view CTX = "ExtendedBitmapDataPdu::decode";
    MARLRDP_ENSURE_SIZE(CTX, src, FIXED_PART_SIZE);
    ExtendedBitmapDataPdu p;
    p.bpp = src.read_u8();
    const std::uint8_t flags = src.read_u8();
    src.advance(1);
    p.codec_id = src.read_u8();
    p.width = src.read_u16();
    p.height = src.read_u16();
    // This length counts only the bitmap data. The optional header sits between it and the data
    // and is not included.
    const std::uint32_t length = src.read_u32();
    // Other flag bits are ignored and not stored, so encoding a decoded bitmap again writes only 0
    // or 1 here.
    if (flags & 0x01) {
        MARLRDP_ENSURE_SIZE(CTX, src, BitmapDataHeader::SIZE);
        BitmapDataHeader h;
        h.high_unique_id = src.read_u32();
        h.low_unique_id = src.read_u32();
        h.tm_milliseconds = src.read_u64();
        h.tm_seconds = src.read_u64();
        p.header = h;
    }
    MARLRDP_ENSURE_SIZE(CTX, src, length);
    p.data = src.read_slice(length);
    return p;
}

std::size_t SurfaceCommand::size() const {
    // A marker takes 4 bytes without a frame id and 8 with one.
    if (const auto* m = get_if<FrameMarker>()) return 4 + (m->pdu.frame_id ? 4 : 0);
    // Whatever is neither a marker nor SetSurfaceBits is taken to be StreamSurfaceBits. A further
    // alternative in the variant would make std::get throw here and in encode.
    const SurfaceBitsPdu& bits = std::holds_alternative<SetSurfaceBits>(value) ? std::get<SetSurfaceBits>(value).pdu
                                                                               : std::get<StreamSurfaceBits>(value).pdu;
    // Two bytes of command type, eight of destination rectangle, then the bitmap with its own
    // header and data.
    return 2 + 8 + bits.extended_bitmap_data.size();
}

marlrdp_core::EncodeResult<void> SurfaceCommand::encode(marlrdp_core::WriteCursor& dst) const {
    static constexpr std::string_view CTX = "SurfaceCommand::encode";
    // Checking the full size first means a short buffer is refused before the command type has
    // been written.
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    if (const auto* m = get_if<FrameMarker>()) {
        dst.write_u16(CMDTYPE_FRAME_MARKER);
        dst.write_u16(static_cast<std::uint16_t>(m->pdu.frame_action));
        if (m->pdu.frame_id) dst.write_u32(*m->pdu.frame_id);
        return {};
    }
    const bool set = std::holds_alternative<SetSurfaceBits>(value);
    const SurfaceBitsPdu& bits = set ? std::get<SetSurfaceBits>(value).pdu : std::get<StreamSurfaceBits>(value).pdu;
    dst.write_u16(set ? CMDTYPE_SET_SURFACE_BITS : CMDTYPE_STREAM_SURFACE_BITS);
    MARLRDP_TRY_VOID(bits.destination.encode(dst));
    return bits.extended_bitmap_data.encode(dst);
}

marlrdp_core::DecodeResult<SurfaceCommand> SurfaceCommand::decode(marlrdp_core::ReadCursor& src) {
    static constexpr std::string_view CTX = "SurfaceCommand::decode";
    MARLRDP_ENSURE_SIZE(CTX, src, 2);
    const std::uint16_t type = src.read_u16();
    switch (type) {
        case CMDTYPE_SET_SURFACE_BITS:
        case CMDTYPE_STREAM_SURFACE_BITS: {
            SurfaceBitsPdu bits;
            MARLRDP_TRY_ASSIGN(bits.destination, geometry::ExclusiveRectangle::decode(src));
            MARLRDP_TRY_ASSIGN(bits.extended_bitmap_data, ExtendedBitmapDataPdu::decode(src));
            // Both types have been parsed identically up to here; the type value decides only
            // which wrapper holds the result.
            if (type == CMDTYPE_SET_SURFACE_BITS) return SurfaceCommand{SetSurfaceBits{bits}};
            return SurfaceCommand{StreamSurfaceBits{bits}};
        }
        case CMDTYPE_FRAME_MARKER: {
            MARLRDP_ENSURE_SIZE(CTX, src, 2);
            const std::uint16_t action = src.read_u16();
            // Only 0 and 1 are accepted, which has to be settled before the cast to FrameAction
            // below.
            if (action > 1) {
                return std::unexpected(
                    marlrdp_core::invalid_field<DecodeError>(CTX, "frameAction", "invalid frame action", src.pos()));
            }
            FrameMarkerPdu m{static_cast<FrameAction>(action), std::nullopt};
            // No flag announces the id: it is read whenever at least 4 bytes remain, so the extent
            // of the cursor decides. With 0 to 3 bytes left the id stays empty and those bytes
            // stay unread.
            if (src.remaining() >= 4) m.frame_id = src.read_u32();
            return SurfaceCommand{FrameMarker{m}};
        }
        // The type field brings no length with it, so an unknown command cannot be stepped over
        // and decoding fails.
        default:
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(CTX, "cmdType", "invalid surface command type", src.pos()));
    }
}

}  // namespace marlrdp_pdu::surface_commands
