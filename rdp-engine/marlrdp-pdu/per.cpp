/*
 * Reads and writes ASN.1 PER fields over byte cursors: single-byte values, lengths, integers,
 * object ids and strings. Strings begin with a length from write_length, stored minus a lower
 * bound that reader and writer must both know. The readers check what remains and return an error
 * when input is short. The writers check value ranges but not the room left in dst, which the
 * caller must ensure first.
 */
#include "marlrdp-pdu/per.h"

namespace marlrdp_pdu::per {

std::string PerError::to_string() const {
    // With no default case, compilers can warn when a new kind is not handled; the return after
    // the switch covers values outside the enum.
    switch (kind_) {
        case Kind::NotEnoughBytes:
            return "not enough bytes to read PEM element: " + std::to_string(available_) +
                   " bytes availables, required " + std::to_string(required_) + " bytes";
        case Kind::InvalidLength:
            return "invalid length: " + std::string(reason_);
        case Kind::Overflow:
            return "overflow";
        case Kind::Underflow:
            return "underflow";
        case Kind::UnexpectedEnumVariant:
            return "enumerated value does not fall within the expected range";
        case Kind::OctetStringTooSmall:
            return "octet string too small";
        case Kind::OctetStringTooBig:
            return "octet string too big";
        case Kind::NumericStringTooSmall:
            return "numeric string too small";
        case Kind::NumericStringTooBig:
            return "numeric string too big";
    }
    return {};
}

std::string PerError::debug_string() const {
    switch (kind_) {
        case Kind::NotEnoughBytes:
            return "NotEnoughBytes { available: " + std::to_string(available_) +
                   ", required: " + std::to_string(required_) + " }";
        case Kind::InvalidLength:
            return "InvalidLength { reason: " + marlrdp_error::detail::debug_quoted(reason_) + " }";
        case Kind::Overflow:
            return "Overflow";
        case Kind::Underflow:
            return "Underflow";
        case Kind::UnexpectedEnumVariant:
            return "UnexpectedEnumVariant";
        case Kind::OctetStringTooSmall:
            return "OctetStringTooSmall";
        case Kind::OctetStringTooBig:
            return "OctetStringTooBig";
        case Kind::NumericStringTooSmall:
            return "NumericStringTooSmall";
        case Kind::NumericStringTooBig:
            return "NumericStringTooBig";
    }
    return {};
}

namespace {

// Fewer than one byte means none, hence the fixed 0 in the error.
PerResult<std::uint8_t> read_byte(ReadCursor& src) {
    if (src.remaining() < 1) return std::unexpected(PerError::not_enough_bytes(0, 1));
    return src.read_u8();
}

// 32767 is the largest 15-bit number; the 16th bit of the long form marks the form itself.
PerError too_long() { return PerError::invalid_length("PER length greater than 32767"); }

}  // namespace

// Choice, selection and set count are plain bytes with no range check, so the caller must deal
// with values it does not know.
PerResult<std::uint8_t> read_choice(ReadCursor& src) { return read_byte(src); }
void write_choice(WriteCursor& dst, std::uint8_t choice) { dst.write_u8(choice); }
PerResult<std::uint8_t> read_selection(ReadCursor& src) { return read_byte(src); }
void write_selection(WriteCursor& dst, std::uint8_t selection) { dst.write_u8(selection); }
PerResult<std::uint8_t> read_number_of_sets(ReadCursor& src) { return read_byte(src); }
void write_number_of_sets(WriteCursor& dst, std::uint8_t count) { dst.write_u8(count); }

// count is the number of variants, so valid values run from 0 to count - 1: with 16, 15 passes and
// 16 fails. A count of 0 refuses everything.
PerResult<std::uint8_t> read_enum(ReadCursor& src, std::uint8_t count) {
    auto b = read_byte(src);
    if (!b) return b;
    if (*b >= count) return std::unexpected(PerError(PerError::Kind::UnexpectedEnumVariant));
    return *b;
}
// Has no count to check against; a value outside the range is only noticed by read_enum on the
// other side.
void write_enum(WriteCursor& dst, std::uint8_t value) { dst.write_u8(value); }

// A clear top bit means the byte is the length. A set one means 15 bits over two bytes: 0x81 0x2C
// gives (0x01 << 8) | 0x2C = 300. The second member of the result is the number of bytes consumed.
// Small values in the long form, such as 0x80 0x05 for 5, are accepted.
PerResult<Length> read_length(ReadCursor& src) {
    auto b = read_byte(src);
    if (!b) return std::unexpected(b.error());
    if ((*b & 0x80) == 0) return Length{*b, 1};
    auto low = read_byte(src);
    if (!low) return std::unexpected(low.error());
    return Length{static_cast<std::uint16_t>(((*b & 0x7F) << 8) | *low), 2};
}

// Must use the same threshold as write_length: 127 takes one byte, 128 takes two.
std::size_t sizeof_length(std::uint16_t length) { return length < 0x80 ? 1 : 2; }

PerResult<void> write_length(WriteCursor& dst, std::uint16_t length) {
    if (length > kMaxLength) return std::unexpected(too_long());
    if (length < 0x80) {
        dst.write_u8(static_cast<std::uint8_t>(length));
    } else {
        // Big-endian order puts the marker bit in the first byte, where read_length looks for it:
        // 300 becomes 0x81 0x2C.
        dst.write_u16_be(static_cast<std::uint16_t>(length | 0x8000));
    }
    return {};
}

// Uses two bytes even for small lengths, so the field's size does not depend on its value.
// sizeof_length does not describe it: for 5 it says 1, while this writes 2.
PerResult<void> write_long_length(WriteCursor& dst, std::uint16_t length) {
    if (length > kMaxLength) return std::unexpected(too_long());
    dst.write_u16_be(static_cast<std::uint16_t>(length | 0x8000));
    return {};
}

// The wire holds the distance from lower_bound. The sum is made in 32 bits so that overflow shows:
// 0xFFFF with a bound of 1 gives 0x10000 and is refused.
PerResult<std::uint16_t> read_u16(ReadCursor& src, std::uint16_t lower_bound) {
    if (src.remaining() < 2) return std::unexpected(PerError::not_enough_bytes(src.remaining(), 2));
    const std::uint32_t v = std::uint32_t{src.read_u16_be()} + lower_bound;
    if (v > 0xFFFF) return std::unexpected(PerError(PerError::Kind::Overflow));
    return static_cast<std::uint16_t>(v);
}

// The check comes first because the subtraction would otherwise wrap to a large number.
PerResult<void> write_u16(WriteCursor& dst, std::uint16_t value, std::uint16_t lower_bound) {
    if (value < lower_bound) return std::unexpected(PerError(PerError::Kind::Underflow));
    dst.write_u16_be(static_cast<std::uint16_t>(value - lower_bound));
    return {};
}

PerResult<std::uint32_t> read_u32(ReadCursor& src) {
    auto len = read_length(src);
    if (!len) return std::unexpected(len.error());
    // Widths 0, 1, 2 and 4 are accepted, with 0 meaning the value 0; a width of 3 is refused along
    // with those above 4.
    switch (len->value) {
        case 0:
            return 0u;
        case 1:
        case 2:
        case 4: {
            const std::size_t n = len->value;
            if (src.remaining() < n) return std::unexpected(PerError::not_enough_bytes(src.remaining(), n));
            std::uint32_t v = 0;
            // Most significant byte first: 0x01 0x00 gives 256.
            for (std::size_t i = 0; i < n; ++i) v = (v << 8) | src.read_u8();
            return v;
        }
        default:
            return std::unexpected(PerError::invalid_length("U32 with length greater than 4 bytes"));
    }
}

// One length byte plus the value: 255 takes 2 bytes, 256 takes 3 and 65536 takes 5, as write_u32
// has no three-byte form. The thresholds of both must stay equal.
std::size_t sizeof_u32(std::uint32_t value) {
    if (value < 0x100) return 2;
    if (value <= 0xFFFF) return 3;
    return 5;
}

void write_u32(WriteCursor& dst, std::uint32_t value) {
    if (value < 0x100) {
        dst.write_u8(1);
        dst.write_u8(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFF) {
        dst.write_u8(2);
        dst.write_u16_be(static_cast<std::uint16_t>(value));
    } else {
        dst.write_u8(4);
        dst.write_u32_be(value);
    }
}

// Six numbers travel in five bytes because the first byte packs two of them as 40 * first +
// second: 42 splits into 1 and 2.
PerResult<ObjectId> read_object_id(ReadCursor& src) {
    auto len = read_length(src);
    if (!len) return std::unexpected(len.error());
    if (len->value != 5) return std::unexpected(PerError::invalid_length("invalid OID length advertised"));
    std::array<std::uint8_t, 5> b{};
    for (auto& v : b) {
        auto r = read_byte(src);
        if (!r) return std::unexpected(r.error());
        v = *r;
    }
    return ObjectId{static_cast<std::uint8_t>(b[0] / 40), static_cast<std::uint8_t>(b[0] % 40), b[1], b[2], b[3], b[4]};
}

void write_object_id(WriteCursor& dst, const ObjectId& oid) {
    dst.write_u8(5);
    // The second number must be below 40 to survive the trip: {1, 45} packs to 85, which reads
    // back as {2, 5}.
    dst.write_u8(static_cast<std::uint8_t>(oid[0] * 40 + oid[1]));
    dst.write_u8(oid[2]);
    dst.write_u8(oid[3]);
    dst.write_u8(oid[4]);
    dst.write_u8(oid[5]);
}

// The result is a view into the source buffer, so it must not outlive it. The bound is added back:
// a stored 0 with a bound of 4 reads 4 bytes.
PerResult<std::span<const std::uint8_t>> read_octet_string(ReadCursor& src, std::size_t lower_bound) {
    auto len = read_length(src);
    if (!len) return std::unexpected(len.error());
    const std::size_t n = std::size_t{len->value} + lower_bound;
    if (src.remaining() < n) return std::unexpected(PerError::not_enough_bytes(src.remaining(), n));
    return src.read_slice(n);
}

// Only the length is reduced, not the data: 6 bytes with a bound of 4 are written as length 2 and
// then all 6 bytes. Both size checks run before anything is written.
PerResult<void> write_octet_string(WriteCursor& dst, std::span<const std::uint8_t> bytes, std::size_t lower_bound) {
    if (bytes.size() < lower_bound) return std::unexpected(PerError(PerError::Kind::OctetStringTooSmall));
    const std::size_t n = bytes.size() - lower_bound;
    if (n > kMaxLength) return std::unexpected(PerError(PerError::Kind::OctetStringTooBig));
    if (auto r = write_length(dst, static_cast<std::uint16_t>(n)); !r) return r;
    dst.write_slice(bytes);
    return {};
}

// Steps over the string without returning its digits. Two digits share a byte, rounded up, so 3
// digits skip 2 bytes.
PerResult<void> read_numeric_string(ReadCursor& src, std::size_t lower_bound) {
    auto len = read_length(src);
    if (!len) return std::unexpected(len.error());
    const std::size_t count = (std::size_t{len->value} + lower_bound) & 0xFFFF;
    const std::size_t bytes = (count + 1) / 2;
    if (src.remaining() < bytes) return std::unexpected(PerError::not_enough_bytes(src.remaining(), bytes));
    src.advance(bytes);
    return {};
}

PerResult<void> write_numeric_string(WriteCursor& dst, std::string_view digits, std::size_t lower_bound) {
    if (digits.size() < lower_bound) return std::unexpected(PerError(PerError::Kind::NumericStringTooSmall));
    const std::size_t n = digits.size() - lower_bound;
    if (n > kMaxLength) return std::unexpected(PerError(PerError::Kind::NumericStringTooBig));
    if (auto r = write_length(dst, static_cast<std::uint16_t>(n)); !r) return r;
    // The remainder keeps each result within four bits but does not reject other characters, so
    // callers must pass digits only.
    auto digit = [](char c) { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(c - 0x30) % 10); };
    // The first digit of a pair goes in the high half. An odd last digit leaves the low half zero:
    // "123" becomes 0x12 0x30.
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::uint8_t b = static_cast<std::uint8_t>(digit(digits[i]) << 4);
        if (i + 1 < digits.size()) b = static_cast<std::uint8_t>(b | digit(digits[i + 1]));
        dst.write_u8(b);
    }
    return {};
}

void write_padding(WriteCursor& dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst.write_u8(0);
}

}  // namespace marlrdp_pdu::per
