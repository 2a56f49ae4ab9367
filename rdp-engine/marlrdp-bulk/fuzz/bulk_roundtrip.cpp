// Compresses arbitrary packets with one compressor and checks that another gives them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "marlrdp-bulk/bulk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    using marlrdp_bulk::BulkCompressor;
    using marlrdp_bulk::CompressionType;
    const auto type = static_cast<CompressionType>(data[0] & 3);
    // One pair per type for the whole run; a reset puts both sides back in step.
    static std::unique_ptr<BulkCompressor> senders[4];
    static std::unique_ptr<BulkCompressor> receivers[4];
    auto& sender = senders[data[0] & 3];
    auto& receiver = receivers[data[0] & 3];
    if (!sender) {
        sender = std::make_unique<BulkCompressor>(type);
        receiver = std::make_unique<BulkCompressor>(type);
    }
    sender->reset();
    receiver->reset();

    // Packets of (next byte * 64) bytes, repeated to give the compressors something to find.
    std::size_t pos = 1;
    while (pos < size) {
        const std::size_t want = std::size_t{data[pos]} * 64 + 51;
        ++pos;
        std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[want]);
        const std::size_t have = size - pos;
        for (std::size_t i = 0; i < want; ++i) packet[i] = have ? data[pos + (i % have)] : 0;
        pos += std::min<std::size_t>(have, 64);
        std::span<const std::uint8_t> plain(packet.get(), want);
        auto c = sender->compress(plain);
        if (!c) std::abort();
        std::span<const std::uint8_t> wire = plain;
        if (c->second & marlrdp_bulk::PACKET_COMPRESSED) wire = sender->compressed_data(c->first);
        auto d = receiver->decompress(wire, static_cast<std::uint8_t>(c->second));
        if (!d || d->size() != want || std::memcmp(d->data(), plain.data(), want) != 0) std::abort();
    }
    return 0;
}
