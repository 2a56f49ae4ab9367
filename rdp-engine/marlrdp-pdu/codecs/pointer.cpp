/*
 * Converts the three pointer shape updates between wire bytes and structs whose masks are views,
 * so no mask bytes are copied on decode. Each decoder checks the fixed part, reads it, then checks
 * the announced mask lengths before slicing. Each encoder mirrors that field order, deriving the
 * lengths from the spans. The new pointer form is a depth field in front of a complete colour
 * pointer, so it delegates to that codec, while the large form repeats the layout with 32-bit
 * lengths.
 */
#include "marlrdp-pdu/codecs/pointer.h"

#include <limits>

namespace marlrdp_pdu::codecs::pointer {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

constexpr std::string_view COLOR_DECODE_CTX = "marlrdp_pdu::codecs::pointer::ColorPointerAttribute::decode";
constexpr std::string_view COLOR_ENCODE_CTX = "marlrdp_pdu::codecs::pointer::ColorPointerAttribute::encode";
constexpr std::string_view NEW_DECODE_CTX = "marlrdp_pdu::codecs::pointer::PointerAttribute::decode";
constexpr std::string_view NEW_ENCODE_CTX = "marlrdp_pdu::codecs::pointer::PointerAttribute::encode";
constexpr std::string_view LARGE_DECODE_CTX = "marlrdp_pdu::codecs::pointer::LargePointerAttribute::decode";
constexpr std::string_view LARGE_ENCODE_CTX = "marlrdp_pdu::codecs::pointer::LargePointerAttribute::encode";

Point16 read_point(marlrdp_core::ReadCursor& src) {
    Point16 p;
    p.x = src.read_u16();
    p.y = src.read_u16();
    return p;
}

void write_point(marlrdp_core::WriteCursor& dst, Point16 p) {
    dst.write_u16(p.x);
    dst.write_u16(p.y);
}

}  // namespace

marlrdp_core::DecodeResult<ColorPointerAttribute> ColorPointerAttribute::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(COLOR_DECODE_CTX, src, FIXED_PART_SIZE);
    ColorPointerAttribute out;
    out.cache_index = src.read_u16();
    out.hot_spot = read_point(src);
    out.width = src.read_u16();
    out.height = src.read_u16();
    // The wire order crosses over: the AND length comes before the XOR length, but the XOR bytes
    // come before the AND bytes. Swapping either pair would cut the masks at the wrong place
    // without an error, since the sum stays the same.
    const std::size_t and_len = src.read_u16();
    const std::size_t xor_len = src.read_u16();
    // Both lengths are at most 65535, so the sum is at most 131070 and cannot overflow. One check
    // covers both slices below.
    MARLRDP_ENSURE_SIZE(COLOR_DECODE_CTX, src, xor_len + and_len);
    out.xor_mask = src.read_slice(xor_len);
    out.and_mask = src.read_slice(and_len);
    return out;
}

marlrdp_core::EncodeResult<void> ColorPointerAttribute::encode(marlrdp_core::WriteCursor& dst) const {
    constexpr std::size_t max_len = std::numeric_limits<std::uint16_t>::max();
    // Both masks are checked before anything is written, because the length casts below would
    // silently truncate: a mask of 65536 bytes would be announced as 0.
    if (and_mask.size() > max_len) {
        return std::unexpected(
            marlrdp_core::invalid_field<EncodeError>(COLOR_ENCODE_CTX, "lengthAndMask", "too many elements", dst.pos()));
    }
    if (xor_mask.size() > max_len) {
        return std::unexpected(
            marlrdp_core::invalid_field<EncodeError>(COLOR_ENCODE_CTX, "lengthXorMask", "too many elements", dst.pos()));
    }
    // size() covers the fixed part and both masks, so the writes below need no checks of their
    // own.
    MARLRDP_ENSURE_SIZE(COLOR_ENCODE_CTX, dst, size());
    dst.write_u16(cache_index);
    write_point(dst, hot_spot);
    dst.write_u16(width);
    dst.write_u16(height);
    dst.write_u16(static_cast<std::uint16_t>(and_mask.size()));
    dst.write_u16(static_cast<std::uint16_t>(xor_mask.size()));
    dst.write_slice(xor_mask);
    dst.write_slice(and_mask);
    return {};
}

marlrdp_core::DecodeResult<PointerAttribute> PointerAttribute::decode(marlrdp_core::ReadCursor& src) {
    // FIXED_PART_SIZE here is the 2-byte depth alone; the nested decode checks the 14 bytes and
    // the masks that follow.
    MARLRDP_ENSURE_SIZE(NEW_DECODE_CTX, src, FIXED_PART_SIZE);
    PointerAttribute out;
    out.xor_bpp = src.read_u16();
    // The nested decode continues on the same cursor, which the depth read has left at the cache
    // index.
    MARLRDP_TRY_ASSIGN(out.color_pointer, ColorPointerAttribute::decode(src));
    return out;
}

marlrdp_core::EncodeResult<void> PointerAttribute::encode(marlrdp_core::WriteCursor& dst) const {
    // This makes room for the depth only. The colour pointer encoder checks its own size and mask
    // limits, after the depth has been written.
    MARLRDP_ENSURE_SIZE(NEW_ENCODE_CTX, dst, FIXED_PART_SIZE);
    dst.write_u16(xor_bpp);
    return color_pointer.encode(dst);
}

marlrdp_core::DecodeResult<LargePointerAttribute> LargePointerAttribute::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(LARGE_DECODE_CTX, src, FIXED_PART_SIZE);
    LargePointerAttribute out;
    out.xor_bpp = src.read_u16();
    out.cache_index = src.read_u16();
    out.hot_spot = read_point(src);
    out.width = src.read_u16();
    out.height = src.read_u16();
    // As in the colour pointer, the AND length is read first although the XOR bytes come first.
    const std::size_t and_len = src.read_u32();
    const std::size_t xor_len = src.read_u32();
    // Two 32-bit lengths cannot overflow a 64-bit size; compare each on its own all the same.
    if (xor_len > src.remaining() || and_len > src.remaining() - xor_len) {
        // The XOR length is tested first so that the subtraction cannot wrap. With 10 bytes left,
        // lengths of 8 (XOR) and 3 (AND) fail because 3 > 10 - 8, and 8 and 2 fit exactly.
        return std::unexpected(
            marlrdp_core::not_enough_bytes<DecodeError>(LARGE_DECODE_CTX, src.remaining(), xor_len + and_len, src.pos()));
    }
    out.xor_mask = src.read_slice(xor_len);
    out.and_mask = src.read_slice(and_len);
    return out;
}

marlrdp_core::EncodeResult<void> LargePointerAttribute::encode(marlrdp_core::WriteCursor& dst) const {
    constexpr std::size_t max_len = std::numeric_limits<std::uint32_t>::max();
    // The lengths are written as 32-bit values, so a longer mask has to be refused before the
    // casts below drop its high bits.
    if (and_mask.size() > max_len) {
        return std::unexpected(
            marlrdp_core::invalid_field<EncodeError>(LARGE_ENCODE_CTX, "lengthAndMask", "too many elements", dst.pos()));
    }
    if (xor_mask.size() > max_len) {
        return std::unexpected(
            marlrdp_core::invalid_field<EncodeError>(LARGE_ENCODE_CTX, "lengthXorMask", "too many elements", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE(LARGE_ENCODE_CTX, dst, size());
    dst.write_u16(xor_bpp);
    dst.write_u16(cache_index);
    write_point(dst, hot_spot);
    dst.write_u16(width);
    dst.write_u16(height);
    dst.write_u32(static_cast<std::uint32_t>(and_mask.size()));
    dst.write_u32(static_cast<std::uint32_t>(xor_mask.size()));
    dst.write_slice(xor_mask);
    dst.write_slice(and_mask);
    return {};
}

}  // namespace marlrdp_pdu::codecs::pointer
