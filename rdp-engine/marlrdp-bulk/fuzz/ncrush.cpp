/*
 * Feeds each input's packets through one NCRUSH context built per run, so state left by one packet
 * carries into the next; rejected packets are skipped.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz_packets.h"
#include "marlrdp-bulk/ncrush.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marlrdp_bulk::ncrush::NCrushContext ctx;
    volatile std::uint32_t sink = 0;
    marlrdp_bulk::fuzzing::for_each_packet(data, size, [&](std::uint8_t flags, std::span<const std::uint8_t> payload) {
        if (auto r = ctx.decompress(payload, flags)) sink = sink + marlrdp_bulk::fuzzing::touch(*r);
    });
    return 0;
}
