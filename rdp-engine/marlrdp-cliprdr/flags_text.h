// Text form of the module's flag sets: the names of the set flags joined by " | ", any bits
// without a name appended as one hexadecimal number ("0x..."), and "0x0" for the empty set.
// `parse_flags` reads the same syntax back (names and hexadecimal numbers joined by "|").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marlrdp_cliprdr {

struct FlagName {
    std::string_view name;
    std::uint32_t bits;
};

std::string flags_to_string(std::uint32_t bits, std::span<const FlagName> names);
std::optional<std::uint32_t> parse_flags(std::string_view text, std::span<const FlagName> names);

}  // namespace marlrdp_cliprdr
