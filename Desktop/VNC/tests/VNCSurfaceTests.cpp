// VNCSurface against a scripted RFB server on loopback: its reports, the messages it writes on the
// user's behalf (key symbols, button and wheel masks, clipboard, resizes), its settings, and the ends
// of a connection (disconnect before, during and after the handshake, a server that goes away).

#include "Desktop/VNC/KeySymbols.h"
#include "Desktop/VNC/VNCSurface.h"
#include "Desktop/VNC/tests/support/RectangleBuilder.h"
#include "Desktop/VNC/tests/support/ScriptedRFBServer.h"
#include "Desktop/VNC/tests/support/SurfaceRecorder.h"
#include "Desktop/VNC/tests/support/XvncPeer.h"
#include "Platform/KeyCodes.h"

#include <gtest/gtest.h>

#include <future>

namespace corvane::vnc {

struct VNCSurfaceTestAccess {
  // Holds the send queue until the returned promise is set.
  static std::shared_ptr<std::promise<void>> holdSendQueue(VNCSurface& surface) {
    auto release = std::make_shared<std::promise<void>>();
    surface.sendQueue_.async([future = release->get_future().share()] {
      future.wait_for(std::chrono::seconds(10));
    });
    return release;
  }
};

namespace {

using testing::Bytes;
using testing::ScriptedConnection;
using testing::ScriptedRFBServer;
using testing::SurfaceRecorder;
using testing::waitUntil;
namespace vk = platform::vk;

// The server side of a handshake with security None and a 64 × 48 desktop, up to the client's first
// update request (SetPixelFormat, SetEncodings and the request: 86 bytes).
bool greet(ScriptedConnection& c) {
  return c.send("RFB 003.008\n") && c.receive(12) && c.sendU8(1) && c.sendU8(1) && c.receive(1) && c.sendU32(0) &&
         c.receive(1) && c.send(testing::serverInit(64, 48)) && c.receive(20 + 4 + 13 * 4 + 10);
}

// An update that shows SetDesktopSize support (one screen with this id, the current size) and
// clears the cursor, which tells the test the update has been read.
std::vector<uint8_t> resizable(uint32_t screenID) {
  return Bytes().u8(0).u8(0).u16(2).u16(0).u16(0).u16(64).u16(48).u32(static_cast<uint32_t>(-308))
      .u8(1).u8(0).u8(0).u8(0).u32(screenID).u16(0).u16(0).u16(64).u16(48).u32(0)
      .u16(0).u16(0).u16(0).u16(0).u32(static_cast<uint32_t>(-239)).v;
}

DesktopSurfaceConfig configFor(int port) {
  DesktopSurfaceConfig config;
  config.kind = SiteKind::vnc;
  config.host = QStringLiteral("127.0.0.1");
  config.port = port;
  config.width = 64;
  config.height = 48;
  return config;
}

class VNCSurfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureApplication(); }

  std::shared_ptr<VNCSurface> make(DesktopSurfaceConfig config) {
    auto surface = VNCSurface::make(std::move(config));
    surface->preRequestInterval.reset();  // the scripts count every byte
    recorder_.attach(*surface);
    return surface;
  }
  void connect(VNCSurface& surface) {
    surface.connect(recorder_.completion());
    ASSERT_TRUE(waitUntil([&] { return !recorder_.completions.empty(); }));
    ASSERT_TRUE(recorder_.completions[0].has_value()) << recorder_.completions[0].error().toStdString();
  }
  void TearDown() override { EXPECT_FALSE(recorder_.offMainThread); }

  SurfaceRecorder recorder_;
};

TEST_F(VNCSurfaceTest, DisconnectWithoutAConnectionReportsThroughTheMainQueue) {
  auto surface = make(configFor(1));
  surface->disconnect();
  EXPECT_TRUE(recorder_.states.empty());  // not from inside the call
  ASSERT_TRUE(waitUntil([&] { return !recorder_.states.empty(); }));
  EXPECT_EQ(recorder_.states, std::vector{DesktopSurfaceState::disconnected()});
}

TEST_F(VNCSurfaceTest, ClosedPortFailsTheConnectWithOnlyConnectingReported) {
  auto surface = make(configFor(testing::XvncPeer::freeLoopbackPort()));
  surface->connect(recorder_.completion());
  ASSERT_TRUE(waitUntil([&] { return !recorder_.completions.empty(); }));
  ASSERT_FALSE(recorder_.completions[0].has_value());
  EXPECT_TRUE(recorder_.completions[0].error().startsWith(QStringLiteral("서버에 연결할 수 없습니다")))
      << recorder_.completions[0].error().toStdString();
  testing::settle();
  EXPECT_EQ(recorder_.states, std::vector{DesktopSurfaceState::connecting()});
}

TEST_F(VNCSurfaceTest, InputReachesTheServerAsKeySymbolsAndMasks) {
  Bytes expected;
  const auto key = [&](uint32_t sym, bool down) { expected.u8(4).u8(down ? 1 : 0).u16(0).u32(sym); };
  const auto pointer = [&](uint8_t mask, uint16_t x, uint16_t y) { expected.u8(5).u8(mask).u16(x).u16(y); };
  key(0xFF0D, true);  // Return, whatever its characters
  key(0xFF0D, false);
  key(0xE9, true);                    // é
  key(0x01000000 + 0xD55C, true);     // 한
  key(0xFFE9, true);                  // Option
  key(0xFF31, true);                  // right Option: Hangul
  for (int i = 0; i < 3; ++i) {       // dy = 3 at (10, 20)
    pointer(8, 10, 20);
    pointer(0, 10, 20);
  }
  pointer(64, 10, 20);  // dx = -1
  pointer(0, 10, 20);
  pointer(1, 5, 5);  // left down, right down, left up
  pointer(5, 5, 5);
  pointer(4, 5, 5);
  pointer(4, 65535, 0);  // moves keep the mask; positions are clamped
  key(0xE9, false);      // é released with the symbol it went down with, whatever its text now
  key(0x01000000 + 0xD55C, false);  // the release of what is held, by key code, then the buttons
  key(0xFFE9, false);
  key(0xFF31, false);
  pointer(0, 65535, 0);

  std::optional<std::vector<uint8_t>> got;
  ScriptedRFBServer server([&](ScriptedConnection& c) {
    if (!greet(c)) return;
    got = c.receive(expected.v.size());
    c.close();  // then the server goes away
  });
  auto surface = make(configFor(server.port()));
  connect(*surface);
  EXPECT_EQ(recorder_.states, (std::vector{DesktopSurfaceState::connecting(), DesktopSurfaceState::connected(64, 48)}));

  const auto press = [&](uint16_t code, const char* text, bool down = true) {
    surface->send(KeyEvent{code, text ? std::optional(QString::fromUtf8(text)) : std::nullopt, down, {}});
  };
  press(vk::Return, "x");
  press(vk::Return, nullptr, false);
  press(vk::E, "é");
  press(vk::G, "한");
  press(vk::A, "\x1b");   // a control character outside the table: nothing
  press(vk::A, "");       // no text: nothing
  press(vk::Option, nullptr);
  press(vk::RightOption, nullptr);
  surface->send(PointerEvent{PointerEvent::Scroll{0, 3}, 10, 20});
  surface->send(PointerEvent{PointerEvent::Scroll{-1, 0}, 10, 20});
  surface->send(PointerEvent{PointerEvent::Down{PointerEvent::Button::left}, 5, 5});
  surface->send(PointerEvent{PointerEvent::Down{PointerEvent::Button::right}, 5, 5});
  surface->send(PointerEvent{PointerEvent::Up{PointerEvent::Button::left}, 5, 5});
  surface->send(PointerEvent{PointerEvent::Move{}, 70000, -3});
  press(vk::Z, "z", false);  // never down: nothing
  press(vk::E, "E", false);
  surface->releaseInput();
  surface->releaseInput();  // nothing held any more: nothing

  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnectedCount() == 1; }));
  server.finish();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, expected.v);
  EXPECT_EQ(recorder_.last(), DesktopSurfaceState::disconnected(QStringLiteral("서버가 연결을 끊었습니다")));
}

TEST_F(VNCSurfaceTest, ViewOnlyDropsInputButNotClipboardOrResize) {
  std::optional<std::vector<uint8_t>> got;
  ScriptedRFBServer server([&](ScriptedConnection& c) {
    if (!greet(c)) return;
    // Show SetDesktopSize support, then take what the client sends.
    c.send(resizable(7));
    c.receive(10);  // the loop's request
    got = c.receive(8 + 2 + 24);
    c.close();
  });
  auto config = configFor(server.port());
  config.viewOnly = true;
  auto surface = make(config);
  connect(*surface);
  surface->send(KeyEvent{vk::Return, std::nullopt, true, {}});
  surface->send(PointerEvent{PointerEvent::Down{}, 1, 1});
  ASSERT_TRUE(waitUntil([&] { return !recorder_.cursors.empty(); }));
  surface->sendClipboard(QStringLiteral("hi"));
  surface->requestResize(640, 480);
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnectedCount() == 1; }));
  server.finish();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Bytes().u8(6).u8(0).u8(0).u8(0).u32(2).u8('h').u8('i').u8(251).u8(0).u16(640).u16(480).u8(1)
                       .u8(0).u32(7).u16(0).u16(0).u16(640).u16(480).u32(0).v));
}

TEST_F(VNCSurfaceTest, ClipboardStaysLocalWhenNotShared) {
  std::vector<uint8_t> after;
  ScriptedRFBServer server([&](ScriptedConnection& c) {
    if (!greet(c)) return;
    c.send(Bytes().u8(3).u8(0).u8(0).u8(0).u32(3).u8('a').u8('b').u8('c').v);
    c.send(Bytes().u8(2).v);  // a bell marks the end of the text
    c.waitForClientClose();
    after = c.received();
  });
  auto config = configFor(server.port());
  config.sharesClipboard = false;
  auto surface = make(config);
  connect(*surface);
  surface->sendClipboard(QStringLiteral("local"));
  testing::settle();
  surface->disconnect();
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnectedCount() == 1; }));
  server.finish();
  EXPECT_TRUE(recorder_.clipboard.empty());
  EXPECT_EQ(after.size(), size_t{12 + 1 + 1 + 86});  // nothing after the first request
  EXPECT_EQ(recorder_.states.back(), DesktopSurfaceState::disconnected());
  EXPECT_EQ(recorder_.disconnectedCount(), 1);
}

TEST_F(VNCSurfaceTest, OnlyTheLastOfQueuedResizesIsSentAndNotTheCurrentSize) {
  std::optional<std::vector<uint8_t>> got;
  std::promise<void> received;
  std::vector<uint8_t> all;
  ScriptedRFBServer server([&](ScriptedConnection& c) {
    if (!greet(c)) return;
    c.send(resizable(0));
    c.receive(10);
    got = c.receive(24);
    received.set_value();
    c.waitForClientClose();
    all = c.received();
  });
  auto surface = make(configFor(server.port()));
  connect(*surface);
  ASSERT_TRUE(waitUntil([&] { return !recorder_.cursors.empty(); }));
  auto release = VNCSurfaceTestAccess::holdSendQueue(*surface);
  surface->requestResize(100, 100);
  surface->requestResize(200, 200);
  surface->requestResize(300, 300);
  release->set_value();
  ASSERT_EQ(received.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  surface->requestResize(64, 48);  // the size it has: nothing
  testing::settle(std::chrono::milliseconds(200));
  surface->disconnect();
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnectedCount() == 1; }));
  server.finish();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Bytes().u8(251).u8(0).u16(300).u16(300).u8(1).u8(0).u32(0).u16(0).u16(0).u16(300).u16(300).u32(0).v));
  EXPECT_EQ(all.size(), size_t{12 + 1 + 1 + 86 + 10 + 24});
}

TEST_F(VNCSurfaceTest, DisconnectDuringTheHandshakeEndsTheAttemptQuietly) {
  std::promise<void> versionSent;
  ScriptedRFBServer server([&](ScriptedConnection& c) {
    c.send("RFB 003.008\n");
    c.receive(12);
    versionSent.set_value();
    c.waitForClientClose();  // never offers a security type
  });
  auto surface = make(configFor(server.port()));
  surface->connect(recorder_.completion());
  ASSERT_EQ(versionSent.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  surface->disconnect();
  ASSERT_TRUE(waitUntil([&] { return !recorder_.completions.empty(); }));
  server.finish();
  testing::settle();
  EXPECT_TRUE(recorder_.completions[0].has_value());
  EXPECT_EQ(recorder_.states, (std::vector{DesktopSurfaceState::connecting(), DesktopSurfaceState::disconnected()}));
}

TEST_F(VNCSurfaceTest, AuthenticationFailureFailsTheConnect) {
  ScriptedRFBServer server([&](ScriptedConnection& c) {
    c.send("RFB 003.008\n");
    c.receive(12);
    c.sendU8(1);
    c.sendU8(2);  // VNC authentication, and no password is stored
    c.waitForClientClose();
  });
  auto surface = make(configFor(server.port()));
  surface->connect(recorder_.completion());
  ASSERT_TRUE(waitUntil([&] { return !recorder_.completions.empty(); }));
  server.finish();
  ASSERT_FALSE(recorder_.completions[0].has_value());
  EXPECT_EQ(recorder_.completions[0].error(), RFBError::authRequiresPassword().localizedDescription());
  testing::settle();
  EXPECT_EQ(recorder_.states, std::vector{DesktopSurfaceState::connecting()});
}

TEST(RFBKeysymTest, Table) {
  const auto& table = RFBKeysym::byKeyCode();
  EXPECT_EQ(table.size(), 45u);
  EXPECT_EQ(table.at(vk::ForwardDelete), 0xFFFFu);
  EXPECT_EQ(table.at(vk::KeypadClear), 0xFF7Fu);
  EXPECT_EQ(table.at(vk::RightCommand), 0xFF34u);
  EXPECT_EQ(table.at(vk::Command), 0xFFEBu);
  EXPECT_EQ(table.at(vk::F20), 0xFFD1u);
  EXPECT_FALSE(table.contains(vk::Space));
  // Beyond the table: the character itself, the Unicode form, or nothing for control characters.
  EXPECT_EQ(RFBKeysym::forEvent({vk::Space, QStringLiteral(" "), true, {}}), 0x20u);
  EXPECT_EQ(RFBKeysym::forEvent({vk::A, QString(QChar(0x85)), true, {}}), std::nullopt);
  EXPECT_EQ(RFBKeysym::forEvent({vk::A, QString(QChar(0x7F)), true, {}}), std::nullopt);
  EXPECT_EQ(RFBKeysym::forEvent({vk::A, QString::fromUtf8("😀"), true, {}}), 0x0101F600u);
}

}  // namespace
}  // namespace corvane::vnc
