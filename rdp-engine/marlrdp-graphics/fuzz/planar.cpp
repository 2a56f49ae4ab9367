// Planar bitmaps: two bytes of width and height, then the bitmap stream. One decoder serves every
// input, as it does for a connection, so its reused plane buffer is exercised too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "marlrdp-graphics/rdp6.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static marlrdp_graphics::rdp6::BitmapStreamDecoder decoder;
    if (size < 2) return 0;
    const std::size_t width = data[0];
    const std::size_t height = data[1];
    std::vector<std::uint8_t> dst = {0x5A};
    auto r = decoder.decode_bitmap_stream_to_rgb24(std::span<const std::uint8_t>(data + 2, size - 2), dst, width, height);
    if (r ? dst.size() != 1 + width * height * 3 : dst.size() != 1) std::abort();
    if (dst[0] != 0x5A) std::abort();
    if (!r) (void)r.error().to_string();
    return 0;
}
