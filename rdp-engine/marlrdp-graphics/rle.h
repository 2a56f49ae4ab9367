// Interleaved run-length decoding of bitmaps at 8, 15, 16 and 24 bits per pixel.
//
// Scanlines are written in the order they come (the first one of the stream is the first row of
// the output). Pixels of more than one byte are little-endian; 24-bit pixels are blue, green, red.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "marlrdp-error/result.h"

namespace marlrdp_graphics::rle {

// The layout of the decoded pixels.
enum class RlePixelFormat { Rgb24, Rgb16, Rgb15, Rgb8 };

struct RleError {
    enum class Kind {
        InvalidBpp,            // a = bits per pixel
        BadOrderCode,
        NotEnoughBytes,        // a = expected, b = received
        InvalidImageSize,      // a = bytes still free in the output, b = bytes required
        EmptyImage,
        UnexpectedZeroLength,
        ImageTooLarge,         // a = width, b = height: beyond what the decoder accepts
        InputTooShort,         // a = input bytes, b = pixels: the input cannot describe that many
    };
    Kind kind = Kind::BadOrderCode;
    std::size_t a = 0;
    std::size_t b = 0;

    std::string to_string() const;
    bool operator==(const RleError&) const = default;
};

// Largest accepted side and pixel count of a bitmap.
inline constexpr std::size_t MAX_SIDE = 32766;
inline constexpr std::size_t MAX_PIXELS = std::size_t{8192} * 8192;
// The most pixels one input byte can describe (a mega dithered run at 8 bits per pixel sets
// 131070 pixels for 5 bytes), and the size below which any input, even an empty one, is taken.
inline constexpr std::size_t MAX_PIXELS_PER_INPUT_BYTE = 26214;
inline constexpr std::size_t SMALL_IMAGE_PIXELS = 64 * 64;

// An order code: the order byte >> 5 below 0xC0, >> 4 from 0xC0 to 0xEF, itself from 0xF0.
struct Code {
    std::uint8_t value = 0;

    static Code from_order_byte(std::uint8_t order_byte);
    // The run length of this order, reading any extension bytes at `input[pos]` (pos advances).
    marlrdp_error::Result<std::size_t, RleError> extract_run_length(std::uint8_t order_byte,
                                                                    std::span<const std::uint8_t> input,
                                                                    std::size_t& pos) const;
    // "0xF0 MEGA_MEGA_BG_RUN"; codes that are not orders show "UNKNOWN".
    std::string debug_string() const;
    bool operator==(const Code&) const = default;
};

// Resizes `dst` to width * height * bytes per pixel (zero-filling new bytes) and decodes `input`
// into it. Bytes no order reaches keep their value. Fails with InvalidBpp for a depth other than
// 8, 15, 16 or 24, EmptyImage for a zero side, ImageTooLarge / InputTooShort (before anything is
// allocated) for a bitmap the input cannot be, and the order errors otherwise.
marlrdp_error::Result<RlePixelFormat, RleError> decompress(std::span<const std::uint8_t> input,
                                                           std::vector<std::uint8_t>& dst, std::size_t width,
                                                           std::size_t height, std::size_t bpp);

}  // namespace marlrdp_graphics::rle
