/*
 * Reads and writes a planar bitmap stream as one format byte followed by plane bytes, which are
 * not split into planes here. Decoding turns the header bits into fields and views the planes in
 * the input; encoding rebuilds the byte from those fields. On both sides the RLE flag decides
 * whether a padding byte follows the planes.
 */
#include "marlrdp-pdu/codecs/planar.h"

namespace marlrdp_pdu::codecs::planar {

namespace {

constexpr std::string_view DECODE_CTX = "marlrdp_pdu::codecs::planar::BitmapStream::decode";
constexpr std::string_view ENCODE_CTX = "marlrdp_pdu::codecs::planar::BitmapStream::encode";

constexpr std::uint8_t CLL_MASK = 0x07;
constexpr std::uint8_t CS_FLAG = 0x08;
constexpr std::uint8_t RLE_FLAG = 0x10;
constexpr std::uint8_t NA_FLAG = 0x20;

}  // namespace

marlrdp_core::DecodeResult<BitmapStream> BitmapStream::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(DECODE_CTX, src, 1);
    const std::uint8_t header = src.read_u8();

    BitmapStream out;
    out.color_loss_level = header & CLL_MASK;
    out.enable_rle_compression = (header & RLE_FLAG) != 0;
    out.use_alpha = (header & NA_FLAG) == 0;
    // Level 0 wins over the subsampling bit: 0x08 gives Rgb, 0x0A (level 2) gives YCoCgSubsampled
    // and 0x02 gives YCoCg.
    if (out.color_loss_level == 0) {
        out.color_plane_format = ColorPlaneFormat::Rgb;
    } else if ((header & CS_FLAG) != 0) {
        out.color_plane_format = ColorPlaneFormat::YCoCgSubsampled;
    } else {
        out.color_plane_format = ColorPlaneFormat::YCoCg;
    }

    if (out.enable_rle_compression) {
        out.data = src.read_remaining();
    } else {
        // Without this check, remaining() - 1 would wrap on an empty rest. A lone padding byte
        // passes and yields empty data.
        if (src.remaining() == 0) {
            return std::unexpected(marlrdp_core::invalid_field<marlrdp_core::DecodeError>(
                DECODE_CTX, "padding", "missing padding byte from zero-sized non-RLE bitmap data", src.pos()));
        }
        out.data = src.read_slice(src.remaining() - 1);
        src.advance(1);
    }
    return out;
}

marlrdp_core::EncodeResult<void> BitmapStream::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(ENCODE_CTX, dst, size());
    // The level has to agree with the format, because a header with level 0 decodes as Rgb
    // whatever color_plane_format held.
    std::uint8_t header = color_loss_level & CLL_MASK;
    if (color_plane_format == ColorPlaneFormat::YCoCgSubsampled) header |= CS_FLAG;
    if (enable_rle_compression) header |= RLE_FLAG;
    if (!use_alpha) header |= NA_FLAG;
    dst.write_u8(header);
    dst.write_slice(data);
    if (!enable_rle_compression) dst.write_u8(0);
    return {};
}

}  // namespace marlrdp_pdu::codecs::planar
