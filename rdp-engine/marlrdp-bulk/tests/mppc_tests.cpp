/*
 * Checks MppcContext against hand-built bit streams and against packets from its own compressor. A
 * match is written as an offset code (offset5 or offset4) followed by a length code, and the
 * finished bytes go to decompress with a flags word: 0x20 for compressed, the level in the low
 * bits, and 0x40 to restart writing at the front of the history. A context carries its history
 * from call to call, so the packets within a test depend on their order, and a sender and its
 * receiver have to see the same sequence.
 */
#include <gtest/gtest.h>

#include <vector>

#include "marlrdp-bulk/flags.h"
#include "marlrdp-bulk/mppc.h"
#include "support/bit_builder.h"
#include "support/sample_data.h"

using namespace marlrdp_bulk;
using marlrdp_bulk::mppc::MppcContext;
using marlrdp_bulk::samples::MsbBits;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Takes a copy because the span returned by decompress points into the context's history, which
// later packets write over.
Bytes to_vec(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// RDP5 codes.
MsbBits& offset5(MsbBits& b, std::uint32_t offset) {
    // Each range stores the offset minus the range's first value, so the ranges do not overlap:
    // 100 is sent as 11110 and then 36 in 8 bits, 2900 as 110 and then 532 in 16 bits.
    if (offset < 64) return b.put(0x1F, 5).put(offset, 6);
    if (offset < 320) return b.put(0x1E, 5).put(offset - 64, 8);
    if (offset < 2368) return b.put(0xE, 4).put(offset - 320, 11);
    return b.put(0x6, 3).put(offset - 2368, 16);
}
MsbBits& offset4(MsbBits& b, std::uint32_t offset) {
    // The same ranges as RDP5 up to 319, but with prefixes one bit shorter and a single 13-bit
    // range above them.
    if (offset < 64) return b.put(0xF, 4).put(offset, 6);
    if (offset < 320) return b.put(0xE, 4).put(offset - 64, 8);
    return b.put(0x6, 3).put(offset - 320, 13);
}
MsbBits& length(MsbBits& b, std::uint32_t len) {
    // A length of 3 has a one-bit code of its own; callers pass nothing smaller, as k - 1 would
    // not give a valid prefix.
    if (len == 3) return b.put(0, 1);
    // k ends as the position of the highest set bit of len. The code is k - 1 ones, a zero, then
    // the k bits below that top bit: for 5, k is 2 and the bits are 1 0 01.
    unsigned k = 0;
    while ((2u << k) <= len) ++k;
    return b.put((1u << (k - 1)) - 1, k - 1).put(0, 1).put(len - (1u << k), k);
}

}  // namespace

TEST(MppcDecompress, Literals) {
    MppcContext ctx(1);
    auto r = ctx.decompress(Bytes{0x41}, 0x21);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(to_vec(*r), Bytes{0x41});
    EXPECT_EQ(ctx.history_end(), 1u);

    r = ctx.decompress(Bytes{0xB4, 0x80}, 0x21);  // 10 1101001 + padding
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(to_vec(*r), Bytes{0xE9});
    EXPECT_EQ(ctx.history_end(), 2u);

    // Empty input is a valid packet that yields no bytes, not an error.
    r = ctx.decompress(Bytes{}, 0x21);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
}

TEST(MppcDecompress, AtFrontWritesFromTheStart) {
    MppcContext ctx(1);
    ASSERT_TRUE(ctx.decompress(Bytes{0x41, 0x42}, 0x21).has_value());
    auto r = ctx.decompress(Bytes{0x43}, 0x61);
    ASSERT_TRUE(r.has_value());
    // Without the 0x40 flag this byte would land at index 2 and the history would end at 3.
    EXPECT_EQ(to_vec(*r), Bytes{0x43});
    EXPECT_EQ(r->data(), ctx.history().data());
    EXPECT_EQ(ctx.history_end(), 1u);
}

TEST(MppcDecompress, ShortOffsetRepeats) {
    for (std::uint32_t level : {0u, 1u}) {
        MppcContext ctx(level);
        MsbBits b;
        b.put('a', 8);
        level ? offset5(b, 1) : offset4(b, 1);
        length(b, 5);
        auto r = ctx.decompress(b.bytes(), 0x20 | level);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        // The match reads bytes it has just written, so the copy has to run forward one byte at a
        // time; a block copy of the source would not repeat the single literal.
        EXPECT_EQ(to_vec(*r), Bytes(6, 'a'));
    }
}

TEST(MppcDecompress, CopiesFromEarlierPacketsAndLongOffsets) {
    MppcContext ctx(1);
    const Bytes text = samples::text_like(3000, 5);
    MsbBits first;
    for (auto c : text) c < 0x80 ? first.put(c, 8) : first.put(0x100 | (c & 0x7F), 9);
    ASSERT_TRUE(ctx.decompress(first.bytes(), 0x21).has_value());
    MsbBits second;
    // The history ends at 3000 here, so offset 2900 points at text[100].
    offset5(second, 2900);
    length(second, 1000);
    // Now 1000 bytes further on, offset 100 falls inside this packet's own output, at its byte
    // 900.
    offset5(second, 100);
    length(second, 3);
    auto r = ctx.decompress(second.bytes(), 0x21);
    ASSERT_TRUE(r.has_value());
    Bytes expected(text.begin() + 100, text.begin() + 1100);
    // Copied out first because vector::insert may not take iterators into the vector it is
    // growing.
    const Bytes tail(expected.end() - 100, expected.end() - 97);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(to_vec(*r), expected);
}

TEST(MppcDecompress, HistoryLimitsFollowTheLevel) {
    MsbBits b;
    b.put('a', 8);
    // One literal and three matches make 12286 bytes: within the 64 KiB history of level 1, but
    // past the 8 KiB of level 0, where the third match is the one that no longer fits.
    for (int i = 0; i < 3; ++i) {
        offset5(b, 1);
        length(b, 4095);
    }
    MppcContext rdp5(1);
    auto ok = rdp5.decompress(b.bytes(), 0x21);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 1u + 3 * 4095);

    MsbBits c;
    c.put('a', 8);
    for (int i = 0; i < 3; ++i) {
        offset4(c, 1);
        length(c, 4095);
    }
    MppcContext rdp4(0);
    auto bad = rdp4.decompress(c.bytes(), 0x20);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), BulkError::history_overflow());
    EXPECT_EQ(rdp4.history_end(), 0u);  // not advanced after an error
}

TEST(MppcDecompress, LongLengthCodesExistOnlyAtRdp5) {
    // 12 ones, a zero and 13 bits: 8192 + bits.
    auto stream = [](bool rdp5) {
        MsbBits b;
        b.put('z', 8);
        rdp5 ? offset5(b, 1) : offset4(b, 1);
        b.put(0xFFF, 12).put(0, 1).put(5, 13);
        return b.bytes();
    };
    MppcContext rdp5(1);
    auto ok = rdp5.decompress(stream(true), 0x21);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 1u + 8192 + 5);

    MppcContext rdp4(0);
    auto bad = rdp4.decompress(stream(false), 0x20);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), BulkError::invalid("invalid LengthOfMatch encoding"));

    // Sixteen ones fit no length code at any level.
    MsbBits none;
    // There is no literal first, so offset 1 has nothing to point at, yet the error expected is
    // the one for the length code.
    offset5(none, 1);
    none.put(0xFFFF, 16).put(0, 16);
    MppcContext any(1);
    EXPECT_EQ(any.decompress(none.bytes(), 0x21).error(), BulkError::invalid("invalid LengthOfMatch encoding"));
}

TEST(MppcDecompress, SmallWindowAfterLargeHistoryNeedsARestart) {
    MppcContext ctx(1);
    MsbBits b;
    b.put('a', 8);
    offset5(b, 1);
    length(b, 9000);
    ASSERT_TRUE(ctx.decompress(b.bytes(), 0x21).has_value());
    ASSERT_GT(ctx.history_end(), 8191u);

    // Lowering the level keeps the write position, here 9001, which is already outside the small
    // window. Even one literal then fails until a packet with 0x40 moves writing back to the
    // start.
    ctx.set_level(0);
    EXPECT_EQ(ctx.decompress(Bytes{0x41}, 0x20).error(), BulkError::history_overflow());
    auto r = ctx.decompress(Bytes{0x41}, 0x60);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(to_vec(*r), Bytes{0x41});
}

TEST(MppcCompress, GiveUpFlushesAndTheNextPacketAnnouncesIt) {
    for (std::uint32_t level : {0u, 1u}) {
        MppcContext sender(level);
        MppcContext receiver(level);
        Bytes out(65536);
        const Bytes noise = samples::random_bytes(2000, 3);
        const auto [size, flags] = sender.compress(noise, out.data(), out.size());
        // When compression does not pay, the size is that of the source and the compressed flag is
        // absent, so the source itself is sent and not the contents of out.
        EXPECT_EQ(size, noise.size());
        EXPECT_EQ(flags, level | PACKET_FLUSHED);
        // The receiver is given the raw packet too, so that it acts on the flush and stays in step
        // with the sender.
        ASSERT_TRUE(receiver.decompress(noise, flags).has_value());

        const Bytes text = samples::text_like(3000, 4);
        const auto [size2, flags2] = sender.compress(text, out.data(), out.size());
        EXPECT_EQ(flags2, level | PACKET_COMPRESSED | PACKET_AT_FRONT | PACKET_FLUSHED);
        auto r = receiver.decompress(std::span<const std::uint8_t>(out.data(), size2), flags2);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(to_vec(*r), text);
    }
}

TEST(MppcCompress, PacketsLargerThanTheSmallWindowGoOutUncompressed) {
    MppcContext sender(0);
    Bytes out(65536);
    // Text that would compress well, so its size of 9000 against an 8192-byte window is what
    // decides.
    const Bytes text = samples::text_like(9000, 6);
    const auto [size, flags] = sender.compress(text, out.data(), out.size());
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(flags, PACKET_FLUSHED);
}
