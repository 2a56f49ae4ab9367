/*
 * Converts text between UTF-8 and little-endian UTF-16 bytes, and upper-cases UTF-8 one code point
 * at a time. Case mapping uses fixed ranges and no locale, so results are the same on every
 * machine.
 */
#include "marlrdp-ntlm/text.h"

#include "marlrdp-core/utf16.h"
#include "marlrdp-ntlm/crypto.h"

namespace marlrdp_ntlm::text {
namespace {

char32_t upper(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    // 0xF7 is the division sign, which has no case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    // Final sigma, 0x3C2, is left alone: 0x20 below it no letter is assigned.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

}  // namespace

std::vector<std::uint8_t> utf16le(std::string_view utf8) {
    // The text may be a password: the code units are wiped before they are freed.
    auto units = marlrdp_core::utf8_to_utf16(utf8);
    std::vector<std::uint8_t> out;
    out.reserve(units.size() * 2);
    for (const std::uint16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    crypto::cleanse(units);
    return out;
}

std::string from_utf16le(std::span<const std::uint8_t> bytes) {
    // An odd trailing byte is dropped.
    std::vector<std::uint16_t> units(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return marlrdp_core::utf16_to_utf8_lossy(units);
}

std::string to_upper(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const std::span<const std::uint8_t> s(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
    for (std::size_t i = 0; i < s.size();) {
        // next_utf8 advances i, so the loop has no step of its own. Malformed input becomes
        // U+FFFD.
        const auto cp = marlrdp_core::next_utf8(s, i);
        marlrdp_core::append_utf8(out, cp ? upper(*cp) : 0xFFFD);
    }
    return out;
}

}  // namespace marlrdp_ntlm::text
