// Colour conversions: 15- and 16-bit RDP colours to 8-bit components, the RemoteFX inverse
// colour transform from YCbCr planes to 32-bit pixels, and the forward transform of a block of
// up to 64 x 64 pixels into YCbCr planes.
//
// YCbCr samples are RemoteFX component values: fixed point with 5 fractional bits, luma centred on
// zero (8-bit luma L is stored as L * 32 - 4096), chroma centred on zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "marlrdp-error/result.h"
#include "marlrdp-graphics/image_processing.h"
#include "marlrdp-graphics/io_error.h"

namespace marlrdp_graphics::color_conversion {

// Red, green, blue. Each field is scaled to 8 bits rounding to the nearest value.
std::array<std::uint8_t, 3> rdp_15bit_to_rgb(std::uint16_t value);
std::array<std::uint8_t, 3> rdp_16bit_to_rgb(std::uint16_t value);

struct YCbCr {
    std::int16_t y = 0;
    std::int16_t cb = 0;
    std::int16_t cr = 0;
    bool operator==(const YCbCr&) const = default;
};

// Three borrowed planes, walked sample by sample until any of them runs out.
struct YCbCrBuffer {
    std::span<const std::int16_t> y;
    std::span<const std::int16_t> cb;
    std::span<const std::int16_t> cr;

    std::size_t size() const;
    YCbCr operator[](std::size_t i) const { return YCbCr{y[i], cb[i], cr[i]}; }

    class Iterator {
    public:
        Iterator(const YCbCrBuffer* buffer, std::size_t index) : buffer_(buffer), index_(index) {}
        YCbCr operator*() const { return (*buffer_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        const YCbCrBuffer* buffer_;
        std::size_t index_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }
};

// One pixel of the inverse transform: red, green, blue.
std::array<std::uint8_t, 3> ycbcr_to_rgb(YCbCr sample);

// Converts floor(output.size() / 4) samples into pixels red, green, blue, 255 (rgba) or 255, red,
// green, blue (argb); trailing bytes are left alone. Fails (kind Other, nothing written) for an
// output shorter than 4 bytes or longer than 4294967295 bytes, or a plane with too few samples.
marlrdp_error::Result<void, IoError> ycbcr_to_rgba(const YCbCrBuffer& input, std::span<std::uint8_t> output);
marlrdp_error::Result<void, IoError> ycbcr_to_argb(const YCbCrBuffer& input, std::span<std::uint8_t> output);

inline constexpr std::size_t TILE_SAMPLES = 64 * 64;

// The three 64 x 64 planes of a decoded RemoteFX tile (rows of 64 samples).
struct TilePlanes {
    std::span<const std::int16_t, TILE_SAMPLES> y;
    std::span<const std::int16_t, TILE_SAMPLES> cb;
    std::span<const std::int16_t, TILE_SAMPLES> cr;
};

// How tile_to_bgra writes: through the caches, or past them (streaming stores where the processor
// has them and a row starts 16-byte aligned) for an image too large to stay cached. Streamed
// pixels are seen by other threads only after fence_streamed_stores().
enum class Store { Cached, Streamed };

// Converts the width x height piece of a tile whose top-left sample is (x, y) into pixels blue,
// green, red, 255 (the pixels of ycbcr_to_rgba with red and blue exchanged), written at `output`
// with rows `stride` bytes apart. Fails (kind Other, nothing written) for a piece that is empty or
// leaves the tile, a stride shorter than a row, or an output too short for the piece.
marlrdp_error::Result<void, IoError> tile_to_bgra(const TilePlanes& planes, std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t width, std::uint32_t height,
                                                  std::span<std::uint8_t> output, std::size_t stride,
                                                  Store store = Store::Cached);

// Orders the streamed stores made so far before any later store of this thread.
void fence_streamed_stores();

struct ConversionError {
    std::string message;
    const std::string& to_string() const { return message; }
    bool operator==(const ConversionError&) const = default;
};

// Converts width x height pixels of `input` (rows `stride` bytes apart) into the three 64 x 64
// planes (rows of 64 samples); samples outside the block are not touched.
marlrdp_error::Result<void, ConversionError> to_64x64_ycbcr_tile(
    std::span<const std::uint8_t> input, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
    image_processing::PixelFormat format, std::span<std::int16_t, TILE_SAMPLES> y,
    std::span<std::int16_t, TILE_SAMPLES> cb, std::span<std::int16_t, TILE_SAMPLES> cr);

}  // namespace marlrdp_graphics::color_conversion
