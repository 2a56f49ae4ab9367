/*
 * Converts the client's and the server's core data blocks between structs and their little-endian
 * wire form, where each block is a mandatory head followed by an optional tail. Nothing on the
 * wire says which tail fields exist: decoding reads them in a fixed order until the cursor runs
 * out, so the cursor must cover exactly one block. A head's encode or decode does its own fields
 * first and then hands the same cursor to the tail. The sizes reported by size(), the bytes
 * written by encode and the widths read by decode have to change together.
 */
#include "marlrdp-pdu/gcc/core_data.h"

#include <array>
#include <vector>

#include "marlrdp-pdu/gcc/ctx.h"
#include "marlrdp-pdu/utils.h"

namespace marlrdp_pdu::gcc::core_data {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

// UTF-16LE bytes of the text cut or zero-padded to `width` bytes (width even), then a zero u16.
// A cut never leaves the first half of a surrogate pair behind.
void write_fixed_utf16(marlrdp_core::WriteCursor& dst, std::string_view text, std::size_t width) {
    // The width counts bytes, not characters, so a 30-byte field holds 15 UTF-16 units and a
    // character outside the basic plane takes two of them.
    auto bytes = utils::to_utf16_bytes(text);
    // This has to run before the resize, while the length still shows whether text will be lost.
    // With width 30 and 32 bytes of text, the last unit kept sits in bytes 28 and 29.
    if (bytes.size() > width && width >= 2) {
        // The low byte comes first, so the high byte is shifted up to rebuild the unit. 0xD800 to
        // 0xDBFF is the first half of a pair, whose second half the cut would remove.
        const unsigned last = bytes[width - 2] | (bytes[width - 1] << 8);
        if (last >= 0xD800 && last <= 0xDBFF) bytes[width - 2] = bytes[width - 1] = 0;
    }
    // One call covers both cases: longer text is cut to the width and shorter text is filled with
    // zeros.
    bytes.resize(width, 0);
    dst.write_slice(bytes);
    // The terminator comes on top of the width, so the field takes width + 2 bytes and text that
    // fills the width is still terminated.
    dst.write_u16(0);
}

// Here the width includes the terminator, so a field written with 30 is read with 32. The caller
// must have checked that many bytes remain.
std::string read_fixed_utf16(marlrdp_core::ReadCursor& src, std::size_t width) {
    // Padding and terminator both decode to trailing NULs, which the loop below strips. An
    // all-zero field gives an empty string.
    std::string text = utils::from_utf16_bytes(src.read_slice(width));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// The range test works because the ColorDepth values are contiguous. It must pass before the cast,
// so that the enum holds a named value.
bool valid_color_depth(std::uint16_t v) { return v >= 0xCA00 && v <= 0xCA04; }
// These values have gaps, so each one is listed; 5 or 32, for example, is refused.
bool valid_high_color_depth(std::uint16_t v) { return v == 4 || v == 8 || v == 15 || v == 16 || v == 24; }

}  // namespace

namespace client {

// Each width must equal what encode writes for that field. The product id is 64 because 62 bytes
// of text get a two-byte terminator, and the connection type is 2 because of its pad byte. With
// every field present the sum is 102.
std::size_t ClientCoreOptionalData::size() const {
    std::size_t n = 0;
    if (post_beta2_color_depth) n += 2;
    if (client_product_id) n += 2;
    if (serial_number) n += 4;
    if (high_color_depth) n += 2;
    if (supported_color_depths) n += 2;
    if (early_capability_flags) n += 2;
    if (dig_product_id) n += 64;
    if (connection_type) n += 2;
    if (server_selected_protocol) n += 4;
    if (desktop_physical_width) n += 4;
    if (desktop_physical_height) n += 4;
    if (desktop_orientation) n += 2;
    if (desktop_scale_factor) n += 4;
    if (device_scale_factor) n += 4;
    return n;
}

// Writes the present fields in wire order and refuses a gap, since a reader could not tell that a
// field was left out and would take the next one's bytes for it. When a gap is found, the fields
// before it are already in dst.
marlrdp_core::EncodeResult<void> ClientCoreOptionalData::encode(marlrdp_core::WriteCursor& dst) const {
    constexpr std::string_view ctx = MARLRDP_GCC_ENCODE_CTX("core_data::client::ClientCoreOptionalData");
    MARLRDP_ENSURE_SIZE(ctx, dst, size());

    struct Field {
        bool present;
        std::string_view wire_name;
        std::string_view missing_reason;  // "<wire name> must be present"
    };
    // The row order is the wire order, and the row index selects the case in the switch below, so
    // a new field must be added at the same position in both. The last row needs no reason text
    // because no later field can find it missing.
    const Field fields[] = {
        {post_beta2_color_depth.has_value(), "postBeta2ColorDepth", "postBeta2ColorDepth must be present"},
        {client_product_id.has_value(), "clientProductId", "clientProductId must be present"},
        {serial_number.has_value(), "serialNumber", "serialNumber must be present"},
        {high_color_depth.has_value(), "highColorDepth", "highColorDepth must be present"},
        {supported_color_depths.has_value(), "supportedColorDepths", "supportedColorDepths must be present"},
        {early_capability_flags.has_value(), "earlyCapabilityFlags", "earlyCapabilityFlags must be present"},
        {dig_product_id.has_value(), "digProductId", "digProductId must be present"},
        {connection_type.has_value(), "connectionType", "connectionType must be present"},
        {server_selected_protocol.has_value(), "serverSelectedProtocol", "serverSelectedProtocol must be present"},
        {desktop_physical_width.has_value(), "desktopPhysicalWidth", "desktopPhysicalWidth must be present"},
        {desktop_physical_height.has_value(), "desktopPhysicalHeight", "desktopPhysicalHeight must be present"},
        {desktop_orientation.has_value(), "desktopOrientation", "desktopOrientation must be present"},
        {desktop_scale_factor.has_value(), "desktopScaleFactor", "desktopScaleFactor must be present"},
        {device_scale_factor.has_value(), "deviceScaleFactor", ""},
    };
    // Checking just the previous row is enough, because the loop stops at the first present field
    // that follows a gap. If the first field and serialNumber are set but clientProductId is not,
    // row 2 fails and names clientProductId.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (!fields[i].present) continue;
        if (i > 0 && !fields[i - 1].present) {
            return std::unexpected(marlrdp_core::invalid_field<EncodeError>(ctx, fields[i - 1].wire_name,
                                                                            fields[i - 1].missing_reason, dst.pos()));
        }
        switch (i) {
            case 0:
                dst.write_u16(static_cast<std::uint16_t>(*post_beta2_color_depth));
                break;
            case 1:
                dst.write_u16(*client_product_id);
                break;
            case 2:
                dst.write_u32(*serial_number);
                break;
            case 3:
                dst.write_u16(static_cast<std::uint16_t>(*high_color_depth));
                break;
            case 4:
                dst.write_u16(supported_color_depths->bits());
                break;
            case 5:
                dst.write_u16(early_capability_flags->bits());
                break;
            case 6:
                write_fixed_utf16(dst, *dig_product_id, 62);
                break;
            // The value is one byte and the zero after it is padding, which together make the two
            // bytes counted in size().
            case 7:
                dst.write_u8(static_cast<std::uint8_t>(*connection_type));
                dst.write_u8(0);
                break;
            case 8:
                dst.write_u32(server_selected_protocol->bits());
                break;
            case 9:
                dst.write_u32(*desktop_physical_width);
                break;
            case 10:
                dst.write_u32(*desktop_physical_height);
                break;
            case 11:
                dst.write_u16(*desktop_orientation);
                break;
            case 12:
                dst.write_u32(*desktop_scale_factor);
                break;
            // This is row 13, the last one in the table.
            default:
                dst.write_u32(*device_scale_factor);
                break;
        }
    }
    return {};
}

// Stops at the first field that does not fit and returns what was read so far as a success. The
// result therefore meets the prefix rule that encode demands. Bytes too few for the next field are
// left unread: three bytes where serialNumber would start give no serial number and no error.
marlrdp_core::DecodeResult<ClientCoreOptionalData> ClientCoreOptionalData::decode(marlrdp_core::ReadCursor& src) {
    constexpr std::string_view field_ctx = MARLRDP_GCC_DECODE_FIELD_CTX("core_data::client::ClientCoreOptionalData");
    ClientCoreOptionalData d;
    if (src.remaining() < 2) return d;
    {
        const std::uint16_t v = src.read_u16();
        // A bad value fails the whole decode, unlike a missing one. The position in the error lies
        // just after the value, as it has been read by then.
        if (!valid_color_depth(v)) {
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(field_ctx, "postBeta2ColorDepth", "invalid color depth", src.pos()));
        }
        d.post_beta2_color_depth = static_cast<ColorDepth>(v);
    }
    if (src.remaining() < 2) return d;
    d.client_product_id = src.read_u16();
    if (src.remaining() < 4) return d;
    d.serial_number = src.read_u32();
    if (src.remaining() < 2) return d;
    {
        const std::uint16_t v = src.read_u16();
        if (!valid_high_color_depth(v)) {
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(field_ctx, "highColorDepth", "invalid color depth", src.pos()));
        }
        d.high_color_depth = static_cast<HighColorDepth>(v);
    }
    if (src.remaining() < 2) return d;
    {
        const std::uint16_t v = src.read_u16();
        // The mask covers the four flags of SupportedColorDepth, so 0x0010 or anything higher is
        // an error. A new flag needs a wider mask.
        if ((v & ~0x000Fu) != 0) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                field_ctx, "supportedColorDepths", "invalid supported color depths", src.pos()));
        }
        d.supported_color_depths = SupportedColorDepths::from_bits(v);
    }
    if (src.remaining() < 2) return d;
    // No mask is applied here, so bits outside the named flags do not fail the decode.
    d.early_capability_flags = ClientEarlyCapabilityFlags::from_bits(src.read_u16());
    // All 64 bytes must be there, terminator included; a shorter rest ends the decode instead of
    // giving a partial id.
    if (src.remaining() < 64) return d;
    d.dig_product_id = read_fixed_utf16(src, 64);
    // One byte is enough, because the pad byte is treated as optional when reading.
    if (src.remaining() < 1) return d;
    {
        const std::uint8_t v = src.read_u8();
        // The named values run from 0 to 7 without gaps and v is unsigned, so one upper bound
        // covers the check.
        if (v > 7) {
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(field_ctx, "connectionType", "invalid connection type", src.pos()));
        }
        d.connection_type = static_cast<ConnectionType>(v);
        // A block may end right after the type byte. Skipping the pad only when it exists accepts
        // that, and otherwise keeps the next field aligned with what encode writes.
        if (src.remaining() >= 1) src.advance(1);
    }
    if (src.remaining() < 4) return d;
    d.server_selected_protocol = nego::SecurityProtocol::from_bits(src.read_u32());
    if (src.remaining() < 4) return d;
    d.desktop_physical_width = src.read_u32();
    if (src.remaining() < 4) return d;
    d.desktop_physical_height = src.read_u32();
    if (src.remaining() < 2) return d;
    d.desktop_orientation = src.read_u16();
    if (src.remaining() < 4) return d;
    d.desktop_scale_factor = src.read_u32();
    if (src.remaining() < 4) return d;
    d.device_scale_factor = src.read_u32();
    return d;
}

// The head always takes 128 bytes, whatever the length of the two names, and the size check here
// covers the tail as well. A gap in the optional fields is found only by the last call, after the
// head has been written.
marlrdp_core::EncodeResult<void> ClientCoreData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("core_data::client::ClientCoreData"), dst, size());
    dst.write_u32(version.value);
    dst.write_u16(desktop_width);
    dst.write_u16(desktop_height);
    dst.write_u16(static_cast<std::uint16_t>(color_depth));
    dst.write_u16(static_cast<std::uint16_t>(SecureAccessSequence::Del));
    dst.write_u32(keyboard_layout);
    dst.write_u32(client_build);
    // Keeps at most 15 UTF-16 units of the name; a longer one is shortened without an error and so
    // decodes to a different string.
    write_fixed_utf16(dst, client_name, 30);
    dst.write_u32(keyboard_type.value);
    dst.write_u32(keyboard_subtype);
    dst.write_u32(keyboard_functional_keys_count);
    write_fixed_utf16(dst, ime_file_name, 62);
    return optional_data.encode(dst);
}

marlrdp_core::DecodeResult<ClientCoreData> ClientCoreData::decode(marlrdp_core::ReadCursor& src) {
    constexpr std::string_view field_ctx = MARLRDP_GCC_DECODE_FIELD_CTX("core_data::client::ClientCoreData");
    // This one check covers every read of the head, so those below need none of their own. A
    // shorter block is an error, while one of exactly 128 bytes is valid and has no optional
    // fields.
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("core_data::client::ClientCoreData"), src, kFixedSize);
    ClientCoreData d;
    d.version = RdpVersion{src.read_u32()};
    d.desktop_width = src.read_u16();
    d.desktop_height = src.read_u16();
    const std::uint16_t depth = src.read_u16();
    if (!valid_color_depth(depth)) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(field_ctx, "colorDepth", "invalid color depth", src.pos()));
    }
    d.color_depth = static_cast<ColorDepth>(depth);
    // The value is compared and then dropped, since the enum has a single member and the struct
    // already defaults to it.
    if (src.read_u16() != static_cast<std::uint16_t>(SecureAccessSequence::Del)) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(field_ctx, "secAccessSequence",
                                                                        "invalid secure access sequence", src.pos()));
    }
    d.keyboard_layout = src.read_u32();
    d.client_build = src.read_u32();
    // 32 bytes are the 30 of text plus the terminator, and the IME file name below is 62 plus 2 in
    // the same way.
    d.client_name = read_fixed_utf16(src, 32);
    d.keyboard_type = KeyboardType{src.read_u32()};
    d.keyboard_subtype = src.read_u32();
    d.keyboard_functional_keys_count = src.read_u32();
    d.ime_file_name = read_fixed_utf16(src, 64);
    // Everything left in the cursor is read as optional fields, so bytes of a following block must
    // not be in it.
    MARLRDP_TRY_ASSIGN(d.optional_data, ClientCoreOptionalData::decode(src));
    return d;
}

}  // namespace client

namespace server {

marlrdp_core::EncodeResult<void> ServerCoreOptionalData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("core_data::server::ServerCoreOptionalData"), dst, size());
    if (client_requested_protocols) dst.write_u32(client_requested_protocols->bits());
    if (early_capability_flags) dst.write_u32(early_capability_flags->bits());
    return {};
}

// The fields are known only by position: four bytes give the protocols alone, eight give both, and
// fewer than four give an empty result without an error.
marlrdp_core::DecodeResult<ServerCoreOptionalData> ServerCoreOptionalData::decode(marlrdp_core::ReadCursor& src) {
    ServerCoreOptionalData d;
    if (src.remaining() < 4) return d;
    d.client_requested_protocols = nego::SecurityProtocol::from_bits(src.read_u32());
    if (src.remaining() < 4) return d;
    d.early_capability_flags = ServerEarlyCapabilityFlags::from_bits(src.read_u32());
    return d;
}

marlrdp_core::EncodeResult<void> ServerCoreData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("core_data::server::ServerCoreData"), dst, size());
    dst.write_u32(version.value);
    return optional_data.encode(dst);
}

// Only the four-byte version is required, so a block holding nothing else decodes with both
// optional fields empty.
marlrdp_core::DecodeResult<ServerCoreData> ServerCoreData::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("core_data::server::ServerCoreData"), src, 4);
    ServerCoreData d;
    d.version = RdpVersion{src.read_u32()};
    MARLRDP_TRY_ASSIGN(d.optional_data, ServerCoreOptionalData::decode(src));
    return d;
}

}  // namespace server

}  // namespace marlrdp_pdu::gcc::core_data
