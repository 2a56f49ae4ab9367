// String codecs and small numeric helpers shared by the PDU codecs.
//
//   utils::encoded_str_len("bob", StringEncoding::Utf16, true)            -> 8
//   utils::write_string_to_cursor(dst, "bob", StringEncoding::Ansi, true)  // "bob\0"
//   auto text = utils::read_string_from_cursor(src, StringEncoding::Utf16, true);
//
// Ansi means UTF-8 bytes with a one-byte terminator; Utf16 UTF-16LE with a two-byte terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_pdu::utils {

enum class StringEncoding : std::uint8_t { Ansi = 1, Utf16 = 2 };

std::size_t encoded_str_len(std::string_view text, StringEncoding encoding, bool with_null_terminator);
// Returns the number of bytes written; NotEnoughBytes (nothing written) without room.
marlrdp_core::EncodeResult<std::size_t> encode_string(marlrdp_core::WriteCursor& dst, std::string_view text,
                                                      StringEncoding encoding, bool with_null_terminator);
marlrdp_core::EncodeResult<void> write_string_to_cursor(marlrdp_core::WriteCursor& dst, std::string_view text,
                                                        StringEncoding encoding, bool with_null_terminator);
marlrdp_core::DecodeResult<std::string> read_string_from_cursor(marlrdp_core::ReadCursor& src,
                                                                StringEncoding encoding, bool read_null_terminator);
marlrdp_core::DecodeResult<std::string> decode_string(std::span<const std::uint8_t> bytes, StringEncoding encoding,
                                                      bool read_null_terminator);

std::size_t encoded_multistring_len(std::span<const std::string> strings, StringEncoding encoding);
marlrdp_core::EncodeResult<void> write_multistring_to_cursor(marlrdp_core::WriteCursor& dst,
                                                             std::span<const std::string> strings,
                                                             StringEncoding encoding);
marlrdp_core::DecodeResult<std::vector<std::string>> read_multistring_from_cursor(marlrdp_core::ReadCursor& src,
                                                                                   StringEncoding encoding);

// UTF-16 code units as little-endian byte pairs, no terminator.
std::vector<std::uint8_t> to_utf16_bytes(std::string_view text);
// Text of the UTF-16LE units; a trailing odd byte is ignored; unpaired surrogates become U+FFFD.
std::string from_utf16_bytes(std::span<const std::uint8_t> bytes);

// (low 32 bits, high 32 bits)
constexpr std::pair<std::uint32_t, std::uint32_t> split_u64(std::uint64_t value) {
    return {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
}
constexpr std::uint64_t combine_u64(std::uint32_t low, std::uint32_t high) {
    return (std::uint64_t{high} << 32) | low;
}

// Sum of a non-empty list: Other "empty array provided to checked_sum" or "overflow detected during addition".
marlrdp_error::Result<std::size_t, marlrdp_core::DecodeError> checked_sum(std::span<const std::size_t> sizes);
// The sum of sizes of data already in memory: a failure is a broken invariant and terminates.
std::size_t strict_sum(std::initializer_list<std::size_t> sizes);

}  // namespace marlrdp_pdu::utils
