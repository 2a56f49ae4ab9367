/*
 * Writes and reads strings and null-terminated string lists through cursors, as UTF-8 or UTF-16LE,
 * and adds up sizes with overflow checks. The list functions call encode_string and
 * read_string_from_cursor once per entry, then write or look for an empty closing entry. The
 * length functions must agree byte for byte with the writers, so a change to a terminator has to
 * be made in both.
 */
#include "marlrdp-pdu/utils.h"

#include <cstdio>
#include <cstdlib>

#include "marlrdp-error/result.h"
#include "marlrdp-pdu/utf16.h"

namespace marlrdp_pdu::utils {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::size_t encoded_str_len(std::string_view text, StringEncoding encoding, bool with_null_terminator) {
    if (encoding == StringEncoding::Ansi) return text.size() + (with_null_terminator ? 1 : 0);
    // The two encodings differ in more than a factor of two: "é" with a terminator takes 2 + 1 = 3
    // bytes as Ansi, but 2 * 1 + 2 = 4 as Utf16.
    return 2 * utf16::utf16_len(text) + (with_null_terminator ? 2 : 0);
}

marlrdp_core::EncodeResult<std::size_t> encode_string(marlrdp_core::WriteCursor& dst, std::string_view text,
                                                      StringEncoding encoding, bool with_null_terminator) {
    std::vector<std::uint8_t> bytes;
    if (encoding == StringEncoding::Ansi) {
        auto b = as_bytes(text);
        bytes.assign(b.begin(), b.end());
        if (with_null_terminator) bytes.push_back(0);
    } else {
        bytes = to_utf16_bytes(text);
        if (with_null_terminator) {
            bytes.push_back(0);
            bytes.push_back(0);
        }
    }
    // The terminator is already part of bytes, so this one check covers text and terminator
    // together and a string is never written without its ending.
    if (dst.remaining() < bytes.size()) {
        return std::unexpected(marlrdp_core::not_enough_bytes<EncodeError>(
            encoding == StringEncoding::Ansi ? "Encode string (UTF-8)" : "Encode string (UTF-16)", dst.remaining(),
            bytes.size(), dst.pos()));
    }
    dst.write_slice(bytes);
    return bytes.size();
}

marlrdp_core::EncodeResult<void> write_string_to_cursor(marlrdp_core::WriteCursor& dst, std::string_view text,
                                                        StringEncoding encoding, bool with_null_terminator) {
    auto r = encode_string(dst, text, encoding, with_null_terminator);
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

// Takes the bytes up to and including the first terminator, or everything left if there is none or
// read_null_terminator is false. A missing terminator is therefore no error. Trailing nulls are
// stripped from the result in either mode, while with the flag off nulls inside the text are kept.
marlrdp_core::DecodeResult<std::string> read_string_from_cursor(marlrdp_core::ReadCursor& src,
                                                                StringEncoding encoding, bool read_null_terminator) {
    // Exhausted input gives an empty string, not an error. read_multistring_from_cursor relies on
    // this to stop when the closing terminator is absent.
    if (src.remaining() == 0) return std::string();
    const auto rest = src.remaining_slice();
    std::size_t n = rest.size();
    if (encoding == StringEncoding::Ansi) {
        if (read_null_terminator) {
            for (std::size_t i = 0; i < rest.size(); ++i) {
                if (rest[i] == 0) {
                    // Counts the terminator too, so that the cursor ends up behind it: "bob\0x"
                    // gives n = 4 and leaves "x" for the next read.
                    n = i + 1;
                    break;
                }
            }
        }
    } else {
        // Rounds down to whole units: of 7 bytes 6 are taken and the last one stays in the cursor.
        n = rest.size() & ~std::size_t{1};
        if (read_null_terminator) {
            // Steps by whole units, because two zero bytes can also straddle a boundary: 41 00 00
            // 01 is U+0041 U+0100 and holds no terminator.
            for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
                if (rest[i] == 0 && rest[i + 1] == 0) {
                    n = i + 2;
                    break;
                }
            }
        }
    }
    // The cursor advances before the text is checked, so the errors below report the position
    // after the string.
    const auto bytes = src.read_slice(n);
    std::string text;
    if (encoding == StringEncoding::Ansi) {
        if (!utf16::is_valid_utf8(bytes)) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>("UTF8 decode", "buffer",
                                                                            "Failed to decode UTF8 string", src.pos()));
        }
        text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
        // Zero units are kept here; the loop below removes those at the end.
        auto decoded = utf16::decode_utf16_units(utf16::units_from_le_bytes(bytes, false));
        if (!decoded) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                "UTF16 decode", "buffer", "Failed to decode UTF16 string", src.pos()));
        }
        text = std::move(*decoded);
    }
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

marlrdp_core::DecodeResult<std::string> decode_string(std::span<const std::uint8_t> bytes, StringEncoding encoding,
                                                      bool read_null_terminator) {
    marlrdp_core::ReadCursor src(bytes);
    return read_string_from_cursor(src, encoding, read_null_terminator);
}

// Each entry carries its own terminator and one more closes the list: "a" and "bc" take 2 + 3 + 1
// = 6 bytes as Ansi and 4 + 6 + 2 = 12 as Utf16. An empty list is just the closing terminator.
std::size_t encoded_multistring_len(std::span<const std::string> strings, StringEncoding encoding) {
    std::size_t n = 0;
    for (const auto& s : strings) n += encoded_str_len(s, encoding, true);
    return n + (encoding == StringEncoding::Ansi ? 1 : 2);
}

// Room is checked entry by entry, so a failure can leave earlier entries in dst. Checking
// encoded_multistring_len beforehand avoids a partial list.
marlrdp_core::EncodeResult<void> write_multistring_to_cursor(marlrdp_core::WriteCursor& dst,
                                                             std::span<const std::string> strings,
                                                             StringEncoding encoding) {
    for (const auto& s : strings) {
        if (auto r = encode_string(dst, s, encoding, true); !r) return std::unexpected(std::move(r).error());
    }
    if (encoding == StringEncoding::Ansi) {
        if (dst.remaining() < 1) {
            return std::unexpected(marlrdp_core::not_enough_bytes<EncodeError>("Encode multistring (UTF-8)", 0, 1,
                                                                               dst.pos()));
        }
        dst.write_u8(0);
    } else {
        if (dst.remaining() < 2) {
            return std::unexpected(marlrdp_core::not_enough_bytes<EncodeError>("Encode multistring (UTF-16)",
                                                                               dst.remaining(), 2, dst.pos()));
        }
        dst.write_u16(0);
    }
    return {};
}

// An empty string ends the list, whether it comes from the closing terminator or from the end of
// input: "a\0bc\0\0" gives "a" and "bc". The loop terminates because a non-empty string consumes
// at least one byte.
marlrdp_core::DecodeResult<std::vector<std::string>> read_multistring_from_cursor(marlrdp_core::ReadCursor& src,
                                                                                   StringEncoding encoding) {
    std::vector<std::string> out;
    for (;;) {
        auto s = read_string_from_cursor(src, encoding, true);
        if (!s) return std::unexpected(std::move(s).error());
        if (s->empty()) break;
        out.push_back(std::move(*s));
    }
    return out;
}

std::vector<std::uint8_t> to_utf16_bytes(std::string_view text) {
    const auto units = utf16::encode_utf16_units(text);
    std::vector<std::uint8_t> out;
    out.reserve(units.size() * 2);
    for (auto u : units) {
        // Low byte first, whatever the host's byte order: U+20AC becomes AC 20.
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

std::string from_utf16_bytes(std::span<const std::uint8_t> bytes) {
    return utf16::decode_utf16_units_lossy(utf16::units_from_le_bytes(bytes, false));
}

marlrdp_error::Result<std::size_t, DecodeError> checked_sum(std::span<const std::size_t> sizes) {
    if (sizes.empty()) {
        return std::unexpected(marlrdp_core::other<DecodeError>("checked_sum", "empty array provided to checked_sum"));
    }
    std::size_t total = sizes[0];
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        // Compares with the room left below SIZE_MAX, since a sum that had already wrapped could
        // no longer be recognised by its value.
        if (sizes[i] > SIZE_MAX - total) {
            return std::unexpected(marlrdp_core::other<DecodeError>("checked_sum", "overflow detected during addition"));
        }
        total += sizes[i];
    }
    return total;
}

// An empty list aborts as well, because checked_sum refuses it.
std::size_t strict_sum(std::initializer_list<std::size_t> sizes) {
    auto r = checked_sum(std::span<const std::size_t>(sizes.begin(), sizes.size()));
    if (!r) {
        std::fputs("overflow detected during addition\n", stderr);
        std::abort();
    }
    return *r;
}

}  // namespace marlrdp_pdu::utils
