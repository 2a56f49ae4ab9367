#include <gtest/gtest.h>

#include <random>

#include "Native/rdp/frame_reader.h"
#include "marlrdp-blocking/tests/support/scripted_stream.h"

using corvane_rdp::FrameReader;
using marlrdp_blocking::IoError;
using marlrdp_blocking::IoErrorKind;
using test_support::ScriptedStream;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A TPKT frame of n bytes in all, its body counting up from `seed`.
Bytes tpkt(std::size_t n, std::uint8_t seed) {
  Bytes f(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<std::uint8_t>(seed + i);
  f[0] = 3;
  f[1] = 0;
  f[2] = static_cast<std::uint8_t>(n >> 8);
  f[3] = static_cast<std::uint8_t>(n);
  return f;
}

Bytes fast_path(std::uint8_t n, std::uint8_t fill) {
  Bytes f(n, fill);
  f[0] = 0;
  f[1] = n;
  return f;
}

Bytes bytes_of(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(FrameReader, FramesAsTheyArriveWithoutCopies) {
  // What the connection sequence left buffered comes first; a frame cut across reads is handed out
  // whole; two frames of one read need one read.
  const Bytes a = tpkt(9, 0x10), b = fast_path(7, 0xBB), c = tpkt(300, 0x40);
  ScriptedStream s;
  Bytes both = b;
  both.insert(both.end(), c.begin(), c.begin() + 100);
  s.push(both);
  s.push(Bytes(c.begin() + 100, c.end()));
  FrameReader reader(s, Bytes(a.begin(), a.end()));
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->action, marlrdp_pdu::PduFrameAction::X224);
  EXPECT_EQ(bytes_of(first->bytes), a);
  EXPECT_EQ(s.shared().reads, 0u);
  auto second = reader.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->action, marlrdp_pdu::PduFrameAction::FastPath);
  EXPECT_EQ(bytes_of(second->bytes), b);
  EXPECT_EQ(reader.buffered().size(), 100u);  // the start of c; b no longer counts
  auto third = reader.read_pdu();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->second, c);
  EXPECT_TRUE(reader.last_read_time().has_value());
  EXPECT_TRUE(reader.buffered().empty());
}

TEST(FrameReader, LongStreamsOfLargeFramesInSmallPieces) {
  // Frames up to the largest TPKT, delivered in pieces of every size: the buffer is compacted and
  // grown as needed and every frame comes out as sent.
  std::mt19937 rng(3);
  std::vector<Bytes> frames;
  Bytes wire;
  for (int i = 0; i < 60; ++i) {
    frames.push_back(i % 7 == 0 ? tpkt(65535, static_cast<std::uint8_t>(i))
                                : tpkt(4 + rng() % 30000, static_cast<std::uint8_t>(i)));
    wire.insert(wire.end(), frames.back().begin(), frames.back().end());
  }
  ScriptedStream s;
  for (std::size_t at = 0; at < wire.size();) {
    const std::size_t n = std::min<std::size_t>(wire.size() - at, 1 + rng() % 40000);
    s.push(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(at), wire.begin() + static_cast<std::ptrdiff_t>(at + n)));
    at += n;
  }
  FrameReader reader(s, {});
  for (const Bytes& f : frames) {
    auto got = reader.next();
    ASSERT_TRUE(got);
    ASSERT_EQ(bytes_of(got->bytes), f);
  }
  auto end = reader.next();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), IoErrorKind::UnexpectedEof);
}

TEST(FrameReader, ErrorsKeepWhatIsBuffered) {
  {
    const Bytes f = tpkt(12, 0x11);
    ScriptedStream s;
    s.push(Bytes(f.begin(), f.begin() + 5));
    s.push_error(IoError(IoErrorKind::TimedOut, "timed out"));
    s.push(Bytes(f.begin() + 5, f.end()));
    FrameReader reader(s, {});
    auto r = reader.next();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::TimedOut);
    EXPECT_EQ(reader.buffered().size(), 5u);
    r = reader.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(bytes_of(r->bytes), f);
  }
  for (const Bytes& bytes : {Bytes{}, Bytes{3, 0, 0, 20, 1, 2}}) {
    ScriptedStream s;
    if (!bytes.empty()) s.push(bytes);
    FrameReader reader(s, {});
    auto r = reader.next();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "not enough bytes");
  }
  ScriptedStream s;
  FrameReader reader(s, Bytes{0x01, 0x02});
  auto r = reader.next();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::Other);
}
