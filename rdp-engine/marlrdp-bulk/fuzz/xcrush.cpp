#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_packets.h"
#include "marlrdp-bulk/xcrush.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One context for the whole run (it is 2 MB); the history carries over between inputs, which
    // only widens what the matches can reach.
    static auto ctx = std::make_unique<marlrdp_bulk::xcrush::XCrushContext>();
    ctx->reset(false);
    volatile std::uint32_t sink = 0;
    marlrdp_bulk::fuzzing::for_each_packet(data, size, [&](std::uint8_t flags, std::span<const std::uint8_t> payload) {
        if (auto r = ctx->decompress(payload, flags)) sink = sink + marlrdp_bulk::fuzzing::touch(*r);
    });
    return 0;
}
