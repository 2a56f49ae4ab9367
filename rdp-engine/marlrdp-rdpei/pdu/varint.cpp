/*
 * Converts five bounded integer types to and from a form whose first byte carries both a length
 * code and the top bits of the value. Each decode passes its value mask and length rule to
 * read_coded, which returns the unsigned bits and hands back the first byte so that the signed
 * forms can test their sign bit. Each encode takes the shortest length from size(), builds the
 * first byte and leaves the rest to write_coded. The create functions are where ranges are
 * checked; encode relies on that, because an oversized value would spill into the length or sign
 * bits.
 */
#include "marlrdp-rdpei/pdu/varint.h"

namespace marlrdp_rdpei::pdu::varint {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

// The context names the operation and the field names the wire type, so each create supplies both.
EncodeError out_of_range(std::string_view context, std::string_view field) {
    return marlrdp_core::invalid_field<EncodeError>(context, field, "value out of range", std::nullopt);
}

// Reads the first byte and the `extra(first)` bytes after it, most significant first, into the
// low bits below `first & first_mask`.
template <typename Extra>
DecodeResult<std::uint64_t> read_coded(std::string_view context, ReadCursor& src, std::uint8_t first_mask, Extra extra,
                                       std::uint8_t* first_out) {
    // An empty source has no length code to inspect, so this is reported before the peek.
    if (src.remaining() < 1) {
        return std::unexpected(marlrdp_core::not_enough_bytes<DecodeError>(context, 0, 1, src.pos()));
    }
    // Peeking leaves the cursor in place until the total length, known only from this byte, has
    // been checked against what remains.
    const std::uint8_t first = src.peek_u8();
    const std::size_t total = 1 + extra(first);
    MARLRDP_ENSURE_SIZE(context, src, total);
    src.advance(1);
    // The mask strips length and sign bits, leaving the most significant part of the value. With
    // mask 0x3F, bytes 81 23 45 start at 1 and grow to 0x123, then 0x12345.
    std::uint64_t value = first & first_mask;
    for (std::size_t i = 1; i < total; ++i) value = (value << 8) | src.read_u8();
    *first_out = first;
    return value;
}

// Writes the first byte `head` and then the low `extra` bytes of `value`, most significant first.
EncodeResult<void> write_coded(std::string_view context, WriteCursor& dst, std::uint8_t head, std::uint64_t value,
                               std::size_t extra) {
    // The whole length is checked before the first write, so a short destination does not receive
    // part of an integer.
    MARLRDP_ENSURE_SIZE(context, dst, 1 + extra);
    dst.write_u8(head);
    // The loop counts down from extra - 1 to 0 and does not run when extra is 0. Bits of value
    // above those bytes are ignored here; the caller has already placed them in head.
    for (std::size_t i = extra; i-- > 0;) dst.write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
    return {};
}

// The signed forms store sign and magnitude, not two's complement, so lengths depend on the
// absolute value.
std::uint64_t magnitude_of(std::int64_t v) {
    return v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
}

}  // namespace

// These free functions must use the same thresholds as the size() members, or a length counted
// beforehand would differ from the bytes written.
std::size_t two_byte_unsigned_size(std::uint64_t v) { return v < 0x80 ? 1 : 2; }
std::size_t two_byte_signed_size(std::int64_t v) { return magnitude_of(v) < 0x40 ? 1 : 2; }
std::size_t four_byte_unsigned_size(std::uint64_t v) { return v < 0x40 ? 1 : v < 0x4000 ? 2 : v < 0x400000 ? 3 : 4; }
// The sign bit takes one value bit from the first byte, so each limit is half that of the unsigned
// form.
std::size_t four_byte_signed_size(std::int64_t v) {
    const std::uint64_t m = magnitude_of(v);
    return m < 0x20 ? 1 : m < 0x2000 ? 2 : m < 0x200000 ? 3 : 4;
}
std::size_t eight_byte_unsigned_size(std::uint64_t v) {
    std::size_t n = 1;
    // The first byte gives five value bits and each further byte eight, so the limit grows by a
    // factor of 256. For 0x2000 it passes 0x20 and 0x2000 and stops at 0x200000 with n = 3. The
    // cap at 8 matches the largest three-bit length code, 7.
    for (std::uint64_t limit = 0x20; n < 8 && v >= limit; limit <<= 8) ++n;
    return n;
}

// TWO_BYTE_UNSIGNED_INTEGER: bit 7 of the first byte announces a second byte.

EncodeResult<TwoByteUnsigned> TwoByteUnsigned::create(std::uint16_t value) {
    if (value > MAX) {
        return std::unexpected(
            out_of_range("marlrdp_rdpei::pdu::varint::TwoByteUnsigned::new", "TWO_BYTE_UNSIGNED_INTEGER"));
    }
    return TwoByteUnsigned(value);
}
DecodeResult<TwoByteUnsigned> TwoByteUnsigned::decode(ReadCursor& src) {
    std::uint8_t first = 0;
    MARLRDP_TRY_ASSIGN(const std::uint64_t v,
                       read_coded(
                           "<marlrdp_rdpei::pdu::varint::TwoByteUnsigned as marlrdp_core::decode::Decode<'_>>::decode",
                           src, 0x7F, [](std::uint8_t b) { return std::size_t{(b & 0x80) ? 1u : 0u}; }, &first));
    // The narrowing loses nothing: seven masked bits plus one byte make at most 15 bits. A longer
    // form than needed is accepted, so 80 05 gives 5 and encodes again as 05.
    return TwoByteUnsigned(static_cast<std::uint16_t>(v));
}
EncodeResult<void> TwoByteUnsigned::encode(WriteCursor& dst) const {
    constexpr std::string_view ctx =
        "<marlrdp_rdpei::pdu::varint::TwoByteUnsigned as marlrdp_core::encode::Encode>::encode";
    if (size() == 1) return write_coded(ctx, dst, static_cast<std::uint8_t>(value_), 0, 0);
    // 0x1234 becomes 92 34: 0x80 joined with 0x12, then the low byte.
    return write_coded(ctx, dst, static_cast<std::uint8_t>(0x80 | (value_ >> 8)), value_, 1);
}

// TWO_BYTE_SIGNED_INTEGER: bit 7 a second byte, bit 6 the sign, then the magnitude.

EncodeResult<TwoByteSigned> TwoByteSigned::create(std::int16_t value) {
    // The range is symmetric because sign and magnitude are stored apart.
    if (value > MAX || value < MIN) {
        return std::unexpected(
            out_of_range("marlrdp_rdpei::pdu::varint::TwoByteSigned::new", "TWO_BYTE_SIGNED_INTEGER"));
    }
    return TwoByteSigned(value);
}
DecodeResult<TwoByteSigned> TwoByteSigned::decode(ReadCursor& src) {
    std::uint8_t first = 0;
    MARLRDP_TRY_ASSIGN(const std::uint64_t m,
                       read_coded(
                           "<marlrdp_rdpei::pdu::varint::TwoByteSigned as marlrdp_core::decode::Decode<'_>>::decode",
                           src, 0x3F, [](std::uint8_t b) { return std::size_t{(b & 0x80) ? 1u : 0u}; }, &first));
    const auto magnitude = static_cast<std::int16_t>(m);
    // A set sign bit with magnitude zero decodes to plain 0, which encodes without the sign.
    return TwoByteSigned((first & 0x40) ? static_cast<std::int16_t>(-magnitude) : magnitude);
}
EncodeResult<void> TwoByteSigned::encode(WriteCursor& dst) const {
    constexpr std::string_view ctx =
        "<marlrdp_rdpei::pdu::varint::TwoByteSigned as marlrdp_core::encode::Encode>::encode";
    const std::uint16_t m = magnitude();
    const std::uint8_t sign = value_ < 0 ? 0x40 : 0;
    if (size() == 1) return write_coded(ctx, dst, static_cast<std::uint8_t>(sign | m), 0, 0);
    // For -100 the magnitude 0x64 needs a second byte, giving C0 64.
    return write_coded(ctx, dst, static_cast<std::uint8_t>(0x80 | sign | (m >> 8)), m, 1);
}

// FOUR_BYTE_UNSIGNED_INTEGER: bits 7-6 the number of bytes after the first.

EncodeResult<FourByteUnsigned> FourByteUnsigned::create(std::uint32_t value) {
    if (value > MAX) {
        return std::unexpected(
            out_of_range("marlrdp_rdpei::pdu::varint::FourByteUnsigned::new", "FOUR_BYTE_UNSIGNED_INTEGER"));
    }
    return FourByteUnsigned(value);
}
DecodeResult<FourByteUnsigned> FourByteUnsigned::decode(ReadCursor& src) {
    std::uint8_t first = 0;
    MARLRDP_TRY_ASSIGN(
        const std::uint64_t v,
        read_coded(
            "<marlrdp_rdpei::pdu::varint::FourByteUnsigned as marlrdp_core::decode::Decode<'_>>::decode", src, 0x3F,
            [](std::uint8_t b) { return std::size_t{static_cast<std::size_t>(b >> 6)}; }, &first));
    return FourByteUnsigned(static_cast<std::uint32_t>(v));
}
EncodeResult<void> FourByteUnsigned::encode(WriteCursor& dst) const {
    // The code counts the bytes after the first, hence size less one. 0x12345 takes three bytes,
    // so c is 2 and the first byte is 0x80 | 0x01.
    const std::size_t c = size() - 1;
    return write_coded("<marlrdp_rdpei::pdu::varint::FourByteUnsigned as marlrdp_core::encode::Encode>::encode", dst,
                       static_cast<std::uint8_t>(c << 6 | (value_ >> (8 * c))), value_, c);
}

// FOUR_BYTE_SIGNED_INTEGER: bits 7-6 the byte count, bit 5 the sign, then the magnitude.

EncodeResult<FourByteSigned> FourByteSigned::create(std::int32_t value) {
    if (value > MAX || value < MIN) {
        return std::unexpected(
            out_of_range("marlrdp_rdpei::pdu::varint::FourByteSigned::new", "FOUR_BYTE_SIGNED_INTEGER"));
    }
    return FourByteSigned(value);
}
std::size_t FourByteSigned::size() const { return four_byte_signed_size(value_); }
DecodeResult<FourByteSigned> FourByteSigned::decode(ReadCursor& src) {
    std::uint8_t first = 0;
    MARLRDP_TRY_ASSIGN(
        const std::uint64_t m,
        read_coded(
            "<marlrdp_rdpei::pdu::varint::FourByteSigned as marlrdp_core::decode::Decode<'_>>::decode", src, 0x1F,
            [](std::uint8_t b) { return std::size_t{static_cast<std::size_t>(b >> 6)}; }, &first));
    const auto magnitude = static_cast<std::int32_t>(m);
    // The magnitude has at most 29 bits, so negating it cannot overflow.
    return FourByteSigned((first & 0x20) ? -magnitude : magnitude);
}
EncodeResult<void> FourByteSigned::encode(WriteCursor& dst) const {
    const std::size_t c = size() - 1;
    const std::uint32_t m = magnitude();
    const std::uint8_t sign = value_ < 0 ? 0x20 : 0;
    // For -200 the magnitude is 0xC8 and c is 1, so the bytes are 60 C8: length code 0x40, sign
    // 0x20 and no high bits.
    return write_coded("<marlrdp_rdpei::pdu::varint::FourByteSigned as marlrdp_core::encode::Encode>::encode", dst,
                       static_cast<std::uint8_t>(c << 6 | sign | ((m >> (8 * c)) & 0x1F)), m, c);
}

// EIGHT_BYTE_UNSIGNED_INTEGER: bits 7-5 the number of bytes after the first.

EncodeResult<EightByteUnsigned> EightByteUnsigned::create(std::uint64_t value) {
    if (value > MAX) {
        return std::unexpected(
            out_of_range("marlrdp_rdpei::pdu::varint::EightByteUnsigned::new", "EIGHT_BYTE_UNSIGNED_INTEGER"));
    }
    return EightByteUnsigned(value);
}
std::size_t EightByteUnsigned::size() const { return eight_byte_unsigned_size(value_); }
DecodeResult<EightByteUnsigned> EightByteUnsigned::decode(ReadCursor& src) {
    std::uint8_t first = 0;
    MARLRDP_TRY_ASSIGN(
        const std::uint64_t v,
        read_coded(
            "<marlrdp_rdpei::pdu::varint::EightByteUnsigned as marlrdp_core::decode::Decode<'_>>::decode", src, 0x1F,
            [](std::uint8_t b) { return std::size_t{static_cast<std::size_t>(b >> 5)}; }, &first));
    return EightByteUnsigned(v);
}
EncodeResult<void> EightByteUnsigned::encode(WriteCursor& dst) const {
    const std::size_t c = size() - 1;
    // The three-bit code sits above five value bits. 0x2000 has c = 2 and becomes 40 20 00.
    return write_coded("<marlrdp_rdpei::pdu::varint::EightByteUnsigned as marlrdp_core::encode::Encode>::encode", dst,
                       static_cast<std::uint8_t>(c << 5 | ((value_ >> (8 * c)) & 0x1F)), value_, c);
}

}  // namespace marlrdp_rdpei::pdu::varint
