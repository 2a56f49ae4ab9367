// Sessions on VNCSurface against TigerVNC's Xvnc on 127.0.0.1 (one server per test, its own display
// and port): the decoded desktop equals the server's own framebuffer for every encoding (within a
// tolerance for JPEG), the remote cursor, desktop-size changes from both sides, clipboard text both
// ways, keys and pointer reaching X clients, a stored password, and a server that goes away and
// comes back.

#include "Core/PasswordVault.h"
#include "Core/Session.h"
#include "Desktop/PasswordLookup.h"
#include "Desktop/VNC/VNCSurface.h"
#include "Desktop/VNC/tests/support/SurfaceRecorder.h"
#include "Desktop/VNC/tests/support/XDisplayTools.h"
#include "Desktop/VNC/tests/support/XvncPeer.h"
#include "Platform/KeyCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::vnc {
namespace {

using testing::RootPicture;
using testing::waitUntil;
using testing::XClient;
using testing::XvncOptions;
using testing::XvncPeer;
using namespace std::chrono_literals;

// Encodings announced besides the one under test.
const std::vector<int32_t> pseudo = {RFBEncoding::cursor, RFBEncoding::extendedDesktopSize, RFBEncoding::desktopSize,
                                     RFBEncoding::lastRect, RFBEncoding::extendedClipboard};

// The encodings under test come first, then the five pseudo-encodings, so only({1, 0}) yields 1, 0
// and the five. Tests that limit the pixel encodings this way still announce cursor, resize and
// clipboard support.
std::vector<int32_t> only(std::initializer_list<int32_t> encodings) {
  std::vector<int32_t> list(encodings);
  list.insert(list.end(), pseudo.begin(), pseudo.end());
  return list;
}

// How far a decoded frame is from the server's picture.
struct Difference {
  int64_t differing = 0;  // pixels with any channel off by more than the tolerance
  double meanError = 0;   // mean absolute channel difference
  // When this is set no pixel was compared and the two numbers above stay at zero, so a zero there
  // means a match only together with equal sizes.
  bool sizeDiffers = false;
};

// Compares channel by channel and ignores alpha. The image must hold 32-bit QRgb pixels, since its
// rows are read as such; the server's pixel is taken as 0xRRGGBB.
Difference compare(const QImage& image, const RootPicture& picture, int tolerance) {
  Difference d;
  if (image.width() != picture.width || image.height() != picture.height) {
    d.sizeDiffers = true;
    return d;
  }
  int64_t total = 0;
  for (int y = 0; y < picture.height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t want = picture.at(x, y);
      const QRgb got = row[x];
      const int dr = std::abs(qRed(got) - static_cast<int>((want >> 16) & 0xFF));
      const int dg = std::abs(qGreen(got) - static_cast<int>((want >> 8) & 0xFF));
      const int db = std::abs(qBlue(got) - static_cast<int>(want & 0xFF));
      total += dr + dg + db;
      // The comparison is strict: with tolerance 0 any deviation counts, with 96 a channel may be
      // off by exactly 96. A pixel counts once, however many of its channels are off.
      if (std::max({dr, dg, db}) > tolerance) ++d.differing;
    }
  }
  // Averages over channels, not pixels: a 2 × 1 picture with one channel off by 6 gives 6 / (3 ×
  // 2) = 1.0.
  d.meanError = static_cast<double>(total) / (3.0 * picture.width * picture.height);
  return d;
}

// A file that cannot be opened gives an empty string, so a polling test can call this before the
// file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own directory, server and surface factory. A test calls startServer() first,
// since open() takes the port from peer_ and the X tools need display_. It sets encodings_ before
// open(), because the factory copies the list into the surface when the session is made.
class VNCSessionPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureApplication(); }

  void SetUp() override {
    // A skip here leaves SetUp() at once, but TearDown() still runs, so that function has to cope
    // with an empty directory_ and with no session or server.
    if (!XvncPeer::available()) GTEST_SKIP() << "Xvnc is not installed";
    directory_ = XvncPeer::makeTemporaryDirectory();
    // The factory is global and captures this fixture, so it must not outlive the test; TearDown()
    // clears it. It reads encodings_ when called, which lets one test open several sessions with
    // different lists.
    DesktopSurfaceRegistry::factory = [this](const DesktopSurfaceConfig& config) -> std::shared_ptr<DesktopSurface> {
      auto surface = VNCSurface::make(config);
      surface->encodings = encodings_;
      return surface;
    };
  }

  void TearDown() override {
    if (session_) {
      session_->disconnect();
      // The connection thread lets go of the surface once it has ended.
      const auto surface = session_->surface();
      // Two owners may remain: the local copy above and the session itself. A higher count means
      // the connection still holds the surface. The check is an EXPECT so that a timeout does not
      // cut the rest of the clean-up short.
      EXPECT_TRUE(waitUntil([&] { return surface.use_count() <= 2; }, 10s));
      testing::settle(100ms);
      session_.reset();
    }
    DesktopSurfaceRegistry::factory = nullptr;
    // The X clients go before the server whose display they use.
    clients_.clear();
    peer_.reset();
    if (!directory_.empty()) {
      // The error_code overload reports failure without throwing, and the result is dropped: a
      // leftover temporary file does not fail a test.
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
    }
  }

  void startServer(XvncOptions options = {}) {
    std::string error;
    peer_ = XvncPeer::start(options, &error);
    ASSERT_TRUE(peer_) << error;
    display_ = peer_->displayName();
  }

  void open(ResolvedSettings settings = {}) {
    Site site;
    site.name = QStringLiteral("xvnc");
    site.host = QStringLiteral("127.0.0.1");
    site.kind = SiteKind::vnc;
    // The port always comes from the running server and replaces whatever the caller passed; the
    // other settings are kept.
    settings.port = peer_->port();
    session_ = Session::make(site, settings);
    ASSERT_TRUE(session_->surface());
    session_->connect();
    // Waiting for either outcome ends the wait early on a refusal, and the next assertion can then
    // print the session's own message instead of a bare timeout.
    ASSERT_TRUE(waitUntil([&] { return session_->state().isConnected() || session_->state().isFailed(); }))
        << "never connected";
    ASSERT_TRUE(session_->state().isConnected()) << session_->state().message.toStdString();
  }

  // A patterned root window (two colours in a 16 × 16 tile) and, when asked, a colour gradient window.
  void paintDesktop(bool gradient) {
    const std::string bitmap = directory_ + "/tile.xbm";
    std::ofstream xbm(bitmap);
    xbm << "#define tile_width 16\n#define tile_height 16\nstatic unsigned char tile_bits[] = {\n";
    // At one bit per pixel a 16 × 16 tile needs 2 bytes a row, 32 in all. The formula gives an
    // irregular pattern, starting 0x0, 0x25, 0x55, 0x7a, so shifted or swapped rows show up in a
    // comparison.
    for (int i = 0; i < 32; ++i) xbm << "0x" << std::hex << ((i * 37 + (i / 2) * 11) & 0xFF) << (i < 31 ? "," : "");
    xbm << "};\n";
    // Closing flushes the text to disk; xsetroot, a separate process, could otherwise read a
    // partial bitmap.
    xbm.close();
    ASSERT_EQ(testing::runX(display_, {"xsetroot", "-bitmap", bitmap, "-fg", "#c03030", "-bg", "#3060c0"}).status, 0);
    if (!gradient) return;
    const std::string image = directory_ + "/gradient.xwd";
    // Red rises with x, blue falls with x and green rises with y, reaching 255 in the last row,
    // 159. At (200, 100) the colour is red 200, green 25500 / 159 = 160 and blue 55, the value
    // that the wait below looks for.
    ASSERT_TRUE(testing::writeXWD(image, 256, 160, [](int x, int y) {
      return (static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(y * 255 / 159) << 8) | static_cast<uint32_t>(255 - x);
    }));
    auto viewer = XClient::start(display_, {"xwud", "-in", image, "-geometry", "+40+60"});
    ASSERT_TRUE(viewer);
    // The window must stay up after this function returns, so the fixture keeps its client;
    // clearing clients_ takes the window away.
    clients_.push_back(std::move(viewer));
    // Shown once the server's picture has the gradient where the window is.
    ASSERT_TRUE(waitUntil([&] {
      auto picture = testing::grabRoot(display_);
      return picture && picture->at(40 + 200, 60 + 100) == ((200u << 16) | ((100u * 255 / 159) << 8) | 55u);
    }, 10s)) << "the gradient window never appeared";
  }

  // Waits until the latest frame is within `tolerance` of the server's own picture; returns the last
  // difference seen.
  Difference waitForPicture(int tolerance, double maxMeanError = 0, std::chrono::milliseconds timeout = 20s) {
    // The server's picture is taken once, before the wait. The desktop must therefore have settled
    // before the call: a later repaint would leave the frames being compared with an outdated
    // picture.
    const auto picture = testing::grabRoot(display_);
    EXPECT_TRUE(picture);
    // The EXPECT above has already failed the test, so the all-zero result returned here cannot
    // turn it into a pass.
    if (!picture) return {};
    // If no frame ever arrives, this start value is returned, and its -1 and true fail the
    // callers' checks instead of looking like a match.
    Difference last{-1, 0, true};
    waitUntil([&] {
      if (!session_->frame()) return false;
      last = compare(session_->frame()->image, *picture, tolerance);
      // Both limits must hold: no pixel beyond the tolerance, and a small enough mean. The 1e-9
      // absorbs floating-point rounding at the limit.
      return !last.sizeDiffers && last.differing == 0 && last.meanError <= maxMeanError + 1e-9;
    }, timeout);
    return last;
  }

  void type(const QString& text) {
    for (const QChar c : text) {
      // The key code is A for all characters, so the text in the event has to decide what is
      // typed. One event pair is sent per UTF-16 unit, which suits characters that fit in one
      // unit.
      KeyEvent event{platform::vk::A, QString(c), true, {}};
      session_->surface()->send(event);
      event.isDown = false;
      session_->surface()->send(event);
    }
  }

  std::string directory_;
  std::unique_ptr<XvncPeer> peer_;
  std::string display_;
  std::vector<std::unique_ptr<XClient>> clients_;
  std::vector<int32_t> encodings_{RFBEncoding::preferred.begin(), RFBEncoding::preferred.end()};
  std::shared_ptr<Session> session_;
};

TEST_F(VNCSessionPeerTest, EveryLosslessEncodingDecodesTheServersPictureExactly) {
  startServer();
  paintDesktop(true);
  struct Case {
    const char* name;
    std::vector<int32_t> encodings;
  };
  const std::vector<Case> cases = {
      {"Raw", only({0})},
      {"RRE", only({2})},
      {"Hextile", only({5})},
      {"ZRLE", only({16})},
      {"Tight without JPEG", only({7, RFBEncoding::compressionLevel6})},
      {"preferred", {RFBEncoding::preferred.begin(), RFBEncoding::preferred.end()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This has to precede open(), which makes the surface that takes the list.
    encodings_ = c.encodings;
    // The preferred case is recognised by the length of its list. The lists built with only() have
    // 6 entries, or 7 for Tight, so the test relies on the preferred list having another length.
    if (c.encodings.size() == RFBEncoding::preferred.size()) {
      // JPEG is in the preferred list: the gradient is then compared within a tolerance.
      clients_.clear();
      paintDesktop(false);
    }
    open();
    const Difference d = waitForPicture(0);
    EXPECT_FALSE(d.sizeDiffers);
    EXPECT_EQ(d.differing, 0);
    // Each case ends its session completely before the next one starts, so no frame from an
    // earlier encoding can satisfy the next comparison.
    session_->disconnect();
    const auto surface = session_->surface();
    ASSERT_TRUE(waitUntil([&] { return surface.use_count() <= 2; }, 10s));
    session_.reset();
  }
}

TEST_F(VNCSessionPeerTest, TightJPEGIsCloseToTheServersPicture) {
  startServer();
  paintDesktop(true);
  encodings_ = only({7, RFBEncoding::jpegQuality8, RFBEncoding::compressionLevel6});
  open();
  // JPEG can miss widely on single pixels beside the tile's hard colour edges while the average
  // stays small, hence a wide limit per channel and a tight one for the mean.
  const Difference d = waitForPicture(96, 4.0);
  EXPECT_FALSE(d.sizeDiffers);
  EXPECT_EQ(d.differing, 0);
  EXPECT_LE(d.meanError, 4.0);
}

TEST_F(VNCSessionPeerTest, CopyRectFollowsAMovedWindow) {
  startServer();
  paintDesktop(true);
  // Encoding 1 is CopyRect and 0 is Raw. CopyRect only moves pixels that the client already has,
  // so Raw has to bring the first picture and the area uncovered by the move.
  encodings_ = only({1, 0});
  open();
  // The frame must be right before the move, because a copied rectangle repeats whatever its
  // source area holds.
  ASSERT_EQ(waitForPicture(0).differing, 0);
  auto window = testing::runX(display_, {"xdotool", "search", "--name", "corvane"});
  ASSERT_EQ(window.status, 0) << window.output;
  // xdotool prints one window id per line; the first is used. Without a line break find() returns
  // npos and substr() keeps the whole output.
  const std::string id = window.output.substr(0, window.output.find('\n'));
  ASSERT_EQ(testing::runX(display_, {"xdotool", "windowmove", id, "300", "200"}).status, 0);
  // The probe point is (500, 300), outside the old window area of x 40 to 295 and y 60 to 219, so
  // it cannot match before the move. Waiting here matters because waitForPicture() takes the
  // server's picture only once.
  ASSERT_TRUE(waitUntil([&] {
    auto picture = testing::grabRoot(display_);
    return picture && picture->at(300 + 200, 200 + 100) == ((200u << 16) | ((100u * 255 / 159) << 8) | 55u);
  }, 10s));
  const Difference d = waitForPicture(0);
  EXPECT_EQ(d.differing, 0);
}

TEST_F(VNCSessionPeerTest, RemoteCursorShapes) {
  startServer();
  ASSERT_EQ(testing::runX(display_, {"xsetroot", "-cursor_name", "watch"}).status, 0);
  open();
  // The point lies on the bare root window, whose cursor xsetroot changes; over another window
  // that window's cursor could apply.
  session_->send(PointerEvent{PointerEvent::Move{}, 400, 300});
  ASSERT_TRUE(waitUntil([&] { return session_->remoteCursor().has_value(); }));
  const QImage watch = session_->remoteCursor()->image;
  EXPECT_FALSE(watch.isNull());
  EXPECT_LE(watch.width(), 256);
  ASSERT_EQ(testing::runX(display_, {"xsetroot", "-cursor_name", "left_ptr"}).status, 0);
  // The old shape stays in place until the new one arrives, so the wait asks for a different
  // image, not merely for a cursor.
  ASSERT_TRUE(waitUntil([&] { return session_->remoteCursor() && session_->remoteCursor()->image != watch; }));
  const RemoteCursor arrow = *session_->remoteCursor();
  EXPECT_FALSE(arrow.image.isNull());
  // The arrow's hot spot is its tip, near the top left corner.
  EXPECT_LT(arrow.hotSpot.x(), 8);
  EXPECT_LT(arrow.hotSpot.y(), 8);
  // A fully transparent image would pass the size and hot-spot checks, so at least one solid pixel
  // is required.
  bool anyOpaque = false;
  for (int y = 0; y < arrow.image.height(); ++y)
    for (int x = 0; x < arrow.image.width(); ++x) anyOpaque |= qAlpha(arrow.image.pixel(x, y)) == 255;
  EXPECT_TRUE(anyOpaque);
}

TEST_F(VNCSessionPeerTest, DesktopSizeChangesFromBothSides) {
  startServer();
  paintDesktop(false);
  open();
  ASSERT_EQ(session_->remoteSize(), QSizeF(800, 600));

  // The server changes its size.
  ASSERT_EQ(testing::runX(display_, {"xrandr", "-s", "1024x768"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return session_->remoteSize() == QSizeF(1024, 768); }));
  Difference d = waitForPicture(0);
  EXPECT_FALSE(d.sizeDiffers);
  EXPECT_EQ(d.differing, 0);

  // The view asks for a size of its own.
  EXPECT_TRUE(session_->viewSizeChanged(900, 700));
  ASSERT_TRUE(waitUntil([&] { return session_->remoteSize() == QSizeF(900, 700); }));
  // The session's size alone would not show that the server followed the request, so the X display
  // is asked as well.
  const auto picture = testing::grabRoot(display_);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 900);
  EXPECT_EQ(picture->height, 700);
  d = waitForPicture(0);
  EXPECT_EQ(d.differing, 0);
  EXPECT_TRUE(session_->state().isConnected());
}

TEST_F(VNCSessionPeerTest, ClipboardTextBothWays) {
  startServer();
  open();
  // From the server: text copied there with xclip.
  const QString fromServer = QStringLiteral("안녕하세요, clipboard\nline two");
  // An X selection lives with its owner. With -quiet xclip stays in the foreground and keeps
  // serving the text, so the client is stored in the fixture. The Korean letters have no place in
  // Latin-1, the character set of RFB's basic clipboard message.
  auto owner = XClient::start(display_, {"xclip", "-selection", "clipboard", "-i", "-quiet"}, fromServer.toStdString());
  ASSERT_TRUE(owner);
  clients_.push_back(std::move(owner));
  ASSERT_TRUE(waitUntil([&] { return session_->remoteClipboard() == fromServer; }))
      << session_->remoteClipboard().value_or(QStringLiteral("(none)")).toStdString();

  // To the server: read back there with xclip.
  const QString toServer = QStringLiteral("한글 텍스트\n둘째 줄");
  session_->surface()->sendClipboard(toServer);
  std::string seen;
  EXPECT_TRUE(waitUntil([&] {
    // The transfer takes time, so xclip is run afresh on each poll until the server's selection
    // holds the sent text.
    seen = testing::runX(display_, {"xclip", "-selection", "clipboard", "-o"}, {}, 3s).output;
    return seen == toServer.toStdString();
  }, 20s)) << seen;
}

TEST_F(VNCSessionPeerTest, KeysAndPointerReachTheServer) {
  startServer();
  open();
  const std::string file = directory_ + "/typed.txt";
  // The shell writes the file only after a whole line was read, so the text appears after Return.
  // printf adds no line break, which allows an exact comparison.
  auto terminal = XClient::start(display_, {"xterm", "-T", "corvanekeys", "-geometry", "40x5+0+0", "-e", "sh", "-c",
                                            "read line; printf %s \"$line\" > " + file});
  ASSERT_TRUE(terminal);
  clients_.push_back(std::move(terminal));
  // With --sync xdotool waits for the window to become visible; keys sent earlier would have no
  // terminal to receive them.
  ASSERT_EQ(testing::runX(display_, {"xdotool", "search", "--sync", "--onlyvisible", "--name", "corvanekeys"}, {}, 10s).status, 0);

  // The pointer, over the terminal so it has the keyboard focus.
  session_->send(PointerEvent{PointerEvent::Move{}, 123, 45});
  std::string location;
  ASSERT_TRUE(waitUntil([&] {
    location = testing::runX(display_, {"xdotool", "getmouselocation"}).output;
    // The trailing space ends the number, so a position such as y:450 does not match.
    return location.starts_with("x:123 y:45 ");
  }, 10s)) << location;

  type(QStringLiteral("hello, World 1"));
  // Return carries no text, so here the key code decides, unlike in type().
  session_->surface()->send(KeyEvent{platform::vk::Return, std::nullopt, true, {}});
  session_->surface()->send(KeyEvent{platform::vk::Return, std::nullopt, false, {}});
  std::string typed;
  EXPECT_TRUE(waitUntil([&] {
    typed = readFile(file);
    return typed == "hello, World 1";
  }, 10s)) << typed;
}

TEST_F(VNCSessionPeerTest, StoredPasswordOpensAVncAuthServer) {
  const std::string passwordFile = directory_ + "/passwd";
  ASSERT_TRUE(XvncPeer::writePasswordFile(passwordFile, "test1234"));
  XvncOptions options;
  options.securityTypes = "VncAuth";
  options.passwordFile = passwordFile;
  startServer(options);
  // A new id keeps this entry apart from others in the keychain; the same id in the settings leads
  // the lookup to it.
  const QUuid node = QUuid::createUuid();
  if (!PasswordVault::save(QStringLiteral("test1234"), node, QStringLiteral("Corvane — test"))) {
    GTEST_SKIP() << "no keychain (run under scripts/with-keyring)";
  }
  installPasswordLookup(&PasswordVault::password);  // what the application does at start-up
  ResolvedSettings settings;
  settings.passwordSourceID = node;
  open(settings);
  EXPECT_EQ(session_->remoteSize(), QSizeF(800, 600));
  // The lookup is global and the entry sits in the user's keychain, so both are undone here. A
  // failed assertion inside open() returns only from open(), so this clean-up is still reached.
  installPasswordLookup(nullptr);
  PasswordVault::remove(node);
}

// Without a stored password the session is asked in the middle of the handshake; a wrong answer is
// asked for again (not a failure), the right one connects, and the session's next attempt uses it
// without asking. A stop while it is asked ends the attempt quietly.
TEST_F(VNCSessionPeerTest, ATypedPasswordIsAskedForMidHandshake) {
  const std::string passwordFile = directory_ + "/passwd";
  ASSERT_TRUE(XvncPeer::writePasswordFile(passwordFile, "test1234"));
  XvncOptions options;
  options.securityTypes = "VncAuth";
  options.passwordFile = passwordFile;
  startServer(options);
  Site site;
  site.host = QStringLiteral("127.0.0.1");
  site.kind = SiteKind::vnc;
  ResolvedSettings settings;
  settings.port = peer_->port();
  // open() is not used because it waits for a connected or failed state, while this attempt stops
  // in between to ask for the password.
  session_ = Session::make(site, settings);
  int failures = 0;
  // Counts failed states as they are signalled, so one that is passed through briefly is noticed
  // even if a later wait sees a good state.
  QObject::connect(session_.get(), &Session::stateChanged, [&] { failures += session_->state().isFailed(); });
  session_->connect();
  ASSERT_TRUE(waitUntil([&] { return session_->passwordRequest() != nullptr; }));
  EXPECT_EQ(session_->passwordRequest()->reason(), PasswordRequest::Reason::missing);
  EXPECT_TRUE(session_->state().isConnecting());
  session_->answerPassword(QStringLiteral("wrong999"));
  ASSERT_TRUE(waitUntil([&] { return session_->passwordRequest() != nullptr; }));
  // The reason tells this request from the first one, which was reported as missing.
  EXPECT_EQ(session_->passwordRequest()->reason(), PasswordRequest::Reason::refused);
  EXPECT_FALSE(session_->hasTypedPassword());  // the refused one is forgotten
  session_->answerPassword(QStringLiteral("test1234"));
  ASSERT_TRUE(waitUntil([&] { return session_->state().isConnected(); }));
  EXPECT_EQ(failures, 0);

  // The next attempt of the session is not asked.
  session_->disconnect();
  // No local copy of the surface is held here, so the wait is for a single remaining owner, not
  // two.
  ASSERT_TRUE(waitUntil([&] { return session_->surface().use_count() == 1; }, 10s));
  session_->connect();
  ASSERT_TRUE(waitUntil([&] { return session_->state().isConnected(); }));
  EXPECT_EQ(session_->passwordRequest(), nullptr);

  // Once forgotten (the session closes), a stop while the question is open ends it quietly.
  session_->disconnect();
  ASSERT_TRUE(waitUntil([&] { return session_->surface().use_count() == 1; }, 10s));
  session_->forgetTypedPassword();
  session_->connect();
  ASSERT_TRUE(waitUntil([&] { return session_->passwordRequest() != nullptr; }));
  // Keeps the request alive after the session drops it, so its closed state can still be checked.
  const std::shared_ptr<PasswordRequest> open = session_->passwordRequest();
  session_->disconnect();
  EXPECT_FALSE(open->isOpen());
  EXPECT_EQ(session_->passwordRequest(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return session_->surface().use_count() == 1; }, 10s));
  // Gives a late report from the stopped attempt time to arrive before the state and the failure
  // count are checked.
  testing::settle(100ms);
  EXPECT_EQ(session_->state(), ConnectionState::idle());
  EXPECT_EQ(failures, 0);

  // "취소": the attempt fails as one that needs a password.
  session_->connect();
  ASSERT_TRUE(waitUntil([&] { return session_->passwordRequest() != nullptr; }));
  session_->cancelPassword();
  ASSERT_TRUE(waitUntil([&] { return session_->state().isFailed(); }));
  EXPECT_EQ(session_->state().message, QStringLiteral("이 서버는 패스워드가 필요합니다"));
}

TEST_F(VNCSessionPeerTest, ServerGoingAwayIsReportedAndTheSessionReconnects) {
  startServer();
  open();
  // The replacement server must use the same display and port, because the session retries the
  // address it was given.
  const int display = peer_->display();
  const int port = peer_->port();
  std::optional<QString> reason;
  QObject::connect(session_.get(), &Session::disconnectReasonChanged, [&] {
    // The reason is empty again once the session has reconnected, so the last real one is copied
    // as it is signalled.
    if (session_->disconnectReason()) reason = session_->disconnectReason();
  });

  peer_->stop();
  ASSERT_TRUE(waitUntil([&] { return reason.has_value(); }));
  EXPECT_EQ(*reason, QStringLiteral("서버가 연결을 끊었습니다"));
  EXPECT_TRUE(session_->isReconnecting());

  auto again = testing::startXvncAt(display, port);
  ASSERT_TRUE(again) << "Xvnc did not start again on :" << display;
  ASSERT_TRUE(waitUntil([&] { return session_->state().isConnected(); }, 30s));
  EXPECT_FALSE(session_->disconnectReason());
  // The session ends before the second server stops; otherwise it would see another loss and start
  // to reconnect. TearDown() would be too late, since again is local to this test.
  session_->disconnect();
  const auto surface = session_->surface();
  EXPECT_TRUE(waitUntil([&] { return surface.use_count() <= 2; }, 10s));
  session_.reset();
  again->stop();
}

}  // namespace
}  // namespace corvane::vnc
