#include "marlrdp-pdu/rdp/detail/text.h"

namespace marlrdp_pdu::rdp::detail {

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    while (i < text.size()) {
        std::uint32_t cp = 0xFFFD;
        const std::uint8_t b0 = byte(i);
        std::size_t need = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            need = 1;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            need = 2;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            need = 3;
        } else {
            ++i;
            out.push_back(u'\uFFFD');
            continue;
        }
        bool ok = i + need < text.size();
        std::size_t k = 1;
        for (; ok && k <= need; ++k) {
            const std::uint8_t b = byte(i + k);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok || (need == 1 && cp < 0x80) || (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            i += (k > 1 ? k : 1);
            continue;
        }
        i += need + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = bytes[2 * i] | (std::uint32_t{bytes[2 * i + 1]} << 8);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            std::uint32_t v = bytes[2 * i + 2] | (std::uint32_t{bytes[2 * i + 3]} << 8);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        append_utf8(out, u);
    }
    return out;
}

std::size_t utf16_len(std::string_view text) { return utf8_to_utf16(text).size() * 2; }

void write_utf16(marlrdp_core::WriteCursor& dst, std::string_view text) {
    for (char16_t u : utf8_to_utf16(text)) dst.write_u16(static_cast<std::uint16_t>(u));
}

void write_utf16_fixed(marlrdp_core::WriteCursor& dst, std::string_view text, std::size_t field_bytes) {
    std::u16string units = utf8_to_utf16(text);
    const std::size_t max_units = field_bytes >= 2 ? field_bytes / 2 - 1 : 0;
    if (units.size() > max_units) {
        units.resize(max_units);
        // Never leave half of a surrogate pair at the cut.
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
    }
    std::size_t written = 0;
    for (char16_t u : units) {
        dst.write_u16(static_cast<std::uint16_t>(u));
        written += 2;
    }
    for (; written < field_bytes; ++written) dst.write_u8(0);
}

}  // namespace marlrdp_pdu::rdp::detail
