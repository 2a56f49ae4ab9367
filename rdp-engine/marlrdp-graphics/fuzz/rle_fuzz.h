// Shared body of the interleaved RLE fuzz targets: two bytes of width and height, then the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "marlrdp-graphics/rle.h"

namespace rle_fuzz {

inline int run(const std::uint8_t* data, std::size_t size, std::size_t bpp) {
    if (size < 2) return 0;
    const std::size_t width = data[0];
    const std::size_t height = data[1];
    std::span<const std::uint8_t> input(data + 2, size - 2);
    std::vector<std::uint8_t> dst;
    auto r = marlrdp_graphics::rle::decompress(input, dst, width, height, bpp);
    if (r && dst.size() != width * height * ((bpp + 7) / 8)) std::abort();
    if (!r) (void)r.error().to_string();
    return 0;
}

}  // namespace rle_fuzz
