/*
 * Converts between a 32-bit flag value and its text using a name table supplied by the caller.
 * Printing follows table order and gathers unnamed bits in one hexadecimal tail, which parsing
 * accepts again.
 */
#include "marlrdp-cliprdr/flags_text.h"

#include <charconv>
#include <cstdio>

namespace marlrdp_cliprdr {

std::string flags_to_string(std::uint32_t bits, std::span<const FlagName> names) {
    std::string out;
    std::uint32_t rest = bits;
    for (const auto& f : names) {
        // A zero-valued name would match every input, so it is skipped. With 0x20 and 0x40 named,
        // 0x61 prints both names and leaves 0x1 in rest.
        if (f.bits != 0 && (bits & f.bits) == f.bits) {
            if (!out.empty()) out += " | ";
            out += f.name;
            rest &= ~f.bits;
        }
    }
    if (rest != 0 || out.empty()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(rest));
        if (!out.empty()) out += " | ";
        out += hex;
    }
    return out;
}

namespace {
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}
}  // namespace

std::optional<std::uint32_t> parse_flags(std::string_view text, std::span<const FlagName> names) {
    std::uint32_t bits = 0;
    for (;;) {
        const auto bar = text.find('|');
        const auto part = trim(text.substr(0, bar));
        // Empty text, a doubled bar or a trailing bar all give an empty part and fail the whole
        // parse.
        if (part.empty()) return std::nullopt;
        if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            std::uint32_t v = 0;
            const auto* end = part.data() + part.size();
            auto [p, ec] = std::from_chars(part.data() + 2, end, v, 16);
            // Rejects values above 32 bits, and trailing characters: "0x1g" stops at "g", so p is
            // not end.
            if (ec != std::errc() || p != end) return std::nullopt;
            bits |= v;
        } else {
            bool found = false;
            for (const auto& f : names) {
                if (f.name == part) {
                    bits |= f.bits;
                    found = true;
                    break;
                }
            }
            if (!found) return std::nullopt;
        }
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return bits;
}

}  // namespace marlrdp_cliprdr
