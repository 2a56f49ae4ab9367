// RDP 6.0 planar bitmaps: an optional alpha plane and three colour planes (red, green, blue, or
// luma and two chroma planes with colour loss and optional chroma subsampling), each raw or
// run-length coded scanline by scanline, decoded to 24-bit pixels red, green, blue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-error/result.h"
#include "marlrdp-graphics/io_error.h"

namespace marlrdp_graphics::rdp6 {

struct RleDecodeError {
    enum class Kind {
        ReadCompressedData,       // io: UnexpectedEof "failed to fill whole buffer"
        WriteDecompressedData,    // io: WriteZero "failed to write whole buffer"
        InvalidSegmentHeader,
        SegmentDoNotFitScanline,
    };
    Kind kind = Kind::InvalidSegmentHeader;

    static RleDecodeError read_compressed_data() { return {Kind::ReadCompressedData}; }
    static RleDecodeError write_decompressed_data() { return {Kind::WriteDecompressedData}; }

    std::string to_string() const;
    std::string debug_string() const;
    // The I/O error under ReadCompressedData and WriteDecompressedData.
    std::optional<IoError> source() const;
    bool operator==(const RleDecodeError&) const = default;
};

struct BitmapDecodeError {
    enum class Kind {
        Decode,                       // the stream header did not decode
        Rle,                          // a plane did not decode
        InvalidUncompressedDataSize,  // a raw stream is too short for its planes
        ImageTooLarge,                // the sides exceed what the decoder accepts
    };
    Kind kind = Kind::InvalidUncompressedDataSize;
    std::variant<std::monostate, marlrdp_core::DecodeError, RleDecodeError> payload;

    std::string to_string() const;
    std::string debug_string() const;
};

struct RleEncodeError {
    enum class Kind { NotEnoughData, BufferTooSmall };
    Kind kind = Kind::NotEnoughData;
    std::string to_string() const;
    bool operator==(const RleEncodeError&) const = default;
};

struct BitmapEncodeError {
    enum class Kind { Encode, Rle };
    Kind kind = Kind::Rle;
    std::variant<std::monostate, marlrdp_core::EncodeError, RleEncodeError> payload;
    std::string to_string() const;
};

// Largest accepted side and pixel count of a planar bitmap.
inline constexpr std::size_t MAX_SIDE = 32766;
inline constexpr std::size_t MAX_PIXELS = std::size_t{8192} * 8192;
// The most bytes one control byte of a plane scanline expands to.
inline constexpr std::size_t MAX_SEGMENT_BYTES = 47;

// Decodes scanlines of one plane.
class RlePlaneDecoder {
public:
    RlePlaneDecoder(std::size_t width, std::size_t height) : width_(width), height_(height) {}

    // Decodes one scanline of `width` bytes into `dst`; returns the input bytes consumed.
    marlrdp_error::Result<std::size_t, RleDecodeError> decode_scanline(std::span<const std::uint8_t> src,
                                                                       std::span<std::uint8_t> dst);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }

private:
    std::size_t width_;
    std::size_t height_;
};

// Decodes an RLE plane of `height` scanlines of `width` bytes (the first absolute, the others as
// deltas to the row above) into `dst`; returns the input bytes consumed. A `dst` shorter than the
// rows fails with WriteDecompressedData.
marlrdp_error::Result<std::size_t, RleDecodeError> decompress_8bpp_plane(std::span<const std::uint8_t> src,
                                                                         std::span<std::uint8_t> dst, std::size_t width,
                                                                         std::size_t height);

class BitmapStreamDecoder {
public:
    // Appends width * height * 3 bytes (red, green, blue per pixel, scanlines as stored) to `dst`.
    // On failure nothing is appended. The dimensions are checked against the input before
    // anything is allocated.
    marlrdp_error::Result<void, BitmapDecodeError> decode_bitmap_stream_to_rgb24(std::span<const std::uint8_t> input,
                                                                                 std::vector<std::uint8_t>& dst,
                                                                                 std::size_t width, std::size_t height);

private:
    std::vector<std::uint8_t> planes_;  // decoded colour planes, reused from bitmap to bitmap
};

class RlePlaneEncoder {
public:
    // Writes `raw` followed by a run of `run_length` copies of its last byte as plane segments;
    // returns the bytes written.
    marlrdp_error::Result<std::size_t, RleEncodeError> encode_segment(std::span<const std::uint8_t> raw,
                                                                      std::size_t run_length,
                                                                      marlrdp_core::WriteCursor& dst);
};

}  // namespace marlrdp_graphics::rdp6
