// ClearCodec decoding of arbitrary bitmaps on one decoder, whose caches live across inputs. The
// first two bytes give the destination size (up to 64 x 64).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "marlrdp-graphics/clearcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto decoder = std::make_unique<marlrdp_graphics::clearcodec::ClearCodecDecoder>();
    if (size < 2) return 0;
    const std::uint16_t width = static_cast<std::uint16_t>(data[0] % 64 + 1);
    const std::uint16_t height = static_cast<std::uint16_t>(data[1] % 64 + 1);
    auto r = decoder->decode(std::span<const std::uint8_t>(data + 2, size - 2), width, height);
    if (r && r->size() != std::size_t{width} * height * 4) __builtin_trap();
    return 0;
}
