#include "Native/rdp/session.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <expected>

#include "Native/rdp/tls_upgrade.h"
#include "marlrdp-blocking/connector.h"
#include "marlrdp-blocking/framed.h"
#include "marlrdp-blocking/tcp_stream.h"
#include "marlrdp-cliprdr/cliprdr.h"
#include "marlrdp-connector/static_channels.h"
#include "marlrdp-session/image.h"

namespace corvane_rdp {

using namespace std::chrono_literals;
using marlrdp_blocking::Framed;
using marlrdp_blocking::TcpStream;
using marlrdp_blocking::TlsStream;
using marlrdp_session::image::DecodedImage;
using marlrdp_session::image::PixelFormat;

namespace {

constexpr auto kConnectTimeout = 15s;
constexpr auto kSequenceTimeout = 15s;
constexpr auto kLoopReadTimeout = 15ms;
constexpr int kSendTimeoutSeconds = 15;
// The loop sleeps on the socket and the wake-up descriptor; this only bounds a sleep that nothing
// interrupts.
constexpr int kIdlePollMs = 1000;

const char* const kNoAddress = "주소를 찾을 수 없습니다";
const char* const kTcpConnect = "TCP 접속";

std::string errno_text(int err) { return std::strerror(err); }

// Resolves host and port (first address only) and connects without blocking, for at most
// kConnectTimeout and only until a stop request.
std::expected<TcpStream, std::string> open_tcp(const std::string& host, std::uint16_t port, SessionShared& shared) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) return std::unexpected(std::string(kNoAddress));
    if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
    if (!list) return std::unexpected(std::string(kNoAddress));
    const int fd = socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, list->ai_protocol);
    if (fd < 0) {
        const int err = errno;
        freeaddrinfo(list);
        return std::unexpected(errno_text(err));
    }
    TcpStream tcp(fd);
    const int started = connect(fd, list->ai_addr, list->ai_addrlen);
    freeaddrinfo(list);
    if (started != 0 && errno != EINPROGRESS) return std::unexpected(std::string(kTcpConnect));
    if (started != 0) {
        const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        for (;;) {
            if (shared.stop.load()) return std::unexpected(std::string(kTcpConnect));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::unexpected(std::string(kTcpConnect));
            pollfd p[2] = {{fd, POLLOUT, 0}, {shared.waker.fd(), POLLIN, 0}};
            const int n = poll(p, 2, static_cast<int>(left.count()));
            if (n < 0 && errno != EINTR) return std::unexpected(std::string(kTcpConnect));
            if (n > 0 && p[1].revents) shared.waker.drain();  // queued messages wait for the loop
            if (n > 0 && p[0].revents) break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return std::unexpected(std::string(kTcpConnect));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return tcp;
}

// Bytes the loop can take without waiting: a whole frame or decrypted bytes already buffered.
bool readable_without_waiting(Framed<TlsStream>& framed) {
    if (framed.stream().pending() > 0) return true;
    auto size = marlrdp_pdu::find_size(framed.buffered());
    return !size || size->has_value();  // a framing error is reported by the read itself
}

// How far a session got, for the report of a failure that escaped as an exception.
struct Progress {
    bool connected = false;  // state 1 was reported
    bool finished = false;   // the final state was reported
};

// How the active loop ended.
struct LoopEnd {
    std::optional<std::string> message;
};

class Session {
public:
    Session(SessionArgs args, Progress& progress)
        : args_(std::move(args)), cb_(args_.callbacks), shared_(*args_.shared), progress_(progress) {}

    void run() {
        cb_.state(0, std::nullopt);
        auto connected = connect();
        if (!connected) {
            progress_.finished = true;
            cb_.state(3, connected.error());
            return;
        }
        const LoopEnd end = active_loop();
        progress_.finished = true;
        if (shared_.stop.load()) cb_.state(2, std::nullopt);
        else cb_.state(2, end.message);
    }

private:
    std::expected<void, std::string> connect() {
        config_ = session_config(args_);
        auto tcp = open_tcp(args_.host, args_.port, shared_);
        if (!tcp) return std::unexpected(tcp.error());
        shared_.socket.attach(tcp->fd());
        if (auto r = tcp->set_read_timeout(kSequenceTimeout); !r) return std::unexpected(r.error().to_string());
        const timeval send_timeout{kSendTimeoutSeconds, 0};
        if (setsockopt(tcp->fd(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) != 0)
            return std::unexpected(errno_text(errno));
        const auto local = tcp->local_addr();
        if (!local) return std::unexpected(errno_text(errno));

        marlrdp_connector::ClientConnector connector(*config_, *local);
        connector
            .with_static_channel(marlrdp_cliprdr::CliprdrClient::with_all_config(std::move(args_.clipboard_backend),
                                                                                 60s, 7200s, 60s))
            .with_static_channel(std::make_unique<marlrdp_connector::DrdynvcChannel>());

        Framed plain(std::move(*tcp));
        auto pending = marlrdp_blocking::connect_begin(plain, connector);
        if (!pending) return std::unexpected(pending.error().to_string());
        auto [stream, leftover] = std::move(plain).into_inner();  // leftover bytes are discarded

        auto tls = tls_upgrade(std::move(stream), args_.host);
        if (!tls) return std::unexpected(tls.error());

        auto upgraded = marlrdp_blocking::mark_as_upgraded(*pending, connector);
        if (!upgraded) return std::unexpected(upgraded.error().to_string());
        framed_.emplace(std::move(tls->stream));
        const marlrdp_blocking::CredsspInputs credssp{marlrdp_connector::credssp::ServerName(args_.host),
                                                      std::move(tls->server_public_key), nullptr, std::nullopt};
        auto result = marlrdp_blocking::connect_finalize(*upgraded, std::move(connector), *framed_, credssp);
        if (!result) return std::unexpected(result.error().to_string());
        result_.emplace(std::move(*result));

        width_ = result_->desktop_size.width;
        height_ = result_->desktop_size.height;
        auto image = DecodedImage::create(PixelFormat::BgrA32, width_, height_);
        if (!image) return std::unexpected(image.error().to_string());
        image_.emplace(std::move(*image));
        progress_.connected = true;
        cb_.connected(width_, height_);
        report_frame(0, 0, width_, height_);
        (void)framed_->stream().set_read_timeout(kLoopReadTimeout);
        return {};
    }

    LoopEnd active_loop() {
        for (;;) {
            // 1. Stop.
            if (shared_.stop.load()) return {};
            // 2-4. Input, clipboard commands, resize: nothing carries them yet.
            (void)shared_.input.take_all();
            (void)shared_.clipboard.take_all();
            (void)shared_.resize.take_all();
            // 5. Read: wait for the socket or the wake-up descriptor.
            if (!readable_without_waiting(*framed_)) {
                pollfd p[2] = {{framed_->stream().fd(), POLLIN, 0}, {shared_.waker.fd(), POLLIN, 0}};
                const int n = poll(p, 2, kIdlePollMs);
                if (n > 0 && p[1].revents) shared_.waker.drain();
                if (n <= 0 || !p[0].revents) continue;
            }
            auto frame = framed_->read_pdu();
            if (!frame) {
                const auto& e = frame.error();
                if (e.kind() == marlrdp_blocking::IoErrorKind::TimedOut) continue;
                if (e.kind() == marlrdp_blocking::IoErrorKind::UnexpectedEof) return {};
                return {e.to_string()};
            }
        }
    }

    // The frame callback with the whole framebuffer and one changed rectangle.
    void report_frame(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height) const {
        const auto pixels = image_->data();
        cb_.frame_update(pixels.data(), pixels.size(), image_->width(), image_->height(), x, y, width, height);
    }

    SessionArgs args_;
    const Callbacks& cb_;
    SessionShared& shared_;
    std::optional<marlrdp_connector::Config> config_;
    std::optional<Framed<TlsStream>> framed_;
    std::optional<marlrdp_connector::ConnectionResult> result_;
    std::optional<DecodedImage> image_;
    std::uint16_t width_ = 0, height_ = 0;
    Progress& progress_;
};

}  // namespace

marlrdp_connector::Config session_config(const SessionArgs& args) {
    marlrdp_connector::Config c;
    c.credentials = marlrdp_connector::Credentials::username_password(args.username, args.password.expose());
    c.domain = args.domain;
    c.client_name = "Cor-Vane";
    c.client_dir = "C:\\Windows\\System32\\mstscax.dll";
    c.desktop_width = args.width;
    c.desktop_height = args.height;
    c.desktop_scale_factor = 0;
    c.keyboard_type = marlrdp_connector::Config::KeyboardType{4};
    c.keyboard_subtype = 0;
    c.keyboard_function_keys = 12;
    c.keyboard_layout = 0;
    c.client_build = 0;
    c.performance_flags = 0x86;
    c.platform = marlrdp_connector::Config::MajorPlatformType::Macintosh;
    c.enable_tls = false;
    c.enable_credssp = true;
    c.allow_standard_security = false;
    c.enable_remote_app = false;
    c.autologon = false;
    c.enable_audio_playback = false;
    c.enable_audio_capture = false;
    c.enable_server_pointer = true;
    c.pointer_software_rendering = true;
    c.enable_graphics_pipeline = false;
    c.compression_type = std::nullopt;
    c.connection_type = marlrdp_connector::Config::ConnectionType::Lan;
    return c;
}

void run_session(SessionArgs args) noexcept {
    const Callbacks cb = args.callbacks;
    SessionShared& shared = *args.shared;
    const auto keep_alive = args.shared;  // the handle may be gone while this thread ends
    Progress progress;
    std::optional<std::string> fault;
    try {
        Session session(std::move(args), progress);
        session.run();
    } catch (const std::exception& e) {
        fault = std::string("internal error: ") + e.what();
    } catch (...) {
        fault = std::string("internal error");
    }
    // A failure that escaped as an exception still ends in exactly one final report.
    if (fault && !progress.finished) {
        try {
            cb.state(progress.connected ? 2 : 3, progress.connected && shared.stop.load() ? std::nullopt : fault);
        } catch (...) {
        }
    }
    shared.input.close();
    shared.clipboard.close();
    shared.resize.close();
    shared.socket.release();
}

}  // namespace corvane_rdp
