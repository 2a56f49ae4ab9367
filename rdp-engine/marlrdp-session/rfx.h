// RemoteFX decoding (MS-RDPRFX) of surface-bits payloads into the client framebuffer.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-pdu/codecs/rfx_messages.h"
#include "marlrdp-session/image.h"
#include "marlrdp-session/session_error.h"

namespace marlrdp_session::rfx {

using marlrdp_pdu::codecs::rfx::ContextPdu;
using marlrdp_pdu::codecs::rfx::EntropyAlgorithm;
using marlrdp_pdu::codecs::rfx::RfxChannel;
using marlrdp_pdu::codecs::rfx::RfxRectangle;

class DecodingContext {
public:
    DecodingContext();

    // Reads any header groups and then one frame from `input`, decodes its tiles into `image`
    // through the frame's clipping rectangles (relative to the destination's top-left corner), and
    // gives the frame index with the changed rectangle. Blocks after the frame's end stay unread.
    [[nodiscard]] SessionResult<std::pair<std::uint32_t, image::InclusiveRectangle>> decode(
        image::DecodedImage& image, const image::InclusiveRectangle& destination, marlrdp_core::ReadCursor& input);

    const std::vector<RfxChannel>& channels() const { return channels_; }
    const ContextPdu& context() const { return context_; }

private:
    SessionResult<void> read_headers(marlrdp_core::ReadCursor& input);
    SessionResult<std::pair<std::uint32_t, image::InclusiveRectangle>> process_frame(
        image::DecodedImage& image, const image::InclusiveRectangle& destination, marlrdp_core::ReadCursor& input,
        std::uint32_t frame_index);
    SessionResult<std::pair<std::uint32_t, image::InclusiveRectangle>> draw_tiles(
        image::DecodedImage& image, const image::InclusiveRectangle& destination, const image::Region& clip,
        const marlrdp_pdu::codecs::rfx::TileSetPdu& tile_set, std::uint32_t frame_index);

    std::vector<RfxChannel> channels_;
    ContextPdu context_{};
    std::vector<std::uint8_t> tile_output_;
    std::array<std::vector<std::int16_t>, 3> planes_;
    std::vector<std::int16_t> scratch_;
};

// The frame's rectangles in image coordinates, clamped to the channel size.
image::Region clipping_rectangles(const std::vector<RfxRectangle>& rectangles,
                                  const image::InclusiveRectangle& destination, std::uint16_t width,
                                  std::uint16_t height);

}  // namespace marlrdp_session::rfx
