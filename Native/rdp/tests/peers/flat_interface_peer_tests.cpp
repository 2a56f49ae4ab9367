// The flat interface driven exactly as the application drives it (C calls only), through the
// loopback CredSSP front to xrdp.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Native/rdp/corvane_rdp.h"
#include "Native/rdp/tests/credssp_front/credssp_front.h"
#include "Native/rdp/tests/peers/peer_environment.h"

using namespace std::chrono_literals;
using corvane_rdp_tests::kXrdpInstance;
using corvane_rdp_tests::xrdp;

namespace {

struct StateReport {
    int state;
    int width, height;
    std::optional<std::string> message;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Everything the callbacks were given, for the test thread to wait on.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StateReport> states;
    int frames = 0;
    int image_width = 0, image_height = 0;
    std::vector<Rect> rects;
    std::vector<std::uint8_t> image;  // the last frame's whole picture
    std::vector<std::string> clipboard;
    int cursors = 0;
    int after_final = 0;  // callbacks after the final state report
    bool final_seen = false;
    std::function<void(int state)> on_state;  // runs on the session thread

    template <typename P>
    bool wait(P done, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done(); });
    }
    bool wait_final(std::chrono::milliseconds timeout = 20s) {
        return wait([&] { return final_seen; }, timeout);
    }
    std::vector<int> codes() {
        std::lock_guard lock(mutex);
        std::vector<int> out;
        for (const auto& s : states) out.push_back(s.state);
        return out;
    }
    StateReport last() {
        std::lock_guard lock(mutex);
        return states.back();
    }

    static void frame(void* ctx, const std::uint8_t* pixels, std::size_t len, std::uint16_t iw, std::uint16_t ih,
                      std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
        auto* r = static_cast<Recorder*>(ctx);
        std::lock_guard lock(r->mutex);
        if (r->final_seen) ++r->after_final;
        ++r->frames;
        r->image_width = iw;
        r->image_height = ih;
        r->rects.push_back({x, y, w, h});
        r->image.assign(pixels, pixels + len);
        r->changed.notify_all();
    }
    static void state(void* ctx, std::int32_t code, std::uint16_t w, std::uint16_t h, const char* message) {
        auto* r = static_cast<Recorder*>(ctx);
        std::function<void(int)> hook;
        {
            std::lock_guard lock(r->mutex);
            if (r->final_seen) ++r->after_final;
            r->states.push_back({code, w, h, message ? std::optional<std::string>(message) : std::nullopt});
            if (code == 2 || code == 3) r->final_seen = true;
            hook = r->on_state;
            r->changed.notify_all();
        }
        if (hook) hook(code);
    }
    static void clip(void* ctx, const char* text) {
        auto* r = static_cast<Recorder*>(ctx);
        std::lock_guard lock(r->mutex);
        if (r->final_seen) ++r->after_final;
        r->clipboard.emplace_back(text);
        r->changed.notify_all();
    }
    static void cursor(void* ctx, const std::uint8_t*, std::size_t, std::uint16_t, std::uint16_t, std::uint16_t,
                       std::uint16_t) {
        auto* r = static_cast<Recorder*>(ctx);
        std::lock_guard lock(r->mutex);
        if (r->final_seen) ++r->after_final;
        ++r->cursors;
        r->changed.notify_all();
    }
};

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
    CvrSession* s = connect(r);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(r.wait([&] { return r.frames > 0 || r.final_seen; }));
    {
        std::lock_guard lock(r.mutex);
        ASSERT_GE(r.states.size(), 2u);
        EXPECT_EQ(r.states[0].state, 0);
        EXPECT_EQ(r.states[0].width, 0);
        EXPECT_FALSE(r.states[0].message);
        EXPECT_EQ(r.states[1].state, 1) << r.states[1].message.value_or("");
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
    cvr_disconnect(s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);  // a stop does not wait for a read time-out
    ASSERT_TRUE(r.final_seen);
    EXPECT_EQ(r.last().state, 2);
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
        const char* ca;  // SSL_CERT_FILE during the attempt (nullptr: the test CA)
        const char* message;  // the whole text
    };
    const std::string other_ca = xrdp().other_ca_cert();
    const std::uint16_t closed = corvane_peers::free_port();
    for (const Case& k : {
             Case{"wrong password", "127.0.0.1", front_->port(), "not-the-password", nullptr, "[CredSSP] CredSSP"},
             Case{"untrusted CA", "127.0.0.1", front_->port(), password_.c_str(), other_ca.c_str(), "TLS 핸드셰이크"},
             Case{"closed port", "127.0.0.1", closed, password_.c_str(), nullptr, "TCP 접속"},
             Case{"empty host", "", front_->port(), password_.c_str(), nullptr, "주소를 찾을 수 없습니다"},
         }) {
        SCOPED_TRACE(k.name);
        if (k.ca) setenv("SSL_CERT_FILE", k.ca, 1);
        Recorder r;
        CvrSession* s = connect(r, k.host, k.port, k.password);
        ASSERT_NE(s, nullptr);
        const bool ended = r.wait_final();
        if (k.ca) setenv("SSL_CERT_FILE", xrdp().ca_cert().c_str(), 1);
        ASSERT_TRUE(ended);
        EXPECT_EQ(r.codes(), (std::vector<int>{0, 3}));
        const auto last = r.last();
        ASSERT_TRUE(last.message);
        EXPECT_EQ(*last.message, k.message);
        EXPECT_EQ(last.message->find(password_), std::string::npos);
        EXPECT_EQ(last.message->find("not-the-password"), std::string::npos);
        cvr_disconnect(s);
        EXPECT_EQ(r.after_final, 0);
    }
}

TEST_F(FlatInterface, ServerThatGoesAwayEndsTheSessionWithState2) {
    Recorder r;
    CvrSession* s = connect(r);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(r.wait([&] { return r.frames > 0 || r.final_seen; }));
    front_->close_connections();
    ASSERT_TRUE(r.wait_final());
    EXPECT_EQ(r.codes(), (std::vector<int>{0, 1, 2}));
    cvr_disconnect(s);
    EXPECT_EQ(r.after_final, 0);
}

TEST_F(FlatInterface, DisconnectWhileConnectingReturnsAtOnce) {
    for (auto delay : {0ms, 5ms, 30ms}) {
        Recorder r;
        CvrSession* s = connect(r);
        ASSERT_NE(s, nullptr);
        std::this_thread::sleep_for(delay);
        const auto before = std::chrono::steady_clock::now();
        cvr_disconnect(s);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
        // Exactly one 0 first and one final report last.
        const auto codes = r.codes();
        ASSERT_GE(codes.size(), 2u);
        EXPECT_EQ(codes.front(), 0);
        EXPECT_TRUE(codes.back() == 2 || codes.back() == 3);
        EXPECT_EQ(r.after_final, 0);
    }
}

TEST_F(FlatInterface, DisconnectFromInsideACallbackDoesNotWaitForItself) {
    Recorder r;
    CvrSession* s = nullptr;
    std::mutex handle;
    std::atomic<bool> done{false};
    r.on_state = [&](int code) {
        if (code != 1) return;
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
    EXPECT_EQ(r.codes(), (std::vector<int>{0, 1}));
}

TEST(FlatInterfaceArguments, NullHandleAndNullHost) {
    cvr_disconnect(nullptr);
    cvr_resize(nullptr, 1, 1);
    cvr_send_key(nullptr, 1, false, true);
    cvr_send_mouse(nullptr, 1, 1, 1, 0);
    cvr_send_unicode(nullptr, 65, true);
    cvr_send_wheel(nullptr, 120, true);
    cvr_set_clipboard(nullptr, "x");
    Recorder r;
    CvrConfig none{nullptr, 0, nullptr, nullptr, nullptr, 0, 0};
    EXPECT_EQ(cvr_connect(&none, &r, &Recorder::frame, &Recorder::state, &Recorder::clip, &Recorder::cursor), nullptr);
    const char bad[] = {'\xC3', '\x28', 0};
    CvrConfig invalid{bad, 0, nullptr, nullptr, nullptr, 0, 0};
    EXPECT_EQ(cvr_connect(&invalid, &r, &Recorder::frame, &Recorder::state, &Recorder::clip, &Recorder::cursor),
              nullptr);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(r.codes().empty());
}

}  // namespace
