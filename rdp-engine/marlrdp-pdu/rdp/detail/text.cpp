/*
 * Adapts the UTF-16 conversions to PDU fields, with lengths in bytes and output through a cursor.
 * The writers make no room check, so callers must do that first.
 */
#include "marlrdp-pdu/rdp/detail/text.h"

#include "marlrdp-pdu/utf16.h"

namespace marlrdp_pdu::rdp::detail {

std::u16string utf8_to_utf16(std::string_view text) {
    const auto units = utf16::encode_utf16_units(text);
    return std::u16string(units.begin(), units.end());
}

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
    return utf16::decode_utf16_units_lossy(utf16::units_from_le_bytes(bytes, true));
}

std::size_t utf16_len(std::string_view text) { return 2 * utf16::utf16_len(text); }

void write_utf16(marlrdp_core::WriteCursor& dst, std::string_view text) {
    for (std::uint16_t u : utf16::encode_utf16_units(text)) dst.write_u16(u);
}

void write_utf16_fixed(marlrdp_core::WriteCursor& dst, std::string_view text, std::size_t field_bytes) {
    std::vector<std::uint16_t> units = utf16::encode_utf16_units(text);
    // One unit is kept back for the terminator: a 64-byte field takes 32 - 1 = 31 units.
    const std::size_t max_units = field_bytes >= 2 ? field_bytes / 2 - 1 : 0;
    if (units.size() > max_units) {
        units.resize(max_units);
        // Never leave half of a surrogate pair at the cut.
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
    }
    std::size_t written = 0;
    for (std::uint16_t u : units) {
        dst.write_u16(u);
        written += 2;
    }
    // Fills up to the exact field size, so the terminator is part of the padding. Working in bytes
    // also covers an odd field size.
    for (; written < field_bytes; ++written) dst.write_u8(0);
}

}  // namespace marlrdp_pdu::rdp::detail
