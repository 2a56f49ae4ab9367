/*
 * Feeds each input's packets through one fresh MPPC context, bit 0 of the flags byte choosing the
 * level, so later packets can match into earlier history.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz_packets.h"
#include "marlrdp-bulk/mppc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marlrdp_bulk::mppc::MppcContext ctx(1);
    volatile std::uint32_t sink = 0;
    marlrdp_bulk::fuzzing::for_each_packet(data, size, [&](std::uint8_t flags, std::span<const std::uint8_t> payload) {
        ctx.set_level(flags & 1);
        if (auto r = ctx.decompress(payload, flags)) sink = sink + marlrdp_bulk::fuzzing::touch(*r);
    });
    return 0;
}
