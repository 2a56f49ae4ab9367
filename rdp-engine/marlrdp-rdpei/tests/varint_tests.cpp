/*
 * Pins down the five variable-length integers of RDPEI with exact byte patterns, range limits and
 * behaviour on short buffers. The top bits of the first byte give the total length, the signed
 * forms use the next bit as the sign, and the rest is the magnitude with its high bits first.
 * Values go through create, which checks the range, before they can be encoded. Two template
 * helpers do the comparisons, and the tests supply the values, mostly on both sides of a change in
 * length.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "marlrdp-core/encode.h"
#include "marlrdp-dvc/tests/support/dvc_test_support.h"
#include "marlrdp-rdpei/pdu/varint.h"

using namespace marlrdp_rdpei::pdu::varint;
using dvc_test::Bytes;
using dvc_test::bytes;

namespace {

// value ⇄ bytes, both ways, for every encoding.
template <typename V, typename T>
void check_table(std::initializer_list<std::pair<T, Bytes>> table) {
    // Each row also fixes the chosen length: the encoder must use the shortest form and size()
    // must agree with it. A failed ASSERT leaves this helper but not the calling test, so the
    // remaining rows of one table are skipped and the next table still runs.
    for (const auto& [value, wire] : table) {
        auto v = V::create(value);
        ASSERT_TRUE(v) << value;
        EXPECT_EQ(v->size(), wire.size()) << value;
        EXPECT_EQ(marlrdp_core::encode_vec(*v), wire) << value;
        marlrdp_core::ReadCursor src(wire);
        auto back = V::decode(src);
        ASSERT_TRUE(back) << value;
        EXPECT_EQ(back->value(), value);
        // The decoder may not leave or skip bytes, since the next field starts where this one
        // ends.
        EXPECT_EQ(src.remaining(), 0u);
    }
}

// create has to refuse the value itself, so that no object exists that could not be encoded.
template <typename V, typename T>
void check_out_of_range(T value, const char* context, const char* field) {
    auto v = V::create(value);
    ASSERT_FALSE(v) << value;
    EXPECT_EQ(v.error().context(), context);
    EXPECT_EQ(dvc_test::what(v.error()), std::string(field) + ": value out of range");
}

TEST(RdpeiVarint, EncodingTables) {
    // One length bit leaves 7 or 15 bits for the value. 127 is the last one-byte value, and 128
    // becomes 0x8000 + 0x0080, the bytes 80 80.
    check_table<TwoByteUnsigned, std::uint16_t>(
        {{0, bytes({0})}, {127, bytes({0x7F})}, {128, bytes({0x80, 0x80})}, {32767, bytes({0xFF, 0xFF})}});
    // Length bit 0x80 and sign bit 0x40 leave 6 or 14 bits. The sign is stored apart from the
    // magnitude, not as two's complement: -64 is 0x80 + 0x40 followed by 0x40.
    check_table<TwoByteSigned, std::int16_t>({{-1, bytes({0x41})},
                                              {63, bytes({0x3F})},
                                              {64, bytes({0x80, 0x40})},
                                              {-64, bytes({0xC0, 0x40})},
                                              {16383, bytes({0xBF, 0xFF})},
                                              {-16383, bytes({0xFF, 0xFF})}});
    // The top two bits count the extra bytes, which gives 6, 14, 22 or 30 bits. 16384 is 0x4000,
    // one too large for 14 bits, so it becomes 80 40 00.
    check_table<FourByteUnsigned, std::uint32_t>({{63, bytes({0x3F})},
                                                  {64, bytes({0x40, 0x40})},
                                                  {16383, bytes({0x7F, 0xFF})},
                                                  {16384, bytes({0x80, 0x40, 0x00})},
                                                  {4194304, bytes({0xC0, 0x40, 0x00, 0x00})},
                                                  {1073741823, bytes({0xFF, 0xFF, 0xFF, 0xFF})}});
    // The sign bit 0x20 takes one more bit, leaving 5, 13, 21 or 29. For -8192 the first byte is
    // 0x80 for three bytes plus 0x20 for the sign, and the magnitude 0x2000 follows.
    check_table<FourByteSigned, std::int32_t>({{-31, bytes({0x3F})},
                                               {32, bytes({0x40, 0x20})},
                                               {-8192, bytes({0xA0, 0x20, 0x00})},
                                               {536870911, bytes({0xDF, 0xFF, 0xFF, 0xFF})},
                                               {-536870911, bytes({0xFF, 0xFF, 0xFF, 0xFF})}});
    // Three bits count up to seven extra bytes, so 5 bits remain in the first byte. Seven bytes in
    // all hold 53 bits, which is why 2^53 is the first value that needs eight.
    check_table<EightByteUnsigned, std::uint64_t>(
        {{31, bytes({0x1F})},
         {32, bytes({0x20, 0x20})},
         {0x20000000000000, bytes({0xE0, 0x20, 0, 0, 0, 0, 0, 0})},
         {2305843009213693951ull, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}});
}

// The values are the first ones outside each range. The signed ranges are symmetric, so -16384 is
// refused just like 16384.
TEST(RdpeiVarint, RangeChecks) {
    check_out_of_range<TwoByteUnsigned, std::uint16_t>(32768, "marlrdp_rdpei::pdu::varint::TwoByteUnsigned::new",
                                                       "TWO_BYTE_UNSIGNED_INTEGER");
    // -32768 has no positive counterpart in 16 bits, so the check has to hold even where negating
    // within the type would not work. INT32_MIN plays the same part below.
    for (std::int16_t v : {std::int16_t{16384}, std::int16_t{-16384}, std::int16_t{-32768}}) {
        check_out_of_range<TwoByteSigned, std::int16_t>(v, "marlrdp_rdpei::pdu::varint::TwoByteSigned::new",
                                                        "TWO_BYTE_SIGNED_INTEGER");
    }
    check_out_of_range<FourByteUnsigned, std::uint32_t>(1073741824, "marlrdp_rdpei::pdu::varint::FourByteUnsigned::new",
                                                        "FOUR_BYTE_UNSIGNED_INTEGER");
    for (std::int32_t v : {536870912, -536870912, INT32_MIN}) {
        check_out_of_range<FourByteSigned, std::int32_t>(v, "marlrdp_rdpei::pdu::varint::FourByteSigned::new",
                                                         "FOUR_BYTE_SIGNED_INTEGER");
    }
    check_out_of_range<EightByteUnsigned, std::uint64_t>(
        2305843009213693952ull, "marlrdp_rdpei::pdu::varint::EightByteUnsigned::new", "EIGHT_BYTE_UNSIGNED_INTEGER");
}

TEST(RdpeiVarint, DecodingEdges) {
    // A sign bit with magnitude 0 is 0.
    const Bytes minus_zero_two = bytes({0x40}), minus_zero_four = bytes({0x20});
    marlrdp_core::ReadCursor two(minus_zero_two);
    EXPECT_EQ(TwoByteSigned::decode(two)->value(), 0);
    marlrdp_core::ReadCursor four(minus_zero_four);
    EXPECT_EQ(FourByteSigned::decode(four)->value(), 0);

    // Too few bytes for what the first byte announces; the cursor is left where it was.
    const Bytes short_two = bytes({0x80});
    marlrdp_core::ReadCursor a(short_two);
    // 0x80 announces two bytes and only one is there. The full length is checked before anything
    // is consumed, so a caller can see how much was missing from an unchanged position.
    auto e = TwoByteUnsigned::decode(a);
    ASSERT_FALSE(e);
    EXPECT_EQ(dvc_test::what(e.error()), "NotEnoughBytes(1/2)");
    EXPECT_EQ(e.error().context(),
              "<marlrdp_rdpei::pdu::varint::TwoByteUnsigned as marlrdp_core::decode::Decode<'_>>::decode");
    EXPECT_EQ(a.pos(), 0u);
    // 0xC0 announces four bytes, and the count in the error includes the first byte.
    const Bytes short_four = bytes({0xC0, 0x01, 0x02});
    marlrdp_core::ReadCursor b(short_four);
    EXPECT_EQ(dvc_test::what(FourByteUnsigned::decode(b).error()), "NotEnoughBytes(3/4)");
    // With no data at all, even the first byte that carries the length is missing, so the need is
    // reported as 1.
    marlrdp_core::ReadCursor empty;
    EXPECT_EQ(dvc_test::what(EightByteUnsigned::decode(empty).error()), "NotEnoughBytes(0/1)");

    // Without room nothing is written.
    Bytes out(2, 0xAA);
    marlrdp_core::WriteCursor dst(out);
    // 16384 takes three bytes and the buffer has two. The 0xAA filling would show a partial write,
    // which an unchanged position alone would not.
    auto full = FourByteUnsigned::create(16384)->encode(dst);
    ASSERT_FALSE(full);
    EXPECT_EQ(dvc_test::what(full.error()), "NotEnoughBytes(2/3)");
    EXPECT_EQ(dst.pos(), 0u);
    EXPECT_EQ(out, bytes({0xAA, 0xAA}));
}

}  // namespace
