// The first RDP session end to end at engine level: the connector and the active stage over the
// blocking driver against Debian's xrdp on 127.0.0.1 (TLS, the test user, autologon into an Xorg
// session whose root window shows a known picture). The framebuffer is compared with `xwd -root`
// of the session's display at two colour depths; keys, pointer and wheel are checked with xev and
// xdotool on that display; the session ends through a Shutdown Request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <variant>

#include "marlrdp-blocking/connector.h"
#include "marlrdp-blocking/tcp_stream.h"
#include "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h"
#include "marlrdp-blocking/tls_stream.h"
#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-input/input.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/tests/support/recording.h"
#include "marlrdp-session/tests/support/xwd.h"

using namespace marlrdp_blocking;
using namespace marlrdp_session;
using namespace std::chrono_literals;
using active_stage::ActiveStageOutput;
using O = ActiveStageOutput;
using marlrdp_connector::Config;

namespace {

using corvane_peers::XrdpPeer;

// Shared by the tests and the helpers below. It is set only between the environment's SetUp and
// TearDown, and the helpers dereference it without a check.
XrdpPeer* g_peer = nullptr;

// The session's root window: the X logo tiled in two colours; xev reports what reaches the root.
constexpr const char* kSessionScript =
    "xsetroot -bitmap /usr/include/X11/bitmaps/xlogo64 -fg '#ffcc00' -bg '#2255aa'\n"
    "exec xev -root -event keyboard -event button > \"$HOME/xev.log\"";

// Google Test runs SetUp once before the first test and TearDown after the last, so the tests
// share one peer and its two server instances.
class XrdpEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        corvane_peers::XrdpOptions options;
        // Two TLS instances that differ in the colour depth they allow: the second is limited to
        // 16 bits by max_bpp.
        options.instances = {{"xrdp-32", "tls", false}, {"xrdp-16", "tls", false}};
        options.max_bpp = {{"xrdp-16", "16"}};
        options.session_script = kSessionScript;
        g_peer = new XrdpPeer(options);
    }
    void TearDown() override {
        delete g_peer;
        g_peer = nullptr;
    }
};
// Registered during static initialisation, which is before the tests run. Google Test takes
// ownership of the environment and deletes it; the variable exists only so that its initialiser is
// evaluated.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new XrdpEnvironment);

// A macro because GTEST_SKIP returns from the function it is written in; inside a helper it would
// leave the helper and the test would go on. It belongs first in a test, before the peer is used.
#define REQUIRE_PEER() \
    if (!g_peer->skip_reason().empty()) GTEST_SKIP() << g_peer->skip_reason()

constexpr std::uint16_t W = 800, H = 600;

// The default size is that of the first connection. After a resize the same settings are built
// again with the new size for the second activation.
Config session_config(std::uint16_t width = W, std::uint16_t height = H) {
    Config c;
    c.credentials = marlrdp_connector::Credentials::username_password(XrdpPeer::kUser, g_peer->password());
    c.enable_tls = true;
    // Security is TLS alone, so the credentials travel with the logon and not through a CredSSP
    // exchange.
    c.enable_credssp = false;
    c.client_name = "Cor-Vane";
    c.client_dir = "C:\\Windows\\System32\\mstscax.dll";
    c.client_build = 2600;  // xrdp resizes only clients of builds above 419
    c.desktop_width = width;
    c.desktop_height = height;
    c.performance_flags = 0x86;
    c.platform = Config::MajorPlatformType::Macintosh;
    c.autologon = true;
    c.enable_server_pointer = true;
    c.pointer_software_rendering = false;  // pointer shapes go to the host: the framebuffer is the desktop only
    return c;
}

std::string report_text(const marlrdp_connector::ConnectorError& e) { return marlrdp_connector::report(e); }

// An environment prefix for shell commands, with a trailing space so that more assignments or the
// command can follow directly. X clients need the session user's authority file to be let onto
// that user's display.
std::string x_env() {
    const std::string home = std::string("/home/") + XrdpPeer::kUser;
    return "XAUTHORITY=" + home + "/.Xauthority ";
}

// The redirections are appended to the command text, so in a list of commands they would apply to
// the last one only. The output file is reused, so each call replaces the result of the one
// before.
std::string run_output(const std::string& command) {
    const std::string out = g_peer->dir() + "/cmd.out";
    corvane_peers::run({"sh", "-c", command + " > " + out + " 2>/dev/null"}, g_peer->dir() + "/cmd.log");
    return corvane_peers::read_file(out);
}

// Dumps the root window to a file and parses it. An empty result means that no picture could be
// read this time, and the callers just try again on their next round.
std::optional<test::RgbImage> root_picture(const std::string& display) {
    const std::string file = g_peer->dir() + "/root.xwd";
    corvane_peers::run({"sh", "-c", x_env() + "xwd -silent -root -display " + display + " -out " + file},
                       g_peer->dir() + "/xwd.log");
    std::ifstream in(file, std::ios::binary);
    // The parentheses around the first iterator are needed: without them the line would declare a
    // function instead of a vector.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return test::parse_xwd(bytes);
}

// Pixels of the framebuffer that differ from the picture by more than `tolerance` in a channel.
std::size_t differing_pixels(const image::DecodedImage& img, const test::RgbImage& pic, int tolerance) {
    // A picture of another size counts as wholly different, so a comparison made while only one
    // side has been resized does not pass and does not read past the smaller buffer.
    if (pic.width != img.width() || pic.height != img.height()) return std::size_t{img.width()} * img.height();
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size_t{pic.width} * pic.height; ++i) {
        // The framebuffer has blue first and the picture red first, hence the crossed indexes 2
        // and 0 below. Alpha is not compared. The limit itself still passes: with a tolerance of
        // 8, a difference of 8 is equal and 9 is not.
        const std::uint8_t* p = img.data().data() + i * 4;  // BgrA32
        const std::uint8_t* q = pic.rgb.data() + i * 3;
        if (std::abs(p[2] - q[0]) > tolerance || std::abs(p[1] - q[1]) > tolerance || std::abs(p[0] - q[2]) > tolerance)
            ++n;
    }
    return n;
}

// One live connection with its stage and framebuffer. The three optionals are filled by
// open_session, and the methods dereference them unchecked, so a session is usable only once that
// function has returned it.
struct Session {
    std::optional<Framed<TlsStream>> framed;
    std::optional<active_stage::ActiveStage> stage;
    std::optional<image::DecodedImage> image;
    test::Recording recording;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::vector<O> outputs;  // every non-frame output seen
    // Set when the stage reports the end of the session. This is separate from closed, which is
    // set when a read fails for a reason other than a timeout; the server may end the session
    // first and close the connection later.
    bool ended = false;
    bool closed = false;
    // Stops pump until reactivate has run and cleared it, because the frames that follow belong to
    // the activation sequence and not to the stage.
    bool reactivation = false;

    // Reads and handles frames for `duration` (or until the server closes), writing what the
    // stage returns.
    void pump(std::chrono::milliseconds duration) {
        // The deadline is looked at between reads, so a call can run over by about one read
        // timeout, 100 ms once open_session has set it.
        const auto until = std::chrono::steady_clock::now() + duration;
        while (!closed && !reactivation && std::chrono::steady_clock::now() < until) {
            auto frame = framed->read_pdu();
            if (!frame) {
                // A timeout only means that the server was quiet; any other read error is taken as
                // the end of the connection.
                if (frame.error().kind() == IoErrorKind::TimedOut) continue;
                closed = true;
                return;
            }
            const auto at =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // The frame is recorded before it is processed, so one that makes the stage fail is in
            // the recording too.
            recording.frames.push_back({static_cast<std::uint32_t>(at.count()), frame->first, frame->second});
            auto out = stage->process(*image, frame->first, frame->second);
            // A failed ASSERT returns from this method only. The test records the failure but its
            // caller keeps running.
            ASSERT_TRUE(out.has_value()) << report(out.error());
            handle(std::move(*out));
        }
    }
    // Frames for the server are written at once, in the order the stage returned them. Session end
    // and reactivation set their flags and are also kept in outputs, where a test can read the
    // details later. Dirty regions are dropped, since the picture check reads the whole
    // framebuffer.
    void handle(std::vector<O> out) {
        for (auto& o : out) {
            if (const auto* f = o.get_if<O::OutgoingFrame>()) {
                if (!f->bytes.empty()) {
                    ASSERT_TRUE(framed->stream().write_all(f->bytes).has_value());
                }
                continue;
            }
            if (o.is<O::SessionEnd>()) ended = true;
            if (o.is<O::Reactivation>()) reactivation = true;
            if (!o.is<O::DirtyRegion>()) outputs.push_back(std::move(o));
        }
    }
    marlrdp_input::Database input;
    // The operations become fast-path events, the stage encodes those, and handle writes the
    // result. The input database is a member, so its state carries over from one call to the next.
    void send(std::initializer_list<marlrdp_input::Operation> operations) {
        const auto events = input.apply(operations);
        auto out = stage->process_fastpath_input(*image, events);
        ASSERT_TRUE(out.has_value()) << report(out.error());
        handle(std::move(*out));
    }
    // Pumps until the framebuffer shows the session's root window (or the time is up).
    std::string last_picture_size;
    std::size_t pump_until_picture(const std::string& display, int tolerance, std::chrono::seconds limit) {
        // Stays at this value if no picture could be read before the limit, so a caller that
        // expects zero fails instead of passing on no evidence.
        std::size_t diff = SIZE_MAX;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            // Reading has to go on between dumps, since the framebuffer changes only while frames
            // are pumped. When the connection is closed this returns at once and the comparison
            // repeats until the limit.
            pump(400ms);
            auto pic = root_picture(display);
            if (!pic) continue;
            // Kept for the failure message after a resize, where a wrong root window size explains
            // a total mismatch.
            last_picture_size = std::to_string(pic->width) + "x" + std::to_string(pic->height);
            diff = differing_pixels(*image, *pic, tolerance);
            if (diff == 0) break;
        }
        return diff;
    }
};

// The PDUs of the capabilities exchange and the finalization (Demand Active, Deactivate All,
// Synchronize, Control, Font Map, Monitor Layout, Set Error Info).
bool is_finalization_pdu(const marlrdp_pdu::mcs::SendDataIndicationCtx& ind) {
    namespace h = marlrdp_pdu::rdp::headers;
    auto control = h::decode_share_control(ind);
    if (!control) return true;  // the sequence reports it
    const auto* data = control->pdu.get_if<h::ShareControlPdu::Data>();
    // Share control PDUs that carry no data PDU, such as Demand Active and Deactivate All, go to
    // the sequence.
    if (!data) return true;
    const auto& pdu = data->share_data_pdu;
    using S = h::ShareDataPdu;
    // Among data PDUs only these types belong to the finalization. Others, such as graphics and
    // pointer updates, give false and are held back by the caller.
    return pdu.is<S::Synchronize>() || pdu.is<S::Control>() || pdu.is<S::FontMap>() || pdu.is<S::MonitorLayout>() ||
           pdu.is<S::ServerSetErrorInfo>();
}

// The capabilities exchange and finalization again, as after a Deactivate All, then the new
// parameters into the stage and a new framebuffer of the new size.
void reactivate(Session& s, const Config& config) {
    using marlrdp_connector::ConnectionActivationSequence;
    // The channel ids come from the first connection: a reactivation repeats the capabilities
    // exchange but does not join channels again.
    ConnectionActivationSequence seq(config, s.recording.io_channel, s.recording.user_channel);
    marlrdp_core::WriteBuf buf;
    std::vector<std::vector<std::uint8_t>> deferred;
    // Bounds the whole exchange. Timeouts, skipped frames and deferred frames each use up a round
    // too, so a silent server ends the loop after about 100 reads of 100 ms.
    for (int steps = 0; steps < 100; ++steps) {
        if (std::holds_alternative<ConnectionActivationSequence::Finalized>(seq.state())) break;
        buf.clear();
        auto written = marlrdp_connector::Written::nothing();
        // A hint means that the sequence waits for a PDU. Without one it has something to do by
        // itself, and the step is made with empty input.
        if (seq.next_pdu_hint()) {
            auto frame = s.framed->read_pdu();
            if (!frame && frame.error().kind() == IoErrorKind::TimedOut) continue;
            ASSERT_TRUE(frame.has_value()) << frame.error().to_string();
            // Fast-path output has no place in the sequence. Static-channel data (xrdp's drdynvc
            // traffic) and the graphics and pointer updates xrdp sends before its Font Map belong to
            // the new activation: they wait until it is installed.
            if (frame->first == marlrdp_pdu::PduFrameAction::FastPath) continue;
            // A frame that does not decode as a data indication is not deferred; it goes to the
            // sequence, whose step then reports the error.
            if (auto ind = marlrdp_pdu::mcs::decode_send_data_indication(frame->second);
                ind && (ind->channel_id != s.recording.io_channel || !is_finalization_pdu(*ind))) {
                deferred.push_back(std::move(frame->second));
                continue;
            }
            auto w = seq.step(frame->second, s.framed->last_read_time(), buf);
            ASSERT_TRUE(w.has_value()) << report_text(w.error());
            written = *w;
        } else {
            auto w = seq.step({}, std::nullopt, buf);
            ASSERT_TRUE(w.has_value()) << report_text(w.error());
            written = *w;
        }
        // No size means that this step has nothing to send. The buffer is cleared at the start of
        // each round, so its first n bytes are this step's output alone.
        if (auto n = written.size()) {
            ASSERT_TRUE(s.framed->stream().write_all(buf.written().first(*n)).has_value());
        }
    }
    // The loop also ends when its rounds run out, so the state is checked again before its
    // parameters are used.
    const auto* fin = std::get_if<ConnectionActivationSequence::Finalized>(&seq.state());
    ASSERT_NE(fin, nullptr) << "the activation sequence did not finish";
    // The stage must have the new share id and limits, and the new framebuffer must be in place,
    // before the deferred frames are processed below.
    ASSERT_TRUE(s.stage->reactivate(s.recording.io_channel, s.recording.user_channel, fin->share_id,
                                    fin->enable_server_pointer, fin->pointer_software_rendering,
                                    fin->virtual_channel_chunk_size, fin->multifragment_max_request_size));
    // The size is the one the server settled on in the exchange, which need not be the one in the
    // config.
    auto img =
        image::DecodedImage::create(image::PixelFormat::BgrA32, fin->desktop_size.width, fin->desktop_size.height);
    ASSERT_TRUE(img.has_value());
    s.image.emplace(std::move(*img));
    // Cleared before the deferred frames are handled, so that a further reactivation among them is
    // not lost.
    s.reactivation = false;
    // Replayed in order of arrival. The action is X224 for all of them because fast-path frames
    // were discarded in the loop above.
    for (const auto& frame : deferred) {
        auto out = s.stage->process(*s.image, marlrdp_pdu::PduFrameAction::X224, frame);
        ASSERT_TRUE(out.has_value()) << report(out.error());
        s.handle(std::move(*out));
    }
}

// Connects, upgrades to TLS, finishes the connection sequence and builds the stage. It returns a
// value, so ASSERT macros cannot be used: each failure is reported with EXPECT and a null pointer
// is returned for the caller to assert on.
std::unique_ptr<Session> open_session(std::uint16_t port) {
    auto s = std::make_unique<Session>();
    auto tcp = TcpStream::connect("127.0.0.1", port);
    EXPECT_TRUE(tcp.has_value());
    if (!tcp) return nullptr;
    auto local = tcp->local_addr();
    ClientConnector connector(session_config(), *local);
    auto dvc = std::make_unique<marlrdp_dvc::client::DrdynvcClient>();
    // Display control has to be registered before the dynamic channel client is moved into the
    // connector; the resize in the first test depends on it.
    dvc->with_dynamic_channel(std::make_unique<marlrdp_displaycontrol::client::DisplayControlClient>());
    connector.with_static_channel(std::make_unique<test::IgnoredClipboard>()).with_static_channel(std::move(dvc));
    Framed plain(std::move(*tcp));
    // Runs the unencrypted start of the connection up to the point where security is upgraded. The
    // TCP stream is then taken out of its framing and wrapped in TLS.
    auto pending = connect_begin(plain, connector);
    EXPECT_TRUE(pending.has_value()) << (pending ? "" : report_text(pending.error()));
    if (!pending) return nullptr;
    auto [stream, leftover] = std::move(plain).into_inner();
    auto tls = TlsStream::upgrade(std::move(stream), "127.0.0.1");
    EXPECT_TRUE(tls.has_value());
    if (!tls) return nullptr;
    CredsspInputs inputs{marlrdp_connector::credssp::ServerName("127.0.0.1"), tls->server_public_key(), nullptr,
                         std::nullopt};
    // Tells the connector that TLS is in place. This comes after the upgrade has succeeded, and
    // its result is what connect_finalize requires.
    auto upgraded = mark_as_upgraded(*pending, connector);
    // The framing moves into the session before the connection is finished, so that bytes it has
    // buffered by then are still there for the first pump.
    s->framed.emplace(std::move(*tls));
    auto result = connect_finalize(*upgraded, std::move(connector), *s->framed, inputs);
    EXPECT_TRUE(result.has_value()) << (result ? "" : report_text(result.error()));
    if (!result) return nullptr;
    (void)s->framed->stream().set_read_timeout(100ms);

    // These values are copied now because the result is moved into the stage builder further down.
    auto& rec = s->recording;
    rec.width = result->desktop_size.width;
    rec.height = result->desktop_size.height;
    rec.io_channel = result->io_channel_id;
    rec.user_channel = result->user_channel_id;
    rec.share_id = result->share_id;
    // Zero stands for a channel that was not found among the connected ones.
    rec.cliprdr_channel = result->static_channels.get_channel_id_by_type_id<test::IgnoredClipboard>().value_or(0);
    rec.drdynvc_channel =
        result->static_channels.get_channel_id_by_type_id<marlrdp_dvc::client::DrdynvcClient>().value_or(0);
    rec.server_pointer = result->enable_server_pointer;
    rec.software_pointer = result->pointer_software_rendering;

    auto img = image::DecodedImage::create(image::PixelFormat::BgrA32, result->desktop_size.width,
                                           result->desktop_size.height);
    EXPECT_TRUE(img.has_value());
    auto stage = active_stage::ActiveStageBuilder(std::move(*result)).build();
    EXPECT_TRUE(stage.has_value());
    if (!img || !stage) return nullptr;
    s->image.emplace(std::move(*img));
    s->stage.emplace(std::move(*stage));
    // Restarted here so that the times in the recording count from the active stage and leave out
    // the connection sequence.
    s->started = std::chrono::steady_clock::now();
    return s;
}

// The search resumes one character after each hit, so overlapping matches count as well.
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(XrdpSession, PictureInputResizeAndShutdownAt32Bits) {
    REQUIRE_PEER();
    // Ends sessions from an earlier test, so that the display looked up below belongs to this
    // login.
    g_peer->end_sessions();
    auto s = open_session(g_peer->port("xrdp-32"));
    ASSERT_TRUE(s);
    auto display = g_peer->session_display(20s);
    ASSERT_TRUE(display) << "no Xorg session for the test user";

    // At 32 bits the colours are carried exactly, so no tolerance is given.
    EXPECT_EQ(s->pump_until_picture(*display, 0, 30s), 0u) << "framebuffer differs from the session's root window";
    // Writes a new fixture only when the variable is set. The hash is taken right after the
    // picture matched and before any input is sent, so it belongs to exactly the frames recorded
    // up to here.
    if (getenv("CORVANE_RECORD_FIXTURE")) {
        s->recording.final_hash = test::fnv1a(s->image->data());
        test::save_recording(s->recording,
                             std::string(CORVANE_TEST_DATA_DIR) + "/tests/fixtures/xrdp_session_32bpp.bin");
    }

    // The pointer, a key, the wheel both ways.
    namespace op = marlrdp_input::operation;
    const auto a = marlrdp_input::Scancode::from_u8(false, 0x1E);
    s->send({op::PointerMove{321, 123}});
    s->send({op::KeyDown{a}, op::KeyUp{a}});
    // X reports wheel turns as buttons: a positive turn as button 4 and a negative one as button
    // 5, which is what the log is searched for below.
    s->send({op::WheelTurn{true, 120}, op::WheelTurn{true, -120}});
    // Gives the server time to pass the input on and xev time to write its log, while incoming
    // frames are still read.
    s->pump(1500ms);
    const std::string location = run_output(x_env() + "DISPLAY=" + *display + " xdotool getmouselocation --shell");
    EXPECT_NE(location.find("X=321"), std::string::npos) << location;
    EXPECT_NE(location.find("Y=123"), std::string::npos) << location;
    const std::string xev = corvane_peers::read_file(std::string("/home/") + XrdpPeer::kUser + "/xev.log");
    EXPECT_GE(count(xev, "KeyPress"), 1u) << xev;
    EXPECT_GE(count(xev, "KeyRelease"), 1u);
    // Keysym 0x61 is the letter a, so this shows that the scancode was mapped to the right key and
    // not just that some key arrived.
    EXPECT_NE(xev.find("keysym 0x61, a"), std::string::npos);
    EXPECT_NE(xev.find("button 4"), std::string::npos);
    EXPECT_NE(xev.find("button 5"), std::string::npos);

    // A resize through display control: xrdp resizes the session and reactivates with the new size.
    std::optional<SessionResult<active_stage::Bytes>> resize;
    // The outer optional is empty until the display control channel is open, and the inner result
    // carries encoding errors. Each failed try pumps 100 ms, because the channel can open only
    // while frames are processed.
    for (int i = 0; i < 50 && !resize; ++i) {
        resize = s->stage->encode_resize(1024, 768, std::nullopt, std::nullopt);
        if (!resize) s->pump(100ms);
    }
    ASSERT_TRUE(resize.has_value()) << "display control never became ready";
    ASSERT_TRUE(resize->has_value()) << report(resize->error());
    ASSERT_TRUE(s->framed->stream().write_all(**resize).has_value());
    // The pump stops as soon as the stage reports the reactivation, leaving the frames after it
    // unread for reactivate.
    for (int i = 0; i < 100 && !s->reactivation; ++i) s->pump(100ms);
    ASSERT_TRUE(s->reactivation) << "no reactivation after the resize";
    reactivate(*s, session_config(1024, 768));
    EXPECT_EQ(s->image->width(), 1024);
    EXPECT_EQ(s->image->height(), 768);
    // The framebuffer is new and zeroed after the reactivation, so a match means that the whole
    // desktop was drawn again at the new size.
    EXPECT_EQ(s->pump_until_picture(*display, 0, 30s), 0u)
        << "framebuffer differs after the resize; the root window is " << s->last_picture_size;

    // A Shutdown Request: xrdp answers, the session ends and the server closes the connection.
    namespace h = marlrdp_pdu::rdp::headers;
    marlrdp_core::WriteBuf buf;
    ASSERT_TRUE(h::encode_share_data(s->recording.user_channel, s->recording.io_channel, s->recording.share_id,
                                     h::ShareDataPdu{h::ShareDataPdu::ShutdownRequest{}}, buf));
    ASSERT_TRUE(s->framed->stream().write_all(buf.written()).has_value());
    for (int i = 0; i < 50 && !s->ended && !s->closed; ++i) s->pump(100ms);
    EXPECT_TRUE(s->ended) << "no session end after the Shutdown Request";
    // The close is noticed by a failing read, so pumping has to continue after the session has
    // ended.
    s->pump(3s);
    EXPECT_TRUE(s->closed) << "the server kept the connection open";
}

TEST(XrdpSession, PictureAt16Bits) {
    REQUIRE_PEER();
    g_peer->end_sessions();
    // The client settings are the same as for the other instance, so the lower depth comes from
    // this server's limit.
    auto s = open_session(g_peer->port("xrdp-16"));
    ASSERT_TRUE(s);
    auto display = g_peer->session_display(20s);
    ASSERT_TRUE(display);
    // 16-bit colours expand differently in the X server and the codec: a small tolerance.
    EXPECT_EQ(s->pump_until_picture(*display, 8, 30s), 0u);
}

// The stage's own requests: a full redraw (Refresh Rect, then Suppress Output off and on) repaints
// a cleared framebuffer, and the polite shutdown is answered with Shutdown Denied, which ends the
// session from the client side.
TEST(XrdpSession, FullRedrawAndGracefulShutdown) {
    REQUIRE_PEER();
    g_peer->end_sessions();
    auto s = open_session(g_peer->port("xrdp-32"));
    ASSERT_TRUE(s);
    auto display = g_peer->session_display(20s);
    ASSERT_TRUE(display) << "no Xorg session for the test user";
    // The picture must be complete before the framebuffer is cleared; otherwise the rest of the
    // first drawing could pass for the requested redraw.
    ASSERT_EQ(s->pump_until_picture(*display, 0, 30s), 0u);

    for (const bool suppress : {false, true}) {
        // A new image is all zero, and neither of the root window's two colours is black, so the
        // cleared framebuffer matches the pattern nowhere until it is repainted.
        auto cleared = image::DecodedImage::create(image::PixelFormat::BgrA32, s->image->width(), s->image->height());
        ASSERT_TRUE(cleared.has_value());
        s->image.emplace(std::move(*cleared));
        auto frames = s->stage->request_full_redraw(s->image->width(), s->image->height(), true, suppress);
        ASSERT_TRUE(frames.has_value()) << report(frames.error());
        // The refresh alone is one frame and the suppress variant returns two. They are written in
        // the order in which they were returned.
        ASSERT_EQ(frames->size(), suppress ? 2u : 1u);
        for (const auto& f : *frames) ASSERT_TRUE(s->framed->stream().write_all(f).has_value());
        // xrdp reads the Suppress Output rectangle as exclusive (MS-RDPBCGR has it inclusive) and
        // leaves the last column and row undrawn.
        const std::size_t allowed = suppress ? std::size_t{s->image->width()} + s->image->height() - 1 : 0;
        std::size_t diff = SIZE_MAX;
        for (int i = 0; i < 50 && diff > allowed; ++i) {
            s->pump(400ms);
            if (auto pic = root_picture(*display)) diff = differing_pixels(*s->image, *pic, 0);
        }
        EXPECT_LE(diff, allowed) << "no redraw after the request (suppress output " << suppress << ")";
    }

    auto shutdown = s->stage->graceful_shutdown();
    ASSERT_TRUE(shutdown.has_value()) << report(shutdown.error());
    // The request comes back as stage outputs, not as plain bytes, so handle has to write the
    // frame before an answer can arrive.
    s->handle(std::move(*shutdown));
    for (int i = 0; i < 50 && !s->ended && !s->closed; ++i) s->pump(100ms);
    ASSERT_TRUE(s->ended) << "no session end after the Shutdown Request";
    // Finds the end report that handle kept. The ASSERT after it must come before the reason is
    // read, since the end iterator cannot be dereferenced.
    const auto end =
        std::find_if(s->outputs.begin(), s->outputs.end(), [](const O& o) { return o.is<O::SessionEnd>(); });
    ASSERT_NE(end, s->outputs.end());
    EXPECT_EQ(end->get_if<O::SessionEnd>()->reason, active_stage::GracefulDisconnectReason::user_initiated());
}
