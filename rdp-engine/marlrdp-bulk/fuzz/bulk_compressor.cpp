// The front: any compression byte, any payload, every context behind one compressor.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_packets.h"
#include "marlrdp-bulk/bulk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept across inputs so the contexts are allocated once; the type given here steers only
    // compress, which is not called.
    static auto bulk = std::make_unique<marlrdp_bulk::BulkCompressor>(marlrdp_bulk::CompressionType::Rdp61);
    bulk->reset();
    // Volatile, so the reads made by touch cannot be optimised away.
    volatile std::uint32_t sink = 0;
    marlrdp_bulk::fuzzing::for_each_packet(data, size, [&](std::uint8_t flags, std::span<const std::uint8_t> payload) {
        if (auto r = bulk->decompress(payload, flags)) sink = sink + marlrdp_bulk::fuzzing::touch(*r);
    });
    return 0;
}
