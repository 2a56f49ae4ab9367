// Fast-path output (MS-RDPBCGR 2.2.9.1.2): the PDU header, the update header and every update
// body, plus the slow-path graphics and pointer bodies that decode to the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/bitmap.h"
#include "marlrdp-pdu/codecs/pointer.h"
#include "marlrdp-pdu/surface_commands.h"

namespace marlrdp_pdu::fast_path {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;
using Point16 = codecs::pointer::Point16;

struct EncryptionFlags {
    static constexpr std::uint8_t SECURE_CHECKSUM = 0x1;
    static constexpr std::uint8_t ENCRYPTED = 0x2;
};

// fpOutputHeader and the one- or two-byte length (which counts the whole PDU).
struct FastPathHeader {
    std::uint8_t flags = 0;        // EncryptionFlags (bits 6-7 of the first byte)
    std::size_t data_length = 0;   // the PDU length less this header
    bool forced_long_length = false;  // write the length in two bytes even when it fits in one

    std::string_view name() const { return "FastPathHeader"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<FastPathHeader> decode(ReadCursor& src);
    bool operator==(const FastPathHeader&) const = default;
};

enum class UpdateCode : std::uint8_t {
    Orders = 0x0,
    Bitmap = 0x1,
    Palette = 0x2,
    Synchronize = 0x3,
    SurfaceCommands = 0x4,
    HiddenPointer = 0x5,
    DefaultPointer = 0x6,
    PositionPointer = 0x8,
    ColorPointer = 0x9,
    CachedPointer = 0xA,
    NewPointer = 0xB,
    LargePointer = 0xC,
};

enum class Fragmentation : std::uint8_t { Single = 0, Last = 1, First = 2, Next = 3 };

// One TS_FP_UPDATE: update header, optional compression byte, size, data (viewing the input).
struct FastPathUpdatePdu {
    UpdateCode update_code = UpdateCode::Orders;
    Fragmentation fragmentation = Fragmentation::Single;
    // Present exactly when the update header says compression is used: the high nibble of the
    // compression byte (PACKET_COMPRESSED 0x20, AT_FRONT 0x40, FLUSHED 0x80) and its low nibble.
    std::optional<std::uint8_t> compression_flags;
    std::optional<std::uint8_t> compression_type;
    std::span<const std::uint8_t> data;

    bool compression_used() const { return compression_flags.has_value(); }
    // The compression byte as received (flags | type), 0 without one.
    std::uint8_t compression_byte() const;

    std::string_view name() const { return "TS_FP_UPDATE"; }
    std::size_t size() const { return 1 + (compression_used() ? 1 : 0) + 2 + data.size(); }
    EncodeResult<void> encode(WriteCursor& dst) const;
    // Codes 7 and 13-15 and a compression type above 3 fail with InvalidField; a size that runs
    // past the input fails with NotEnoughBytes.
    static DecodeResult<FastPathUpdatePdu> decode(ReadCursor& src);
    bool operator==(const FastPathUpdatePdu& o) const;
};

struct FastPathUpdate {
    struct Orders {
        std::span<const std::uint8_t> bytes;
        bool operator==(const Orders& o) const { return std::ranges::equal(bytes, o.bytes); }
    };
    struct Bitmap {
        bitmap::BitmapUpdateData data;
        bool operator==(const Bitmap&) const = default;
    };
    struct Palette {
        std::span<const std::uint8_t> bytes;
        bool operator==(const Palette& o) const { return std::ranges::equal(bytes, o.bytes); }
    };
    struct SurfaceCommands {
        std::vector<surface_commands::SurfaceCommand> commands;
        bool operator==(const SurfaceCommands&) const = default;
    };
    struct PointerHidden {
        bool operator==(const PointerHidden&) const = default;
    };
    struct PointerDefault {
        bool operator==(const PointerDefault&) const = default;
    };
    struct PointerPosition {
        Point16 position;
        bool operator==(const PointerPosition&) const = default;
    };
    struct ColorPointer {
        codecs::pointer::ColorPointerAttribute attribute;
    };
    struct CachedPointer {
        std::uint16_t cache_index = 0;
        bool operator==(const CachedPointer&) const = default;
    };
    struct NewPointer {
        codecs::pointer::PointerAttribute attribute;
    };
    struct LargePointer {
        codecs::pointer::LargePointerAttribute attribute;
    };

    using Variant = std::variant<Orders, Bitmap, Palette, SurfaceCommands, PointerHidden, PointerDefault,
                                 PointerPosition, ColorPointer, CachedPointer, NewPointer, LargePointer>;
    Variant value;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    // Code 3 (synchronize) fails with InvalidField ("updateCode", "unsupported fast-path update
    // code"); short bodies fail with NotEnoughBytes.
    static DecodeResult<FastPathUpdate> decode_with_code(UpdateCode code, std::span<const std::uint8_t> bytes);
};

// The updateType of a slow-path Update body: 0 orders, 1 bitmap, 2 palette, 3 synchronize.
enum class GraphicsUpdateType : std::uint16_t { Orders = 0, Bitmap = 1, Palette = 2, Synchronize = 3 };

DecodeResult<GraphicsUpdateType> read_graphics_update_type(std::span<const std::uint8_t> update_body);
// The bitmap update of a slow-path Update body (which starts with its updateType).
DecodeResult<bitmap::BitmapUpdateData> decode_slow_path_bitmap(std::span<const std::uint8_t> update_body);
// A slow-path Pointer body as one of the pointer variants of FastPathUpdate.
DecodeResult<FastPathUpdate> decode_slow_path_pointer(std::span<const std::uint8_t> pointer_body);

}  // namespace marlrdp_pdu::fast_path
