// Compresses arbitrary packets with one context and checks that another gives them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "marlrdp-bulk/flags.h"
#include "marlrdp-bulk/mppc.h"
#include "marlrdp-bulk/ncrush.h"
#include "marlrdp-bulk/xcrush.h"

namespace {

using namespace marlrdp_bulk;

struct Pairs {
    mppc::MppcContext mppc_send{1}, mppc_recv{1};
    ncrush::NCrushContext ncrush_send, ncrush_recv;
    xcrush::XCrushContext xcrush_send, xcrush_recv;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(65536);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // One set of contexts for the whole run; only the pair in use is reset, which puts both
    // sides back in step.
    static auto pairs = std::make_unique<Pairs>();
    const unsigned type = data[0] & 3;
    switch (type) {
        case 0:
        case 1:
            pairs->mppc_send.set_level(type);
            pairs->mppc_recv.set_level(type);
            pairs->mppc_send.reset(false);
            pairs->mppc_recv.reset(false);
            break;
        case 2:
            pairs->ncrush_send.reset(false);
            pairs->ncrush_recv.reset(false);
            break;
        default:
            pairs->xcrush_send.reset(false);
            pairs->xcrush_recv.reset(false);
    }

    // Up to four packets of (next byte * 32 + 51) bytes, repeating the input's bytes so that the
    // compressors have something to find.
    std::size_t pos = 1;
    std::vector<std::uint8_t> packet;
    for (int count = 0; count < 4 && pos < size; ++count) {
        const std::size_t want = std::size_t{data[pos]} * 32 + 51;
        ++pos;
        const std::size_t have = size - pos;
        packet.resize(want);
        for (std::size_t i = 0; i < want; ++i) packet[i] = have ? data[pos + (i % have)] : 0;
        pos += std::min<std::size_t>(have, 64);

        std::pair<std::size_t, std::uint32_t> c;
        if (type < 2) {
            c = pairs->mppc_send.compress(packet, pairs->out.data(), pairs->out.size());
        } else {
            auto r = type == 2 ? pairs->ncrush_send.compress(packet, pairs->out.data(), pairs->out.size())
                               : pairs->xcrush_send.compress(packet, pairs->out.data(), pairs->out.size());
            if (!r) std::abort();
            c = *r;
        }
        std::span<const std::uint8_t> wire = packet;
        if (c.second & PACKET_COMPRESSED) wire = std::span<const std::uint8_t>(pairs->out.data(), c.first);
        auto d = type < 2 ? pairs->mppc_recv.decompress(wire, c.second)
                 : type == 2 ? pairs->ncrush_recv.decompress(wire, c.second)
                             : pairs->xcrush_recv.decompress(wire, c.second);
        if (!d || d->size() != want || std::memcmp(d->data(), packet.data(), want) != 0) std::abort();
    }
    return 0;
}
