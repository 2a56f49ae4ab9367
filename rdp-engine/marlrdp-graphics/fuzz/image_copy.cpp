// ImageRegion::copy_to with views taken from the input: any rectangle, step and layout, over
// buffers of any size, must copy in bounds or fail.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "marlrdp-graphics/image_processing.h"

namespace ip = marlrdp_graphics::image_processing;
using Rect = marlrdp_pdu::geometry::InclusiveRectangle;

namespace {

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

ip::PixelFormat format(std::uint8_t b) { return static_cast<ip::PixelFormat>(0x20010888u + (b & 7u) * 32768u); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 24) return 0;
    // Rectangles are kept small, so that buffers fit; steps and buffer lengths are free.
    auto rect = [](const std::uint8_t* p) {
        return Rect{static_cast<std::uint16_t>(p[0] % 80), static_cast<std::uint16_t>(p[1] % 80),
                    static_cast<std::uint16_t>(p[2] % 80), static_cast<std::uint16_t>(p[3] % 80)};
    };
    const Rect src_rect = rect(data);
    const Rect dst_rect = rect(data + 4);
    const std::uint16_t src_step = u16(data + 8) % 512;
    const std::uint16_t dst_step = u16(data + 10) % 512;
    const std::size_t src_len = u16(data + 12) % 40000;
    const std::size_t dst_len = u16(data + 14) % 40000;
    std::vector<std::uint8_t> src(src_len);
    for (std::size_t i = 0; i < src_len; ++i) src[i] = data[16 + i % (size - 16)];
    std::vector<std::uint8_t> dst(dst_len, 0);
    ip::ImageRegion from{src_rect, src_step, format(data[16]), src};
    ip::ImageRegionMut to{dst_rect, dst_step, format(data[17]), dst};
    auto r = from.copy_to(to);
    if (!r) {
        for (auto b : dst)
            if (b != 0) __builtin_trap();  // a failed copy writes nothing
    }
    auto c = ip::read_color(format(data[18]), std::span<const std::uint8_t>(data + 19, data[18] % 6));
    (void)c;
    return 0;
}
