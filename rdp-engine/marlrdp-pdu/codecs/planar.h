// The RDP 6.0 planar bitmap stream (RDP6_BITMAP_STREAM): a one-byte format header followed by
// the plane bytes (an optional alpha plane and three colour planes, raw or run-length coded).
//
// Format header: bits 0-2 colour-loss level, bit 3 chroma subsampling, bit 4 RLE, bit 5 no alpha,
// bits 6-7 reserved. A raw (non-RLE) stream ends with one padding byte, which `data` leaves out.
// `data` views the received bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::codecs::planar {

enum class ColorPlaneFormat : std::uint8_t {
    Rgb,              // colour-loss level 0: red, green, blue planes (the subsampling bit is ignored)
    YCoCg,            // levels 1 to 7: luma, orange chroma, green chroma
    YCoCgSubsampled,  // the same with both chroma planes halved in each direction (rounded up)
};

struct BitmapStream {
    bool enable_rle_compression = false;
    bool use_alpha = false;  // an alpha plane precedes the colour planes
    ColorPlaneFormat color_plane_format = ColorPlaneFormat::Rgb;
    std::uint8_t color_loss_level = 0;  // 0 to 7
    std::span<const std::uint8_t> data;  // the plane bytes, without the padding byte of a raw stream

    bool has_subsampled_chroma() const { return color_plane_format == ColorPlaneFormat::YCoCgSubsampled; }

    // Consumes the whole stream. NotEnoughBytes on empty input; InvalidField "padding" when a raw
    // stream holds nothing after its header.
    static marlrdp_core::DecodeResult<BitmapStream> decode(marlrdp_core::ReadCursor& src);
    // Header, plane bytes and, for a raw stream, one zero padding byte.
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "RDP6_BITMAP_STREAM"; }
    std::size_t size() const { return 1 + data.size() + (enable_rle_compression ? 0 : 1); }
};

}  // namespace marlrdp_pdu::codecs::planar
