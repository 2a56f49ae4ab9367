/*
 * Checks the bit stream reader and writer on hand-computed values, the error texts, and
 * BulkCompressor both on single packets and in round trips. The round trips keep one sender and
 * one receiver alive over a whole packet sequence, because each side's history builds up from
 * packet to packet and a divergence may show only later. Payloads come from seeded sample
 * generators.
 */
#include <gtest/gtest.h>

#include <vector>

#include "marlrdp-bulk/bitstream.h"
#include "marlrdp-bulk/bulk.h"
#include "support/sample_data.h"

using namespace marlrdp_bulk;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes to_vec(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Sends every payload through one compressor and back through another; returns false on any mismatch.
void round_trip(CompressionType type, const std::vector<Bytes>& packets, int* compressed_count = nullptr) {
    // Both objects live across the loop, so later packets can refer back to earlier ones and the
    // two histories must stay equal.
    BulkCompressor sender(type);
    BulkCompressor receiver(type);
    int compressed = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Bytes& data = packets[i];
        auto c = sender.compress(data);
        // A failed ASSERT leaves only this helper, not the calling test; compressed_count is then
        // not written and the caller keeps its initial value.
        ASSERT_TRUE(c.has_value()) << c.error().to_string();
        const auto [size, flags] = *c;
        std::span<const std::uint8_t> payload = data;
        // The flags decide where the payload lies: in the sender's own buffer when compressed,
        // otherwise in the original data, whose full size must then be reported.
        if (flags & PACKET_COMPRESSED) {
            payload = sender.compressed_data(size);
            ++compressed;
        } else {
            ASSERT_EQ(size, data.size());
        }
        auto d = receiver.decompress(payload, static_cast<std::uint8_t>(flags));
        ASSERT_TRUE(d.has_value()) << "packet " << i << ": " << d.error().to_string();
        ASSERT_EQ(to_vec(*d), data) << "packet " << i << " flags " << flags;
    }
    if (compressed_count) *compressed_count = compressed;
}

}  // namespace

TEST(BitStreamReader, AttachesMostSignificantByteFirstWithZeroPadding) {
    const Bytes bytes{0xAA, 0xBB, 0xCC};
    bitstream::BitStreamReader r(bytes);
    EXPECT_EQ(r.accumulator(), 0xAABBCC00u);
    EXPECT_EQ(r.prefetch(), 0u);
    EXPECT_EQ(r.remaining_length(), 24u);
    r.shift(4);
    EXPECT_EQ(r.accumulator(), 0xABBCC000u);
    EXPECT_EQ(r.remaining_length(), 20u);
}

TEST(BitStreamReader, ShiftCrossesTheWindowBoundary) {
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
    bitstream::BitStreamReader r(bytes);
    // Neither 20-bit step ends on a 32-bit boundary, so the second one has to join bits from two
    // words of input.
    r.shift(20);
    r.shift(20);  // 40 bits consumed: the window starts at bit 8 of byte 5
    EXPECT_EQ(r.accumulator(), 0x0607'0809u);
    r.shift(31);
    r.shift(17);  // 88 bits: byte 11 on top, zeros below
    EXPECT_EQ(r.accumulator(), 0x0C00'0000u);
    EXPECT_EQ(r.remaining_length(), 8u);
}

TEST(BitStreamWriter, WritesMostSignificantFirstAndRespectsCapacity) {
    Bytes out(3, 0xEE);
    bitstream::BitStreamWriter w(out.data(), 3);
    // Bits 101 followed by 29 ones make the word BF FF FF FF, and the last two bits start a fifth
    // byte. The counters cover all 34 bits, rounded up to 5 bytes, although only 3 bytes fit.
    w.write_bits(0x5, 3);           // 101
    w.write_bits(0x1FFFFFFF, 29);   // fills the first word
    w.write_bits(0x3, 2);
    w.flush();
    EXPECT_EQ(w.bits_written(), 34u);
    EXPECT_EQ(w.bytes_written(), 5u);
    EXPECT_EQ(out, (Bytes{0xBF, 0xFF, 0xFF}));  // the fourth byte and the tail fall outside
}

TEST(BulkError, Texts) {
    // The type is printed as two hex digits with a leading zero.
    EXPECT_EQ(BulkError::unsupported_compression_type(4).to_string(), "unsupported compression type: 0x04");
    EXPECT_EQ(BulkError::unsupported_compression_type(0x0f).to_string(), "unsupported compression type: 0x0f");
    EXPECT_EQ(BulkError::invalid("x").to_string(), "invalid compressed data: x");
    EXPECT_EQ(BulkError::output_too_small(10, 4).to_string(), "output buffer too small: need 10 bytes, but only 4 available");
    EXPECT_EQ(BulkError::history_overflow().to_string(), "history buffer overflow");
    EXPECT_EQ(BulkError::unexpected_end().to_string(), "unexpected end of input");
    EXPECT_EQ(to_string(CompressionType::Rdp4), "RDP4 (MPPC 8K)");
    EXPECT_EQ(to_string(CompressionType::Rdp5), "RDP5 (MPPC 64K)");
    EXPECT_EQ(to_string(CompressionType::Rdp6), "RDP6 (NCRUSH)");
    EXPECT_EQ(to_string(CompressionType::Rdp61), "RDP6.1 (XCRUSH)");
}

TEST(BulkCompressor, PayloadWithoutPacketBitsIsReturnedAsItIs) {
    BulkCompressor bulk(CompressionType::Rdp5);
    const Bytes payload{0xFF, 0x00, 0x12};
    // Values below 0x20 leave all three packet bits clear, whatever type the low bits name.
    // Comparing data pointers shows that the payload comes back without a copy.
    for (unsigned flags = 0; flags < 0x20; ++flags) {
        auto r = bulk.decompress(payload, static_cast<std::uint8_t>(flags));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->data(), payload.data());
        EXPECT_EQ(r->size(), payload.size());
    }
}

TEST(BulkCompressor, UnknownTypeIsRefused) {
    BulkCompressor bulk(CompressionType::Rdp5);
    const Bytes payload{0x41};
    // The low four bits carry the type, and 0 to 3 are the known ones. The compressed bit 0x20 is
    // needed, as without packet bits the type is not refused.
    for (unsigned type = 4; type < 16; ++type) {
        auto r = bulk.decompress(payload, static_cast<std::uint8_t>(0x20 | type));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), BulkError::unsupported_compression_type(type));
    }
    EXPECT_EQ(bulk.decompress(payload, 0x24).error().to_string(), "unsupported compression type: 0x04");
}

TEST(BulkCompressor, FlushedUncompressedPacketRestartsTheHistory) {
    BulkCompressor bulk(CompressionType::Rdp4);
    // The input vector is gone after this statement, yet the result is read further down: it views
    // the receiver's history, not the input.
    auto first = bulk.decompress(Bytes{0x41}, 0x20);  // 'A' at position 0
    ASSERT_TRUE(first.has_value());
    const std::uint8_t* history_start = first->data();
    ASSERT_TRUE(bulk.decompress(Bytes{0x42}, 0x20).has_value());  // 'B' at position 1

    const Bytes payload{1, 2, 3};
    // 0x80 flushes without the compressed bit: the payload must come back untouched while the
    // history is still cleared and its position set to 0.
    auto r = bulk.decompress(payload, 0x80);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->data(), payload.data());

    auto next = bulk.decompress(Bytes{0x43}, 0x20);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->data(), history_start);
    EXPECT_EQ(to_vec(*next), Bytes{0x43});
    EXPECT_EQ(history_start[1], 0x00);  // the old 'B' was cleared
}

TEST(BulkCompressor, CompressesOnlyMidSizedPayloads) {
    BulkCompressor bulk(CompressionType::Rdp5);
    // These sizes lie just outside the accepted range of 51 to 16383 bytes, apart from the empty
    // payload. They come back with their own size and flags 0, so the caller sends the source
    // bytes.
    for (std::size_t n : {std::size_t{0}, std::size_t{50}, std::size_t{16384}}) {
        auto r = bulk.compress(samples::text_like(n, 1));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, (std::pair<std::size_t, std::uint32_t>{n, 0}));
    }
    for (std::size_t n : {std::size_t{51}, std::size_t{16383}}) {
        auto r = bulk.compress(samples::text_like(n, 2));
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->second & PACKET_COMPRESSED) << n;
        EXPECT_LT(r->first, n);
    }
    // A request beyond the output buffer is cut to its 65536 bytes.
    EXPECT_EQ(bulk.compressed_data(100000).size(), 65536u);
    EXPECT_EQ(bulk.compressed_data(10).size(), 10u);
}

TEST(BulkCompressor, RoundTripsEveryType) {
    std::vector<Bytes> packets;
    for (std::uint32_t i = 0; i < 40; ++i) {
        // Sizes run from 51 to at most 51 + 16299 = 16350, so each packet is within the range that
        // compression accepts. Together they far exceed 64 KiB, which forces the smaller histories
        // to restart or slide on the way.
        const std::size_t n = 51 + (i * 2477) % 16300;
        packets.push_back(i % 3 == 0 ? samples::bitmap_like(n, i) : i % 3 == 1 ? samples::text_like(n, i)
                                                                              : samples::random_bytes(n, i));
    }
    // Repeats of earlier packets give the long-range levels something to find.
    packets.push_back(packets[4]);
    packets.push_back(packets[7]);
    for (auto type : {CompressionType::Rdp4, CompressionType::Rdp5, CompressionType::Rdp6, CompressionType::Rdp61}) {
        SCOPED_TRACE(std::string(to_string(type)));
        int compressed = 0;
        round_trip(type, packets, &compressed);
        // Of the 42 packets 13 are random bytes, which hardly compress, so the bound stays well
        // below the 29 others. It also fails if the helper stopped early, as compressed is then
        // still 0.
        EXPECT_GT(compressed, 10);
    }
}

TEST(BulkCompressor, ResetKeepsBothSidesInStep) {
    BulkCompressor sender(CompressionType::Rdp5);
    BulkCompressor receiver(CompressionType::Rdp5);
    const Bytes a = samples::text_like(4000, 9);
    for (int i = 0; i < 3; ++i) {
        auto c = sender.compress(a);
        ASSERT_TRUE(c.has_value());
        // Takes the sender's buffer without looking at the flags, which relies on 4000 bytes of
        // text-like data compressing every time.
        auto d = receiver.decompress(sender.compressed_data(c->first), static_cast<std::uint8_t>(c->second));
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(to_vec(*d), a);
        // Both sides are reset together, so each round starts from an empty history. Resetting
        // only one would leave the sender's copy offsets pointing at bytes the receiver does not
        // hold in the same place.
        sender.reset();
        receiver.reset();
    }
}
