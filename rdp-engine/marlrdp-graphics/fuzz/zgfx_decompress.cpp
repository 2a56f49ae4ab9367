// ZGFX decompression of arbitrary messages on one decompressor, whose history lives across inputs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "marlrdp-graphics/zgfx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto decompressor = std::make_unique<marlrdp_graphics::zgfx::Decompressor>();
    std::vector<std::uint8_t> out;
    auto r = decompressor->decompress(std::span<const std::uint8_t>(data, size), out);
    if (r && *r != out.size()) __builtin_trap();
    return 0;
}
