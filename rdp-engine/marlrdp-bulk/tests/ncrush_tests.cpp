/*
 * Checks NCrushContext and its Huffman tables, with streams assembled by hand and with compressor
 * output passed on to a decompressor. lec writes literals, end-of-stream (256), copy offsets (from
 * 257) and cached offsets (from 289); after either kind of offset, lom writes the length. The
 * history and the offset cache live in the context and carry over between packets, so both ends
 * must process the same packets in the same order. In the flags, 0x22 is a compressed packet of
 * type 2, 0x40 adds at-front and 0x80 adds flushed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "marlrdp-bulk/flags.h"
#include "marlrdp-bulk/ncrush.h"
#include "marlrdp-bulk/ncrush_tables.h"
#include "support/bit_builder.h"
#include "support/sample_data.h"

using namespace marlrdp_bulk;
using marlrdp_bulk::ncrush::NCrushContext;
using marlrdp_bulk::samples::LsbBits;
namespace tables = marlrdp_bulk::ncrush::tables;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes to_vec(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Codes go out lowest bit first, the order in which the decoding tables are indexed.
LsbBits& lec(LsbBits& b, std::size_t symbol) { return b.put(tables::HuffCodeLEC[symbol], tables::HuffLengthLEC[symbol]); }
LsbBits& lom(LsbBits& b, std::size_t symbol) { return b.put(tables::HuffCodeLOM[symbol], tables::HuffLengthLOM[symbol]); }
// A copy offset 0-3 (copy-offset symbols 0-3 carry no extra bits) and a length 2-9 (LOM symbols 0-7).
LsbBits& copy(LsbBits& b, std::uint32_t offset, std::uint32_t length) {
    lec(b, 257 + offset);
    return lom(b, length - 2);
}

// Feeds packets through a compressor and a decompressor.
void round_trip(const std::vector<Bytes>& packets) {
    NCrushContext sender;
    NCrushContext receiver;
    Bytes out(65536);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        auto c = sender.compress(packets[i], out.data(), out.size());
        ASSERT_TRUE(c.has_value()) << c.error().to_string();
        // The contents of out count only when the compressed flag is set; otherwise the packet
        // travels as it is. The receiver still gets it with its flags, because later packets may
        // refer back to it or follow a flush.
        std::span<const std::uint8_t> payload = packets[i];
        if (c->second & PACKET_COMPRESSED) payload = std::span<const std::uint8_t>(out.data(), c->first);
        auto d = receiver.decompress(payload, c->second);
        ASSERT_TRUE(d.has_value()) << "packet " << i << ": " << d.error().to_string();
        ASSERT_EQ(to_vec(*d), packets[i]) << "packet " << i;
    }
}

}  // namespace

TEST(NCrushTables, CodesAreCompleteAndPrefixFree) {
    // The index x stands for the next bits of the stream. An entry keeps the code length in its
    // top 4 bits and the symbol in the low 12, so 0x4000 means symbol 0 after 4 bits, and every
    // index leading to it must end in that symbol's 4-bit code. A length of zero would mark a bit
    // pattern that no code covers.
    for (std::size_t x = 0; x < tables::HuffTableLEC.size(); ++x) {
        const auto e = tables::HuffTableLEC[x];
        const unsigned len = e >> 12, sym = e & 0xFFF;
        ASSERT_GT(len, 0u) << x;
        ASSERT_EQ(x & ((1u << len) - 1), tables::HuffCodeLEC[sym]) << x;
        ASSERT_EQ(len, tables::HuffLengthLEC[sym]);
    }
    for (std::size_t x = 0; x < tables::HuffTableLOM.size(); ++x) {
        const auto e = tables::HuffTableLOM[x];
        const unsigned len = e >> 12, sym = e & 0xFFF;
        ASSERT_GT(len, 0u) << x;
        ASSERT_EQ(x & ((1u << len) - 1), tables::HuffCodeLOM[sym]) << x;
    }
}

TEST(NCrushDecompress, EndOfStreamAndLiteral) {
    NCrushContext ctx;
    // Read low byte first this is 0x17FF, the end-of-stream code, padded with zeros to the four
    // bytes that decompress requires.
    auto r = ctx.decompress(Bytes{0xFF, 0x17, 0x00, 0x00}, 0x22);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_TRUE(r->empty());

    // The low six bits are the code of literal 0; shifting 0x05FFC4 right by six leaves 0x17FF,
    // the same end-of-stream code as before.
    r = ctx.decompress(Bytes{0xC4, 0xFF, 0x05, 0x00}, 0x22);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(to_vec(*r), Bytes{0x00});
    EXPECT_EQ(ctx.history_offset(), 1u);
}

TEST(NCrushDecompress, CopyWithShortOffsetRepeats) {
    NCrushContext ctx;
    LsbBits b;
    lec(b, 'a');
    copy(b, 1, 4);
    lec(b, 256);
    auto r = ctx.decompress(b.bytes(), 0x22);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // One literal plus a copy of four from offset 1, which reads its own output as it goes.
    EXPECT_EQ(to_vec(*r), Bytes(5, 'a'));
}

TEST(NCrushDecompress, OffsetCacheShiftsAndSwaps) {
    NCrushContext ctx;
    LsbBits b;
    for (char c : {'a', 'b', 'c', 'd'}) lec(b, static_cast<unsigned char>(c));
    copy(b, 1, 2);  // cache 1 0 0 0
    copy(b, 2, 2);  // cache 2 1 0 0
    copy(b, 3, 2);  // cache 3 2 1 0
    // Cache symbols start at 289, and using an entry swaps it with the first one, where a new copy
    // offset shifts the others down.
    lec(b, 289 + 2);  // entry 2 (offset 1): swaps entries 2 and 0
    lom(b, 0);        // length 2
    lec(b, 256);
    auto r = ctx.decompress(b.bytes(), 0x22);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // Offsets 1, 2 and 3 each copy only 'd' here, so it is the cache, not the output, that shows
    // which entry was used: 3 2 1 0 becomes 1 2 3 0.
    EXPECT_EQ(ctx.offset_cache(), (std::array<std::uint32_t, 4>{1, 2, 3, 0}));
    EXPECT_EQ(to_vec(*r), (Bytes{'a', 'b', 'c', 'd', 'd', 'd', 'd', 'd', 'd', 'd', 'd', 'd'}));
}

TEST(NCrushDecompress, MalformedStreams) {
    struct Case {
        const char* name;
        Bytes data;
        BulkError error;
    };
    LsbBits no_eos;
    lec(no_eos, 'x');
    LsbBits bad_cache;
    // The cache has four entries, 289 to 292, so this is the first symbol beyond them.
    lec(bad_cache, 293);
    LsbBits bad_lom;
    lec(bad_lom, 257);
    lom(bad_lom, 30);
    LsbBits before_start;  // a copy reaching back past position 0 wraps to the end of the history
    lec(before_start, 'x');
    // From position 1, offset 3 wraps to 65534 in the 64 KiB history, and nine bytes from there
    // run past its end.
    copy(before_start, 3, 9);
    lec(before_start, 256);
    const std::vector<Case> cases = {
        {"too short", Bytes{0xFF, 0x17, 0x00}, BulkError::invalid("NCRUSH: compressed input too short (< 4 bytes)")},
        {"no end of stream", no_eos.bytes(), BulkError::unexpected_end()},
        {"cache index 4", bad_cache.bytes(), BulkError::invalid("NCRUSH: offset cache index out of range")},
        {"LOM 30", bad_lom.bytes(), BulkError::invalid("NCRUSH: LOM lookup out of range")},
        {"copy source past the end", before_start.bytes(), BulkError::history_overflow()},
    };
    for (const auto& c : cases) {
        NCrushContext ctx;
        auto r = ctx.decompress(c.data, 0x22);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().to_string();
        // A failed packet leaves the position where it was, even when a literal was decoded before
        // the error.
        EXPECT_EQ(ctx.history_offset(), 0u) << c.name;
    }
}

TEST(NCrushDecompress, AtFrontMovesTheLast32KiB) {
    NCrushContext ctx;
    // At-front keeps the last 32 KiB, so it is refused while the history holds less than that.
    EXPECT_EQ(ctx.decompress(Bytes{0xFF, 0x17, 0x00, 0x00}, 0x62).error(),
              BulkError::invalid("NCRUSH: history offset too small for AT_FRONT"));

    // 40,000 bytes through a compressor, then a packet that moves the window.
    NCrushContext sender;
    Bytes out(65536);
    Bytes all;
    for (int i = 0; i < 4; ++i) {
        const Bytes part = samples::bitmap_like(10000, 20 + i);
        all.insert(all.end(), part.begin(), part.end());
        auto c = sender.compress(part, out.data(), out.size());
        ASSERT_TRUE(c.has_value());
        std::span<const std::uint8_t> payload = part;
        if (c->second & PACKET_COMPRESSED) payload = std::span<const std::uint8_t>(out.data(), c->first);
        ASSERT_TRUE(ctx.decompress(payload, c->second).has_value());
    }
    // Confirms that no flush or window move happened on the way, which the figures below depend
    // on.
    ASSERT_EQ(ctx.history_offset(), 40000u);
    auto r = ctx.decompress(Bytes{0xC4, 0xFF, 0x05, 0x00}, 0x62);
    ASSERT_TRUE(r.has_value());
    // The move leaves 32768 bytes at the start and the literal follows them. The bytes kept begin
    // at 40000 - 32768 = 7232 of the input.
    EXPECT_EQ(ctx.history_offset(), 32769u);
    EXPECT_EQ(Bytes(ctx.history().begin(), ctx.history().begin() + 32768), Bytes(all.begin() + 7232, all.end()));
    EXPECT_EQ(ctx.history()[32768], 0x00);
}

TEST(NCrushDecompress, FlushedWinsOverAtFrontOnAShortHistory) {
    NCrushContext ctx;
    ASSERT_TRUE(ctx.decompress(Bytes{0xC4, 0xFF, 0x05, 0x00}, 0x22).has_value());
    // At-front alone would fail with one byte of history; the flush empties it first, so the
    // offset ends at 1 and not 2.
    auto r = ctx.decompress(Bytes{0xC4, 0xFF, 0x05, 0x00}, 0xE2);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(to_vec(*r), Bytes{0x00});
    EXPECT_EQ(ctx.history_offset(), 1u);
}

TEST(NCrushCompress, RoundTripsAcrossWindowMoves) {
    std::vector<Bytes> packets;
    // The 24 packets total 266,400 bytes, several times the 64 KiB history, so the window has to
    // move repeatedly.
    for (std::uint32_t i = 0; i < 24; ++i) {
        packets.push_back(i % 2 ? samples::text_like(9000 + i * 100, i) : samples::bitmap_like(12000, i));
    }
    // The original went by 224,000 bytes earlier and has left the window, so this packet cannot be
    // sent as one reference to it.
    packets.push_back(packets[3]);
    packets.push_back(Bytes(3, 'q'));
    round_trip(packets);
}

TEST(NCrushCompress, GiveUpFlushesAndIsAnnouncedNext) {
    NCrushContext sender;
    Bytes out(65536);
    const Bytes noise = samples::random_bytes(3000, 11);
    auto c = sender.compress(noise, out.data(), out.size());
    ASSERT_TRUE(c.has_value());
    // Type 2 with the flushed flag and no compressed flag: the caller sends the source itself.
    EXPECT_EQ(*c, (std::pair<std::size_t, std::uint32_t>{noise.size(), 0x82}));
    auto next = sender.compress(samples::text_like(3000, 1), out.data(), out.size());
    ASSERT_TRUE(next.has_value());
    // The first packet after giving up is compressed and carries the flushed flag again.
    EXPECT_EQ(next->second, 0xA2u);

    // An empty source gives no bytes and just the type, with neither compressed nor flushed set.
    EXPECT_EQ(*sender.compress(Bytes{}, out.data(), out.size()), (std::pair<std::size_t, std::uint32_t>{0, 2}));
    // The destination must have room for the whole source; the error carries the size needed and
    // the size given.
    EXPECT_EQ(sender.compress(noise, out.data(), 10).error(), BulkError::output_too_small(noise.size(), 10));
}
