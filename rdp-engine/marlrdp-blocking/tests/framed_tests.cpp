/*
 * Checks how Framed cuts a byte stream into PDUs when reads do not line up with frame borders. The
 * scripted stream hands out its pushed chunks and errors in order, so a test decides where a frame
 * is split or interrupted. Bytes beyond the current frame must stay buffered for the next call,
 * and a failed read must not lose those already received.
 */
#include <gtest/gtest.h>

#include "marlrdp-blocking/framed.h"
#include "marlrdp-blocking/tests/support/scripted_stream.h"

using namespace marlrdp_blocking;
using test_support::ScriptedStream;

namespace {
// A TPKT frame of n bytes in all.
std::vector<std::uint8_t> tpkt(std::size_t n, std::uint8_t fill) {
    // The size must be at least 4 to hold the header. The length counts the header too and is
    // big-endian: 300 is stored as 1 and 44.
    std::vector<std::uint8_t> f(n, fill);
    f[0] = 3;
    f[1] = 0;
    f[2] = static_cast<std::uint8_t>(n >> 8);
    f[3] = static_cast<std::uint8_t>(n);
    return f;
}
}  // namespace

TEST(Framed, FrameOneBytePerReadAndTwoFramesInOneRead) {
    ScriptedStream s;
    auto a = tpkt(9, 0xAA), b = tpkt(7, 0xBB);
    for (auto byte : a) s.push({byte});
    std::vector<std::uint8_t> both = b;
    both.insert(both.end(), a.begin(), a.end());
    s.push(both);
    Framed framed(s);
    auto first = framed.read_pdu();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, marlrdp_pdu::PduFrameAction::X224);
    EXPECT_EQ(first->second, a);
    EXPECT_EQ(s.shared().reads, 9u);
    // One read delivers both remaining frames; this call must return only the first and keep the
    // second.
    auto second = framed.read_by_hint(marlrdp_pdu::X224_HINT);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, b);
    const auto reads = s.shared().reads;
    auto third = framed.read_pdu();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->second, a);
    EXPECT_EQ(s.shared().reads, reads);  // served from the buffer
}

TEST(Framed, EndOfStreamAndBadHeaders) {
    // One stream ends before any byte, the other after 6 bytes of a frame announced as 20.
    for (std::vector<std::uint8_t> bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{3, 0, 0, 20, 1, 2}}) {
        ScriptedStream s;
        if (!bytes.empty()) s.push(bytes);
        Framed framed(s);
        auto r = framed.read_pdu();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), IoErrorKind::UnexpectedEof);
        EXPECT_EQ(r.error().to_string(), "not enough bytes");
        EXPECT_TRUE(framed.last_read_time().has_value());  // a read of 0 bytes counts as a read
    }
    ScriptedStream s;
    // The low bits of 0x01 name neither a fast-path frame (0) nor a TPKT frame (3), so the header
    // cannot be decoded.
    s.push({0x01, 0x02});
    Framed framed(s);
    auto r = framed.read_by_hint(marlrdp_pdu::X224_HINT);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::Other);
    // The decoding error stays the cause, so that a report names what did not decode.
    EXPECT_EQ(r.error().to_string(), "frame header");
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_EQ(r.error().source()->to_string().front(), '[');
    // Copying an error must keep its cause.
    const IoError copy = r.error();
    ASSERT_NE(copy.source(), nullptr);
    EXPECT_EQ(copy.source()->to_string(), r.error().source()->to_string());
}

TEST(Framed, HintSkipsOtherFramesAndTimeOutKeepsTheBytes) {
    ScriptedStream s;
    s.push({0x00, 0x03, 0xFF});  // a 3-byte fast-path frame: not what the X.224 hint waits for
    auto frame = tpkt(12, 0x11);
    s.push({frame.begin(), frame.begin() + 5});
    s.push_error(IoError(IoErrorKind::TimedOut, "timed out"));
    s.push({frame.begin() + 5, frame.end()});
    Framed framed(s);
    auto r = framed.read_by_hint(marlrdp_pdu::X224_HINT);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::TimedOut);
    // The skipped fast-path frame is gone from the buffer; the 5 bytes of the unfinished frame
    // wait for the other 7.
    EXPECT_EQ(framed.buffered().size(), 5u);
    r = framed.read_by_hint(marlrdp_pdu::X224_HINT);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, frame);
}

TEST(Framed, MonotonicNowNeverDecreases) {
    auto a = monotonic_now();
    auto b = monotonic_now();
    // Equal values are allowed, since two calls may fall on the same clock tick.
    EXPECT_LE(a, b);
}
