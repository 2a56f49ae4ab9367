// Progressive RemoteFX decoding of arbitrary streams on one decoder: the first two bytes give the
// surface size in tiles, so grids change between inputs; the decoder lives across inputs.
#include <cstddef>
#include <cstdint>
#include <span>

#include "marlrdp-graphics/progressive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static marlrdp_graphics::progressive::ProgressiveDecoder decoder;
    if (size < 3) return 0;
    const auto width = static_cast<std::uint16_t>((data[0] % 8 + 1) * 64 - (data[2] & 31));
    const auto height = static_cast<std::uint16_t>((data[1] % 8 + 1) * 64);
    if (data[2] & 0x80) decoder.begin_frame();
    auto r = decoder.decode_bitmap(data[2] & 3, data[1] >> 6, width, height,
                                   std::span<const std::uint8_t>(data + 3, size - 3));
    (void)r;
    if (data[2] & 0x40) decoder.end_frame();
    if ((data[0] & 0xF0) == 0xF0) decoder.delete_surface(data[2] & 3);
    return 0;
}
