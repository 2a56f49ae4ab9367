/*
 * Encodes and decodes BER elements on a cursor, each as an identifier of one or two bytes, a
 * length and then the content. Writers and readers share the same steps: a tag function, then a
 * length, then the value. The sizeof functions give the byte counts the writers produce, and some
 * writers take their layout or space check from them. Readers move the cursor as they go and do
 * not rewind, so after an error it may stand past the start of the element.
 */
#include "marlrdp-pdu/ber.h"

namespace marlrdp_pdu::ber {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

// Lengths below 0x80 are their own length byte; larger ones need a prefix that says how many bytes
// follow. So 0x7F takes 1 byte, 0x80 takes 2 (81 80) and 0x100 takes 3 (82 01 00). write_length
// picks its form from this result.
std::size_t sizeof_length(std::uint16_t length) { return length < 0x80 ? 1 : (length <= 0xFF ? 2 : 3); }

// Counts the tag, a one-byte length and the content. BER integers are signed, so the first bound
// is 0x80 and not 0x100: 0x7F fits one content byte, while 0x80 needs two (00 80) to keep the top
// bit clear.
std::size_t sizeof_integer(std::uint32_t value) {
    if (value < 0x80) return 3;
    if (value < 0x8000) return 4;
    if (value < 0x800000) return 5;
    return 6;
}

// Counts the header only, without content. A tag number above 30 does not fit the identifier's
// five low bits and takes a second byte: tag 101 with length 300 gives 2 + 3 = 5.
std::size_t sizeof_application_tag(std::uint8_t tagnum, std::uint16_t length) {
    return (tagnum > 30 ? 2 : 1) + sizeof_length(length);
}

std::size_t sizeof_sequence_tag(std::uint16_t length) { return 1 + sizeof_length(length); }

// Includes the content, unlike the tag sizes above: 200 bytes give 1 + 2 + 200 = 203.
std::size_t sizeof_octet_string(std::uint16_t length) { return 1 + sizeof_length(length) + length; }

EncodeResult<std::size_t> write_universal_tag(WriteCursor& dst, std::uint8_t tag, Pc pc) {
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::write_universal_tag", dst, 1);
    // Tag and form share one byte: TAG_SEQUENCE with Construct is 0x10 | 0x20 = 0x30.
    dst.write_u8(static_cast<std::uint8_t>(tag | static_cast<std::uint8_t>(pc)));
    return 1;
}

DecodeResult<void> read_universal_tag(ReadCursor& src, std::uint8_t tag, Pc pc) {
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::read_universal_tag", src, 1);
    const std::uint8_t identifier = src.read_u8();
    // The whole identifier is compared, so the right tag with the wrong primitive or constructed
    // bit is refused too.
    if (identifier != static_cast<std::uint8_t>(tag | static_cast<std::uint8_t>(pc))) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "marlrdp_pdu::ber::read_universal_tag", "identifier", "invalid universal tag identifier", src.pos()));
    }
    return {};
}

EncodeResult<std::size_t> write_length(WriteCursor& dst, std::uint16_t length) {
    const std::size_t n = sizeof_length(length);
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::write_length", dst, n);
    if (n == 1) {
        dst.write_u8(static_cast<std::uint8_t>(length));
    } else if (n == 2) {
        dst.write_u8(0x81);
        dst.write_u8(static_cast<std::uint8_t>(length));
    } else {
        dst.write_u8(0x82);
        dst.write_u16_be(length);
    }
    return n;
}

DecodeResult<std::uint16_t> read_length(ReadCursor& src) {
    constexpr std::string_view ctx = "marlrdp_pdu::ber::read_length";
    MARLRDP_ENSURE_SIZE(ctx, src, 1);
    const std::uint8_t b = src.read_u8();
    if (b < 0x80) return b;
    // The low bits count the length bytes that follow. 0x80, the indefinite form, gives 0 and is
    // refused below, as is 3 or more. A long form holding a small value is accepted: 81 05 reads
    // as 5.
    const std::uint8_t len_of_len = b & 0x7F;
    if (len_of_len == 1) {
        MARLRDP_ENSURE_SIZE(ctx, src, 1);
        return src.read_u8();
    }
    if (len_of_len == 2) {
        MARLRDP_ENSURE_SIZE(ctx, src, 2);
        return src.read_u16_be();
    }
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, "len", "invalid length of the length", src.pos()));
}

EncodeResult<std::size_t> write_sequence_tag(WriteCursor& dst, std::uint16_t length) {
    MARLRDP_TRY_ASSIGN(std::size_t n, write_universal_tag(dst, TAG_SEQUENCE, Pc::Construct));
    MARLRDP_TRY_ASSIGN(std::size_t m, write_length(dst, length));
    return n + m;
}

DecodeResult<std::uint16_t> read_sequence_tag(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::read_sequence_tag", src, 1);
    const std::uint8_t identifier = src.read_u8();
    if (identifier != (TAG_SEQUENCE | static_cast<std::uint8_t>(Pc::Construct))) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "marlrdp_pdu::ber::read_sequence_tag", "identifier", "invalid sequence tag identifier", src.pos()));
    }
    return read_length(src);
}

EncodeResult<std::size_t> write_application_tag(WriteCursor& dst, std::uint8_t tagnum, std::uint16_t length) {
    // Room for the whole header is checked at once, so one that does not fit leaves dst untouched.
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::write_application_tag", dst, sizeof_application_tag(tagnum, length));
    std::size_t n = 0;
    if (tagnum > 30) {
        // 0x7F is 0x60 (application class, constructed) with all five number bits set, which means
        // that the number follows: tag 101 becomes 7F 65.
        dst.write_u8(0x7F);
        dst.write_u8(tagnum);
        n = 2;
    } else {
        dst.write_u8(static_cast<std::uint8_t>(0x60 | tagnum));
        n = 1;
    }
    MARLRDP_TRY_ASSIGN(std::size_t m, write_length(dst, length));
    return n + m;
}

DecodeResult<std::uint16_t> read_application_tag(ReadCursor& src, std::uint8_t tagnum) {
    constexpr std::string_view ctx = "marlrdp_pdu::ber::read_application_tag";
    MARLRDP_ENSURE_SIZE(ctx, src, 1);
    const std::uint8_t identifier = src.read_u8();
    // The expected tag number, not the input, decides which identifier form is looked for, by the
    // same limit as in write_application_tag.
    if (tagnum > 30) {
        if (identifier != 0x7F) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                ctx, "identifier", "invalid application tag identifier", src.pos()));
        }
        MARLRDP_ENSURE_SIZE(ctx, src, 1);
        if (src.read_u8() != tagnum) {
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(ctx, "tagnum", "invalid application tag identifier", src.pos()));
        }
    } else if (identifier != (0x60 | tagnum)) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(ctx, "identifier", "invalid application tag identifier", src.pos()));
    }
    return read_length(src);
}

EncodeResult<std::size_t> write_octet_string_tag(WriteCursor& dst, std::uint16_t length) {
    MARLRDP_TRY_ASSIGN(std::size_t n, write_universal_tag(dst, TAG_OCTET_STRING, Pc::Primitive));
    MARLRDP_TRY_ASSIGN(std::size_t m, write_length(dst, length));
    return n + m;
}

// Returns the content length and leaves the cursor on the first content byte; whether that many
// bytes are present is for the caller to check.
DecodeResult<std::uint16_t> read_octet_string_tag(ReadCursor& src) {
    MARLRDP_TRY_VOID(read_universal_tag(src, TAG_OCTET_STRING, Pc::Primitive));
    return read_length(src);
}

EncodeResult<std::size_t> write_integer(WriteCursor& dst, std::uint32_t value) {
    MARLRDP_TRY_VOID(write_universal_tag(dst, TAG_INTEGER, Pc::Primitive));
    // The 2 taken off are the tag and the length byte. That leaves 1 to 4, which fits the short
    // length form written below.
    const std::size_t content = sizeof_integer(value) - 2;
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::write_integer", dst, 1 + content);
    dst.write_u8(static_cast<std::uint8_t>(content));
    switch (content) {
        case 1:
            dst.write_u8(static_cast<std::uint8_t>(value));
            break;
        case 2:
            dst.write_u16_be(static_cast<std::uint16_t>(value));
            break;
        case 3:
            // Three bytes go out as the top byte and then the low 16 bits: 0x012345 becomes 01,
            // then 23 45.
            dst.write_u8(static_cast<std::uint8_t>(value >> 16));
            dst.write_u16_be(static_cast<std::uint16_t>(value));
            break;
        default:
            dst.write_u32_be(value);
            break;
    }
    return 2 + content;
}

DecodeResult<std::uint64_t> read_integer(ReadCursor& src) {
    constexpr std::string_view ctx = "marlrdp_pdu::ber::read_integer";
    MARLRDP_TRY_VOID(read_universal_tag(src, TAG_INTEGER, Pc::Primitive));
    MARLRDP_TRY_ASSIGN(const std::uint16_t length, read_length(src));
    // Other widths, such as 0 or 5 to 7, are refused. Accepting 8 is why the result is 64 bits
    // wide, although write_integer produces at most 4 content bytes.
    if (length == 1 || length == 2 || length == 3 || length == 4 || length == 8) {
        MARLRDP_ENSURE_SIZE(ctx, src, length);
        std::uint64_t v = 0;
        // Big-endian: each step moves the earlier bytes up by 8 bits, so 01 00 gives 1, then 256.
        for (std::uint16_t i = 0; i < length; ++i) v = (v << 8) | src.read_u8();
        return v;
    }
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, "len", "invalid integer len", src.pos()));
}

EncodeResult<std::size_t> write_bool(WriteCursor& dst, bool value) {
    MARLRDP_TRY_VOID(write_universal_tag(dst, TAG_BOOLEAN, Pc::Primitive));
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::write_bool", dst, 2);
    dst.write_u8(1);
    dst.write_u8(value ? 0xFF : 0x00);
    return 3;
}

DecodeResult<bool> read_bool(ReadCursor& src) {
    constexpr std::string_view ctx = "marlrdp_pdu::ber::read_bool";
    MARLRDP_TRY_VOID(read_universal_tag(src, TAG_BOOLEAN, Pc::Primitive));
    MARLRDP_TRY_ASSIGN(const std::uint16_t length, read_length(src));
    if (length != 1) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, "len", "invalid bool len", src.pos()));
    }
    MARLRDP_ENSURE_SIZE(ctx, src, 1);
    // Any nonzero byte counts as true, not just the 0xFF that write_bool produces.
    return src.read_u8() != 0;
}

EncodeResult<std::size_t> write_enumerated(WriteCursor& dst, std::uint8_t value) {
    MARLRDP_TRY_VOID(write_universal_tag(dst, TAG_ENUMERATED, Pc::Primitive));
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::write_enumerated", dst, 2);
    dst.write_u8(1);
    dst.write_u8(value);
    return 3;
}

DecodeResult<std::uint8_t> read_enumerated(ReadCursor& src, std::uint8_t count) {
    constexpr std::string_view ctx = "marlrdp_pdu::ber::read_enumerated";
    MARLRDP_TRY_VOID(read_universal_tag(src, TAG_ENUMERATED, Pc::Primitive));
    MARLRDP_TRY_ASSIGN(const std::uint16_t length, read_length(src));
    if (length != 1) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, "len", "invalid enumerated len", src.pos()));
    }
    MARLRDP_ENSURE_SIZE(ctx, src, 1);
    const std::uint8_t v = src.read_u8();
    // With a count of 16, 15 passes and 16 fails.
    if (v >= count) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(ctx, "enumerated", "invalid enumerated value", src.pos()));
    }
    return v;
}

EncodeResult<std::size_t> write_octet_string(WriteCursor& dst, std::span<const std::uint8_t> bytes) {
    // Checked before the narrowing cast below, which would turn a size of 65536 into a length of
    // 0.
    if (bytes.size() > 0xFFFF) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(
            "marlrdp_pdu::ber::write_octet_string::{{closure}}", "len", dst.pos()));
    }
    MARLRDP_TRY_ASSIGN(std::size_t n, write_octet_string_tag(dst, static_cast<std::uint16_t>(bytes.size())));
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::write_octet_string", dst, bytes.size());
    dst.write_slice(bytes);
    return n + bytes.size();
}

DecodeResult<std::vector<std::uint8_t>> read_octet_string(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(const std::uint16_t length, read_octet_string_tag(src));
    // The claimed length is checked against the input before a vector of that size is allocated.
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::ber::read_octet_string", src, length);
    const auto bytes = src.read_slice(length);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace marlrdp_pdu::ber
