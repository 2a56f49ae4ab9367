/*
 * Checks that RFBReader returns exactly the bytes asked for, however the transport cuts up the
 * stream. MemoryTransport can cap or schedule the size of its reads and records them. Small reads
 * are served from a buffer; a large one first drains that buffer and takes the rest straight from
 * the transport. The last case covers RFBWriter, which appends integers big-endian, as the reader
 * decodes them.
 */
#include "Desktop/VNC/RFBReader.h"
#include "Desktop/VNC/tests/support/MemoryTransport.h"

#include <gtest/gtest.h>

#include <numeric>

namespace corvane::vnc {
namespace {

using testing::MemoryTransport;

std::vector<uint8_t> sequence(size_t n) {
  std::vector<uint8_t> v(n);
  // As 7 is odd, the values repeat only after 256 bytes, so a small slip in position shows.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(RFBReader, BigEndianIntegers) {
  MemoryTransport t({0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x7F, 0xFF, 0xFF, 0xFF, 0xF6});
  RFBReader r(t);
  EXPECT_EQ(r.u16().value(), 0x1234);
  EXPECT_EQ(r.u32().value(), 0xDEADBEEFu);
  EXPECT_EQ(r.s32().value(), 0x7FFFFFFF);
  EXPECT_EQ(r.u8().value(), 0xF6);
}

TEST(RFBReader, IntegerSpanningAFillTakesBufferedBytesFirst) {
  // Two bytes arrive first, the other two in the next transport read.
  MemoryTransport t({0xAA, 0xBB, 0x01, 0x02, 0x03, 0x04}, 4);
  RFBReader r(t);
  EXPECT_EQ(r.u16().value(), 0xAABB);
  EXPECT_EQ(r.buffered(), 2u);
  EXPECT_EQ(r.u32().value(), 0x01020304u);
  EXPECT_EQ(t.reads, 2u);
}

TEST(RFBReader, LargeReadBypassesTheBuffer) {
  auto bytes = sequence(10 + 40000);
  MemoryTransport t(bytes);
  // The first transport read gives 10 bytes; one is taken, 9 stay buffered, and 9 + 40000 makes
  // the 40009 asked for.
  t.schedule = {10};
  RFBReader r(t);
  ASSERT_EQ(r.u8().value(), bytes[0]);
  ASSERT_EQ(r.buffered(), 9u);
  auto data = r.readData(40009);
  ASSERT_TRUE(data);
  EXPECT_TRUE(std::equal(data->begin(), data->end(), bytes.begin() + 1));
  // The missing 40000 bytes came in one direct read of exactly that size, not through the buffer.
  ASSERT_EQ(t.readSizes, (std::vector<size_t>{10, 40000}));
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(RFBReader, DirectReadsRepeatUntilComplete) {
  auto bytes = sequence(40010);
  MemoryTransport t(bytes, 10);
  RFBReader r(t);
  ASSERT_EQ(r.u8().value(), bytes[0]);  // buffers ten bytes
  auto data = r.readData(40000);
  ASSERT_TRUE(data);
  EXPECT_TRUE(std::equal(data->begin(), data->end(), bytes.begin() + 1));
}

TEST(RFBReader, OneByteTransportStillGivesExactReads) {
  auto bytes = sequence(300);
  MemoryTransport t(bytes, 1);
  RFBReader r(t, 64);
  std::vector<uint8_t> out;
  // The sizes lie on both sides of the 64-byte buffer and add up to the 300 bytes available.
  for (size_t n : {1u, 2u, 31u, 32u, 100u, 134u}) {
    auto d = r.readData(n);
    ASSERT_TRUE(d) << n;
    ASSERT_EQ(d->size(), n);
    out.insert(out.end(), d->begin(), d->end());
  }
  EXPECT_EQ(out, bytes);
}

TEST(RFBReader, EndOfStreamIsTheTransportsError) {
  MemoryTransport t({1, 2, 3});
  RFBReader r(t);
  // The 0xEE fill shows which bytes the failed read left untouched.
  std::vector<uint8_t> dest(5, 0xEE);
  auto result = r.read(dest.size(), dest.data());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RFBError::closedByPeer());
  // The bytes that did arrive stay in place.
  EXPECT_EQ(dest, (std::vector<uint8_t>{1, 2, 3, 0xEE, 0xEE}));
  // A read of nothing succeeds even at the end of the stream and with a null destination.
  EXPECT_EQ(r.read(0, nullptr).has_value(), true);
}

TEST(RFBWriter, BigEndianAppend) {
  RFBWriter w;
  w.u8(3);
  w.u16(0x0102);
  w.u32(0x01000000);
  w.s32(-2);
  EXPECT_EQ(w.bytes, (std::vector<uint8_t>{3, 1, 2, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}));
}

}  // namespace
}  // namespace corvane::vnc
