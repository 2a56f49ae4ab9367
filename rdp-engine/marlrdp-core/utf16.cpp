/*
 * Converts in both directions through single code points: next_utf8 reads one from bytes and
 * append_utf8 writes one, while surrogate pairs are joined or split in between. Both UTF-16 to
 * UTF-8 functions share one template whose flag decides what a lone surrogate does. Nothing is
 * kept between calls, so a sequence split over two calls is not joined.
 */
#include "marlrdp-core/utf16.h"

namespace marlrdp_core {

namespace {

// With Strict false both error returns are compiled out, so the result holds a string;
// utf16_to_utf8_lossy depends on that.
template <bool Strict>
marlrdp_error::Result<std::string, std::uint16_t> to_utf8(std::span<const std::uint16_t> units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                const std::uint32_t cp = 0x10000 + ((std::uint32_t{u} - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
                append_utf8(out, cp);
                // Together with the loop's own step this passes both halves; otherwise the low
                // half would be taken for an unpaired one.
                ++i;
                continue;
            }
            if constexpr (Strict) return std::unexpected(u);
            append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            if constexpr (Strict) return std::unexpected(u);
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

// The range alone picks the length, and surrogates are not refused here. U+20AC falls in the third
// range and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::uint32_t> next_utf8(std::span<const std::uint8_t> s, std::size_t& i) {
    const std::uint8_t b0 = s[i];
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return std::nullopt;
    }
    // The whole length is checked first because the loop below indexes without a bounds check.
    if (i + len > s.size()) {
        ++i;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t b = s[i + k];
        if ((b & 0xC0) != 0x80) {
            // Just the lead byte is given up, so the byte that broke the sequence is read afresh:
            // C3 41 yields one absent result, then 'A'.
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum for each length catches overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += len;
    return cp;
}

std::vector<std::uint16_t> utf8_to_utf16(std::string_view text) {
    std::vector<std::uint16_t> out;
    // One unit per byte is the upper bound, since even a 4-byte sequence yields just two units.
    out.reserve(text.size());
    const std::span<const std::uint8_t> s(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint32_t cp = next_utf8(s, i).value_or(0xFFFD);
        if (cp >= 0x10000) {
            const std::uint32_t v = cp - 0x10000;
            // For U+1F600, v is 0xF600, which splits into D83D and DE00.
            out.push_back(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    return out;
}

marlrdp_error::Result<std::string, std::uint16_t> utf16_to_utf8(std::span<const std::uint16_t> units) {
    return to_utf8<true>(units);
}

std::string utf16_to_utf8_lossy(std::span<const std::uint16_t> units) { return *to_utf8<false>(units); }

}  // namespace marlrdp_core
