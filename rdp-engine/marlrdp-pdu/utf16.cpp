/*
 * Converts between UTF-8 text and UTF-16, as code units or as little-endian bytes, leaving the
 * conversion rules to marlrdp-core. Byte input is first assembled into units by le_units, then
 * returned as it is or decoded strictly. A failed strict decode comes back as a Utf16DecodeError
 * that carries one code unit for the message.
 */
#include "marlrdp-pdu/utf16.h"

#include <cstdio>
#include <utility>

#include "marlrdp-core/error.h"
#include "marlrdp-core/utf16.h"
#include "marlrdp-error/result.h"

namespace marlrdp_pdu::utf16 {

std::string Utf16DecodeError::to_string() const {
    // A 16-bit unit takes at most four hex digits, so the buffer cannot truncate it; 0xD800 prints
    // as "d800".
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", unit_);
    return std::string("invalid utf-16: lone surrogate found: ") + buf;
}

std::unique_ptr<marlrdp_error::Source> Utf16DecodeError::clone_source() const {
    return std::make_unique<Utf16DecodeError>(*this);
}

marlrdp_error::Result<std::string, Utf16DecodeError> decode_utf16_units(std::span<const std::uint16_t> units) {
    MARLRDP_TRY_MAP(auto text, marlrdp_core::utf16_to_utf8(units), Utf16DecodeError);
    return text;
}

std::string decode_utf16_units_lossy(std::span<const std::uint16_t> units) {
    return marlrdp_core::utf16_to_utf8_lossy(units);
}

std::vector<std::uint16_t> encode_utf16_units(std::string_view text) { return marlrdp_core::utf8_to_utf16(text); }

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The loop has no step of its own: it ends only because next_utf8 moves i past each
        // sequence it accepts. Empty input counts as valid.
        if (!marlrdp_core::next_utf8(bytes, i)) return false;
    }
    return true;
}

// Converts the whole text just to count it. A character outside the BMP counts as two units.
std::size_t utf16_len(std::string_view text) { return encode_utf16_units(text).size(); }

namespace {

std::vector<std::uint16_t> le_units(std::span<const std::uint8_t> bytes, bool stop_at_zero, std::size_t reserve) {
    std::vector<std::uint16_t> units;
    units.reserve(reserve);
    // Testing i + 1 rather than size() - 1 keeps empty input from wrapping around. Five bytes give
    // units at 0 and 2.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto u = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (stop_at_zero && u == 0) break;
        units.push_back(u);
    }
    return units;
}

}  // namespace

std::vector<std::uint16_t> units_from_le_bytes(std::span<const std::uint8_t> bytes, bool stop_at_zero) {
    return le_units(bytes, stop_at_zero, bytes.size() / 2);
}

marlrdp_error::Result<std::string, Utf16DecodeError> read_utf16_string(std::span<const std::uint8_t> bytes,
                                                                       std::optional<std::size_t> expected_len) {
    return decode_utf16_units(le_units(bytes, true, expected_len.value_or(bytes.size() / 2)));
}

std::size_t null_terminated_utf16_encoded_len(std::string_view text) { return 2 * utf16_len(text) + 2; }

}  // namespace marlrdp_pdu::utf16
