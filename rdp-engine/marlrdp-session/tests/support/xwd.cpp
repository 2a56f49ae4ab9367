/*
 * Turns an X window dump held in memory into tightly packed 8-bit RGB. The header is read first,
 * as big-endian words, and gives the pixel layout, the colour masks and the place where the pixels
 * start. Each pixel is then assembled from its bytes in the dump's own byte order and split into
 * channels by mask. Unsupported formats and buffers shorter than the header promises yield an
 * empty optional.
 */
#include "marlrdp-session/tests/support/xwd.h"

#include <bit>

namespace marlrdp_session::test {

namespace {

// Does no bounds check of its own. The 100-byte minimum in parse_xwd covers each header offset it
// is called with.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A channel of a pixel by its mask, scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    // A zero mask has to leave early, as it would make max zero and the final division invalid.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const std::uint32_t v = (pixel & mask) >> shift;
    const std::uint32_t max = (1u << bits) - 1;
    // Adding half of max rounds to the nearest value. For the 5-bit mask 0xF800, v = 16 gives
    // (4080 + 15) / 31 = 132, and v = 31 gives 255, so full intensity stays full.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

std::optional<RgbImage> parse_xwd(const std::vector<std::uint8_t>& b) {
    if (b.size() < 100) return std::nullopt;
    const std::uint32_t header_size = be32(b, 0);
    const std::uint32_t format = be32(b, 8);
    const std::uint32_t width = be32(b, 16), height = be32(b, 20);
    const std::uint32_t byte_order = be32(b, 28);
    const std::uint32_t bpp = be32(b, 44), bytes_per_line = be32(b, 48);
    const std::uint32_t rmask = be32(b, 56), gmask = be32(b, 60), bmask = be32(b, 64);
    const std::uint32_t ncolors = be32(b, 76);
    // Format 2 is ZPixmap, where each pixel's bits lie together. Only whole-byte pixel sizes of 2,
    // 3 or 4 bytes pass, which the byte loop below relies on.
    if (format != 2 || (bpp != 16 && bpp != 24 && bpp != 32)) return std::nullopt;
    // The colour table sits between header and pixels at 12 bytes an entry, and must be skipped
    // even though the masks make it unneeded. A 100-byte header with 256 colours puts the pixels
    // at 3172.
    const std::size_t data = std::size_t{header_size} + std::size_t{ncolors} * 12;
    if (b.size() < data + std::size_t{bytes_per_line} * height) return std::nullopt;
    RgbImage img{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    const std::size_t bytes = bpp / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Rows advance by bytes_per_line, not by width, because dump rows may end in padding.
            // The output rows have none.
            const std::uint8_t* p = b.data() + data + std::size_t{y} * bytes_per_line + x * bytes;
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < bytes; ++k) {
                // For a 16-bit pixel stored as 12 34, order 0 yields 0x3412 and any other order
                // yields 0x1234.
                const std::size_t i = byte_order == 0 ? k : bytes - 1 - k;  // 0: least significant first
                v |= std::uint32_t{p[i]} << (8 * k);
            }
            std::uint8_t* o = img.rgb.data() + (std::size_t{y} * width + x) * 3;
            o[0] = channel(v, rmask);
            o[1] = channel(v, gmask);
            o[2] = channel(v, bmask);
        }
    }
    return img;
}

}  // namespace marlrdp_session::test
