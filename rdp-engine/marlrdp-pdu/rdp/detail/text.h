// UTF-16LE and fixed-field text helpers shared by the data PDUs of this folder, in the terms these
// PDUs use (lengths in bytes, fields in a cursor); the conversions themselves are those of utf16.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-core/cursor.h"

namespace marlrdp_pdu::rdp::detail {

// The UTF-16 code units of UTF-8 text (each byte that starts no valid sequence becomes U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);
// UTF-8 of UTF-16LE bytes; stops at the first zero unit; a trailing odd byte is ignored;
// unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);
// Number of bytes of the UTF-16LE form of text, without terminator.
std::size_t utf16_len(std::string_view text);
// Writes the UTF-16LE form of text (no terminator).
void write_utf16(marlrdp_core::WriteCursor& dst, std::string_view text);
// Writes text as UTF-16LE into a field of exactly `field_bytes` bytes, cut to leave room for a
// terminator and padded with zeros.
void write_utf16_fixed(marlrdp_core::WriteCursor& dst, std::string_view text, std::size_t field_bytes);

}  // namespace marlrdp_pdu::rdp::detail
