// Bulk decompression throughput, in megabytes of decompressed output per second, over packet
// sequences made by the matching compressors (bitmap-like and text-like payloads).
#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <vector>

#include "marlrdp-bulk/bulk.h"
#include "marlrdp-bulk/mppc.h"
#include "marlrdp-bulk/ncrush.h"
#include "marlrdp-bulk/xcrush.h"
#include "marlrdp-bulk/tests/support/sample_data.h"

using namespace marlrdp_bulk;

namespace {

// One packet as the decompressor takes it. The flags tell whether wire holds compressed bytes or
// the plain payload.
struct Packet {
    std::vector<std::uint8_t> wire;
    std::uint8_t flags;
};

struct Sequence {
    std::vector<Packet> packets;
    std::size_t output_bytes = 0;
    std::size_t wire_bytes = 0;
};

// Compresses count payloads of size bytes with a single sender, so later packets may refer to
// earlier ones and have to be replayed in order from the first. Without repeats, even indexes are
// bitmap-like and odd ones text-like, seeded by the index. With repeats and a count of 64, packet
// 32 carries the payload of packet 0 again, which lies 32 * 16000 = 512000 bytes back.
Sequence make_sequence(CompressionType type, std::size_t count, std::size_t size, bool with_repeats) {
    BulkCompressor sender(type);
    Sequence seq;
    std::vector<std::vector<std::uint8_t>> plain;
    for (std::size_t i = 0; i < count; ++i) {
        if (with_repeats && i >= count / 2) {
            plain.push_back(plain[i - count / 2]);
        } else {
            plain.push_back(i % 2 ? samples::text_like(size, static_cast<std::uint32_t>(i))
                                  : samples::bitmap_like(size, static_cast<std::uint32_t>(i)));
        }
        auto c = sender.compress(plain.back());
        Packet p;
        p.flags = static_cast<std::uint8_t>(c->second);
        if (c->second & PACKET_COMPRESSED) {
            auto d = sender.compressed_data(c->first);
            p.wire.assign(d.begin(), d.end());
        } else {
            // The sender left this payload uncompressed, so the plain bytes go on the wire;
            // decompress still gets the packet with its flags.
            p.wire = plain.back();
        }
        seq.output_bytes += size;
        seq.wire_bytes += p.wire.size();
        seq.packets.push_back(std::move(p));
    }
    return seq;
}

// Replays the whole sequence once per iteration. An empty result counts as a failure too, since
// the checksum below reads a byte from the middle of each one.
template <typename Context>
void run(benchmark::State& state, Context& ctx, const Sequence& seq) {
    std::uint64_t check = 0;
    for (auto _ : state) {
        ctx.reset(false);  // the sequence starts from an empty history
        for (const auto& p : seq.packets) {
            auto r = ctx.decompress(p.wire, p.flags);
            if (!r || r->empty()) {
                state.SkipWithError("decompression failed");
                return;
            }
            check += (*r)[r->size() / 2];
        }
    }
    // Keeps the sum, and with it the reads of the output, from being optimised away.
    benchmark::DoNotOptimize(check);
    // The value is per iteration: 32 packets of 4000 bytes give 0.128, which the library
    // multiplies by the iterations and divides by the time. The ratio is wire size over plain
    // size, so smaller means better compression.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(seq.output_bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = static_cast<double>(seq.wire_bytes) / static_cast<double>(seq.output_bytes);
}

// The library may call a benchmark function several times while it settles on an iteration count;
// the static sequence is built on the first call, outside the timed loop. The context's argument
// has to fit the compressor type: 0 goes with Rdp4 here, 1 with Rdp5 below.
void BM_Mppc8K(benchmark::State& state) {
    static const Sequence seq = make_sequence(CompressionType::Rdp4, 32, 4000, false);
    mppc::MppcContext ctx(0);
    run(state, ctx, seq);
}

void BM_Mppc64K(benchmark::State& state) {
    static const Sequence seq = make_sequence(CompressionType::Rdp5, 32, 16000, false);
    mppc::MppcContext ctx(1);
    run(state, ctx, seq);
}

void BM_NCrush(benchmark::State& state) {
    static const Sequence seq = make_sequence(CompressionType::Rdp6, 32, 16000, false);
    auto ctx = std::make_unique<ncrush::NCrushContext>();
    run(state, *ctx, seq);
}

// Arg 0: fresh payloads only (the second level does the work); 1: the second half repeats the
// first, beyond MPPC's reach, so that the first level's long matches carry it.
void BM_XCrush(benchmark::State& state) {
    static const Sequence fresh = make_sequence(CompressionType::Rdp61, 64, 16000, false);
    static const Sequence repeats = make_sequence(CompressionType::Rdp61, 64, 16000, true);
    auto ctx = std::make_unique<xcrush::XCrushContext>();
    run(state, *ctx, state.range(0) ? repeats : fresh);
}

}  // namespace

BENCHMARK(BM_Mppc8K);
BENCHMARK(BM_Mppc64K);
BENCHMARK(BM_NCrush);
// Registers two runs, which BM_XCrush tells apart through state.range(0).
BENCHMARK(BM_XCrush)->Arg(0)->Arg(1);
