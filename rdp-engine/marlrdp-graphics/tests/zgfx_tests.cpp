/*
 * Checks the ZGFX decoder against known byte strings, its error texts and the compressor's own
 * output. Hand-built streams come from BitWriter and put_match, which look tokens up in the table
 * of the code under test, so the table is checked separately against annotated bits. Several tests
 * feed one Decompressor many messages on purpose: its history carries over, and later matches
 * reach into earlier messages. In the round trips, compressor and decompressor have to see the
 * same messages in the same order.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "marlrdp-graphics/zgfx.h"

using namespace marlrdp_graphics::zgfx;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. The streamed
// r.error() is evaluated just when the check fails, so a good result is not asked for its error.
Bytes decompress_ok(Decompressor& d, const Bytes& message) {
    Bytes out;
    auto r = d.decompress(message, out);
    EXPECT_TRUE(r) << r.error().to_string();
    if (r) {
        // `out` starts empty, so the returned count has to equal its whole size.
        EXPECT_EQ(*r, out.size());
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A compressed single-segment message from a bit writer.
Bytes segment(BitWriter& bits) { return wrap_compressed(bits.finish()); }

// Match token for `distance` (the first token whose range holds it), as the table gives it.
void put_match(BitWriter& w, std::uint32_t distance) {
    // Writes the token and its distance bits but no length; the caller adds that. Distance
    // 2,500,000 goes past entry 35, which ends at 2,414,239, and takes entry 36 with 85,760 as the
    // extra bits.
    const auto& t = token_table();
    std::size_t i = 26;
    while (i < 39 && distance > t[i].distance_base + (1u << t[i].distance_bits) - 1) ++i;
    w.write_bits(t[i].prefix, t[i].prefix_length);
    w.write_bits(distance - t[i].distance_base, t[i].distance_bits);
}

Bytes sample(std::size_t size, std::uint32_t seed) {
    // The seed fixes the sequence of draws, so a failing message can be named by its index.
    std::mt19937 rng(seed);
    Bytes out;
    const char* words[] = {"window ", "surface ", "tile ", "\x00\x00\x00\xff", "frame ", "\x10\x20\x30\x40"};
    while (out.size() < size) {
        if (rng() % 5 == 0) {
            out.push_back(static_cast<std::uint8_t>(rng()));
        } else {
            const std::string w = words[rng() % 6];
            out.insert(out.end(), w.begin(), w.end() + (w.size() == 0 ? 4 : 0));
        }
    }
    out.resize(size);
    return out;
}

}  // namespace

TEST(Zgfx, PublishedExamplesDecode) {
    Decompressor d;
    // The bits read 11001 (0x01), 110100 (0x02), 110110 (0xFF), 0 with 01100101 (raw 0x65), then
    // 10001 with distance 1 and length code 1 0 00, which is 4: five 0x65 in all.
    EXPECT_EQ(decompress_ok(d, Bytes{0xE0, 0x24, 0xCE, 0x9B, 0x19, 0x62, 0x18, 0x00}),
              (Bytes{0x01, 0x02, 0xFF, 0x65, 0x65, 0x65, 0x65, 0x65}));

    const std::string fox = "The quick brown fox jumps over the lazy dog";
    Bytes plain(fox.begin(), fox.end());
    EXPECT_EQ(decompress_ok(d, concat({{0xE0, 0x04}, plain})), plain);

    Bytes abc;
    for (int i = 0; i < 20; ++i) abc.insert(abc.end(), {0x41, 0x42, 0x43});
    // Three raw literals, then a match at distance 3 with length code 1111 0 11001: 32 + 25 = 57,
    // and 3 + 57 gives the 60 bytes.
    EXPECT_EQ(decompress_ok(d, Bytes{0xE0, 0x24, 0x20, 0x90, 0x88, 0x71, 0x1F, 0xB2, 0x01}), abc);

    // The contrived unencoded run: distance 0, a 15-bit count of 1,000, padding, the bytes.
    Bytes run(1000);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i * 7 + 3);
    EXPECT_EQ(decompress_ok(d, concat({{0xE0, 0x24, 0x88, 0x01, 0xF4, 0x00}, run, {0x00}})), run);
}

TEST(Zgfx, TokenTableMatchesAnnotatedBits) {
    const auto& t = token_table();
    // Annotated in the examples: 11001 = 0x01, 110100 = 0x02, 110110 = 0xFF, 10001 = match base 0.
    EXPECT_EQ(t[2].prefix, 0b11001);
    EXPECT_EQ(t[2].value, 0x01);
    EXPECT_EQ(t[3].prefix, 0b110100);
    EXPECT_EQ(t[5].prefix, 0b110110);
    EXPECT_EQ(t[5].value, 0xFF);
    EXPECT_EQ(t[26].prefix, 0b10001);
    EXPECT_EQ(t[26].distance_bits, 5);
    EXPECT_EQ(t[39].distance_base, 17094304u);
    // A prefix code: no prefix starts another.
    for (const auto& a : t) {
        for (const auto& b : t) {
            // A longer prefix cannot start a shorter one, and that pair comes round again with the
            // roles swapped. Equal lengths are shifted by 0, so duplicate prefixes fail too.
            if (&a == &b || a.prefix_length > b.prefix_length) continue;
            EXPECT_NE(b.prefix >> (b.prefix_length - a.prefix_length), a.prefix) << a.prefix << " " << b.prefix;
        }
    }
}

TEST(Zgfx, EnvelopeAndSegmentErrors) {
    struct Case {
        const char* name;
        Bytes message;
        std::string text;
    };
    BitWriter far_ok, far_bad;
    // One past the history size, yet well within the range of its token: the stream itself is well
    // formed and the distance check is what must refuse it.
    put_match(far_bad, 2'500'001);
    far_bad.write_bits(0, 1);
    // Two of the bit counts: "raw literal cut" has 8 body bits less 1 of padding, and the token
    // takes one, which leaves 6 of the 8 needed. "no token" has 16 - 7 = 9 bits, 101111111, which
    // start no entry of the table.
    const Case cases[] = {
        {"empty", {}, "IO error"},
        {"descriptor", {0xE2, 0x04}, "invalid segmented descriptor"},
        {"type", {0xE0, 0x25, 0x00}, "invalid compression type"},
        {"padding", {0xE0, 0x24, 0x05}, "invalid trailing-bit count 5 exceeds available bit budget"},
        {"single truncated", {0xE0}, "IO error"},
        {"multipart short", {0xE1, 0x01, 0x00, 0x00, 0x00}, "IO error"},
        {"segment size 0", {0xE1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "IO error"},
        {"segment too big",
         {0xE1, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04},
         "multipart segment claims 5 bytes but only 1 bytes remain in the buffer"},
        {"fewer than declared",
         {0xE1, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x41},
         "decompressed size of segments (1) does not equal to uncompressed size (3)"},
        {"more than declared",
         {0xE1, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x41, 0x42},
         "multipart decompressed bytes 2 exceed the declared uncompressedSize 1"},
        {"distance", segment(far_bad), "match distance 2500001 exceeds history buffer size 2500000"},
        {"raw literal cut",
         {0xE0, 0x24, 0x00, 0x01},
         "incomplete bitstream: needed 8 bits, only 6 bits remain in the segment"},
        {"no token", {0xE0, 0x24, 0xBF, 0x80, 0x07}, "token bits not found"},
    };
    for (const auto& c : cases) {
        // A new decompressor for each case, so that no case sees the history of another.
        Decompressor d;
        Bytes out;
        auto r = d.decompress(c.message, out);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_string(), c.text) << c.name;
        // The limit is checked before the segment's bytes are appended, hence an empty output and
        // not one byte.
        if (std::string(c.name) == "more than declared") {
            EXPECT_TRUE(out.empty()) << "the segment never overshoots";
        }
    }
    // 11111111 is the literal 0x66.
    Decompressor d;
    EXPECT_EQ(decompress_ok(d, Bytes{0xE0, 0x24, 0xFF, 0x00}), Bytes{0x66});
}

TEST(Zgfx, MatchesAndHistory) {
    Decompressor d;
    // A segment of just the trailing count byte holds no tokens; a multipart message with no
    // segments and a declared size of 0 is valid as well.
    EXPECT_TRUE(decompress_ok(d, Bytes{0xE0, 0x24, 0x00}).empty());
    EXPECT_TRUE(decompress_ok(d, Bytes{0xE1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).empty());
    // A literal then a match of 10 at distance 1 (length 10: 110 and three bits 010).
    BitWriter w;
    w.write_bits(0, 1);
    w.write_bits(0x41, 8);
    put_match(w, 1);
    w.write_bits(0b110010, 6);
    EXPECT_EQ(decompress_ok(d, segment(w)), Bytes(11, 0x41));
    // An uncompressed segment enters the history: a later match reaches back into it.
    EXPECT_EQ(decompress_ok(d, Bytes{0xE0, 0x04, 'x', 'y', 'z'}), (Bytes{'x', 'y', 'z'}));
    BitWriter back;
    // Distance 3 is the 'x' of the message before; the single 0 bit after it is the code for
    // length 3.
    put_match(back, 3);
    back.write_bits(0, 1);
    EXPECT_EQ(decompress_ok(d, segment(back)), (Bytes{'x', 'y', 'z'}));
    // The furthest distance reads the (zero-filled) start of the ring.
    BitWriter far;
    // Only 17 bytes have been written so far. A distance equal to the ring size lands on the write
    // position itself, where the bytes are still zero.
    put_match(far, 2'500'000);
    far.write_bits(0, 1);
    EXPECT_EQ(decompress_ok(d, segment(far)), Bytes(3, 0x00));
}

TEST(Zgfx, SmallRoundTrip) {
    Compressor c;
    Decompressor d;
    const std::string text = "tile tile tile surface surface tile";
    Bytes in(text.begin(), text.end());
    EXPECT_EQ(decompress_ok(d, wrap_compressed(c.compress(in))), in);
}

TEST(Zgfx, WrappersAndModes) {
    Bytes big(65'536);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    const auto wrapped = wrap_uncompressed(big);
    // Seven header bytes, then for each segment a 4-byte size and a header byte before its data:
    // 65,535 bytes in the first and 1 in the second.
    ASSERT_EQ(wrapped.size(), 7u + 5 + 65'535 + 5 + 1);
    // The segment size counts the header byte too, so the first one reads 65,536 (00 00 01 00).
    EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + 12),
              (Bytes{0xE1, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04}));
    EXPECT_EQ(Bytes(wrapped.end() - 6, wrapped.end()), (Bytes{0x02, 0x00, 0x00, 0x00, 0x04, big.back()}));

    Compressor c;
    // No tokens, so what is left is the trailing count of unused bits.
    EXPECT_EQ(c.compress({}), Bytes{0x00});
    // Auto never sends a longer envelope than the uncompressed one.
    Compressor auto_c;
    for (std::uint32_t seed = 0; seed < 4; ++seed) {
        std::mt19937 rng(seed);
        Bytes noise(300);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        auto e = compress_and_wrap_egfx(noise, auto_c, CompressionMode::Auto);
        ASSERT_TRUE(e);
        EXPECT_LE(e->size(), wrap_uncompressed(noise).size());
    }
}

// Mixed modes and message sizes over more than 2.5 MB, so both histories wrap; messages above
// 65,535 bytes fall back to the uncompressed multipart envelope and stay in step.
TEST(Zgfx, RoundTripAcrossTheRingWrap) {
    Compressor c;
    Decompressor d;
    std::size_t total = 0;
    const CompressionMode modes[] = {CompressionMode::Auto, CompressionMode::Always, CompressionMode::Never};
    for (std::uint32_t i = 0; total < 3'000'000; ++i) {
        const std::size_t size = i % 7 == 6 ? 70'000 : 1'000 + (i * 7919) % 40'000;
        auto message = sample(size, i);
        if (i > 4 && i % 3 == 0) {  // repeat an older message: long matches far back
            // Takes the seed of message i - 4 but the current size: the draws repeat and stop at
            // another length. As i is a multiple of 3 here, repeats go out in Auto mode.
            message = sample(size, i - 4);
        }
        auto wire = compress_and_wrap_egfx(message, c, modes[i % 3]);
        ASSERT_TRUE(wire);
        Bytes out;
        auto r = d.decompress(*wire, out);
        // Stops at the first failure, since histories that are out of step would make the later
        // messages fail as well.
        ASSERT_TRUE(r) << i << ": " << r.error().to_string();
        ASSERT_EQ(out, message) << i;
        total += size;
    }
}
