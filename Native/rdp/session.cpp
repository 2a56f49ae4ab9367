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
#include <type_traits>
#include <variant>

#include "Native/rdp/failure_cause.h"
#include "Native/rdp/frame_reader.h"
#include "Native/rdp/input_translation.h"
#include "Native/rdp/tls_upgrade.h"
#include "Native/rdp/write_outputs.h"
#include "marlrdp-blocking/connector.h"
#include "marlrdp-blocking/framed.h"
#include "marlrdp-blocking/tcp_stream.h"
#include "marlrdp-cliprdr/cliprdr.h"
#include "marlrdp-connector/connection_activation.h"
#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-displaycontrol/pdu.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/image.h"

namespace corvane_rdp {

using namespace std::chrono_literals;
using marlrdp_blocking::Framed;
using marlrdp_blocking::TcpStream;
using marlrdp_blocking::TlsStream;
using marlrdp_session::active_stage::ActiveStage;
using marlrdp_session::active_stage::ActiveStageBuilder;
using marlrdp_session::active_stage::ActiveStageOutput;
using marlrdp_session::image::DecodedImage;
using marlrdp_session::image::PixelFormat;

namespace {

constexpr auto kConnectTimeout = 15s;
constexpr auto kSequenceTimeout = 15s;
constexpr auto kLoopReadTimeout = 15ms;
constexpr int kSendTimeoutSeconds = 15;
// Bound on the session data held back while a reactivation runs.
constexpr std::size_t kMaxHeldBytes = std::size_t{64} << 20;
// The loop sleeps on the socket and the wake-up descriptor; this only bounds a sleep that nothing
// interrupts.
constexpr int kIdlePollMs = 1000;
// Changes are reported when the loop has nothing more to read at once, and at the latest this long
// after the first one not yet reported.
constexpr auto kLongestHeldChange = 8ms;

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
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

// The dynamic-channel client holding display control, whose capabilities need no answer.
std::unique_ptr<marlrdp_dvc::client::DrdynvcClient> make_dynamic_channels() {
  auto dvc = std::make_unique<marlrdp_dvc::client::DrdynvcClient>();
  dvc->with_dynamic_channel(std::make_unique<marlrdp_displaycontrol::client::DisplayControlClient>());
  return dvc;
}

std::pair<std::uint32_t, std::uint32_t> adjusted_display_size(std::uint16_t width, std::uint16_t height) {
  return marlrdp_displaycontrol::pdu::MonitorLayoutEntry::adjust_display_size(width, height);
}

using Reader = FrameReader<TlsStream>;

// Bytes the loop can take without waiting: a whole frame or decrypted bytes already buffered.
bool readable_without_waiting(Reader& reader) {
  if (reader.stream().pending() > 0) return true;
  const auto held = reader.buffered();
  auto size = marlrdp_pdu::find_size(held);
  return !size || (*size && held.size() >= (*size)->length);  // a framing error is reported by the read itself
}

// How far a session got, for the report of a failure that escaped as an exception.
struct Progress {
  bool connected = false;  // CVR_STATE_CONNECTED was reported
  bool finished = false;   // the final state was reported
};

using LoopEnd = BatchEnd;
using Frame = std::pair<marlrdp_pdu::PduFrameAction, std::vector<std::uint8_t>>;

class Session {
 public:
  Session(SessionArgs args, Progress& progress)
      : args_(std::move(args)), cb_(args_.callbacks), shared_(*args_.shared), progress_(progress) {}

  void run() {
    cb_.state(CVR_STATE_CONNECTING, std::nullopt);
    auto connected = connect();
    if (!connected) {
      progress_.finished = true;
      // A stop request ends the sequence by closing the socket: say so rather than what that broke.
      cb_.state(CVR_STATE_FAILED,
                with_cause(shared_.stop.load() ? Cause::cancelled : failure_cause_, connected.error()));
      return;
    }
    const LoopEnd end = active_loop();
    report_dirty();
    progress_.finished = true;
    if (shared_.stop.load())
      cb_.state(CVR_STATE_ENDED, std::nullopt);
    else
      cb_.state(end.announced ? CVR_STATE_ENDED_BY_SERVER : CVR_STATE_ENDED, end.message);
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
        .with_static_channel(
            marlrdp_cliprdr::CliprdrClient::with_all_config(std::move(args_.clipboard_backend), 60s, 7200s, 60s))
        .with_static_channel(make_dynamic_channels());

    Framed plain(std::move(*tcp));
    auto pending = marlrdp_blocking::connect_begin(plain, connector);
    if (!pending) return std::unexpected(failure(pending.error()));
    auto [stream, leftover] = std::move(plain).into_inner();  // leftover bytes are discarded

    auto tls = tls_upgrade(std::move(stream), args_.host);
    if (!tls) return std::unexpected(tls.error());

    auto upgraded = marlrdp_blocking::mark_as_upgraded(*pending, connector);
    if (!upgraded) return std::unexpected(failure(upgraded.error()));
    Framed framed(std::move(tls->stream));
    const marlrdp_blocking::CredsspInputs credssp{marlrdp_connector::credssp::ServerName(args_.host),
                                                  std::move(tls->server_public_key), nullptr, std::nullopt};
    marlrdp_blocking::FinalizeProgress finalize;
    auto result = marlrdp_blocking::connect_finalize(*upgraded, std::move(connector), framed, credssp, &finalize);
    if (!result) return std::unexpected(failure(result.error(), finalize.awaiting_answer_to_credentials));
    {
      auto [secured, buffered] = std::move(framed).into_inner();  // what followed the sequence stays
      framed_.emplace(std::move(secured), std::move(buffered));
    }
    width_ = result->desktop_size.width;
    height_ = result->desktop_size.height;
    result_io_channel_ = result->io_channel_id;
    result_user_channel_ = result->user_channel_id;
    auto image = DecodedImage::create(PixelFormat::BgrA32, width_, height_);
    if (!image) return std::unexpected(image.error().to_string());
    image_.emplace(std::move(*image));
    auto stage = ActiveStageBuilder(std::move(*result)).build();
    if (!stage) return std::unexpected(stage.error().to_string());
    stage_.emplace(std::move(*stage));
    progress_.connected = true;
    cb_.connected(width_, height_);
    report_frame(0, 0, width_, height_);
    (void)framed_->stream().set_read_timeout(kLoopReadTimeout);
    return {};
  }

  // The whole chain of a failed step of the sequence; its cause is kept for the report (run).
  std::string failure(const marlrdp_error::Source& error, bool after_credentials = false) {
    failure_cause_ = cause_of(error, after_credentials);
    return marlrdp_error::report_chain(error);
  }

  LoopEnd active_loop() {
    struct Running {
      InputFlush& flush;
      explicit Running(InputFlush& f) : flush(f) { flush.begin(); }
      ~Running() { flush.end(); }
    } running(shared_.flush);
    for (;;) {
      // 1. Stop, after the input queued before it (releases of what is held, above all).
      if (shared_.stop.load()) {
        if (auto end = send_input()) return *end;
        return {};
      }
      // 2. Input.
      if (auto end = send_input()) return *end;
      // 3. Clipboard commands.
      if (auto end = run_clipboard_commands()) return *end;
      // 4. Resize.
      if (auto end = send_resize()) return *end;
      // 5. Read: wait for the socket or the wake-up descriptor.
      if (!readable_without_waiting(*framed_)) {
        report_dirty();  // all that arrived at once is drawn: report it before sleeping
        pollfd p[2] = {{framed_->stream().fd(), POLLIN, 0}, {shared_.waker.fd(), POLLIN, 0}};
        const int n = poll(p, 2, kIdlePollMs);
        if (n > 0 && p[1].revents) shared_.waker.drain();
        if (n <= 0 || !p[0].revents) continue;
      }
      auto frame = framed_->next();
      if (!frame) {
        const auto& e = frame.error();
        if (e.kind() == marlrdp_blocking::IoErrorKind::TimedOut) continue;
        // The end of the stream too: a connection the server did not end is lost, and says so.
        return {describe(e)};
      }
      auto outputs = stage_->process(*image_, frame->action, frame->bytes);
      if (!outputs) return {describe(outputs.error())};
      bool reactivation = false;
      if (auto end = write_outputs(*outputs, &reactivation)) return *end;
      if (reactivation) {
        report_dirty();  // of the framebuffer that the reactivation replaces
        if (auto end = reactivate()) return *end;
      } else if (!dirty_.empty() && std::chrono::steady_clock::now() - dirty_since_ >= kLongestHeldChange) {
        report_dirty();
      }
    }
  }

  std::optional<LoopEnd> send_input() {
    const auto messages = shared_.input.take_all();
    if (messages.empty()) return std::nullopt;
    // Each release of everything held comes after the input queued before it.
    std::vector<marlrdp_input::FastPathInputEvent> events;
    const auto add = [&events](std::vector<marlrdp_input::FastPathInputEvent> more) {
      events.insert(events.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    auto run = messages.begin();
    for (auto it = messages.begin(); it != messages.end(); ++it) {
      if (!std::holds_alternative<InputMessage::ReleaseAll>(it->value)) continue;
      add(input_.apply(to_operations(std::span(run, it))));
      add(input_.release_all());
      run = std::next(it);
    }
    add(input_.apply(to_operations(std::span(run, messages.end()))));
    if (events.empty()) return std::nullopt;
    auto outputs = stage_->process_fastpath_input(*image_, events);
    if (!outputs) return LoopEnd{describe(outputs.error())};
    return write_outputs(*outputs, nullptr);
  }

  std::optional<LoopEnd> run_clipboard_commands() {
    using marlrdp_cliprdr::CliprdrClient;
    using marlrdp_cliprdr::pdu::ClipboardFormat;
    using marlrdp_cliprdr::pdu::ClipboardFormatId;
    using marlrdp_cliprdr::pdu::FormatDataResponse;
    for (auto& command : shared_.clipboard.take_all()) {
      auto* clip = stage_->x224_processor().get_svc_processor_mut<CliprdrClient>();
      if (!clip) continue;  // no clipboard channel: the command is dropped
      CliprdrClient::Messages messages = std::visit(
          [&](auto& c) -> CliprdrClient::Messages {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, ClipCommand::RequestPaste>)
              return clip->initiate_paste(ClipboardFormatId{c.format});
            else if constexpr (std::is_same_v<C, ClipCommand::Respond>)
              return clip->submit_format_data(FormatDataResponse::new_unicode_string(c.text));
            else
              return clip->initiate_copy({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)});
          },
          command.value);
      if (!messages) return LoopEnd{describe(messages.error())};
      if (messages->messages.empty()) continue;
      auto bytes = stage_->x224_processor().process_svc_processor_messages(*messages);
      if (!bytes) return LoopEnd{describe(bytes.error())};
      std::vector<ActiveStageOutput> frame;
      frame.push_back({ActiveStageOutput::OutgoingFrame{std::move(*bytes)}});
      if (auto end = write_outputs(frame, nullptr)) return end;
    }
    return std::nullopt;
  }

  // The last requested size is kept until display control can carry it: the first request
  // usually comes before the server has opened the channel.
  std::optional<LoopEnd> send_resize() {
    const auto requests = shared_.resize.take_all();
    if (!requests.empty()) pending_resize_ = requests.back();
    if (!pending_resize_) return std::nullopt;
    const auto [width, height] = adjusted_display_size(pending_resize_->width, pending_resize_->height);
    auto encoded = stage_->encode_resize(width, height, std::nullopt, std::nullopt);
    if (!encoded) return std::nullopt;
    pending_resize_.reset();
    if (!*encoded) return LoopEnd{describe(encoded->error())};
    if (auto w = framed_->stream().write_all(**encoded); !w) return LoopEnd{describe(w.error())};
    return std::nullopt;
  }

  std::optional<LoopEnd> write_outputs(const std::vector<ActiveStageOutput>& outputs, bool* reactivation) {
    const bool held_before = !dirty_.empty();
    const BatchResult r = corvane_rdp::write_outputs(
        outputs, *image_, [&](std::span<const std::uint8_t> bytes) { return framed_->stream().write_all(bytes); }, cb_,
        &dirty_);
    if (!held_before && !dirty_.empty()) dirty_since_ = std::chrono::steady_clock::now();
    if (reactivation) *reactivation = r.reactivation;
    if (r.end) return *r.end;
    return std::nullopt;
  }

  // The server sent Deactivate All: capabilities exchange and finalization again, then the new
  // framebuffer and parameters. The server keeps the session going meanwhile (xrdp sends
  // graphics updates between its finalization PDUs): what is not for the sequence is held back
  // and processed once the new framebuffer is in place, instead of failing the sequence.
  std::optional<LoopEnd> reactivate() {
    using marlrdp_connector::ConnectionActivationSequence;
    for (;;) {
      (void)framed_->stream().set_read_timeout(kSequenceTimeout);
      ConnectionActivationSequence sequence(*config_, result_io_channel_, result_user_channel_);
      std::vector<Frame> held;
      std::size_t held_bytes = 0;
      marlrdp_core::WriteBuf buf;
      while (!std::holds_alternative<ConnectionActivationSequence::Finalized>(sequence.state())) {
        buf.clear();
        marlrdp_connector::ConnectorResult<marlrdp_connector::Written> written = marlrdp_connector::Written::nothing();
        if (sequence.next_pdu_hint()) {
          auto frame = framed_->read_pdu();
          if (!frame) return LoopEnd{describe(frame.error())};
          if (!for_activation(frame->first, frame->second)) {
            // Count each frame's own bookkeeping too, so that many tiny frames
            // cannot hold much more memory than the bound.
            held_bytes += frame->second.size() + sizeof(Frame) + 64;
            if (held_bytes > kMaxHeldBytes) return LoopEnd{std::string("too much session data during reactivation")};
            held.push_back(std::move(*frame));
            continue;
          }
          written = sequence.step(frame->second, framed_->last_read_time(), buf);
        } else {
          written = sequence.step({}, std::nullopt, buf);
        }
        if (!written) return LoopEnd{describe(written.error())};
        if (const auto n = written->size())
          if (auto w = framed_->stream().write_all(buf.written().first(*n)); !w) return LoopEnd{describe(w.error())};
      }
      const auto& done = std::get<ConnectionActivationSequence::Finalized>(sequence.state());
      auto image = DecodedImage::create(PixelFormat::BgrA32, done.desktop_size.width, done.desktop_size.height);
      if (!image) return LoopEnd{image.error().to_string()};
      image_.emplace(std::move(*image));
      if (auto r = stage_->reactivate(result_io_channel_, result_user_channel_, done.share_id,
                                      done.enable_server_pointer, done.pointer_software_rendering,
                                      done.virtual_channel_chunk_size, done.multifragment_max_request_size);
          !r)
        return LoopEnd{r.error().to_string()};
      width_ = image_->width();
      height_ = image_->height();
      cb_.connected(width_, height_);
      report_frame(0, 0, width_, height_);
      (void)framed_->stream().set_read_timeout(kLoopReadTimeout);

      bool again = false;
      for (const Frame& frame : held) {
        auto outputs = stage_->process(*image_, frame.first, frame.second);
        if (!outputs) return LoopEnd{describe(outputs.error())};
        bool reactivation = false;
        if (auto end = write_outputs(*outputs, &reactivation)) return end;
        if (reactivation) {
          again = true;  // what follows belongs to the next activation
          break;
        }
      }
      report_dirty();
      if (!again) return std::nullopt;
    }
  }

  // Whether a frame read while reactivating belongs to the activation sequence: share control
  // and finalization PDUs on the I/O channel (and anything that does not decode, so that the
  // sequence reports it). Fast-path output, channel data and other share data PDUs do not.
  bool for_activation(marlrdp_pdu::PduFrameAction action, std::span<const std::uint8_t> frame) const {
    namespace headers = marlrdp_pdu::rdp::headers;
    if (action == marlrdp_pdu::PduFrameAction::FastPath) return false;
    auto ctx = marlrdp_pdu::mcs::decode_send_data_indication(frame);
    if (!ctx) return true;
    if (ctx->channel_id != result_io_channel_) return false;
    auto data = headers::decode_share_data(*ctx);
    if (!data) return true;
    const auto& pdu = data->pdu;
    return pdu.is<headers::ShareDataPdu::Synchronize>() || pdu.is<headers::ShareDataPdu::Control>() ||
           pdu.is<headers::ShareDataPdu::FontMap>() || pdu.is<headers::ShareDataPdu::MonitorLayout>() ||
           pdu.is<headers::ShareDataPdu::ServerSetErrorInfo>();
  }

  // The changes held since the last report, one frame callback per kept rectangle.
  void report_dirty() {
    if (!dirty_.empty()) corvane_rdp::report_dirty(dirty_, *image_, cb_);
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
  std::optional<Reader> framed_;  // after the connection sequence
  std::uint16_t result_io_channel_ = 0, result_user_channel_ = 0;
  std::optional<ActiveStage> stage_;
  marlrdp_input::Database input_;
  std::optional<ResizeRequest> pending_resize_;
  std::optional<DecodedImage> image_;
  DirtyRects dirty_;  // changed and not yet reported
  std::chrono::steady_clock::time_point dirty_since_;
  std::uint16_t width_ = 0, height_ = 0;
  Cause failure_cause_ = Cause::none;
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
      cb.state(progress.connected ? CVR_STATE_ENDED : CVR_STATE_FAILED,
               progress.connected && shared.stop.load() ? std::nullopt : fault);
    } catch (...) {}
  }
  shared.input.close();
  shared.clipboard.close();
  shared.resize.close();
  shared.socket.release();
}

}  // namespace corvane_rdp
