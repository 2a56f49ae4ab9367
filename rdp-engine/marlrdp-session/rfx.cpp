/*
 * Decodes RemoteFX frames from a stream of blocks into the framebuffer. decode() reads header
 * groups, whose channels and entropy algorithm stay in the context for later frames, until a frame
 * begins. process_frame() then takes the region, tile set and frame end in that order and checks
 * them before drawing. Images in BGRA or BGRX order get their tiles converted straight into their
 * rows by draw_tiles(); the others go through a tile buffer and apply_tile(). Both paths reuse the
 * context's planes and scratch buffer for each tile, so one context can't decode two frames at
 * once.
 */
#include "marlrdp-session/rfx.h"

#include <algorithm>
#include <span>
#include <string>

#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/dwt.h"
#include "marlrdp-graphics/rlgr.h"
#include "marlrdp-graphics/subband_reconstruction.h"
#include "marlrdp-session/events.h"

namespace marlrdp_session::rfx {

namespace rfxm = marlrdp_pdu::codecs::rfx;
namespace cc = marlrdp_graphics::color_conversion;
using image::InclusiveRectangle;
using image::Region;

namespace {

using Plane = std::span<std::int16_t, 4096>;

// The part of a clipping region's extents that lies in the image: a region may reach past the
// image's edges (its rectangles come from the server), the changed area never does. Nothing of
// it inside gives the zero rectangle.
InclusiveRectangle inside_image(const image::DecodedImage& image, const InclusiveRectangle& extents) {
    // Without this check a side of 0 would turn into a last column or row of 65535 in the casts
    // below.
    if (image.width() == 0 || image.height() == 0) return {};
    const InclusiveRectangle all{0, 0, static_cast<std::uint16_t>(image.width() - 1),
                                 static_cast<std::uint16_t>(image.height() - 1)};
    return extents.intersect(all).value_or(InclusiveRectangle{});
}

// The three components of a tile into 64 x 64 planes of YCbCr samples.
SessionResult<void> decode_planes(const rfxm::Tile& tile, const std::array<const rfxm::Quant*, 3>& quants,
                                  EntropyAlgorithm entropy, std::array<std::vector<std::int16_t>, 3>& planes,
                                  std::vector<std::int16_t>& scratch) {
    const std::span<const std::uint8_t> data[3] = {tile.y_data, tile.cb_data, tile.cr_data};
    // Each component has its own data and quantizer but shares the scratch buffer, which the next
    // component overwrites. The callers read the finished samples from planes.
    for (std::size_t i = 0; i < 3; ++i) {
        Plane plane(planes[i].data(), 4096);
        if (auto r = marlrdp_graphics::rlgr::decode(entropy, data[i], plane); !r) {
            return std::unexpected(session_custom_text("decode_component", r.error().to_string()));
        }
        // In RemoteFX the last 64 coefficients, 4032 to 4095, are the 8 x 8 lowest-frequency band,
        // sent as differences from one value to the next. They have to be summed back before the
        // wavelet step uses them.
        marlrdp_graphics::subband_reconstruction::decode(plane.subspan(4032, 64));
        marlrdp_graphics::dwt::decode_dequantized(plane, Plane(scratch.data(), 4096), *quants[i]);
    }
    return {};
}

// Leaves 64 x 64 pixels of 4 bytes in output, in the RGBA order that process_frame() names to
// apply_tile(). When decode_planes() fails, output still holds the tile before, so it must not be
// drawn after an error.
SessionResult<void> decode_tile(const rfxm::Tile& tile, const std::array<const rfxm::Quant*, 3>& quants,
                                EntropyAlgorithm entropy, std::vector<std::uint8_t>& output,
                                std::array<std::vector<std::int16_t>, 3>& planes, std::vector<std::int16_t>& scratch) {
    MARLRDP_TRY_VOID(decode_planes(tile, quants, entropy, planes, scratch));
    const cc::YCbCrBuffer input{planes[0], planes[1], planes[2]};
    if (auto r = cc::ycbcr_to_rgba(input, output); !r) {
        return std::unexpected(session_custom_text("decode_tile", r.error().to_string()));
    }
    return {};
}

// Images larger than this are written past the caches: they would not stay cached, and streaming
// stores spare the reads of the lines they replace.
constexpr std::size_t STREAMED_IMAGE_BYTES = std::size_t{2} << 20;

// The context text names the step that was reading, which tells apart failures that come from the
// same block decoder.
SessionResult<rfxm::Block> next_block(marlrdp_core::ReadCursor& input, std::string_view context) {
    auto block = rfxm::Block::decode(input);
    if (!block) return std::unexpected(session_custom(context, std::move(block).error()));
    return std::move(*block);
}

}  // namespace

// The buffers are sized once and never resized: 64 * 64 * 4 = 16384 bytes for a tile of pixels and
// 4096 samples for each plane and the scratch. The fixed-size Plane spans laid over them need all
// 4096 elements.
DecodingContext::DecodingContext()
    : tile_output_(64 * 64 * 4),
      planes_{std::vector<std::int16_t>(4096), std::vector<std::int16_t>(4096), std::vector<std::int16_t>(4096)},
      scratch_(4096) {}

// Shifts each rectangle by the destination's corner and limits its inclusive edges to the last
// column and row. With a 1920 x 1080 channel and a destination at 1900, 50, a 64 x 64 rectangle at
// 0, 0 has a right edge of 1963, cut to 1919, and a bottom edge of 113, which stays.
Region clipping_rectangles(const std::vector<RfxRectangle>& rectangles, const InclusiveRectangle& destination,
                           std::uint16_t width, std::uint16_t height) {
    Region region;
    const auto w1 = static_cast<std::uint16_t>(width - 1);
    const auto h1 = static_cast<std::uint16_t>(height - 1);
    for (const auto& r : rectangles) {
        const auto left = static_cast<std::uint16_t>(destination.left + r.x);
        const auto top = static_cast<std::uint16_t>(destination.top + r.y);
        const auto right = static_cast<std::uint16_t>(destination.left + r.x + r.width - 1);
        const auto bottom = static_cast<std::uint16_t>(destination.top + r.y + r.height - 1);
        region.union_rectangle({std::min(left, w1), std::min(top, h1), std::min(right, w1), std::min(bottom, h1)});
    }
    return region;
}

// Reads exactly three blocks, in any order, after a sync block. The channels and context blocks
// must both be among them, and of two blocks of one kind the later counts. Results wait in locals
// until the checks pass, so a bad group leaves the earlier channels and context in force.
SessionResult<void> DecodingContext::read_headers(marlrdp_core::ReadCursor& input) {
    std::optional<rfxm::ChannelsPdu> channels;
    std::optional<rfxm::ContextPdu> context;
    for (int i = 0; i < 3; ++i) {
        MARLRDP_TRY_ASSIGN(auto block, next_block(input, "decode headers"));
        if (block.get_if<rfxm::CodecVersionsPdu>()) continue;
        if (auto* c = block.get_if<rfxm::ChannelsPdu>()) {
            channels = std::move(*c);
        } else if (auto* x = block.get_if<rfxm::ContextPdu>()) {
            context = *x;
        } else {
            return std::unexpected(session_general("unexpected RFX block type"));
        }
    }
    if (!context) return std::unexpected(session_general("context header is missing"));
    if (!channels) return std::unexpected(session_general("channels header is missing"));
    // process_frame() takes the first channel, so an empty list is refused before it can replace a
    // usable one.
    if (channels->channels.empty()) return std::unexpected(session_general("no RFX channel announced"));
    channels_ = std::move(channels->channels);
    context_ = *context;
    return {};
}

SessionResult<std::pair<std::uint32_t, InclusiveRectangle>> DecodingContext::decode(
    image::DecodedImage& image, const InclusiveRectangle& destination, marlrdp_core::ReadCursor& input) {
    // Each sync block starts a new header group that replaces the one before. The loop ends with
    // the first frame or with an error, so one call gives at most one frame.
    for (;;) {
        MARLRDP_TRY_ASSIGN(auto block, next_block(input, "decode block"));
        if (block.get_if<rfxm::SyncPdu>()) {
            MARLRDP_TRY_VOID(read_headers(input));
            continue;
        }
        if (auto* begin = block.get_if<rfxm::FrameBeginPdu>())
            return process_frame(image, destination, input, begin->index);
        // Blocks that belong inside a header group or a frame are errors here, such as a region
        // with no frame begin ahead of it.
        return std::unexpected(session_reason(
            "rfx::DecodingContext",
            std::string("unexpected RFX block type: ") + std::string(rfxm::block_type_name(block.block_type()))));
    }
}

SessionResult<std::pair<std::uint32_t, InclusiveRectangle>> DecodingContext::process_frame(
    image::DecodedImage& image, const InclusiveRectangle& destination, marlrdp_core::ReadCursor& input,
    std::uint32_t frame_index) {
    // The list is empty until a header group has been read, so a new context refuses a stream that
    // opens with a frame.
    if (channels_.empty()) return std::unexpected(session_general("no RFX channel found"));
    const RfxChannel channel = channels_.front();
    // Negative sizes must stop here: the 16-bit casts below would turn -1 into 65535.
    if (channel.width < 0) return std::unexpected(session_general("invalid width"));
    if (channel.height < 0) return std::unexpected(session_general("invalid height"));

    // All three blocks are read before any drawing, so a frame that lacks its end changes no
    // pixel. The block variables must outlive region and tile_set, which point into them.
    MARLRDP_TRY_ASSIGN(auto region_block, next_block(input, "decode region"));
    auto* region = region_block.get_if<rfxm::RegionPdu>();
    if (!region) return std::unexpected(session_general("unexpected block type"));
    MARLRDP_TRY_ASSIGN(auto tile_set_block, next_block(input, "decode tile_set"));
    auto* tile_set = tile_set_block.get_if<rfxm::TileSetPdu>();
    if (!tile_set) return std::unexpected(session_general("unexpected block type"));
    MARLRDP_TRY_ASSIGN(auto end_block, next_block(input, "decode frame_end"));
    if (!end_block.get_if<rfxm::FrameEndPdu>()) return std::unexpected(session_general("unexpected block type"));

    const auto cw = static_cast<std::uint16_t>(channel.width);
    const auto ch = static_cast<std::uint16_t>(channel.height);
    // An empty rectangle list stands for the whole channel, not for an empty region.
    const Region clip = region->rectangles.empty()
                            ? clipping_rectangles({RfxRectangle{0, 0, cw, ch}}, destination, cw, ch)
                            : clipping_rectangles(region->rectangles, destination, cw, ch);
    MARLRDP_TRACE("RemoteFX frame " + std::to_string(frame_index) + ", destination " + destination.debug_string() +
                  ", clipping rectangles: " + clip.debug_string());

    // Every tile must name quantizers of its tile set before any tile is drawn.
    const auto& quants = tile_set->quants;
    for (const auto& tile : tile_set->tiles) {
        if (tile.y_quant_index >= quants.size() || tile.cb_quant_index >= quants.size() ||
            tile.cr_quant_index >= quants.size()) {
            return std::unexpected(session_reason(
                "rfx::DecodingContext",
                "tile quantizer index out of range: " + std::to_string(quants.size()) + " quantizers in the tile set"));
        }
    }

    // The report starts from the clip's extents, so it may be larger than the area the tiles
    // cover.
    InclusiveRectangle changed = inside_image(image, clip.extents);
    // The direct conversion writes blue first, so only these two pixel orders can use it.
    // draw_tiles() works out the changed rectangle again for itself.
    if (image.pixel_format() == image::PixelFormat::BgrA32 || image.pixel_format() == image::PixelFormat::BgrX32) {
        return draw_tiles(image, destination, clip, *tile_set, frame_index);
    }
    for (const auto& tile : tile_set->tiles) {
        const std::array<const rfxm::Quant*, 3> q = {&quants[tile.y_quant_index], &quants[tile.cb_quant_index],
                                                     &quants[tile.cr_quant_index]};
        MARLRDP_TRY_VOID(decode_tile(tile, q, context_.entropy_algorithm, tile_output_, planes_, scratch_));
        // Tile positions count in steps of 64 pixels from the destination's corner: tile.x of 2
        // with a destination left of 10 gives columns 138 to 201.
        const auto left = static_cast<std::uint16_t>(tile.x * 64 + destination.left);
        const auto top = static_cast<std::uint16_t>(tile.y * 64 + destination.top);
        const InclusiveRectangle tile_rect{left, top, static_cast<std::uint16_t>(left + 63),
                                           static_cast<std::uint16_t>(top + 63)};
        MARLRDP_TRY_ASSIGN(auto r, image.apply_tile(tile_output_, image::PixelFormat::RgbA32, clip, tile_rect));
        changed = changed.union_with(r);
    }
    return std::pair{frame_index, changed};
}

// The tiles converted straight into the rows of an image in BGRA order: the pixels, changed
// rectangle and pointer layer of a tile buffer placed with apply_tile for each tile, without the
// buffer, and with the pointer taken out and drawn again once for the frame instead of per tile.
// A large image is written past the caches, fenced before the pointer is drawn and on return.
SessionResult<std::pair<std::uint32_t, InclusiveRectangle>> DecodingContext::draw_tiles(
    image::DecodedImage& image, const InclusiveRectangle& destination, const Region& clip,
    const rfxm::TileSetPdu& tile_set, std::uint32_t frame_index) {
    InclusiveRectangle changed = inside_image(image, clip.extents);
    // Returns before the pointer is touched, as there is nothing to draw; the clip's extents are
    // still reported as changed.
    if (tile_set.tiles.empty()) return std::pair{frame_index, changed};
    // A region outside the image draws nothing; each tile then reports the zero rectangle.
    const bool drawable = image.contains(clip.extents);
    // The pointer's pixels are part of the image, so they come out before the tiles are written.
    // Otherwise its back buffer would later put old pixels over new ones. drawn collects the area
    // this changes, and hidden tells finish() to draw the pointer again.
    auto [drawn, hidden] =
        drawable ? image.pointer_rendering_begin(clip.extents) : std::pair{InclusiveRectangle{}, false};
    // A 1024 x 512 image takes exactly 2097152 bytes and is still written through the caches; 1280
    // x 720 takes 3686400 and is streamed.
    const auto store = image.data().size() > STREAMED_IMAGE_BYTES ? cc::Store::Streamed : cc::Store::Cached;
    // Each return below must call this first, errors included, or the pointer would stay missing
    // from the image. The fence stands ahead of the early return because streamed stores need it
    // even when no pointer was hidden.
    const auto finish = [&] {
        if (store == cc::Store::Streamed) cc::fence_streamed_stores();
        if (!hidden) return;
        if (auto r = image.apply_pointer_layer(true)) drawn = drawn.union_with(*r);
    };
    const std::span<std::uint8_t> pixels = image.mutable_data();
    const std::size_t stride = image.stride();
    const auto& quants = tile_set.quants;
    for (const auto& tile : tile_set.tiles) {
        const auto left = static_cast<std::uint16_t>(tile.x * 64 + destination.left);
        const auto top = static_cast<std::uint16_t>(tile.y * 64 + destination.top);
        const InclusiveRectangle tile_rect{left, top, static_cast<std::uint16_t>(left + 63),
                                           static_cast<std::uint16_t>(top + 63)};
        const std::array<const rfxm::Quant*, 3> q = {&quants[tile.y_quant_index], &quants[tile.cb_quant_index],
                                                     &quants[tile.cr_quant_index]};
        // Runs even when nothing can be drawn, so damaged tile data fails here just as it does on
        // the tile buffer path.
        if (auto r = decode_planes(tile, q, context_.entropy_algorithm, planes_, scratch_); !r) {
            finish();
            return std::unexpected(std::move(r).error());
        }
        // Extents that reach even partly past the image rule out drawing for the whole frame,
        // which keeps the row offsets below within the pixels.
        if (!drawable) continue;
        MARLRDP_TRACE("Tile: " + tile_rect.debug_string());
        const cc::TilePlanes planes{Plane(planes_[0].data(), 4096), Plane(planes_[1].data(), 4096),
                                    Plane(planes_[2].data(), 4096)};
        // The pieces of disjoint clipping rectangles are disjoint; each lies inside the region's
        // extents and so inside the image.
        for (const auto& clip_rect : clip.rectangles) {
            // A tile cut by several clipping rectangles is decoded once and converted piece by
            // piece.
            const auto piece = clip_rect.intersect(tile_rect);
            if (!piece) continue;
            const InclusiveRectangle& r = *piece;
            const std::uint32_t width = r.right - r.left + 1u;
            const std::uint32_t height = r.bottom - r.top + 1u;
            // The source offset counts from the tile's corner, the target from the image's. For a
            // tile that starts at column 138, a piece from column 150 reads from sample column 12
            // and writes from byte 600 of the row.
            auto converted =
                cc::tile_to_bgra(planes, r.left - tile_rect.left, r.top - tile_rect.top, width, height,
                                 pixels.subspan(std::size_t{r.top} * stride + std::size_t{r.left} * 4), stride, store);
            if (!converted) {
                finish();
                return std::unexpected(session_custom_text("decode_tile", converted.error().to_string()));
            }
        }
    }
    finish();
    // The pointer can reach past the clip, so the area changed by removing and redrawing it is
    // added to the report.
    return std::pair{frame_index, changed.union_with(drawn)};
}

}  // namespace marlrdp_session::rfx
