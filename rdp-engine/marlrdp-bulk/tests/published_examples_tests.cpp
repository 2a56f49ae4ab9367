// The bulk coders against the examples and tables Microsoft publishes: MS-RDPEGDI 3.1.8.1.4.2
// (NCRUSH length-of-match code and its decoding examples), MS-RDPEGDI 4.7 (the RDP 6.1 bulk
// compression example) and MS-RDPBCGR 3.1.8.4.1 (MPPC literal, copy-offset and length-of-match
// bit encodings).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlrdp-bulk/flags.h"
#include "marlrdp-bulk/mppc.h"
#include "marlrdp-bulk/ncrush.h"
#include "marlrdp-bulk/ncrush_tables.h"
#include "marlrdp-bulk/xcrush.h"
#include "support/bit_builder.h"

using namespace marlrdp_bulk;
namespace tables = marlrdp_bulk::ncrush::tables;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes to_vec(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// A bit string written as text ("1110 01000000"), spaces ignored.
void put_text(samples::MsbBits& b, const char* bits) {
    for (const char* c = bits; *c; ++c) {
        if (*c == '0' || *c == '1') b.put(*c == '1' ? 1u : 0u, 1);
    }
}

// MPPC literal coding: 0 + 7 bits below 0x80, 10 + 7 bits from 0x80.
void put_literal(samples::MsbBits& b, std::uint8_t v) {
    if (v < 0x80) {
        b.put(v, 8);
    } else {
        b.put(0b10, 2).put(v & 0x7Fu, 7);
    }
}

}  // namespace

TEST(NCrushPublishedTables, LengthOfMatchCodeWordsAreTable5) {
    // HuffCodeL as printed (low bits first on the wire), derived here from the lengths of Table 4.
    constexpr std::array<std::uint16_t, 32> table5 = {
        0x0001, 0x0000, 0x0002, 0x0009, 0x0006, 0x0005, 0x000d, 0x000b, 0x0003, 0x001b, 0x0007,
        0x0017, 0x0037, 0x000f, 0x004f, 0x006f, 0x002f, 0x00ef, 0x001f, 0x005f, 0x015f, 0x009f,
        0x00df, 0x01df, 0x003f, 0x013f, 0x00bf, 0x01bf, 0x007f, 0x017f, 0x00ff, 0x01ff,
    };
    for (std::size_t i = 0; i < table5.size(); ++i) EXPECT_EQ(tables::HuffCodeLOM[i], table5[i]) << i;

    // Every literal/end-of-stream/copy-offset symbol is reachable through the decoding table, so no
    // two codes share a prefix (the completeness half is the decoding-table test).
    for (std::size_t s = 0; s < tables::LEC_SYMBOLS; ++s) {
        EXPECT_EQ(tables::HuffTableLEC[tables::HuffCodeLEC[s]] & 0x0FFFu, s) << s;
    }
}

TEST(NCrushPublishedTables, LengthOfMatchDecodingExamples) {
    // MS-RDPEGDI 3.1.8.1.4.4.2.1: code 0x0001 with no extra bits is a length of 2; code 0x01df with
    // the four bits 3 is 114 + 3 = 117. Each follows the literal 'a' and a copy offset of 1.
    struct Case {
        std::uint32_t code, code_bits, extra, extra_bits;
        std::size_t length;
    };
    for (const Case& c : {Case{0x0001, 4, 0, 0, 2}, Case{0x01df, 9, 3, 4, 117}}) {
        samples::LsbBits b;
        b.put(tables::HuffCodeLEC['a'], tables::HuffLengthLEC['a']);
        b.put(tables::HuffCodeLEC[258], tables::HuffLengthLEC[258]);  // copy-offset index 1: offset 1
        b.put(c.code, c.code_bits).put(c.extra, c.extra_bits);
        b.put(tables::HuffCodeLEC[256], tables::HuffLengthLEC[256]);
        ncrush::NCrushContext ctx;
        auto r = ctx.decompress(b.bytes(), PACKET_COMPRESSED | 2);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(to_vec(*r), Bytes(1 + c.length, 'a')) << c.length;
    }
}

TEST(XCrushPublishedExample, Rdp61BulkCompressionExample) {
    // MS-RDPEGDI 4.7. The page prints the packets as they are after level 2 and before level 1; the
    // second carries level-2 flags 0x21, so its level-1 bytes are sent here as an MPPC stream of
    // literals that decodes to exactly the printed bytes.
    xcrush::XCrushContext ctx;
    const Bytes first = {0x16, 0x80, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a};
    auto r = ctx.decompress(first, PACKET_COMPRESSED | 3);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(std::string(r->begin(), r->end()), "abcdefghij");

    const Bytes level1 = {0x02, 0x00, 0x09, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00,
                          0x0e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x75};
    samples::MsbBits level2;
    for (std::uint8_t v : level1) put_literal(level2, v);
    Bytes second = {0x11, 0x21};
    const Bytes coded = level2.bytes();
    second.insert(second.end(), coded.begin(), coded.end());
    r = ctx.decompress(second, PACKET_COMPRESSED | 3);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // "klmno", 9 bytes from history offset 3 (reaching into this packet's own output), 4 bytes
    // from offset 0 at output offset 14, then "u".
    EXPECT_EQ(std::string(r->begin(), r->end()), "klmnodefghijklabcdu");
    EXPECT_EQ(ctx.history_offset(), 29u);
}

TEST(MppcPublishedEncodings, DecodeTheBitStrings) {
    // MS-RDPBCGR 3.1.8.4.1: 0x56 is 01010110, 0xE7 is 101100111; copy offsets 3, 128 and 1024 are
    // 1111 000011, 1110 01000000 and 110 0001011000000; lengths 15, 120 and 4097 are 110 111,
    // 111110 111000 and 111111111110 000000000001. At the RDP 4.0 level.
    mppc::MppcContext ctx(0);
    Bytes history;
    samples::MsbBits warm;
    for (std::size_t i = 0; i < 1100; ++i) {
        const auto v = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xFF);
        history.push_back(v);
        put_literal(warm, v);
    }
    auto r = ctx.decompress(warm.bytes(), PACKET_COMPRESSED | PACKET_FLUSHED);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    ASSERT_EQ(to_vec(*r), history);

    samples::MsbBits b;
    put_text(b, "01010110");
    put_text(b, "101100111");
    put_text(b, "1111 000011");
    put_text(b, "110 111");
    put_text(b, "1110 01000000");
    put_text(b, "111110 111000");
    put_text(b, "110 0001011000000");
    put_text(b, "111111111110 000000000001");
    auto copy = [&](std::size_t offset, std::size_t length) {
        for (std::size_t k = 0; k < length; ++k) history.push_back(history[history.size() - offset]);
    };
    const std::size_t start = history.size();
    history.push_back(0x56);
    history.push_back(0xE7);
    copy(3, 15);
    copy(128, 120);
    copy(1024, 4097);
    r = ctx.decompress(b.bytes(), PACKET_COMPRESSED);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(to_vec(*r), Bytes(history.begin() + static_cast<std::ptrdiff_t>(start), history.end()));
}
