/*
 * Converts bitmap updates to and from their wire form. BitmapUpdateData handles the type and the
 * count, then calls BitmapData once per rectangle in order. In BitmapData, two flag bits decide
 * whether a compressed data header stands between the fixed part and the pixel data, and the
 * length on the wire covers both. size gives the exact number of bytes encode writes, and encode
 * relies on it for its length field and its space check.
 */
#include "marlrdp-pdu/bitmap.h"

#include <algorithm>

namespace marlrdp_pdu::bitmap {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

// std::span has no == of its own, so the pixel data is compared by content; values that view
// different buffers can be equal.
bool BitmapData::operator==(const BitmapData& o) const {
    return rectangle == o.rectangle && width == o.width && height == o.height && bits_per_pixel == o.bits_per_pixel &&
           compression_flags == o.compression_flags && compressed_data_header == o.compressed_data_header &&
           std::ranges::equal(bitmap_data, o.bitmap_data);
}

std::size_t BitmapData::size() const {
    return FIXED_PART_SIZE + (compressed_data_header ? CompressedDataHeader::SIZE : 0) + bitmap_data.size();
}

marlrdp_core::EncodeResult<void> BitmapData::encode(marlrdp_core::WriteCursor& dst) const {
    static constexpr std::string_view CTX = "BitmapData::encode";
    // What is left after the fixed part is the wire length: 100 data bytes with a header give 108,
    // without one 100.
    const std::size_t length = size() - FIXED_PART_SIZE;
    if (length > 0xFFFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX, "bitmapLength", "too many elements", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    MARLRDP_TRY_VOID(rectangle.encode(dst));
    dst.write_u16(width);
    dst.write_u16(height);
    dst.write_u16(bits_per_pixel);
    std::uint16_t flags = compression_flags;
    // With no header to write, the flag must say so, or decode would take the first 8 data bytes
    // for one. Only the local copy changes, so the caller's flags stay as they were.
    if (is_compressed() && !compressed_data_header) flags |= BitmapFlags::NO_BITMAP_COMPRESSION_HDR;
    dst.write_u16(flags);
    dst.write_u16(static_cast<std::uint16_t>(length));
    if (compressed_data_header) {
        dst.write_u16(0);  // cbCompFirstRowSize
        dst.write_u16(compressed_data_header->main_body_size);
        dst.write_u16(compressed_data_header->scan_width);
        dst.write_u16(compressed_data_header->uncompressed_size);
    }
    dst.write_slice(bitmap_data);
    return {};
}

marlrdp_core::DecodeResult<BitmapData> BitmapData::decode(marlrdp_core::ReadCursor& src) {
    static constexpr std::string_view CTX = "BitmapData::decode";
    MARLRDP_ENSURE_SIZE(CTX, src, FIXED_PART_SIZE);
    BitmapData d;
    MARLRDP_TRY_ASSIGN(d.rectangle, geometry::InclusiveRectangle::decode(src));
    d.width = src.read_u16();
    d.height = src.read_u16();
    d.bits_per_pixel = src.read_u16();
    d.compression_flags = src.read_u16();
    std::size_t length = src.read_u16();
    // The header is present only when the data is compressed and the flag does not rule it out.
    if (d.is_compressed() && !(d.compression_flags & BitmapFlags::NO_BITMAP_COMPRESSION_HDR)) {
        // The header counts towards the length, so a smaller value would wrap around when SIZE is
        // subtracted below.
        if (length < CompressedDataHeader::SIZE) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                CTX, "bitmapLength", "shorter than the compressed data header", src.pos()));
        }
        MARLRDP_ENSURE_SIZE(CTX, src, CompressedDataHeader::SIZE);
        CompressedDataHeader h;
        // The struct has no field for this value, and encode writes 0 in its place.
        src.advance(2);  // cbCompFirstRowSize
        h.main_body_size = src.read_u16();
        h.scan_width = src.read_u16();
        h.uncompressed_size = src.read_u16();
        d.compressed_data_header = h;
        length -= CompressedDataHeader::SIZE;
    }
    MARLRDP_ENSURE_SIZE(CTX, src, length);
    d.bitmap_data = src.read_slice(length);
    return d;
}

std::size_t BitmapUpdateData::size() const {
    std::size_t n = 4;
    for (const auto& r : rectangles) n += r.size();
    return n;
}

marlrdp_core::EncodeResult<void> BitmapUpdateData::encode(marlrdp_core::WriteCursor& dst) const {
    static constexpr std::string_view CTX = "BitmapUpdateData::encode";
    if (rectangles.size() > 0xFFFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX, "numberRectangles", "too many elements", dst.pos()));
    }
    // Covers the type and the count only; each rectangle checks its own space, so a failure can
    // leave earlier ones already written.
    MARLRDP_ENSURE_SIZE(CTX, dst, 4);
    dst.write_u16(UPDATETYPE_BITMAP);
    dst.write_u16(static_cast<std::uint16_t>(rectangles.size()));
    for (const auto& r : rectangles) MARLRDP_TRY_VOID(r.encode(dst));
    return {};
}

marlrdp_core::DecodeResult<BitmapUpdateData> BitmapUpdateData::decode(marlrdp_core::ReadCursor& src) {
    static constexpr std::string_view CTX = "BitmapUpdateData::decode";
    MARLRDP_ENSURE_SIZE(CTX, src, 4);
    const std::uint16_t type = src.read_u16();
    if (type != UPDATETYPE_BITMAP) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(CTX, "updateType", "invalid bitmap update type", src.pos()));
    }
    const std::uint16_t count = src.read_u16();
    // Every rectangle needs at least its fixed part, so a count the input cannot hold fails before
    // the reserve. A count of 1000 needs 18000 bytes here; the data lengths are checked one by one
    // in BitmapData::decode.
    MARLRDP_ENSURE_SIZE(CTX, src, std::size_t{count} * BitmapData::FIXED_PART_SIZE);
    BitmapUpdateData u;
    u.rectangles.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        MARLRDP_TRY_ASSIGN(auto r, BitmapData::decode(src));
        u.rectangles.push_back(r);
    }
    return u;
}

}  // namespace marlrdp_pdu::bitmap
