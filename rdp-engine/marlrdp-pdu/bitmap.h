// Bitmap update data (TS_UPDATE_BITMAP_DATA, MS-RDPBCGR 2.2.9.1.1.3.1.2), shared by the fast-path
// bitmap update and the slow-path graphics update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/geometry.h"

namespace marlrdp_pdu::bitmap {

struct BitmapFlags {
    static constexpr std::uint16_t BITMAP_COMPRESSION = 0x0001;
    // Marks compressed data that has no CompressedDataHeader in front. It matters only together
    // with BITMAP_COMPRESSION.
    static constexpr std::uint16_t NO_BITMAP_COMPRESSION_HDR = 0x0400;
};

// TS_CD_HEADER.
struct CompressedDataHeader {
    // Four u16 on the wire, though three are kept: the leading cbCompFirstRowSize has no field.
    static constexpr std::size_t SIZE = 8;
    std::uint16_t main_body_size = 0;
    std::uint16_t scan_width = 0;
    std::uint16_t uncompressed_size = 0;
    bool operator==(const CompressedDataHeader&) const = default;
};

// TS_BITMAP_DATA. `bitmap_data` views the stream after the optional compressed-data header.
struct BitmapData {
    // The rectangle and five u16. The fifth is bitmapLength, which is not stored because encode
    // derives it from size().
    static constexpr std::size_t FIXED_PART_SIZE = 18;
    geometry::InclusiveRectangle rectangle;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t bits_per_pixel = 0;
    std::uint16_t compression_flags = 0;  // BitmapFlags
    // decode fills this when is_compressed() holds and NO_BITMAP_COMPRESSION_HDR is clear;
    // otherwise it stays empty.
    std::optional<CompressedDataHeader> compressed_data_header;
    // Not owned: the buffer behind it must outlive this value and its copies.
    std::span<const std::uint8_t> bitmap_data;

    bool is_compressed() const { return (compression_flags & BitmapFlags::BITMAP_COMPRESSION) != 0; }

    std::string_view name() const { return "TS_BITMAP_DATA"; }
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<BitmapData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const BitmapData& o) const;
};

inline constexpr std::uint16_t UPDATETYPE_BITMAP = 0x0001;

// updateType (1), numberRectangles, the rectangles.
struct BitmapUpdateData {
    // encode refuses more than 65535 entries, since the count is a u16. Decoded entries still view
    // the source buffer, so that must outlive the vector's use.
    std::vector<BitmapData> rectangles;

    std::string_view name() const { return "TS_UPDATE_BITMAP_DATA"; }
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<BitmapUpdateData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const BitmapUpdateData&) const = default;
};

}  // namespace marlrdp_pdu::bitmap
