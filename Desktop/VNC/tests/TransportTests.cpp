// RFBSocketTransport against loopback servers of the tests' own: connecting, reading, queued writes
// from other threads in both regimes, closing from another thread, TLS and broken connections.

#include "Desktop/VNC/RFBSocketTransport.h"
#include "Desktop/VNC/tests/support/ScriptedRFBServer.h"
#include "Desktop/VNC/tests/support/XvncPeer.h"

#include "Desktop/VNC/tests/support/RFBErrorPrinting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace corvane::vnc {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedRFBServer;
using testing::TestCertificate;

// The span borrows the characters, so the text has to outlive its use; the callers pass string
// literals.
std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Reads until `count` bytes arrived or the transport fails.
std::expected<std::string, RFBError> readText(RFBSocketTransport& t, size_t count) {
  std::string out;
  uint8_t chunk[256];
  while (out.size() < count) {
    // No more than the missing bytes are requested, so whatever follows stays in the transport for
    // the next reader, such as a TLS handshake.
    auto n = t.read(std::span(chunk, std::min(sizeof chunk, count - out.size())));
    if (!n) return std::unexpected(n.error());
    // A successful read has to bring at least one byte, or this loop would make no progress.
    EXPECT_GT(*n, 0u);
    out.append(reinterpret_cast<const char*>(chunk), *n);
  }
  return out;
}

TEST(RFBSocketTransportTest, DescribeMapsErrorsByName) {
  EXPECT_EQ(RFBSocketTransport::describe(EPIPE), QStringLiteral("연결이 끊겼습니다"));
  EXPECT_EQ(RFBSocketTransport::describe(ECONNRESET), QStringLiteral("연결이 끊겼습니다"));
  EXPECT_EQ(RFBSocketTransport::describe(ENETUNREACH), QStringLiteral("서버에 닿을 수 없습니다"));
  EXPECT_EQ(RFBSocketTransport::describe(EHOSTUNREACH), QStringLiteral("서버에 닿을 수 없습니다"));
  EXPECT_EQ(RFBSocketTransport::describe(ETIMEDOUT), QStringLiteral("응답이 없습니다"));
  EXPECT_EQ(RFBSocketTransport::describe(ECONNREFUSED), QStringLiteral("연결이 거부되었습니다 — 포트를 확인하십시오"));
  // EACCES is not among the codes with a fixed text above, so just a non-empty description is
  // required.
  EXPECT_FALSE(RFBSocketTransport::describe(EACCES).isEmpty());
}

// With no listener on the port, loopback refuses at once, so the 15-second limit plays no part and
// the error names the refusal rather than a timeout.
TEST(RFBSocketTransportTest, ClosedPortIsRefused) {
  const int port = testing::XvncPeer::freeLoopbackPort();
  RFBSocketTransport t;
  const auto connected = t.connect(QStringLiteral("127.0.0.1"), port, 15);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), RFBError::connectFailed(QStringLiteral("연결이 거부되었습니다 — 포트를 확인하십시오")));
  EXPECT_EQ(connected.error().localizedDescription(),
            QStringLiteral("서버에 연결할 수 없습니다: 연결이 거부되었습니다 — 포트를 확인하십시오"));
  // A failed transport never blocks a read.
  uint8_t b;
  EXPECT_EQ(t.read(std::span(&b, 1)).error(), RFBError::closedByPeer());
}

TEST(RFBSocketTransportTest, UnansweredConnectTimesOut) {
  // A listener with a full accept queue drops further connection requests unanswered.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so the system picks a free one at bind, and getsockname then reads
  // it back for the connects.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  // These sockets are never accepted and exist to fill the queue. They are non-blocking because a
  // connect that gets no answer would otherwise hold up the test itself.
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  RFBSocketTransport t;
  const auto connected = t.connect(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 1.5);
  // The fillers stay open until the attempt is over, since closing them earlier could make room in
  // the queue. Everything is closed before the assertions, which may leave the function.
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
  ASSERT_FALSE(connected);
  // The text gives whole seconds, so a limit of 1.5 is reported as 1.
  EXPECT_EQ(connected.error(), RFBError::connectFailed(QStringLiteral("응답이 없습니다 (1초)")));
}

TEST(RFBSocketTransportTest, ReadsHandOutBufferedBytesThenReportTheClose) {
  ScriptedRFBServer server([](ScriptedConnection& c) {
    c.send("0123456789");
    c.close();
  });
  RFBSocketTransport t;
  ASSERT_TRUE(t.connect(QStringLiteral("127.0.0.1"), server.port(), 15));
  // The buffer is smaller than what the server sends, so six of the ten bytes must wait in the
  // transport for later calls.
  uint8_t small[4];
  const auto first = t.read(small);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 4), "0123");
  std::string rest;
  // The rest may arrive in pieces of any size, so only their sum is checked. The close must come
  // as an error after the last byte and not cut the data short.
  for (;;) {
    uint8_t chunk[64];
    const auto n = t.read(chunk);
    if (!n) {
      EXPECT_EQ(n.error(), RFBError::closedByPeer());
      break;
    }
    rest.append(reinterpret_cast<char*>(chunk), *n);
  }
  EXPECT_EQ(rest, "456789");
}

// In both regimes a write from another thread reaches a server that sends nothing until it has it,
// and a close() from another thread ends the pending read, after what was written before it.
TEST(RFBSocketTransportTest, OtherThreadsWriteAndClose) {
  // The same exchange runs with and without beginBulkReads, since reads and writes take different
  // paths in the two modes.
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct mode" : "before bulk reads");
    ScriptedRFBServer server([](ScriptedConnection& c) {
      const auto got = c.receive(5);
      EXPECT_TRUE(got && std::string(got->begin(), got->end()) == "hello");
      c.send("ok");
      const auto last = c.receive(3);
      EXPECT_TRUE(last && std::string(last->begin(), last->end()) == "bye");
      c.waitForClientClose();
    });
    RFBSocketTransport t;
    ASSERT_TRUE(t.connect(QStringLiteral("127.0.0.1"), server.port(), 15));
    if (direct) t.beginBulkReads();
    EXPECT_EQ(t.isDirectMode(), direct);
    // The server stays silent until it has "hello", so a write that waited for the pending read to
    // finish would leave both sides stuck.
    std::thread writer([&] { EXPECT_TRUE(t.write(bytesOf("hello"))); });
    const auto answer = readText(t, 2);
    writer.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "ok");

    std::thread closer([&] {
      // The write is followed at once by close(), yet the server must still receive "bye": closing
      // may not discard what was queued before it.
      EXPECT_TRUE(t.write(bytesOf("bye")));
      t.close();
      // A second close is allowed and changes nothing.
      t.close();
      EXPECT_EQ(t.write(bytesOf("late")).error(), RFBError::closedByPeer());
    });
    uint8_t b;
    // The server sends nothing after "ok", so this read can end only through the close from the
    // other thread.
    EXPECT_EQ(t.read(std::span(&b, 1)).error(), RFBError::closedByPeer());
    closer.join();
    // The closed state also holds for the thread that did not close, checked once the closer has
    // been joined.
    EXPECT_EQ(t.write(bytesOf("late")).error(), RFBError::closedByPeer());
  }
}

TEST(RFBSocketTransportTest, TLSCarriesBothDirectionsAndStaysOffTheDirectPath) {
  const TestCertificate certificate = TestCertificate::make();
  ScriptedRFBServer server([&](ScriptedConnection& c) {
    // This goes out unencrypted before the handshake, as an RFB server does when it negotiates TLS
    // on an open connection.
    c.send("clear");
    if (!c.startTLS(certificate)) return;
    const auto got = c.receive(6);
    EXPECT_TRUE(got && std::string(got->begin(), got->end()) == "abcdef");
    c.send("xyz");
    c.waitForClientClose();
  });
  RFBSocketTransport t;
  ASSERT_TRUE(t.connect(QStringLiteral("127.0.0.1"), server.port(), 15));
  // Exactly five bytes are taken, so the handshake that follows starts at its own first byte.
  ASSERT_EQ(readText(t, 5).value_or(""), "clear");
  ASSERT_TRUE(t.startTLS(QStringLiteral("127.0.0.1")));
  const auto fingerprint = t.peerCertificateFingerprint();
  // Two layers are checked: the call has to succeed, and it has to hold a fingerprint.
  ASSERT_TRUE(fingerprint && *fingerprint);
  EXPECT_EQ(**fingerprint, certificate.fingerprint());
  // Direct mode stays off even when asked for, because bytes read straight from the socket would
  // be encrypted records.
  t.beginBulkReads();
  EXPECT_FALSE(t.isDirectMode());
  EXPECT_TRUE(t.isUsingTLS());
  ASSERT_TRUE(t.write(bytesOf("abc")));
  // "abc" is written before this thread starts, so the server has to see "abcdef" in that order
  // although two threads wrote it.
  std::thread writer([&] { EXPECT_TRUE(t.write(bytesOf("def"))); });
  const auto answer = readText(t, 3);
  writer.join();
  EXPECT_EQ(answer.value_or(""), "xyz");
  // Close from another thread must also wake a read that is waiting inside TLS.
  std::thread closer([&] { t.close(); });
  uint8_t b;
  EXPECT_EQ(t.read(std::span(&b, 1)).error(), RFBError::closedByPeer());
  closer.join();
}

// The payload and the close arrive close together. All ten bytes of "last words" have to be
// delivered before the read reports the end.
TEST(RFBSocketTransportTest, TLSServerCloseEndsReadsAfterTheData) {
  const TestCertificate certificate = TestCertificate::make();
  ScriptedRFBServer server([&](ScriptedConnection& c) {
    if (!c.startTLS(certificate)) return;
    c.send("last words");
    c.close();
  });
  RFBSocketTransport t;
  ASSERT_TRUE(t.connect(QStringLiteral("127.0.0.1"), server.port(), 15));
  ASSERT_TRUE(t.startTLS(QStringLiteral("127.0.0.1")));
  EXPECT_EQ(readText(t, 10).value_or(""), "last words");
  uint8_t b;
  EXPECT_EQ(t.read(std::span(&b, 1)).error(), RFBError::closedByPeer());
}

TEST(RFBSocketTransportTest, TLSToAServerThatIsNotTLSFails) {
  ScriptedRFBServer server([](ScriptedConnection& c) {
    // Waiting for five bytes, the length of a TLS record header, makes sure the client has begun
    // its handshake before the reply.
    c.receive(5);  // the start of the client hello
    c.send(std::string(64, 'x'));
    c.close();
  });
  RFBSocketTransport t;
  ASSERT_TRUE(t.connect(QStringLiteral("127.0.0.1"), server.port(), 15));
  const auto started = t.startTLS(QStringLiteral("127.0.0.1"));
  ASSERT_FALSE(started);
  // The client may notice the invalid reply or the closed connection first, so either kind of
  // error is accepted.
  EXPECT_TRUE(started.error().kind == RFBError::Kind::tlsFailed || started.error().kind == RFBError::Kind::closedByPeer)
      << started.error().localizedDescription().toStdString();
  uint8_t b;
  // A failed handshake leaves the transport unusable, and it must not fall back to handing out the
  // unencrypted bytes.
  EXPECT_FALSE(t.read(std::span(&b, 1)));
}

// Writing to a server that went away returns an error on every path; SIGPIPE would end the test.
TEST(RFBSocketTransportTest, WritesToAClosedPeerFailWithoutSignals) {
  const TestCertificate certificate = TestCertificate::make();
  // Mode 0 is the plain path, 1 the direct path and 2 TLS. In mode 2 the server closes only after
  // its handshake, so the client's startTLS can still succeed.
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    ScriptedRFBServer server([&](ScriptedConnection& c) {
      if (mode == 2 && !c.startTLS(certificate)) return;
      c.close();
    });
    RFBSocketTransport t;
    ASSERT_TRUE(t.connect(QStringLiteral("127.0.0.1"), server.port(), 15));
    if (mode == 2) {
      ASSERT_TRUE(t.startTLS(QStringLiteral("127.0.0.1")));
    }
    if (mode == 1) t.beginBulkReads();
    server.finish();
    const std::vector<uint8_t> block(65536, 7);
    bool failed = false;
    // The first writes may succeed, because the system accepts data before it learns that the peer
    // is gone. Up to 200 blocks of 65536 bytes, about 13 million bytes, are tried until one fails.
    for (int i = 0; i < 200 && !failed; ++i) failed = !t.write(block);
    EXPECT_TRUE(failed);
  }
}

}  // namespace
}  // namespace corvane::vnc
