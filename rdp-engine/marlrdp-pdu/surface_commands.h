// Surface commands (MS-RDPBCGR 2.2.9.2): Set / Stream Surface Bits and Frame Marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/geometry.h"

namespace marlrdp_pdu::surface_commands {

// Models the surface commands carried in a surface update: each SurfaceCommand holds a set-bits,
// stream-bits or frame-marker alternative in one variant. The two bitmap alternatives share
// SurfaceBitsPdu, so just the wrapper type tells set from stream. Pixel data is a non-owning span,
// so the buffer it points into must outlive the command and its copies.
inline constexpr std::uint16_t CMDTYPE_SET_SURFACE_BITS = 0x0001;
inline constexpr std::uint16_t CMDTYPE_FRAME_MARKER = 0x0004;
inline constexpr std::uint16_t CMDTYPE_STREAM_SURFACE_BITS = 0x0006;

// TS_COMPRESSED_BITMAP_HEADER_EX.
struct BitmapDataHeader {
    static constexpr std::size_t SIZE = 24;
    std::uint32_t high_unique_id = 0;
    std::uint32_t low_unique_id = 0;
    std::uint64_t tm_milliseconds = 0;
    std::uint64_t tm_seconds = 0;
    bool operator==(const BitmapDataHeader&) const = default;
};

// TS_BITMAP_DATA_EX.
struct ExtendedBitmapDataPdu {
    // The wire's fixed part is larger than the fields kept here: it also holds the 4-byte data
    // length, which data.size() already gives.
    static constexpr std::size_t FIXED_PART_SIZE = 12;
    std::uint8_t bpp = 0;
    std::uint8_t codec_id = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::optional<BitmapDataHeader> header;
    std::span<const std::uint8_t> data;

    std::string_view name() const { return "TS_BITMAP_DATA_EX"; }
    // With 3 data bytes this gives 12 + 3 = 15, or 12 + 24 + 3 = 39 when the optional header is
    // present.
    std::size_t size() const { return FIXED_PART_SIZE + (header ? BitmapDataHeader::SIZE : 0) + data.size(); }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ExtendedBitmapDataPdu> decode(marlrdp_core::ReadCursor& src);
    // Declared by hand because std::span has no operator==, so a defaulted comparison would be
    // deleted.
    bool operator==(const ExtendedBitmapDataPdu& o) const;
};

// Set or Stream Surface Bits after the command type: destination (exclusive right and bottom) and
// the extended bitmap data.
struct SurfaceBitsPdu {
    geometry::ExclusiveRectangle destination;
    ExtendedBitmapDataPdu extended_bitmap_data;
    bool operator==(const SurfaceBitsPdu&) const = default;
};

enum class FrameAction : std::uint16_t { Begin = 0x0000, End = 0x0001 };

struct FrameMarkerPdu {
    FrameAction frame_action = FrameAction::Begin;
    // Empty differs from an id of 0, so a marker that came without an id can be written back
    // without one.
    std::optional<std::uint32_t> frame_id;  // always sent by the protocol; tolerated when missing
    bool operator==(const FrameMarkerPdu&) const = default;
};

struct SurfaceCommand {
    struct SetSurfaceBits {
        SurfaceBitsPdu pdu;
        bool operator==(const SetSurfaceBits&) const = default;
    };
    struct StreamSurfaceBits {
        SurfaceBitsPdu pdu;
        bool operator==(const StreamSurfaceBits&) const = default;
    };
    struct FrameMarker {
        FrameMarkerPdu pdu;
        bool operator==(const FrameMarker&) const = default;
    };
    std::variant<SetSurfaceBits, StreamSurfaceBits, FrameMarker> value;

    // Gives null when another alternative is held; otherwise the pointer refers into this object
    // and dies with it.
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    std::string_view name() const { return "SurfaceCommand"; }
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<SurfaceCommand> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const SurfaceCommand&) const = default;
};

}  // namespace marlrdp_pdu::surface_commands
