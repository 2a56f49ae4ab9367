// The engine's one conversion between UTF-8 text and UTF-16 code units.
//
// From UTF-8, every byte that starts no valid sequence (a stray continuation byte, a truncated or
// overlong sequence, a surrogate or a value above U+10FFFF) becomes one U+FFFD. From UTF-16, an
// unpaired surrogate is an error (strict) or U+FFFD (lossy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-error/result.h"

namespace marlrdp_core {

// The code point of the UTF-8 sequence at `i`, advancing `i` past it; absent (and `i` advanced
// by one byte) when the bytes there are no valid sequence. `i` must be below s.size().
std::optional<std::uint32_t> next_utf8(std::span<const std::uint8_t> s, std::size_t& i);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

// UTF-8 text to UTF-16 code units (no terminator).
std::vector<std::uint16_t> utf8_to_utf16(std::string_view text);
// UTF-16 code units to UTF-8; the error is the first unpaired surrogate.
marlrdp_error::Result<std::string, std::uint16_t> utf16_to_utf8(std::span<const std::uint16_t> units);
// The same with each unpaired surrogate as U+FFFD.
std::string utf16_to_utf8_lossy(std::span<const std::uint16_t> units);

}  // namespace marlrdp_core
