/*
 * Checks XCrushContext with packets laid out byte by byte and with round trips through its
 * compressor. A payload starts with a byte of level-1 flags and a byte of level-2 flags; most
 * hand-made packets leave level 2 at zero so that their bytes reach level 1 unchanged. There, 0x01
 * means matches plus literals, 0x02 means plain bytes, and 0x04 restarts the history. The history
 * lasts across packets, so match offsets depend on what was decoded before.
 */
#include <gtest/gtest.h>

#include <vector>

#include "marlrdp-bulk/flags.h"
#include "marlrdp-bulk/xcrush.h"
#include "support/sample_data.h"

using namespace marlrdp_bulk;
using marlrdp_bulk::xcrush::XCrushContext;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes to_vec(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// output_offset counts from the start of this packet's output, while history_offset is an absolute
// position in the history and not a distance back.
struct Match {
    std::uint16_t length;
    std::uint16_t output_offset;
    std::uint32_t history_offset;
};

// A type-3 payload with an uncompressed level 2 and a compressed level 1.
Bytes level1_packet(const std::vector<Match>& matches, const Bytes& literals, std::uint8_t l1_flags = 0x01) {
    // After the two flag bytes comes the match count, low byte first, then eight bytes for each
    // match, then the literals that fill the gaps between matches.
    Bytes out{l1_flags, 0x00, static_cast<std::uint8_t>(matches.size()), static_cast<std::uint8_t>(matches.size() >> 8)};
    for (const auto& m : matches) {
        for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(m.length >> (8 * i)));
        for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(m.output_offset >> (8 * i)));
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(m.history_offset >> (8 * i)));
    }
    out.insert(out.end(), literals.begin(), literals.end());
    return out;
}

}  // namespace

TEST(XCrushDecompress, UncompressedLevelOne) {
    XCrushContext ctx;
    auto r = ctx.decompress(Bytes{0x02, 0x00, 0x61, 0x62, 0x63}, 0x23);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(to_vec(*r), (Bytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(ctx.history_offset(), 3u);

    r = ctx.decompress(Bytes{0x06, 0x00, 0x64}, 0x23);  // at front
    ASSERT_TRUE(r.has_value());
    // The 0x04 in 0x06 sends this byte to the front of the history, replacing the first of the
    // three written above.
    EXPECT_EQ(r->data(), ctx.history().data());
    EXPECT_EQ(ctx.history_offset(), 1u);
}

TEST(XCrushDecompress, MatchesAndLiterals) {
    XCrushContext ctx;
    ASSERT_TRUE(ctx.decompress(Bytes{0x02, 0x00, 'h', 'e', 'l', 'l', 'o'}, 0x23).has_value());
    // "[" + "hello" + "|" + "ll" repeated from its own output + "]"
    auto r = ctx.decompress(level1_packet({{5, 1, 0}, {4, 7, 9}}, Bytes{'[', '|', ']'}), 0x23);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // The packet is written from history position 5, so "[hello|" fills 5 to 11. The second match
    // starts at 9 and reads "lo|", then position 12, which is the 'l' it has just written itself.
    EXPECT_EQ(std::string(r->begin(), r->end()), "[hello|lo|l]");

    // No literals and matches that touch: valid, even though no gap needs a literal.
    r = ctx.decompress(level1_packet({{2, 0, 2}, {3, 2, 0}}, Bytes{}), 0x23);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // "hello" still sits at positions 0 to 4, so the matches read "ll" from 2 and "hel" from 0.
    EXPECT_EQ(std::string(r->begin(), r->end()), "llhel");

    // Match count 0: all literals.
    r = ctx.decompress(level1_packet({}, Bytes{'x', 'y'}), 0x23);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::string(r->begin(), r->end()), "xy");
}

TEST(XCrushDecompress, MalformedPackets) {
    struct Case {
        const char* name;
        Bytes data;
        const char* what;
    };
    // Each packet breaks one rule. A count of 2 needs 16 bytes of details and finds 3; a match at
    // output 2 follows one that ended at 7; 16 bytes from 1,999,984 stop exactly at 2,000,000 and
    // are still refused; a match at output 5 needs five literals before it and has two.
    const std::vector<Case> cases = {
        {"one byte", Bytes{0x01}, "XCRUSH: input too short for L1/L2 flags"},
        {"empty level 1", Bytes{0x01, 0x00}, "XCRUSH L1: empty input"},
        {"no level-1 kind", Bytes{0x00, 0x00, 0x61}, "XCRUSH L1: neither compressed nor uncompressed"},
        {"one byte of level 1", Bytes{0x01, 0x00, 0x01}, "XCRUSH L1: too short for match count"},
        {"details past the end", Bytes{0x01, 0x00, 0x02, 0x00, 1, 2, 3}, "XCRUSH L1: match details exceed input"},
        {"out of order", level1_packet({{3, 4, 0}, {3, 2, 0}}, Bytes(10, 'a')), "XCRUSH L1: match output offset out of order"},
        {"history offset", level1_packet({{3, 0, 2000001}}, {}), "XCRUSH L1: match history offset exceeds history buffer"},
        {"copy reaches the end", level1_packet({{16, 0, 2000000 - 16}}, {}), "XCRUSH L1: match copy out of bounds"},
        {"literal gap past the data", level1_packet({{3, 5, 0}}, Bytes{'a', 'b'}), "XCRUSH L1: literal copy out of bounds"},
    };
    for (const auto& c : cases) {
        XCrushContext ctx;
        auto r = ctx.decompress(c.data, 0x23);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), BulkError::invalid(c.what)) << c.name << ": " << r.error().to_string();
    }
}

TEST(XCrushDecompress, HistoryEndIsEnforced) {
    XCrushContext ctx;
    ctx.reset(true);  // a flushing reset leaves the offset past the history
    // Both kinds of level-1 data are refused in this state, and the failed calls do not repair it;
    // only the flushed flag in 0xA3 does.
    EXPECT_FALSE(ctx.decompress(Bytes{0x02, 0x00, 0x61}, 0x23).has_value());
    EXPECT_FALSE(ctx.decompress(level1_packet({}, Bytes{'a'}), 0x23).has_value());
    auto r = ctx.decompress(Bytes{0x02, 0x00, 0x61}, 0xA3);  // flushed: starts over
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(to_vec(*r), Bytes{0x61});
}

TEST(XCrushCompress, SmallSources) {
    XCrushContext ctx;
    Bytes out(100);
    auto r = ctx.compress(Bytes{}, out.data(), out.size());
    ASSERT_TRUE(r.has_value());
    // An empty source still produces the two flag bytes, and the packet counts as compressed.
    EXPECT_EQ(*r, (std::pair<std::size_t, std::uint32_t>{2, 0x23}));
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x00);

    for (std::size_t n : {std::size_t{1}, std::size_t{50}}) {
        auto s = ctx.compress(samples::text_like(n, 1), out.data(), out.size());
        ASSERT_TRUE(s.has_value());
        // Sources this small go out raw with flags of 0, without even the type bits.
        EXPECT_EQ(*s, (std::pair<std::size_t, std::uint32_t>{n, 0}));
        // The position is left past the end as a mark that the next compressed packet must restart
        // the history.
        EXPECT_EQ(ctx.history_offset(), XCrushContext::HISTORY_SIZE + 1);
    }
    r = ctx.compress(Bytes{}, out.data(), out.size());  // the history had to restart
    ASSERT_TRUE(r.has_value());
    // The earlier 0x12 with 0x04 added, which tells the receiver to restart as well.
    EXPECT_EQ(out[0], 0x16);

    // One byte over the limit of 16384.
    Bytes big(16385);
    Bytes dst(20000);
    EXPECT_EQ(ctx.compress(big, dst.data(), dst.size()).error(), BulkError::invalid("XCRUSH: input exceeds 16KB limit"));
    // The destination must hold the source and the two flag bytes: 100 + 2 = 102.
    EXPECT_EQ(ctx.compress(Bytes(100), dst.data(), 101).error(), BulkError::output_too_small(102, 101));
}

TEST(XCrushCompress, RoundTripFindsLongRangeRepeats) {
    XCrushContext sender;
    XCrushContext receiver;
    Bytes out(65536);
    std::vector<Bytes> packets;
    // Random bytes have no repeats worth coding within a packet, so any saving must come from
    // matches to earlier packets.
    for (std::uint32_t i = 0; i < 12; ++i) packets.push_back(samples::random_bytes(8000, 100 + i));
    // Each repeat lies 12 * 8000 = 96,000 bytes after its original.
    for (std::uint32_t i = 0; i < 12; ++i) packets.push_back(packets[i]);  // repeats beyond MPPC's 64 KiB reach
    std::size_t sent = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        auto c = sender.compress(packets[i], out.data(), out.size());
        ASSERT_TRUE(c.has_value()) << c.error().to_string();
        std::span<const std::uint8_t> payload = packets[i];
        if (c->second & PACKET_COMPRESSED) payload = std::span<const std::uint8_t>(out.data(), c->first);
        // Only the second half is counted, as the first half has nothing to refer to.
        if (i >= 12) sent += payload.size();
        auto d = receiver.decompress(payload, c->second);
        ASSERT_TRUE(d.has_value()) << "packet " << i << ": " << d.error().to_string();
        ASSERT_EQ(to_vec(*d), packets[i]) << "packet " << i;
    }
    // The 96,000 repeated bytes have to travel in fewer than 24,000.
    EXPECT_LT(sent, 12u * 8000 / 4);  // the repeats travel as references
}
