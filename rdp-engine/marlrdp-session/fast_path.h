// The fast-path update processor: fast-path output frames of the active session into framebuffer
// changes and a list of UpdateKind items per frame. It reassembles fragmented updates, undoes bulk
// compression, draws bitmap updates and surface commands, keeps the palette and the pointer cache
// and answers frame markers with Frame Acknowledge PDUs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "marlrdp-bulk/bulk.h"
#include "marlrdp-core/write_buf.h"
#include "marlrdp-graphics/rdp6.h"
#include "marlrdp-pdu/bitmap.h"
#include "marlrdp-pdu/fast_path.h"
#include "marlrdp-pdu/surface_commands.h"
#include "marlrdp-session/image.h"
#include "marlrdp-session/palette.h"
#include "marlrdp-session/rfx.h"
#include "marlrdp-session/session_error.h"

namespace marlrdp_session::fast_path {

using image::InclusiveRectangle;
using image::SharedPointer;

struct UpdateKind {
    struct NoChange {
        bool operator==(const NoChange&) const = default;
    };
    struct OrderBytes {
        std::vector<std::uint8_t> bytes;
        bool operator==(const OrderBytes&) const = default;
    };
    struct UpdatedArea {
        InclusiveRectangle rect;
        bool operator==(const UpdatedArea&) const = default;
    };
    struct DefaultPointer {
        bool operator==(const DefaultPointer&) const = default;
    };
    struct HiddenPointer {
        bool operator==(const HiddenPointer&) const = default;
    };
    struct PointerMoved {
        std::uint16_t x = 0, y = 0;
        bool operator==(const PointerMoved&) const = default;
    };
    struct PointerShape {
        SharedPointer pointer;
        bool operator==(const PointerShape&) const = default;
    };
    using Variant =
        std::variant<NoChange, OrderBytes, UpdatedArea, DefaultPointer, HiddenPointer, PointerMoved, PointerShape>;
    Variant value;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    bool operator==(const UpdateKind&) const = default;
};

// The largest reassembled update when nothing was negotiated (the client's usual
// MultiFragmentUpdate size).
inline constexpr std::size_t DEFAULT_MAX_FRAGMENTED_UPDATE_SIZE = 8388608;
// The client's announced pointer cache size.
inline constexpr std::size_t DEFAULT_POINTER_CACHE_SIZE = 32;

class Processor;

struct ProcessorBuilder {
    std::uint32_t share_id = 0;
    std::uint16_t io_channel_id = 0;
    std::uint16_t user_channel_id = 0;
    bool enable_server_pointer = false;
    bool pointer_software_rendering = false;
    // The codec id the client gave RemoteFX in its Bitmap Codecs capability; none: not negotiated.
    std::optional<std::uint8_t> remotefx_codec_id;
    // The MultiFragmentUpdate size the client confirmed: the bound of a reassembled update.
    std::size_t max_fragmented_update_size = DEFAULT_MAX_FRAGMENTED_UPDATE_SIZE;
    // The pointer cache size the client announced: indexes at or above it are refused.
    std::size_t pointer_cache_size = DEFAULT_POINTER_CACHE_SIZE;

    Processor build() const;
};

// One update of the fast-path or slow-path pointer messages.
using PointerUpdate = marlrdp_pdu::fast_path::FastPathUpdate;

class Processor {
public:
    // One complete fast-path output PDU. Frame Acknowledge PDUs are appended to `output`.
    [[nodiscard]] SessionResult<std::vector<UpdateKind>> process(image::DecodedImage& image,
                                                                 std::span<const std::uint8_t> frame,
                                                                 marlrdp_core::WriteBuf& output,
                                                                 marlrdp_bulk::BulkCompressor* bulk);
    // Exactly one item: UpdatedArea with the union of the drawn rectangles, or NoChange.
    [[nodiscard]] SessionResult<std::vector<UpdateKind>> process_bitmap_update(
        image::DecodedImage& image, const marlrdp_pdu::bitmap::BitmapUpdateData& update);
    // One of the pointer variants of FastPathUpdate (anything else yields nothing).
    [[nodiscard]] SessionResult<std::vector<UpdateKind>> process_pointer_update(image::DecodedImage& image,
                                                                                const PointerUpdate& update);
    void process_palette_update(std::span<const std::uint8_t> data) { palette_.process_update(data); }

    palette::Palette& palette() { return palette_; }
    const palette::Palette& palette() const { return palette_; }
    bool fragment_pending() const { return complete_data_.buffer.has_value(); }
    bool is_pointer_cached(std::size_t index) const { return cached_pointers_.contains(index); }

private:
    friend struct ProcessorBuilder;
    Processor() = default;

    struct FragmentMetadata {
        bool compression_used = false;
        std::uint8_t compression_flags = 0;
        std::uint8_t fragmentation = 0;
        std::uint8_t compression_type = 255;
        std::uint8_t update_code = 0;
    };
    // The unfinished fragment sequence, if any.
    struct CompleteData {
        std::optional<std::vector<std::uint8_t>> buffer;
        FragmentMetadata metadata;
        void check_data_is_empty();
        void discard();
    };

    SessionResult<std::vector<UpdateKind>> process_single_update(image::DecodedImage& image,
                                                                 marlrdp_pdu::fast_path::UpdateCode code,
                                                                 std::span<const std::uint8_t> data,
                                                                 marlrdp_core::WriteBuf& output);
    SessionResult<UpdateKind> process_surface_commands(
        image::DecodedImage& image, const std::vector<marlrdp_pdu::surface_commands::SurfaceCommand>& commands,
        marlrdp_core::WriteBuf& output);
    // Raw pixels of 8 (through the palette), 15, 16, 24 or 32 bits onto the rectangle; source rows are
    // `width` pixels long.
    SessionResult<InclusiveRectangle> draw_raw(image::DecodedImage& image, unsigned bpp,
                                               std::span<const std::uint8_t> bytes, const InclusiveRectangle& rect,
                                               std::uint16_t width);
    SessionResult<void> append_data(std::span<const std::uint8_t> data, const FragmentMetadata& metadata);
    void fallback_after_pointer_decode_failure(image::DecodedImage& image, std::vector<UpdateKind>& items,
                                               std::size_t cache_index, std::string_view error_name);
    void store_shape(image::DecodedImage& image, std::vector<UpdateKind>& items, std::size_t cache_index,
                     SharedPointer shape);

    rfx::DecodingContext rfx_;
    marlrdp_graphics::rdp6::BitmapStreamDecoder planar_;
    CompleteData complete_data_;
    std::unordered_map<std::size_t, SharedPointer> cached_pointers_;
    std::vector<std::uint8_t> scratch_;
    palette::Palette palette_;
    std::uint32_t share_id_ = 0;
    std::uint16_t user_channel_id_ = 0;
    std::uint16_t io_channel_id_ = 0;
    std::optional<std::uint8_t> remotefx_codec_id_;
    std::size_t max_fragmented_update_size_ = DEFAULT_MAX_FRAGMENTED_UPDATE_SIZE;
    std::size_t pointer_cache_size_ = DEFAULT_POINTER_CACHE_SIZE;
    bool pointer_hidden_ = true;
    bool server_pointer_ = false;
    bool software_pointer_ = false;
};

}  // namespace marlrdp_session::fast_path
