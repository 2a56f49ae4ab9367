/*
 * Reads and writes the framing of fast-path output and turns update bodies into typed values.
 * FastPathHeader::decode yields the number of bytes after the header, FastPathUpdatePdu::decode
 * takes one update from them, and FastPathUpdate::decode_with_code parses its data by update code.
 * The middle step only records the fragmentation and compression marks, so data must be joined and
 * decompressed before the last one. Slow-path pointer messages are mapped onto the same update
 * codes and share that parser. Raw data is held as views, so the input buffer must outlive the
 * results.
 */
#include "marlrdp-pdu/fast_path.h"

#include <algorithm>

namespace marlrdp_pdu::fast_path {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

// ---- header ----

namespace {
// The extra 1 is the length byte itself, since the length counts the whole PDU. With 125 data
// bytes the total is 127 and one byte is enough; with 126 it would be 128, so two bytes are used.
std::size_t length_field_size(std::size_t total_without_length_field, bool forced_long) {
    return (!forced_long && total_without_length_field + 1 <= 0x7F) ? 1 : 2;
}
}  // namespace

std::size_t FastPathHeader::size() const { return 1 + length_field_size(1 + data_length, forced_long_length); }

EncodeResult<void> FastPathHeader::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "FastPathHeader::encode";
    const std::size_t total = size() + data_length;
    // The top bit of the two-byte form marks it as long, which leaves 15 bits for the length.
    if (total > 0x7FFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX, "length", "too many elements", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    dst.write_u8(static_cast<std::uint8_t>((flags & 0x3) << 6));
    // A header size of 2 means a one-byte length, which is at most 0x7F and so keeps its top bit
    // clear.
    if (size() == 2) {
        dst.write_u8(static_cast<std::uint8_t>(total));
    } else {
        // Big-endian puts the marker bit in the first byte, where the decoder looks for it. For
        // 300 data bytes the total is 303, written as 0x81 0x2F.
        dst.write_u16_be(static_cast<std::uint16_t>(total | 0x8000));
    }
    return {};
}

DecodeResult<FastPathHeader> FastPathHeader::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "FastPathHeader::decode";
    // Two bytes is the shortest header; the third is asked for only once the marker bit shows it
    // exists.
    MARLRDP_ENSURE_SIZE(CTX, src, 2);
    const std::uint8_t first = src.read_u8();
    // The low two bits must be zero for a fast-path PDU. Bits 2-5 are ignored, and encode writes
    // them as zero.
    if ((first & 0x3) != 0) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(CTX, "fpOutputHeader", "not a fast-path action", src.pos()));
    }
    FastPathHeader h;
    h.flags = static_cast<std::uint8_t>(first >> 6);
    const std::uint8_t a = src.read_u8();
    std::size_t length = a;
    std::size_t header_size = 2;
    if (a & 0x80) {
        MARLRDP_ENSURE_SIZE(CTX, src, 1);
        length = (std::size_t{a & 0x7Fu} << 8) | src.read_u8();
        header_size = 3;
        // A length that would have fitted the one-byte form.
        h.forced_long_length = length >= header_size && length - 1 <= 0x7F;
    }
    // Keeps the unsigned subtraction below from wrapping. A length equal to the header size is
    // accepted and means no data.
    if (length < header_size) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(CTX, "length", "shorter than the header", src.pos()));
    }
    h.data_length = length - header_size;
    return h;
}

// ---- update PDU ----

std::uint8_t FastPathUpdatePdu::compression_byte() const {
    // The two parts occupy separate nibbles, so OR restores the byte: flags 0x20 and type 1 give
    // 0x21.
    return static_cast<std::uint8_t>(compression_flags.value_or(0) | compression_type.value_or(0));
}

// Spans have no equality operator, so the data is compared by content while the other fields use
// their own comparison.
bool FastPathUpdatePdu::operator==(const FastPathUpdatePdu& o) const {
    return update_code == o.update_code && fragmentation == o.fragmentation && compression_flags == o.compression_flags &&
           compression_type == o.compression_type && std::ranges::equal(data, o.data);
}

EncodeResult<void> FastPathUpdatePdu::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "FastPathUpdatePdu::encode";
    // The size field has 16 bits, so larger data has to be split into fragments by the caller.
    if (data.size() > 0xFFFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX, "size", "too many elements", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    // Code in bits 0-3, fragmentation in bits 4-5, compression in bit 7. A compressed first
    // fragment of surface commands is 0x4 | 0x20 | 0x80 = 0xA4.
    dst.write_u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(update_code) |
                                           (static_cast<std::uint8_t>(fragmentation) << 4) |
                                           (compression_used() ? 0x80 : 0x00)));
    // Written only when compression_flags is set; a compression_type on its own does not reach the
    // wire.
    if (compression_used()) dst.write_u8(compression_byte());
    dst.write_u16(static_cast<std::uint16_t>(data.size()));
    dst.write_slice(data);
    return {};
}

DecodeResult<FastPathUpdatePdu> FastPathUpdatePdu::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "FastPathUpdatePdu::decode";
    MARLRDP_ENSURE_SIZE(CTX, src, 1);
    const std::uint8_t header = src.read_u8();
    const std::uint8_t code = header & 0x0F;
    // Checked before the cast so that update_code holds a listed value. Code 3 passes here and is
    // refused later by decode_with_code.
    if (code == 0x7 || code > 0xC) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(CTX, "updateCode", "invalid fast-path update code", src.pos()));
    }
    FastPathUpdatePdu pdu;
    pdu.update_code = static_cast<UpdateCode>(code);
    pdu.fragmentation = static_cast<Fragmentation>((header >> 4) & 0x3);
    // After the shift this tests bit 7 of the header; bit 6 is ignored.
    if ((header >> 6) & 0x2) {
        MARLRDP_ENSURE_SIZE(CTX, src, 1);
        const std::uint8_t c = src.read_u8();
        if ((c & 0x0F) > 3) {
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(CTX, "compressionFlags", "invalid compression type", src.pos()));
        }
        // Both optionals are set together, even when the nibbles are zero, because their presence
        // is what marks compression as used.
        pdu.compression_flags = static_cast<std::uint8_t>(c & 0xF0);
        pdu.compression_type = static_cast<std::uint8_t>(c & 0x0F);
    }
    MARLRDP_ENSURE_SIZE(CTX, src, 2);
    const std::uint16_t size = src.read_u16();
    MARLRDP_ENSURE_SIZE(CTX, src, size);
    // Moves the cursor to the next update, so a caller can decode several in a row. The bytes may
    // still be compressed or only a fragment.
    pdu.data = src.read_slice(size);
    return pdu;
}

// ---- update bodies ----

DecodeResult<FastPathUpdate> FastPathUpdate::decode_with_code(UpdateCode code, std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view CTX = "FastPathUpdate::decode_with_code";
    ReadCursor src(bytes);
    switch (code) {
        // Orders and palettes are passed on as raw bytes; nothing in them is checked here.
        case UpdateCode::Orders: return FastPathUpdate{Orders{bytes}};
        case UpdateCode::Bitmap: {
            MARLRDP_TRY_ASSIGN(auto data, bitmap::BitmapUpdateData::decode(src));
            return FastPathUpdate{Bitmap{std::move(data)}};
        }
        case UpdateCode::Palette: return FastPathUpdate{Palette{bytes}};
        case UpdateCode::SurfaceCommands: {
            SurfaceCommands cmds;
            // Commands follow one another without a count, so reading goes on until the body is
            // used up. An empty body gives an empty list, and one bad command fails the whole
            // update.
            while (src.remaining() > 0) {
                MARLRDP_TRY_ASSIGN(auto c, surface_commands::SurfaceCommand::decode(src));
                cmds.commands.push_back(c);
            }
            return FastPathUpdate{std::move(cmds)};
        }
        // These two codes carry their whole meaning, so the bytes given with them are ignored.
        case UpdateCode::HiddenPointer: return FastPathUpdate{PointerHidden{}};
        case UpdateCode::DefaultPointer: return FastPathUpdate{PointerDefault{}};
        case UpdateCode::PositionPointer: {
            // Two 16-bit coordinates; extra bytes after them are ignored.
            MARLRDP_ENSURE_SIZE(CTX, src, 4);
            Point16 p;
            p.x = src.read_u16();
            p.y = src.read_u16();
            return FastPathUpdate{PointerPosition{p}};
        }
        case UpdateCode::ColorPointer: {
            MARLRDP_TRY_ASSIGN(auto a, codecs::pointer::ColorPointerAttribute::decode(src));
            return FastPathUpdate{ColorPointer{a}};
        }
        case UpdateCode::CachedPointer: {
            MARLRDP_ENSURE_SIZE(CTX, src, 2);
            return FastPathUpdate{CachedPointer{src.read_u16()}};
        }
        case UpdateCode::NewPointer: {
            MARLRDP_TRY_ASSIGN(auto a, codecs::pointer::PointerAttribute::decode(src));
            return FastPathUpdate{NewPointer{a}};
        }
        case UpdateCode::LargePointer: {
            MARLRDP_TRY_ASSIGN(auto a, codecs::pointer::LargePointerAttribute::decode(src));
            return FastPathUpdate{LargePointer{a}};
        }
        // Breaks out to the error below. Being listed explicitly keeps the switch covering every
        // UpdateCode.
        case UpdateCode::Synchronize:
            break;
    }
    return std::unexpected(
        marlrdp_core::invalid_field<DecodeError>(CTX, "updateCode", "unsupported fast-path update code", std::nullopt));
}

// ---- slow path ----

DecodeResult<GraphicsUpdateType> read_graphics_update_type(std::span<const std::uint8_t> update_body) {
    static constexpr std::string_view CTX = "read_graphics_update_type";
    ReadCursor src(update_body);
    MARLRDP_ENSURE_SIZE(CTX, src, 2);
    const std::uint16_t type = src.read_u16();
    // Values 0-3 are exactly the enumerators, so the cast below gives a listed one.
    if (type > 3) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(CTX, "updateType", "invalid graphics update type", src.pos()));
    }
    return static_cast<GraphicsUpdateType>(type);
}

// The body goes to the same decoder as a fast-path bitmap update, with its leading updateType
// still in place, so callers must not strip it.
DecodeResult<bitmap::BitmapUpdateData> decode_slow_path_bitmap(std::span<const std::uint8_t> update_body) {
    ReadCursor src(update_body);
    return bitmap::BitmapUpdateData::decode(src);
}

// Reads the 4-byte message header, then hands the rest to the fast-path parser, so both paths give
// identical values.
DecodeResult<FastPathUpdate> decode_slow_path_pointer(std::span<const std::uint8_t> pointer_body) {
    static constexpr std::string_view CTX = "decode_slow_path_pointer";
    ReadCursor src(pointer_body);
    MARLRDP_ENSURE_SIZE(CTX, src, 4);
    const std::uint16_t type = src.read_u16();
    // Skips the two bytes between the message type and the body.
    src.advance(2);
    switch (type) {
        case 0x0001: {  // TS_PTRMSGTYPE_SYSTEM
            MARLRDP_ENSURE_SIZE(CTX, src, 4);
            // System pointers are told apart by a value in the body, whereas the fast path has a
            // separate update code for each of the two.
            const std::uint32_t system = src.read_u32();
            if (system == 0x00000000) return FastPathUpdate{FastPathUpdate::PointerHidden{}};
            if (system == 0x00007F00) return FastPathUpdate{FastPathUpdate::PointerDefault{}};
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(CTX, "systemPointerType", "unknown system pointer", src.pos()));
        }
        // The slow-path numbers differ from the update codes, so they are mapped one by one and
        // cannot be cast: 0x0003 becomes code 0x8, and 0x0006 to 0x0009 become 0x9 to 0xC.
        case 0x0003:
            return FastPathUpdate::decode_with_code(UpdateCode::PositionPointer, src.remaining_slice());
        case 0x0006:
            return FastPathUpdate::decode_with_code(UpdateCode::ColorPointer, src.remaining_slice());
        case 0x0007:
            return FastPathUpdate::decode_with_code(UpdateCode::CachedPointer, src.remaining_slice());
        case 0x0008:
            return FastPathUpdate::decode_with_code(UpdateCode::NewPointer, src.remaining_slice());
        case 0x0009:
            return FastPathUpdate::decode_with_code(UpdateCode::LargePointer, src.remaining_slice());
        default:
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(CTX, "messageType", "invalid pointer message type", src.pos()));
    }
}

}  // namespace marlrdp_pdu::fast_path
