#include "Native/rdp/tests/credssp_front/credssp_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Native/rdp/tests/credssp_front/front_wire.h"
#include "Native/rdp/tests/credssp_front/session_replay.h"
#include "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h"
#include "marlrdp-connector/tests/credssp_acceptor/credssp_acceptor.h"

namespace corvane_peers {

namespace {

using namespace front_wire;

constexpr std::uint32_t kProtocolSsl = 0x1;
constexpr std::uint32_t kProtocolHybrid = 0x2;
constexpr std::uint8_t kHybridRequiredByServer = 5;
constexpr std::uint16_t kSecInfoPkt = 0x0040;
constexpr std::uint32_t kInfoAutologon = 0x00000008;

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The RDP_NEG_REQ / RDP_NEG_RSP / RDP_NEG_FAILURE at the end of a connection request or confirm:
// type, flags and the 32-bit value, when present.
struct Negotiation {
  std::uint8_t type = 0, flags = 0;
  std::uint32_t value = 0;
};
std::optional<Negotiation> negotiation_of(const Bytes& frame) {
  if (frame.size() < 11 + 8) return std::nullopt;
  const std::size_t at = frame.size() - 8;
  if (frame[at + 2] != 8 || frame[at + 3] != 0) return std::nullopt;
  return Negotiation{frame[at], frame[at + 1], u32_at(frame, at + 4)};
}

int connect_loopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// With `apply`, sets INFO_AUTOLOGON when `frame` (a complete TPKT frame from the client) is the Client Info:
// X.224 data, MCS Send Data Request, basic security header with SEC_INFO_PKT, TS_INFO_PACKET.
// Returns whether it was the Client Info; `changed` tells whether the flag was added.
bool patch_client_info(Bytes& frame, bool apply, bool& changed) {
  changed = false;
  if (frame.size() < 8 || frame[4] != 0x02 || frame[5] != 0xF0 || frame[7] >> 2 != 25) return false;
  std::size_t at = 8 + 2 + 2 + 1;  // initiator, channel id, priority and segmentation
  if (at >= frame.size()) return false;
  if (frame[at] & 0x80)
    at += 2;
  else
    at += 1;
  if (at + 4 + 8 > frame.size()) return false;
  const std::uint16_t sec_flags = static_cast<std::uint16_t>(frame[at] | frame[at + 1] << 8);
  if (!(sec_flags & kSecInfoPkt)) return false;
  const std::size_t flags_at = at + 4 + 4;  // past the security header and CodePage
  const std::uint32_t flags = u32_at(frame, flags_at);
  if (apply && !(flags & kInfoAutologon)) {
    frame[flags_at] = static_cast<std::uint8_t>(frame[flags_at] | kInfoAutologon);
    changed = true;
  }
  return true;
}

// Raises the clientBuild of the client core data (TS_UD_CS_CORE: type 0xC001, length, version
// 0x0008xxxx, then desktop size, colour depth, SAS sequence, keyboard layout, clientBuild) inside a
// Connect Initial. Returns whether it changed the frame.
bool raise_client_build(Bytes& frame, std::uint32_t min_build) {
  for (std::size_t at = 7; at + 24 <= frame.size(); ++at) {
    if (frame[at] != 0x01 || frame[at + 1] != 0xC0 || frame[at + 6] != 0x08 || frame[at + 7] != 0x00) continue;
    const std::size_t build_at = at + 20;
    if (u32_at(frame, build_at) >= min_build) return false;
    for (int i = 0; i < 4; ++i) frame[build_at + i] = static_cast<std::uint8_t>(min_build >> (8 * i));
    return true;
  }
  return false;
}

// --- faults --------------------------------------------------------------------------------------

std::uint16_t u16_at(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// Where the user data of an MCS Send Data Request or Indication starts in a TPKT frame, and its
// channel and raw initiator field.
struct SendData {
  std::size_t at = 0;
  std::uint16_t channel = 0;
  std::uint8_t initiator[2] = {0, 0};
};
std::optional<SendData> send_data_of(const Bytes& f) {
  if (f.size() < 14 || f[0] != 3 || f[4] != 0x02 || f[5] != 0xF0) return std::nullopt;
  if (f[7] >> 2 != 25 && f[7] >> 2 != 26) return std::nullopt;
  SendData d;
  d.initiator[0] = f[8];
  d.initiator[1] = f[9];
  d.channel = static_cast<std::uint16_t>(f[10] << 8 | f[11]);
  d.at = (f[13] & 0x80) ? 15 : 14;
  if (d.at > f.size()) return std::nullopt;
  return d;
}

// The offset of max_request_size in the MultiFragmentUpdate set of a Demand Active (share control
// PDU type 1) or Confirm Active (3).
std::optional<std::size_t> multifragment_field(const Bytes& f, unsigned pdu_type) {
  const auto d = send_data_of(f);
  if (!d || d->at + 6 > f.size() || (f[d->at + 2] & 0x0F) != pdu_type) return std::nullopt;
  std::size_t at = d->at + 6 + 4 + (pdu_type == 3 ? 2 : 0);  // past the header, share id, originator
  if (at + 4 > f.size()) return std::nullopt;
  at += 4 + u16_at(f, at);  // the two lengths and the source descriptor
  if (at + 4 > f.size()) return std::nullopt;
  const std::size_t count = u16_at(f, at);
  at += 4;
  for (std::size_t i = 0; i < count && at + 4 <= f.size(); ++i) {
    const std::uint16_t type = u16_at(f, at), len = u16_at(f, at + 2);
    if (len < 4) return std::nullopt;
    if (type == 0x001A && len >= 8 && at + 8 <= f.size()) return at + 4;
    at += len;
  }
  return std::nullopt;
}

void put_u16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// One fast-path output frame of one update (code, fragmentation) whose size field says `size`.
Bytes fast_path_update(std::uint8_t code, std::uint8_t fragmentation, const Bytes& data, std::size_t size) {
  const std::size_t total = 3 + 3 + data.size();
  Bytes f = {0x00, static_cast<std::uint8_t>(0x80 | total >> 8), static_cast<std::uint8_t>(total),
             static_cast<std::uint8_t>(code | fragmentation << 4)};
  put_u16(f, size);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// A raw 32-bit bitmap update: 4 x 4 pixels of kMarkerColour at 700, 500.
Bytes marker_update() {
  Bytes d;
  for (std::size_t v : {1, 1, 700, 500, 703, 503, 4, 4, 32, 0, 64}) put_u16(d, v);
  for (int i = 0; i < 16; ++i) d.insert(d.end(), {kMarkerColour[0], kMarkerColour[1], kMarkerColour[2], 0});
  return fast_path_update(1, 0, d, d.size());
}

// A Send Data Indication on `channel` carrying one channel chunk {total, flags} of `n` bytes.
Bytes channel_chunk(const SendData& like, std::uint32_t total, std::uint32_t flags, std::size_t n) {
  const std::size_t user = 8 + n;
  const std::size_t len = 4 + 3 + 1 + 2 + 2 + 1 + 2 + user;
  Bytes f = {0x03,
             0x00,
             static_cast<std::uint8_t>(len >> 8),
             static_cast<std::uint8_t>(len),
             0x02,
             0xF0,
             0x80,
             0x68,
             like.initiator[0],
             like.initiator[1],
             static_cast<std::uint8_t>(like.channel >> 8),
             static_cast<std::uint8_t>(like.channel),
             0x70,
             static_cast<std::uint8_t>(0x80 | user >> 8),
             static_cast<std::uint8_t>(user)};
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(flags >> (8 * i)));
  f.resize(f.size() + n, 0x5A);
  return f;
}

}  // namespace

struct CredsspFront::State {
  CredsspFrontOptions options;
  std::string skip_reason;
  std::string user_file;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::uint16_t port = 0;
  std::thread acceptor;

  std::mutex mutex;  // guards everything below
  std::vector<FrontConnection> connections;
  std::vector<std::thread> threads;
  std::set<int> open_fds;
  bool stopping = false;
  bool cut_taken = false;  // the connection to cut has been chosen (cut_in_update)

  void set(std::size_t index, const FrontConnection& c) {
    std::lock_guard lock(mutex);
    connections[index] = c;
  }
  bool track(int fd) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    open_fds.insert(fd);
    return true;
  }
  void untrack_and_close(int fd) {
    if (fd < 0) return;
    {
      std::lock_guard lock(mutex);
      open_fds.erase(fd);
    }
    close(fd);
  }

  void accept_loop();
  void serve(int client, std::size_t index);
  void relay(SSL* client, int client_fd, SSL* xrdp, int xrdp_fd, FrontConnection& record, std::size_t index);
};

CredsspFrontOptions CredsspFrontOptions::relay_to(const XrdpPeer& xrdp, const std::string& instance) {
  CredsspFrontOptions o;
  o.xrdp_port = xrdp.port(instance);
  o.user = xrdp.user();
  o.password = xrdp.password();
  o.cert_file = xrdp.cert_file();
  o.key_file = xrdp.key_file();
  return o;
}

CredsspFront::CredsspFront(CredsspFrontOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  if (!ntlmssp_acceptor_available()) {
    s.skip_reason = "gss-ntlmssp is not installed";
    return;
  }
  signal(SIGPIPE, SIG_IGN);
  s.user_file =
      install_acceptor_account("corvane-front-users", this, s.options.domain, s.options.user, s.options.password);
  const auto port = listen_on_loopback(s.listen_fd, s.wake);
  if (!port) {
    s.skip_reason = "the front cannot listen on 127.0.0.1";
    return;
  }
  s.port = *port;
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

CredsspFront::~CredsspFront() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    for (int fd : s.open_fds) shutdown(fd, SHUT_RDWR);
  }
  if (s.wake[1] >= 0) (void)!write(s.wake[1], "x", 1);
  if (s.acceptor.joinable()) s.acceptor.join();
  for (auto& t : s.threads) t.join();
  if (s.listen_fd >= 0) close(s.listen_fd);
  for (int fd : s.wake)
    if (fd >= 0) close(fd);
  if (!s.user_file.empty()) std::filesystem::remove(s.user_file);
}

const std::string& CredsspFront::skip_reason() const { return state_->skip_reason; }
std::uint16_t CredsspFront::port() const { return state_->port; }

std::vector<FrontConnection> CredsspFront::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

void CredsspFront::close_connections() {
  std::lock_guard lock(state_->mutex);
  for (int fd : state_->open_fds) shutdown(fd, SHUT_RDWR);
}

void CredsspFront::State::accept_loop() {
  while (true) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard lock(mutex);
    if (stopping) {
      close(c);
      return;
    }
    open_fds.insert(c);
    connections.emplace_back();
    const std::size_t index = connections.size() - 1;
    threads.emplace_back([this, c, index] { serve(c, index); });
  }
}

void CredsspFront::State::serve(int client, std::size_t index) {
  FrontConnection record;
  int xrdp_fd = -1;
  auto finish = [&](const char* failure) {
    if (failure) record.failure = failure;
    set(index, record);
    untrack_and_close(xrdp_fd);
    untrack_and_close(client);
  };
  set_timeouts(client, 10);

  // X.224: the client's request; the front's own request to xrdp, for TLS.
  auto request = read_tpkt(client);
  if (!request) return finish("no connection request");
  auto neg = negotiation_of(*request);
  if (!neg || neg->type != 1 || !(neg->value & kProtocolHybrid)) {
    (void)send_all(client, connection_confirm(3, 0, kHybridRequiredByServer));
    return finish("the client did not offer HYBRID");
  }
  xrdp_fd = connect_loopback(options.xrdp_port);
  if (xrdp_fd < 0 || !track(xrdp_fd)) {
    if (xrdp_fd >= 0) close(xrdp_fd);
    xrdp_fd = -1;
    return finish("cannot connect to xrdp");
  }
  set_timeouts(xrdp_fd, 10);
  const Bytes to_xrdp = {0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
  if (!send_all(xrdp_fd, to_xrdp)) return finish("xrdp connection request");
  auto confirm = read_tpkt(xrdp_fd);
  auto xneg = confirm ? negotiation_of(*confirm) : std::nullopt;
  if (!xneg || xneg->type != 2 || xneg->value != kProtocolSsl) return finish("xrdp did not select TLS");
  if (options.transcript) options.transcript->set_negotiation_flags(xneg->flags);

  CtxPtr xctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(xctx.get(), SSL_VERIFY_NONE, nullptr);  // the front's own loopback hop
  SslPtr xssl(SSL_new(xctx.get()));
  SSL_set_fd(xssl.get(), xrdp_fd);
  if (SSL_connect(xssl.get()) != 1) return finish("TLS to xrdp");

  // The client's side: HYBRID, TLS with the front's certificate, CredSSP.
  if (!send_all(client, connection_confirm(2, xneg->flags, kProtocolHybrid))) return finish("connection confirm");
  CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), options.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), options.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    return finish("the front's certificate");
  SslPtr ssl(SSL_new(ctx.get()));
  SSL_set_fd(ssl.get(), client);
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    return finish("TLS accept");
  }
  CredsspAcceptorOptions credssp;
  credssp.hybrid_ex = false;  // HYBRID was selected: no Early User Authorization Result
  credssp.silent_refusal = options.silent_logon_refusal;
  const CredsspAcceptorOutcome outcome =
      accept_credssp(ssl.get(), subject_public_key(SSL_get_certificate(ssl.get())), credssp);
  record.authenticated = outcome.authenticated;
  record.user = outcome.user;
  if (!outcome.finished) {
    record.failure = "CredSSP: " + outcome.failure;
    return finish(nullptr);
  }
  record.relayed = true;
  set(index, record);
  set_nonblocking(client);
  set_nonblocking(xrdp_fd);
  relay(ssl.get(), client, xssl.get(), xrdp_fd, record, index);
  finish(nullptr);
}

void CredsspFront::State::relay(SSL* client, int client_fd, SSL* xrdp, int xrdp_fd, FrontConnection& record,
                                std::size_t index) {
  // Writes all of `b` to a non-blocking TLS connection, waiting for the socket as needed.
  auto write_to = [](SSL* ssl, int fd, const Bytes& b) {
    std::size_t at = 0;
    while (at < b.size()) {
      std::size_t n = 0;
      if (SSL_write_ex(ssl, b.data() + at, b.size() - at, &n) == 1) {
        at += n;
        continue;
      }
      const int e = SSL_get_error(ssl, 0);
      if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return false;
      pollfd p{fd, static_cast<short>(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
      if (poll(&p, 1, 10000) <= 0) return false;
    }
    return true;
  };
  // Reads what is there: false at the end of the stream or on an error.
  auto read_from = [](SSL* ssl, Bytes& out) {
    std::uint8_t buf[16384];
    while (true) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl, buf, sizeof buf, &n) == 1) {
        out.insert(out.end(), buf, buf + n);
        continue;
      }
      const int e = SSL_get_error(ssl, 0);
      ERR_clear_error();
      return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
    }
  };

  // The cut (cut_in_update): while it is armed, xrdp's bytes are passed on as whole frames, so that
  // it can land inside one.
  bool cutting = false;
  if (options.cut_in_update > 0) {
    std::lock_guard lock(mutex);
    cutting = !cut_taken;
    cut_taken = true;
  }
  Bytes downstream;        // xrdp bytes not yet passed on while the cut is armed
  bool finalized = false;  // the Font Map has gone by: the client is in its session
  int updates = 0;
  auto cut_or_pass = [&](const Bytes& got) {
    downstream.insert(downstream.end(), got.begin(), got.end());
    Bytes out;
    while (const std::size_t n = frame_size(downstream)) {
      const bool fast_path = (downstream[0] & 0x3) == 0;
      if (!finalized && !fast_path)
        finalized = is_font_map(Bytes(downstream.begin(), downstream.begin() + static_cast<std::ptrdiff_t>(n)));
      if (fast_path && finalized && ++updates == options.cut_in_update) {
        out.insert(out.end(), downstream.begin(),
                   downstream.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, n / 2)));
        (void)write_to(client, client_fd, out);
        if (options.cut_resets) {
          // A reset drops what the client has not read yet (the Font Map, perhaps): let it read first.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          const linger reset{1, 0};
          setsockopt(client_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        record.cut = true;
        set(index, record);
        return false;
      }
      out.insert(out.end(), downstream.begin(), downstream.begin() + static_cast<std::ptrdiff_t>(n));
      downstream.erase(downstream.begin(), downstream.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return write_to(client, client_fd, out);
  };

  const auto& faults = options.faults;
  const bool faulty =
      faults.truncated_update || faults.multifragment_size || faults.overfill_fragments || faults.channel_flood;
  // Client bytes not yet passed on while the Client Info (and with faults the Confirm Active) is awaited.
  Bytes upstream;
  bool info_seen = false;
  bool confirm_seen = !faulty;
  Bytes faulted;  // with faults: xrdp bytes not yet passed on, cut into frames
  bool fast_path_seen = false;
  std::optional<SendData> cliprdr;  // the clipboard channel, from xrdp's first clipboard PDU
  // Sends the faults once the session is up; false when the client is gone.
  auto send_faults = [&]() {
    if (record.faults_sent || !fast_path_seen || (faults.channel_flood && !cliprdr)) return true;
    if ((faults.overfill_fragments) && record.confirmed_multifragment_size == 0) return true;
    record.faults_sent = true;
    set(index, record);
    if (faults.truncated_update && !write_to(client, client_fd, fast_path_update(1, 0, Bytes(10, 0), 1000)))
      return false;
    if (faults.overfill_fragments) {
      // Up to one fragment past the confirmed size (never more than 96 MiB).
      constexpr std::size_t kPiece = 32000;
      const std::size_t until =
          std::min<std::size_t>(std::size_t{record.confirmed_multifragment_size} + kPiece, std::size_t{96} << 20);
      for (std::size_t sent = 0; sent < until; sent += kPiece) {
        if (!write_to(client, client_fd, fast_path_update(1, sent == 0 ? 2 : 3, Bytes(kPiece, 0), kPiece)))
          return false;
      }
    }
    if (faults.channel_flood) {
      for (std::size_t sent = 0; sent < faults.channel_flood; sent += 1600) {
        if (!write_to(client, client_fd, channel_chunk(*cliprdr, 0xFFFFFFF0, sent == 0 ? 0x1 : 0x0, 1600)))
          return false;
      }
    }
    return write_to(client, client_fd, marker_update());
  };
  while (true) {
    pollfd p[3] = {{client_fd, POLLIN, 0}, {xrdp_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    // The faults go out once xrdp has been quiet for a second: its first picture is complete and
    // nothing of xrdp's overwrites the marker.
    const int ready = poll(p, 3, faulty && !record.faults_sent ? 1000 : -1);
    if (ready == 0 && !send_faults()) return;
    if (ready <= 0) continue;
    if (p[2].revents) return;
    if (p[0].revents) {
      Bytes got;
      const bool open = read_from(client, got);
      if (options.transcript) options.transcript->add(TranscriptSide::client, got);
      if (info_seen && confirm_seen) {
        if (!write_to(xrdp, xrdp_fd, got)) return;
      } else {
        upstream.insert(upstream.end(), got.begin(), got.end());
        Bytes out;
        while (!info_seen || !confirm_seen) {
          const std::size_t n = frame_size(upstream);
          if (n == 0) break;
          Bytes frame(upstream.begin(), upstream.begin() + static_cast<std::ptrdiff_t>(n));
          upstream.erase(upstream.begin(), upstream.begin() + static_cast<std::ptrdiff_t>(n));
          bool changed = false;
          // The Connect Initial: MCS type 101 (BER application tag 0x7F65) after the X.224 header.
          if (frame[0] == 3 && frame.size() > 8 && frame[7] == 0x7F && frame[8] == 0x65 && options.min_client_build &&
              raise_client_build(frame, options.min_client_build)) {
            record.client_build_raised = true;
            set(index, record);
          }
          if (frame[0] == 3 && patch_client_info(frame, options.set_autologon, changed)) {
            info_seen = true;
            record.autologon_set = changed;
            set(index, record);
          }
          if (!confirm_seen) {
            if (const auto at = multifragment_field(frame, 3)) {
              confirm_seen = true;
              record.confirmed_multifragment_size = u32_at(frame, *at);
              set(index, record);
            }
          }
          out.insert(out.end(), frame.begin(), frame.end());
        }
        if (info_seen && confirm_seen) {
          out.insert(out.end(), upstream.begin(), upstream.end());
          upstream.clear();
        }
        if (!write_to(xrdp, xrdp_fd, out)) return;
      }
      if (!open) return;
    }
    if (p[1].revents) {
      Bytes got;
      const bool open = read_from(xrdp, got);
      if (options.transcript) options.transcript->add(TranscriptSide::server, got);
      if (!faulty) {
        if (!(cutting ? cut_or_pass(got) : write_to(client, client_fd, got))) return;
      } else {
        faulted.insert(faulted.end(), got.begin(), got.end());
        while (const std::size_t n = frame_size(faulted)) {
          Bytes frame(faulted.begin(), faulted.begin() + static_cast<std::ptrdiff_t>(n));
          faulted.erase(faulted.begin(), faulted.begin() + static_cast<std::ptrdiff_t>(n));
          if (faults.multifragment_size) {
            if (const auto at = multifragment_field(frame, 1)) {
              for (int i = 0; i < 4; ++i)
                frame[*at + i] = static_cast<std::uint8_t>(faults.multifragment_size >> (8 * i));
            }
          }
          if (frame[0] != 3) fast_path_seen = true;
          if (const auto d = send_data_of(frame); d && !cliprdr && d->channel != 1003 && d->at + 12 <= frame.size()) {
            const std::uint16_t type = u16_at(frame, d->at + 8);
            if ((type == 7 || type == 1) && u16_at(frame, d->at + 10) == 0) cliprdr = d;
          }
          if (!write_to(client, client_fd, frame)) return;
        }
      }
      if (!open) return;
    }
  }
}

}  // namespace corvane_peers
