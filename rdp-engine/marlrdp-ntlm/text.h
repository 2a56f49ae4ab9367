// Text helpers of the security package: UTF-8 to UTF-16LE and the upper-casing NTOWFv2 needs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlrdp_ntlm::text {

// UTF-8 to UTF-16LE bytes (no terminator). Invalid sequences become U+FFFD.
std::vector<std::uint8_t> utf16le(std::string_view utf8);
// UTF-16LE bytes to UTF-8 (an odd last byte is dropped, unpaired surrogates become U+FFFD).
std::string from_utf16le(std::span<const std::uint8_t> bytes);
// Upper case for user names: ASCII, Latin-1, Greek and Cyrillic letters; everything else unchanged.
std::string to_upper(std::string_view utf8);

}  // namespace marlrdp_ntlm::text
