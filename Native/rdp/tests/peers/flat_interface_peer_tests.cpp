// The flat interface driven exactly as the application drives it (C calls only), through the
// loopback CredSSP front to xrdp.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Native/rdp/corvane_rdp.h"
#include "Native/rdp/tests/credssp_front/credssp_front.h"
#include "Native/rdp/tests/peers/peer_environment.h"
#include "Native/rdp/tests/peers/recorder.h"
#include "marlrdp-session/tests/support/xwd.h"

using namespace std::chrono_literals;
using corvane_rdp_tests::kXrdpInstance;
using corvane_rdp_tests::Recorder;
using corvane_rdp_tests::Rect;
using corvane_rdp_tests::xrdp;

namespace {

// A shell command on the session's display as the test user; its standard output.
std::string in_session(const std::string& display, const std::string& command) {
  const std::string home = std::string("/home/") + xrdp().user();
  const std::string out = xrdp().dir() + "/session-cmd.out";
  corvane_peers::write_file(out, "");
  corvane_peers::run({"runuser", "-u", xrdp().user(), "--", "env", "HOME=" + home, "DISPLAY=" + display,
                      "XAUTHORITY=" + home + "/.Xauthority", "sh", "-c", "{ " + command + "; } 2>/dev/null"},
                     out);
  return corvane_peers::read_file(out);
}

// Waits (up to `timeout`) for `check` to hold, trying again every 100 ms.
template <typename F>
bool eventually(F check, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

// Pixels of the last frame's picture (blue, green, red, alpha) that differ from the session's root
// window by more than a small tolerance; every pixel when the sizes differ.
std::size_t differing_pixels(Recorder& r, const std::string& display) {
  const std::string dump = in_session(display, "xwd -silent -root");
  const std::vector<std::uint8_t> bytes(dump.begin(), dump.end());
  const auto pic = marlrdp_session::test::parse_xwd(bytes);
  std::lock_guard lock(r.mutex);
  const std::size_t all = std::size_t(r.image_width) * std::size_t(r.image_height);
  if (!pic || pic->width != std::uint32_t(r.image_width) || pic->height != std::uint32_t(r.image_height)) return all;
  std::size_t n = 0;
  for (std::size_t i = 0; i < all; ++i) {
    const std::uint8_t* p = r.image.data() + i * 4;
    const std::uint8_t* q = pic->rgb.data() + i * 3;
    if (std::abs(p[2] - q[0]) > 8 || std::abs(p[1] - q[1]) > 8 || std::abs(p[0] - q[2]) > 8) ++n;
  }
  return n;
}

// A session handle that is disconnected when it goes out of scope (also when an assertion fails).
struct Disconnect {
  void operator()(CvrSession* s) const { cvr_disconnect(s); }
};
using Handle = std::unique_ptr<CvrSession, Disconnect>;

class FlatInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xrdp().skip_reason().empty()) GTEST_SKIP() << xrdp().skip_reason();
    front_.emplace(corvane_peers::CredsspFrontOptions::relay_to(xrdp(), kXrdpInstance));
    if (!front_->skip_reason().empty()) GTEST_SKIP() << front_->skip_reason();
    user_ = xrdp().user();
    password_ = xrdp().password();
  }

  CvrSession* connect(Recorder& r, const char* host, std::uint16_t port, const char* password,
                      std::uint16_t width = 800, std::uint16_t height = 600) {
    CvrConfig config{host, port, user_.c_str(), password, nullptr, width, height};
    return cvr_connect(&config, &r, &Recorder::frame, &Recorder::state, &Recorder::clip, &Recorder::cursor);
  }
  CvrSession* connect(Recorder& r) { return connect(r, "127.0.0.1", front_->port(), password_.c_str()); }

  std::optional<corvane_peers::CredsspFront> front_;
  std::string user_, password_;
};

TEST_F(FlatInterface, ConnectsReportsTheDesktopAndDisconnects) {
  Recorder r;
  Handle s(connect(r));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(r.wait([&] { return r.frames > 0 || r.final_seen; }));
  {
    std::lock_guard lock(r.mutex);
    ASSERT_GE(r.states.size(), 2u);
    EXPECT_EQ(r.states[0].state, CVR_STATE_CONNECTING);
    EXPECT_EQ(r.states[0].width, 0);
    EXPECT_FALSE(r.states[0].message);
    EXPECT_EQ(r.states[1].state, CVR_STATE_CONNECTED) << r.states[1].message.value_or("");
    EXPECT_EQ(r.states[1].width, 800);
    EXPECT_EQ(r.states[1].height, 600);
    EXPECT_FALSE(r.states[1].message);
    // The first frame is the whole (blank) framebuffer.
    EXPECT_EQ(r.image_width, 800);
    EXPECT_EQ(r.image_height, 600);
    EXPECT_EQ(r.image.size(), 800u * 600u * 4u);
    const Rect first = r.rects.front();
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(first.y, 0);
    EXPECT_EQ(first.width, 800);
    EXPECT_EQ(first.height, 600);
  }
  const auto before = std::chrono::steady_clock::now();
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);  // a stop does not wait for a read time-out
  ASSERT_TRUE(r.final_seen);
  EXPECT_EQ(r.last().state, CVR_STATE_ENDED);
  EXPECT_FALSE(r.last().message);
  EXPECT_EQ(r.after_final, 0);
  const auto c = front_->connections();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(c[0].authenticated);
  EXPECT_EQ(c[0].user, user_);
}

TEST_F(FlatInterface, FailuresBeforeConnectedAreState3WithTheirText) {
  struct Case {
    const char* name;
    const char* host;
    std::uint16_t port;
    const char* password;
    const char* ca;       // SSL_CERT_FILE during the attempt (nullptr: the test CA)
    const char* message;  // the whole text, or how it starts (the cause) when `detail` is given
    const char* detail;   // what the technical detail after the cause holds (nullptr: no cause)
  };
  const std::string other_ca = xrdp().other_ca_cert();
  const std::uint16_t closed = corvane_peers::free_port();
  for (const Case& k : {
           Case{"wrong password", "127.0.0.1", front_->port(), "not-the-password", nullptr,
                "서버가 사용자 이름이나 패스워드를 받아들이지 않았습니다 (", "[CredSSP] CredSSP, caused by: "},
           Case{"untrusted CA", "127.0.0.1", front_->port(), password_.c_str(), other_ca.c_str(),
                "서버 인증서를 신뢰할 수 없습니다 (TLS 핸드셰이크: ", "server certificate rejected: "},
           Case{"closed port", "127.0.0.1", closed, password_.c_str(), nullptr, "TCP 접속", nullptr},
           Case{"empty host", "", front_->port(), password_.c_str(), nullptr, "주소를 찾을 수 없습니다", nullptr},
       }) {
    SCOPED_TRACE(k.name);
    if (k.ca) setenv("SSL_CERT_FILE", k.ca, 1);
    Recorder r;
    Handle s(connect(r, k.host, k.port, k.password));
    ASSERT_NE(s, nullptr);
    const bool ended = r.wait_final();
    if (k.ca) setenv("SSL_CERT_FILE", xrdp().ca_cert().c_str(), 1);
    ASSERT_TRUE(ended);
    EXPECT_EQ(r.codes(), (std::vector<int>{CVR_STATE_CONNECTING, CVR_STATE_FAILED}));
    const auto last = r.last();
    ASSERT_TRUE(last.message);
    if (k.detail) {
      EXPECT_TRUE(last.message->starts_with(k.message)) << *last.message;
      EXPECT_NE(last.message->find(k.detail), std::string::npos) << *last.message;
      EXPECT_TRUE(last.message->ends_with(")")) << *last.message;
    } else {
      EXPECT_EQ(*last.message, k.message);
    }
    EXPECT_EQ(last.message->find(password_), std::string::npos);
    EXPECT_EQ(last.message->find("not-the-password"), std::string::npos);
    s.reset();
    EXPECT_EQ(r.after_final, 0);
  }
}

// An NLA server that refuses the password by closing the connection right after the client's
// authentication: the cause says the credentials were refused.
TEST_F(FlatInterface, AServerThatClosesAfterTheCredentialsHasRefusedThem) {
  auto options = corvane_peers::CredsspFrontOptions::relay_to(xrdp(), kXrdpInstance);
  options.silent_logon_refusal = true;
  front_.reset();
  front_.emplace(options);
  Recorder r;
  Handle s(connect(r, "127.0.0.1", front_->port(), "not-the-password"));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(r.wait_final());
  EXPECT_EQ(r.codes(), (std::vector<int>{CVR_STATE_CONNECTING, CVR_STATE_FAILED}));
  EXPECT_EQ(r.last().message,
            "서버가 사용자 이름이나 패스워드를 받아들이지 않았습니다 ([read frame by hint] custom "
            "error, caused by: not enough bytes)");
}

// A connection the server did not end is lost: CVR_STATE_ENDED with the cause and the engine's text, whether
// the server closes between frames or in the middle of one, or resets the connection.
TEST_F(FlatInterface, ALostConnectionEndsWithState2AndItsCause) {
  struct Case {
    const char* name;
    int cut_in_update;  // 0: the front closes every connection between frames
    bool cut_resets;
  };
  for (const Case& k : {Case{"closed between frames", 0, false}, Case{"closed inside an update", 2, false},
                        Case{"reset inside an update", 2, true}}) {
    SCOPED_TRACE(k.name);
    auto options = corvane_peers::CredsspFrontOptions::relay_to(xrdp(), kXrdpInstance);
    options.cut_in_update = k.cut_in_update;
    options.cut_resets = k.cut_resets;
    front_.reset();
    front_.emplace(options);
    Recorder r;
    Handle s(connect(r));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(r.wait([&] { return r.frames > 0 || r.final_seen; }));
    if (k.cut_in_update == 0) front_->close_connections();
    ASSERT_TRUE(r.wait_final(15s));
    EXPECT_EQ(r.codes(), (std::vector<int>{CVR_STATE_CONNECTING, CVR_STATE_CONNECTED, CVR_STATE_ENDED}))
        << r.last().message.value_or("");
    const auto last = r.last();
    ASSERT_TRUE(last.message);
    EXPECT_EQ(*last.message, "서버가 연결을 끊었습니다 (not enough bytes)");
    if (k.cut_in_update) {
      const auto c = front_->connections();
      ASSERT_EQ(c.size(), 1u);
      EXPECT_TRUE(c[0].cut);
    }
    s.reset();
    EXPECT_EQ(r.after_final, 0);
  }
}

TEST_F(FlatInterface, DisconnectWhileConnectingReturnsAtOnce) {
  for (auto delay : {0ms, 5ms, 30ms}) {
    Recorder r;
    Handle s(connect(r));
    ASSERT_NE(s, nullptr);
    std::this_thread::sleep_for(delay);
    const auto before = std::chrono::steady_clock::now();
    s.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // Exactly one CVR_STATE_CONNECTING first and one final report last.
    const auto codes = r.codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front(), CVR_STATE_CONNECTING);
    EXPECT_TRUE(codes.back() == CVR_STATE_ENDED || codes.back() == CVR_STATE_FAILED);
    // A sequence the stop cut short says it was cancelled, before what that broke.
    if (codes.back() == CVR_STATE_FAILED) {
      EXPECT_TRUE(r.last().message.value_or("").starts_with("연결을 취소했습니다 (")) << *r.last().message;
    }
    EXPECT_EQ(r.after_final, 0);
  }
}

// A server that accepts the connection and never answers: the session waits in the connection
// sequence (read time-out 15 s), and a disconnect still returns at once.
TEST(FlatInterfaceSilentServer, DisconnectDoesNotWaitForAReadTimeOut) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);  // the kernel completes the handshake; nobody reads
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Recorder r;
  CvrConfig config{"127.0.0.1", ntohs(a.sin_port), "user", "password", nullptr, 800, 600};
  Handle s(cvr_connect(&config, &r, &Recorder::frame, &Recorder::state, &Recorder::clip, &Recorder::cursor));
  ASSERT_NE(s, nullptr);
  std::this_thread::sleep_for(300ms);  // connected and waiting for the Connection Confirm
  const auto before = std::chrono::steady_clock::now();
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(r.codes(), (std::vector<int>{CVR_STATE_CONNECTING, CVR_STATE_FAILED}));
  EXPECT_EQ(r.last().message, "연결을 취소했습니다 ([read frame by hint] custom error, caused by: not enough bytes)");
  close(listener);
}

TEST_F(FlatInterface, DisconnectFromInsideACallbackDoesNotWaitForItself) {
  Recorder r;
  CvrSession* s = nullptr;
  std::mutex handle;
  std::atomic<bool> done{false};
  r.on_state = [&](int code) {
    if (code != CVR_STATE_CONNECTED) return;
    std::lock_guard lock(handle);
    cvr_disconnect(s);
    done = true;
  };
  {
    std::lock_guard lock(handle);
    s = connect(r);
  }
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(r.wait([&] { return done.load() || r.final_seen; }));
  EXPECT_TRUE(done.load());
  // The session thread ends on its own; no callback follows the disconnect.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.codes(), (std::vector<int>{CVR_STATE_CONNECTING, CVR_STATE_CONNECTED}));
}

// One connected session used through the C calls only: picture, input, clipboard both ways, and
// the server ending it.
TEST_F(FlatInterface, ActiveSession) {
  Recorder r;
  Handle s(connect(r));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(r.wait([&] { return r.frames > 0 || r.final_seen; }));
  ASSERT_FALSE(r.final_seen) << r.last().message.value_or("");
  const auto display = xrdp().session_display(10s);
  ASSERT_TRUE(display) << "no session (see " << xrdp().dir() << ")";

  // The frames build the session's picture; later reports are single changed rectangles.
  EXPECT_TRUE(eventually([&] { return differing_pixels(r, *display) < 800u * 600u / 100; }, 15s))
      << differing_pixels(r, *display) << " pixels differ";
  {
    std::lock_guard lock(r.mutex);
    EXPECT_GT(r.frames, 1);
    for (const auto& rect : r.rects) {
      EXPECT_LE(rect.x + rect.width, 800);
      EXPECT_LE(rect.y + rect.height, 600);
    }
  }

  // Keys and mouse reach the session's root window.
  const std::string xev = "cat $HOME/xev.log";
  cvr_send_key(s.get(), 0x1E, false, true);  // a
  cvr_send_key(s.get(), 0x1E, false, false);
  cvr_send_mouse(s.get(), 123, 234, CVR_MOUSE_MOVE, CVR_BUTTON_LEFT);
  cvr_send_mouse(s.get(), 123, 234, CVR_MOUSE_PRESS, CVR_BUTTON_RIGHT);
  cvr_send_mouse(s.get(), 123, 234, CVR_MOUSE_RELEASE, CVR_BUTTON_RIGHT);
  EXPECT_TRUE(eventually([&] {
    const std::string log = in_session(*display, xev);
    return log.find("KeyRelease event") != std::string::npos && log.find("keysym 0x61, a)") != std::string::npos &&
           log.find("ButtonRelease event") != std::string::npos && log.find("(123,234)") != std::string::npos &&
           log.find("button 3") != std::string::npos;
  })) << in_session(*display, xev);

  // Server to application: text copied in the session, Korean included.
  const std::string from_server = "서버에서 복사한 글 — server text";
  in_session(*display, "printf '%s' '" + from_server + "' | xclip -selection clipboard -i");
  EXPECT_TRUE(r.wait([&] { return !r.clipboard.empty() && r.clipboard.back() == from_server; }, 10s))
      << (r.clipboard.empty() ? std::string("(nothing)") : r.clipboard.back());

  // Application to server.
  const std::string from_client = "클라이언트에서 복사 — client text";
  cvr_set_clipboard(s.get(), from_client.c_str());
  EXPECT_TRUE(eventually([&] {
    return in_session(*display, "timeout 3 xclip -selection clipboard -o") == from_client;
  })) << in_session(*display, "timeout 3 xclip -selection clipboard -o");

  // The session ends on the server, which says so: CVR_STATE_ENDED_BY_SERVER with its reason.
  xrdp().end_sessions();
  ASSERT_TRUE(r.wait_final(15s));
  EXPECT_EQ(r.last().state, CVR_STATE_ENDED_BY_SERVER);
  EXPECT_EQ(r.last().message, "서버가 세션을 끝냈습니다 (user initiated disconnect)");
  s.reset();
  EXPECT_EQ(r.after_final, 0);
}

// The xev blocks of the session's log after `from` that report the event and contain the text.
std::size_t xev_events(const std::string& log, std::size_t from, const std::string& event, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = log.find(event, from); at != std::string::npos; at = log.find(event, at + 1)) {
    const std::size_t end = log.find("\n\n", at);
    if (log.substr(at, end == std::string::npos ? std::string::npos : end - at).find(text) != std::string::npos) ++n;
  }
  return n;
}

// What is held down when the application's keyboard goes elsewhere is let go on the server, after
// the input before it; what was already up is not released again; a release just before a stop
// still reaches the server.
TEST_F(FlatInterface, ReleaseInputLetsGoOfWhatTheServerHolds) {
  Recorder r;
  Handle s(connect(r));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(r.wait([&] { return r.frames > 0 || r.final_seen; }));
  ASSERT_FALSE(r.final_seen) << r.last().message.value_or("");
  const auto display = xrdp().session_display(10s);
  ASSERT_TRUE(display) << "no session (see " << xrdp().dir() << ")";
  const std::string xev = "cat $HOME/xev.log";
  // A key pressed and released marks where this test's events start in the session's log (again
  // until it shows: the session's xev may not be running yet).
  std::size_t from = std::string::npos;
  ASSERT_TRUE(eventually([&] {
    cvr_send_key(s.get(), 0x12, false, true);  // e
    cvr_send_key(s.get(), 0x12, false, false);
    const std::string log = in_session(*display, xev);
    from = log.rfind("keysym 0x65, e)");
    return from != std::string::npos && log.rfind("KeyRelease event") < from;
  })) << in_session(*display, xev);

  cvr_send_key(s.get(), 0x1D, false, true);  // left Control, held
  cvr_send_key(s.get(), 0x10, false, true);  // q, held
  cvr_send_key(s.get(), 0x11, false, true);  // w, pressed and released
  cvr_send_key(s.get(), 0x11, false, false);
  cvr_send_mouse(s.get(), 40, 50, CVR_MOUSE_PRESS, CVR_BUTTON_MIDDLE);  // held
  ASSERT_TRUE(eventually([&] {
    const std::string log = in_session(*display, xev);
    return xev_events(log, from, "KeyPress event", "keysym 0x71, q)") == 1 &&
           xev_events(log, from, "ButtonPress event", "button 2") == 1;
  })) << in_session(*display, xev).substr(from);
  EXPECT_EQ(xev_events(in_session(*display, xev), from, "KeyRelease event", "Control_L"), 0u);

  cvr_release_input(s.get());
  cvr_release_input(s.get());  // nothing held any more
  EXPECT_TRUE(eventually([&] {
    const std::string log = in_session(*display, xev);
    return xev_events(log, from, "KeyRelease event", "Control_L") == 1 &&
           xev_events(log, from, "KeyRelease event", "keysym 0x71, q)") == 1 &&
           xev_events(log, from, "ButtonRelease event", "button 2") == 1;
  })) << in_session(*display, xev).substr(from);
  const std::string log = in_session(*display, xev);
  EXPECT_EQ(xev_events(log, from, "KeyRelease event", "keysym 0x77, w)"), 1u) << log.substr(from);
  EXPECT_EQ(xev_events(log, from, "KeyRelease event", "Control_L"), 1u) << log.substr(from);
  EXPECT_EQ(xev_events(log, from, "ButtonRelease event", "button 2"), 1u) << log.substr(from);

  // Held again, then the release and the stop at once, as a disconnect does: the server still gets
  // the release (it would keep both held for the next connection otherwise).
  cvr_send_key(s.get(), 0x1D, false, true);
  cvr_send_mouse(s.get(), 40, 50, CVR_MOUSE_PRESS, CVR_BUTTON_MIDDLE);
  ASSERT_TRUE(eventually([&] {
    return xev_events(in_session(*display, xev), from, "ButtonPress event", "button 2") == 2;
  })) << in_session(*display, xev).substr(from);
  cvr_release_input(s.get());
  s.reset();
  EXPECT_TRUE(eventually([&] {
    const std::string after = in_session(*display, xev);
    return xev_events(after, from, "KeyRelease event", "Control_L") == 2 &&
           xev_events(after, from, "ButtonRelease event", "button 2") == 2;
  })) << in_session(*display, xev).substr(from);
}

// A resize asked for at once (before the server has opened display control) is kept and sent when
// it can be: the server resizes the session and reactivates it.
TEST_F(FlatInterface, ResizeGivesASecondConnectedStateWithTheNewSize) {
  Recorder r;
  Handle s(connect(r));
  ASSERT_NE(s, nullptr);
  cvr_resize(s.get(), 1024, 768);
  const auto display = xrdp().session_display(10s);
  ASSERT_TRUE(display) << "no session (see " << xrdp().dir() << ")";
  // A resize gives a second CVR_STATE_CONNECTED with the new size, and frames of the new size.
  ASSERT_TRUE(r.wait(
      [&] {
        int connected = 0;
        for (const auto& st : r.states) connected += st.state == CVR_STATE_CONNECTED;
        return connected >= 2 || r.final_seen;
      },
      15s));
  {
    std::lock_guard lock(r.mutex);
    ASSERT_FALSE(r.final_seen) << r.states.back().message.value_or("");
    EXPECT_EQ(r.states.back().state, CVR_STATE_CONNECTED);
    EXPECT_EQ(r.states.back().width, 1024);
    EXPECT_EQ(r.states.back().height, 768);
  }
  EXPECT_TRUE(r.wait([&] { return r.image_width == 1024 && r.image_height == 768; }));
  EXPECT_TRUE(eventually([&] { return differing_pixels(r, *display) < 1024u * 768u / 100; }, 15s))
      << differing_pixels(r, *display) << " pixels differ";

  s.reset();
  EXPECT_EQ(r.last().state, CVR_STATE_ENDED);
  EXPECT_FALSE(r.last().message);
}

TEST(FlatInterfaceArguments, NullHandleAndNullHost) {
  cvr_disconnect(nullptr);
  cvr_resize(nullptr, 1, 1);
  cvr_send_key(nullptr, 1, false, true);
  cvr_send_mouse(nullptr, 1, 1, CVR_MOUSE_PRESS, CVR_BUTTON_LEFT);
  cvr_send_unicode(nullptr, 65, true);
  cvr_send_wheel(nullptr, 120, true);
  cvr_release_input(nullptr);
  cvr_set_clipboard(nullptr, "x");
  Recorder r;
  CvrConfig none{nullptr, 0, nullptr, nullptr, nullptr, 0, 0};
  EXPECT_EQ(cvr_connect(&none, &r, &Recorder::frame, &Recorder::state, &Recorder::clip, &Recorder::cursor), nullptr);
  const char bad[] = {'\xC3', '\x28', 0};
  CvrConfig invalid{bad, 0, nullptr, nullptr, nullptr, 0, 0};
  EXPECT_EQ(cvr_connect(&invalid, &r, &Recorder::frame, &Recorder::state, &Recorder::clip, &Recorder::cursor), nullptr);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(r.codes().empty());
}

}  // namespace
