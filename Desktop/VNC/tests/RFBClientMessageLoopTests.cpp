// The RFB session after the handshake, against server byte streams held in memory: what the client
// writes at the start, how it answers each server message, its update-request pipeline, desktop-size
// changes, both clipboard forms and the client messages.

#include "Desktop/VNC/RFBClient.h"
#include "Desktop/VNC/tests/support/MemoryTransport.h"
#include "Desktop/VNC/tests/support/RFBErrorPrinting.h"
#include "Desktop/VNC/tests/support/RectangleBuilder.h"
#include "Desktop/VNC/tests/support/ScriptedRFBServer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace corvane::vnc {
namespace {

using testing::Bytes;
using testing::MemoryTransport;
using Message = std::vector<uint8_t>;

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as an int
// would reach the sign bit.
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The client's messages after the handshake, cut apart by type.
std::vector<Message> split(std::span<const uint8_t> bytes) {
  // The span has to start at a message boundary and hold whole messages, since each length comes
  // from the type byte or from header fields read in place.
  std::vector<Message> out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = 0;
    switch (bytes[i]) {
      case 0: n = 20; break;
      // The count of encodings is at offset 2 and each takes 4 bytes, so the 13 that start() sends
      // make 56 bytes.
      case 2: n = 4 + 4 * size_t{be16(&bytes[i + 2])}; break;
      case 3: n = 10; break;
      case 4: n = 8; break;
      case 5: n = 6; break;
      case 6: {
        // A negative length marks the extended clipboard form and its magnitude is the byte count:
        // -4 gives a message of 12 bytes. Widening to 64 bits first keeps the negation defined for
        // the lowest 32-bit value.
        const auto length = static_cast<int32_t>(be32(&bytes[i + 4]));
        n = 8 + (length < 0 ? static_cast<size_t>(-static_cast<int64_t>(length)) : static_cast<size_t>(length));
        break;
      }
      case 251: n = 8 + 16 * size_t{bytes[i + 6]}; break;
      // The length of an unknown type cannot be told, so the rest is given up and the messages
      // already cut are returned.
      default: ADD_FAILURE() << "unknown client message " << int(bytes[i]); return out;
    }
    out.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(i), bytes.begin() + static_cast<ptrdiff_t>(i + n));
    i += n;
  }
  return out;
}

// A FramebufferUpdateRequest as the client writes it.
Message request(bool incremental, uint16_t w, uint16_t h) {
  return Bytes().u8(3).u8(incremental ? 1 : 0).u16(0).u16(0).u16(w).u16(h).v;
}

// Pseudo-encodings are negative and travel as two's complement: -223 is sent as 0xFFFFFF21.
Bytes rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding) {
  return std::move(Bytes().u16(x).u16(y).u16(w).u16(h).u32(static_cast<uint32_t>(encoding)));
}

// The count is only announced; the caller appends the rectangles, and may append fewer when a
// LastRect ends the update.
Bytes update(uint16_t count) { return std::move(Bytes().u8(0).u8(0).u16(count)); }

// An extended clipboard message; from the server (type 3) unless `client` (type 6).
Bytes extendedCut(uint32_t flags, std::span<const uint8_t> payload, bool client = false) {
  // The length is negated and counts the 4 bytes of flags as well as the payload, so an empty
  // payload is announced as -4.
  return std::move(Bytes().u8(client ? 6 : 3).u8(0).u8(0).u8(0).u32(static_cast<uint32_t>(-static_cast<int32_t>(4 + payload.size())))
                       .u32(flags).add(payload));
}

std::vector<uint8_t> zlib(std::span<const uint8_t> data) {
  // compressBound gives the worst case for the buffer; compress then writes the real size back,
  // and the vector is cut to it.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

std::vector<uint8_t> unzlib(std::span<const uint8_t> data) {
  // The output is limited to 64 KiB; a longer text would make uncompress report an error and fail
  // the expectation.
  std::vector<uint8_t> out(1 << 16);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(size);
  return out;
}

// A client over a memory transport whose server has already greeted it (version 3.8, security None,
// ServerInit of 64 × 48); the messages after that are appended by each test.
struct Loop {
  // The transport and the buffer are declared before the client because members are initialised in
  // that order and the client is constructed from both.
  std::shared_ptr<MemoryTransport> transport = std::make_shared<MemoryTransport>();
  PixelBuffer buffer{1, 1};
  RFBClient client{transport, buffer, QStringLiteral("memory"), {}};
  // Offset into the transport's written bytes at which sent() begins; forget() moves it to the
  // end, so that later checks see only new messages.
  size_t handshakeBytes = 0;

  std::vector<QRectF> updates;
  std::vector<std::pair<int, int>> resizes;
  std::vector<QString> texts;
  std::vector<std::optional<RemoteCursor>> cursors;
  int bells = 0;

  Loop() {
    // The whole greeting is queued before the client speaks: the version, a list of one security
    // type (1, None), a zero security result and ServerInit.
    transport->append(Bytes().add(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("RFB 003.008\n"), 12))
                          .u8(1).u8(1).u32(0).add(testing::serverInit(64, 48)).v);
    EXPECT_TRUE(client.handshake());
    handshakeBytes = transport->written.size();
    // The callbacks capture this, so a Loop has to stay where it was constructed and must not be
    // copied or moved.
    client.onUpdate = [this](const QRectF& r) { updates.push_back(r); };
    client.onResize = [this](int w, int h) { resizes.emplace_back(w, h); };
    client.onCutText = [this](const QString& t) { texts.push_back(t); };
    client.onCursor = [this](const std::optional<RemoteCursor>& c) { cursors.push_back(c); };
    client.onBell = [this] { ++bells; };
  }

  // Feeds the server's messages and runs the loop until they are used up; returns how it ended.
  RFBError feed(const Bytes& server) {
    transport->append(server.v);
    // Running out of bytes ends the run with closedByPeer. The same Loop can be fed again and
    // keeps the client's state, which the clipboard and desktop-size tests depend on.
    return client.run();
  }
  std::vector<Message> sent() const {
    return split(std::span(transport->written).subspan(handshakeBytes));
  }
  void forget() { handshakeBytes = transport->written.size(); }
};

TEST(RFBClientLoopTest, StartWritesFormatEncodingsAndAFullRequest) {
  Loop loop;
  ASSERT_TRUE(loop.client.start());
  const auto sent = loop.sent();
  ASSERT_EQ(sent.size(), 3u);
  Bytes format;
  format.u8(0).u8(0).u8(0).u8(0).add(RFBPixelFormat::native().encoded());
  EXPECT_EQ(sent[0], format.v);
  Bytes encodings;
  // The list is compared in order as well as in content, since RFB takes the order of encodings as
  // the client's preference.
  encodings.u8(2).u8(0).u16(13);
  for (const int32_t e : {7, 5, 16, 1, 2, 0, -24, -250, -239, -308, -223, -224, static_cast<int32_t>(0xC0A1E5CE)}) {
    encodings.u32(static_cast<uint32_t>(e));
  }
  EXPECT_EQ(sent[1], encodings.v);
  EXPECT_EQ(sent[2], request(false, 64, 48));
  // Pixel format and encodings leave in one write, ahead of the request.
  EXPECT_EQ(loop.client.outstandingRequests(), 1);
}

TEST(RFBClientLoopTest, EmptyUpdateAsksForTheNextAndReportsNothing) {
  Loop loop;
  // start() was not called, so this update answers no earlier request; the count of 1 afterwards
  // shows that it did not drop below zero on the way.
  EXPECT_EQ(loop.feed(update(0)), RFBError::closedByPeer());
  EXPECT_EQ(loop.sent(), std::vector<Message>{request(true, 64, 48)});
  EXPECT_TRUE(loop.updates.empty());
  EXPECT_EQ(loop.client.outstandingRequests(), 1);
}

TEST(RFBClientLoopTest, UpdateReportsTheUnionOfItsRectangles) {
  Loop loop;
  Bytes server = update(2);
  server.add(rect(10, 10, 5, 5, 0).v);
  for (int i = 0; i < 25; ++i) server.pixel(0xFF112233);
  // The second rectangle is a copy from (0, 0) and lies outside the 64 × 48 desktop, yet it
  // counts: 10..15 joined with 100..110 gives 10..110, a width and height of 100.
  server.add(rect(100, 100, 10, 10, 1).v).u16(0).u16(0);
  loop.feed(server);
  ASSERT_EQ(loop.updates.size(), 1u);
  EXPECT_EQ(loop.updates[0], QRectF(10, 10, 100, 100));
  // The mask leaves out the top byte, so only the colour is compared.
  EXPECT_EQ(loop.buffer.pixel(12, 12) & 0xFFFFFFu, 0x112233u);
}

TEST(RFBClientLoopTest, DesktopSizeResizesAndAsksAgainForTheNewSize) {
  Loop loop;
  loop.feed(Bytes(update(1)).add(rect(0, 0, 320, 200, -223).v));
  EXPECT_EQ(loop.resizes, (std::vector<std::pair<int, int>>{{320, 200}}));
  EXPECT_EQ(loop.buffer.width(), 320);
  // The request for the next update leaves before the new size is taken in, so it still names 64 ×
  // 48; the resize then adds a second request for 320 × 200.
  EXPECT_EQ(loop.sent(), (std::vector<Message>{request(true, 64, 48), request(true, 320, 200)}));
  EXPECT_TRUE(loop.updates.empty());

  // With pixels in the same update the whole desktop is reported.
  Loop withPixels;
  Bytes server = update(2);
  server.add(rect(0, 0, 100, 80, -223).v).add(rect(1, 1, 1, 1, 0).v).pixel(0xFFFFFFFF);
  withPixels.feed(server);
  EXPECT_EQ(withPixels.updates, std::vector<QRectF>{QRectF(0, 0, 100, 80)});
}

TEST(RFBClientLoopTest, ExtendedDesktopSize) {
  // One screen entry is 16 bytes: id, x, y, width, height and flags.
  const auto screen = [](uint32_t id, uint16_t w, uint16_t h, uint32_t flags) {
    return Bytes().u32(id).u16(0).u16(0).u16(w).u16(h).u32(flags).v;
  };
  // A refusal of this client's own request changes nothing but the screens.
  Loop refused;
  EXPECT_FALSE(refused.client.supportsDesktopResize());
  // In this encoding the rectangle's x carries the reason and its y the status: 1 means the
  // client's own request and a non-zero status a refusal. The screen list is still read and kept,
  // while the buffer stays 64 wide.
  refused.feed(Bytes(update(1)).add(rect(1, 3, 800, 600, -308).v).u8(1).u8(0).u8(0).u8(0).add(screen(7, 800, 600, 0)));
  EXPECT_TRUE(refused.client.supportsDesktopResize());
  EXPECT_EQ(refused.client.screens(), (std::vector<RFBClient::Screen>{{7, 0, 0, 800, 600, 0}}));
  EXPECT_TRUE(refused.resizes.empty());
  EXPECT_EQ(refused.buffer.width(), 64);

  // A server-side change is adopted; the same size again is not a resize.
  Loop adopted;
  // The second rectangle lists no screens, and its empty list replaces the one with screen 3
  // although the size is unchanged.
  adopted.feed(Bytes(update(2)).add(rect(0, 0, 1024, 768, -308).v).u8(1).u8(0).u8(0).u8(0)
                   .add(screen(3, 1024, 768, 0)).add(rect(0, 0, 1024, 768, -308).v).u8(0).u8(0).u8(0).u8(0));
  EXPECT_EQ(adopted.resizes, (std::vector<std::pair<int, int>>{{1024, 768}}));
  EXPECT_TRUE(adopted.client.screens().empty());
  EXPECT_EQ(adopted.client.requestSize(), std::pair(1024, 768));

  // Sizes no buffer may take are ignored.
  Loop absurd;
  absurd.feed(Bytes(update(1)).add(rect(0, 0, 0, 768, -223).v));
  EXPECT_TRUE(absurd.resizes.empty());
}

TEST(RFBClientLoopTest, SetDesktopSizeOnlyOnceTheServerShowedItTakesIt) {
  Loop loop;
  // Before the server has sent an extended desktop size, the call succeeds but writes nothing.
  ASSERT_TRUE(loop.client.sendDesktopSize(1920, 1080));
  EXPECT_TRUE(loop.sent().empty());
  // The size is the current one, so this only tells the client that resizing is supported and that
  // the screen has id 7.
  loop.feed(Bytes(update(1)).add(rect(0, 0, 64, 48, -308).v).u8(1).u8(0).u8(0).u8(0)
                .u32(7).u16(0).u16(0).u16(64).u16(48).u32(0));
  loop.forget();
  ASSERT_TRUE(loop.client.sendDesktopSize(1920, 1080));
  // The known screen keeps its id 7 and its flags and is stretched to the new size. With one
  // screen the message is 8 + 16 = 24 bytes.
  EXPECT_EQ(loop.sent(), std::vector<Message>{Bytes().u8(251).u8(0).u16(1920).u16(1080).u8(1).u8(0).u32(7).u16(0)
                                                  .u16(0).u16(1920).u16(1080).u32(0).v});
}

TEST(RFBClientLoopTest, LastRectEndsTheUpdateEarly) {
  Loop loop;
  // Announces five rectangles, ends after one; the bell that follows is the next message.
  loop.feed(Bytes(update(5)).add(rect(0, 0, 0, 0, -224).v).u8(2));
  // If the client still waited for four more rectangles, it would take the bell's byte as the
  // start of a rectangle header and no bell would ring.
  EXPECT_EQ(loop.bells, 1);
}

TEST(RFBClientLoopTest, CursorShapes) {
  Loop loop;
  Bytes server = update(2);
  // The rectangle's x and y are the hot spot. The mask has one bit per pixel from the high bit
  // down, so 0x80 shows the first pixel and makes the second transparent.
  server.add(rect(1, 0, 2, 1, -239).v).pixel(0xFFFF0000).pixel(0xFF00FF00).u8(0x80);
  // An empty cursor rectangle is reported as nullopt, not as an image of no size.
  server.add(rect(0, 0, 0, 0, -239).v);
  loop.feed(server);
  ASSERT_EQ(loop.cursors.size(), 2u);
  ASSERT_TRUE(loop.cursors[0]);
  EXPECT_EQ(loop.cursors[0]->hotSpot, QPoint(1, 0));
  EXPECT_EQ(loop.cursors[0]->image.size(), QSize(2, 1));
  EXPECT_EQ(loop.cursors[0]->image.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(qAlpha(loop.cursors[0]->image.pixel(1, 0)), 0);
  EXPECT_FALSE(loop.cursors[1]);
  EXPECT_TRUE(loop.updates.empty());

  Loop tooWide;
  // No pixels follow the header, so getting tooLarge and not closedByPeer shows that the width is
  // judged before any pixel is read.
  EXPECT_EQ(tooWide.feed(Bytes(update(1)).add(rect(0, 0, 257, 1, -239).v)), RFBError::tooLarge(QStringLiteral("cursor")));
}

TEST(RFBClientLoopTest, OtherServerMessagesAndFailures) {
  Loop colours;
  // SetColourMapEntries of three colours is 23 bytes after its type; a bell follows.
  Bytes server;
  server.u8(1).u8(0).u16(0).u16(3);
  for (int i = 0; i < 18; ++i) server.u8(0xAB);
  // Both bells ring only if exactly 23 bytes are skipped: one fewer and 0xAB would be read as a
  // message type, one more and a bell would be swallowed.
  server.u8(2).u8(2);
  colours.feed(server);
  EXPECT_EQ(colours.bells, 2);

  struct Case {
    const char* name;
    Bytes server;
    RFBError expected;
  };
  // The clipboard sizes sit one beyond their limits: 3 bytes cannot hold the flags, and the others
  // are 16 MiB plus 1. No text follows those headers, so the length has to be refused before the
  // body is read.
  const std::vector<Case> cases = {
      {"unknown message", Bytes().u8(7), RFBError::protocolError(QStringLiteral("message 7"))},
      {"unknown encoding", update(1).add(rect(0, 0, 1, 1, 9).v), RFBError::protocolError(QStringLiteral("encoding 9"))},
      {"client-only pseudo-encoding", update(1).add(rect(0, 0, 1, 1, -250).v),
       RFBError::protocolError(QStringLiteral("encoding -250"))},
      {"legacy text above 16 MiB", Bytes().u8(3).u8(0).u8(0).u8(0).u32((16u << 20) + 1),
       RFBError::tooLarge(QStringLiteral("clipboard"))},
      {"extended size below 4", Bytes().u8(3).u8(0).u8(0).u8(0).u32(static_cast<uint32_t>(-3)),
       RFBError::tooLarge(QStringLiteral("clipboard"))},
      {"extended size above 16 MiB", Bytes().u8(3).u8(0).u8(0).u8(0).u32(static_cast<uint32_t>(-(16 << 20) - 1)),
       RFBError::tooLarge(QStringLiteral("clipboard"))},
      {"provided text too short", extendedCut(0x10000001, zlib(Bytes().u8(0).u8(0).v)),
       RFBError::protocolError(QStringLiteral("clipboard data short"))},
      {"provided length beyond the data", extendedCut(0x10000001, zlib(Bytes().u32(9).u8('a').v)),
       RFBError::protocolError(QStringLiteral("clipboard length"))},
  };
  for (const Case& c : cases) {
    Loop loop;
    EXPECT_EQ(loop.feed(c.server), c.expected) << c.name;
  }
}

TEST(RFBClientLoopTest, LegacyServerText) {
  Loop loop;
  const auto cut = [](std::vector<uint8_t> bytes) {
    return Bytes().u8(3).u8(0).u8(0).u8(0).u32(static_cast<uint32_t>(bytes.size())).add(bytes);
  };
  Bytes server = cut({'a', '\r', '\n', 'b'});
  // 0xC7 opens a two-byte UTF-8 sequence but 0xD1 cannot continue it, so these bytes are not valid
  // UTF-8.
  server.add(cut({0xC7, 0xD1}).v);            // code page 949
  server.add(cut({0xED, 0x95, 0x9C}).v);      // UTF-8
  server.add(cut({'c', 0xFF, 0xFF}).v);       // neither: Latin-1
  loop.feed(server);
  EXPECT_EQ(loop.texts, (std::vector<QString>{QStringLiteral("a\nb"), QStringLiteral("한"), QStringLiteral("한"),
                                              QStringLiteral("c\u00FF\u00FF")}));
}

TEST(RFBClientLoopTest, LegacyClientText) {
  const auto legacy = [](std::vector<uint8_t> bytes) {
    return Bytes().u8(6).u8(0).u8(0).u8(0).u32(static_cast<uint32_t>(bytes.size())).add(bytes).v;
  };
  Loop loop;
  ASSERT_TRUE(loop.client.sendCutText(QStringLiteral("x\ny")));
  // Each LF gets a CR in front, even after an existing CR, so "a\r\nb" is sent with two CRs.
  ASSERT_TRUE(loop.client.sendCutText(QStringLiteral("a\r\nb")));
  ASSERT_TRUE(loop.client.sendCutText(QStringLiteral("한글 ok")));
  // Characters outside code page 949 become one question mark each; the emoji also gives only one,
  // although it takes two QChars.
  ASSERT_TRUE(loop.client.sendCutText(QString::fromUtf8("a😀é")));
  EXPECT_EQ(loop.sent(), (std::vector<Message>{legacy({'x', '\r', '\n', 'y'}), legacy({'a', '\r', '\r', '\n', 'b'}),
                                               legacy({0xC7, 0xD1, 0xB1, 0xDB, ' ', 'o', 'k'}),
                                               legacy({'a', '?', '?'})}));
  EXPECT_EQ(RFBClient::decodeLegacyCutText(RFBClient::encodeLegacyCutText(QStringLiteral("한글"))), QStringLiteral("한글"));
}

TEST(RFBClientLoopTest, ExtendedClipboard) {
  Loop loop;
  // The server's caps, listing notify and text: the client's caps, then a request for the text.
  loop.feed(extendedCut(0x1F000001, Bytes().u32(1024).v));
  EXPECT_TRUE(loop.client.supportsExtendedClipboard());
  // The top byte of the flags names actions: 0x01 caps, 0x02 request, 0x04 peek, 0x08 notify, 0x10
  // provide; bit 0 stands for text. The client answers with its own limit of 16 MiB, not the
  // server's 1024.
  EXPECT_EQ(loop.sent(), (std::vector<Message>{extendedCut(0x1F000001, Bytes().u32(16u << 20).v, true).v,
                                               extendedCut(0x02000001, {}, true).v}));
  loop.forget();

  // A peek before anything was announced: notify without a format.
  loop.feed(extendedCut(0x04000000, {}));
  // Local text is only announced...
  ASSERT_TRUE(loop.client.sendCutText(QStringLiteral("x\ny")));
  // ...and provided when the server asks for it.
  loop.feed(extendedCut(0x02000001, {}));
  const auto sent = loop.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], extendedCut(0x08000000, {}, true).v);
  EXPECT_EQ(sent[1], extendedCut(0x08000001, {}, true).v);
  // The flags start at byte 8 and the compressed data at byte 12, so the test has to stop here if
  // the message is shorter.
  ASSERT_GT(sent[2].size(), 12u);
  EXPECT_EQ(be32(&sent[2][8]), 0x10000001u);
  // The text is compared after unpacking, as the compressed bytes may differ between zlib builds.
  // The length 5 counts x, CR, LF, y and the trailing zero.
  EXPECT_EQ(unzlib(std::span(sent[2]).subspan(12)), (std::vector<uint8_t>{0, 0, 0, 5, 'x', '\r', '\n', 'y', 0}));

  // Text the server provides: CR LF becomes LF, the trailing zero goes; a provide without the text
  // format is ignored.
  const std::string korean = "안녕\r\n하세요";
  Bytes plain;
  plain.u32(static_cast<uint32_t>(korean.size() + 1))
      .add(std::span(reinterpret_cast<const uint8_t*>(korean.data()), korean.size())).u8(0);
  // Both messages carry the same data and differ only in the text bit, so the single text expected
  // below has to come from the second.
  loop.feed(Bytes(extendedCut(0x10000000, zlib(plain.v))).add(extendedCut(0x10000001, zlib(plain.v)).v));
  EXPECT_EQ(loop.texts, std::vector<QString>{QStringLiteral("안녕\n하세요")});
}

// A transport whose reads wait until bytes arrive or it is closed, like a quiet server.
class QuietTransport final : public RFBTransport {
 public:
  std::expected<size_t, RFBError> read(std::span<uint8_t>) override {
    std::unique_lock lock(mutex_);
    // The wait is bounded, so the read returns after 10 seconds even if close() is not called;
    // both ways out report closedByPeer.
    wake_.wait_for(lock, std::chrono::seconds(10), [this] { return closed_; });
    return std::unexpected(RFBError::closedByPeer());
  }
  std::expected<void, RFBError> write(std::span<const uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    // Counts update requests by their 10 bytes and type 3, which works only while each request is
    // written on its own. The first write, with pixel format and encodings, starts with type 0.
    if (bytes.size() == 10 && bytes[0] == 3) ++requests_;
    return {};
  }
  void beginBulkReads() override {}
  std::expected<void, RFBError> startTLS(const QString&) override { return {}; }
  std::expected<std::optional<CertificateFingerprint>, RFBError> peerCertificateFingerprint() override {
    return std::nullopt;
  }
  void close() override {
    {
      // The flag changes under the mutex, so a reader cannot check it, miss the change and then
      // sleep through the notification.
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Guards closed_ and requests_, which the test thread and the client's threads both use.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  int requests_ = 0;
};

TEST(RFBClientLoopTest, PreRequestTimerKeepsAtMostThreeRequestsInFlight) {
  auto transport = std::make_shared<QuietTransport>();
  PixelBuffer buffer(1, 1);
  // No handshake is run, since this transport has no bytes to answer one.
  RFBClient client(transport, buffer, QStringLiteral("quiet"), {});
  client.preRequestInterval = 0.005;
  ASSERT_TRUE(client.start());
  // run() blocks in the quiet read, so it needs a thread of its own while the test watches the
  // count.
  std::thread loop([&] { client.run(); });
  // The timer tops up to three outstanding requests...
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (transport->requests() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A fatal assertion here would return with the thread still joinable, and its destructor would
  // end the whole test program.
  EXPECT_EQ(transport->requests(), 3);
  // ...and then sends nothing while they are all outstanding, however many ticks pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(transport->requests(), 3);
  EXPECT_EQ(client.outstandingRequests(), 3);
  // Closing comes before the join: it wakes the blocked read, which lets run() return.
  transport->close();
  loop.join();
}

}  // namespace
}  // namespace corvane::vnc
