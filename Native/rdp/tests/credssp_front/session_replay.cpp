/*
 * Records the frames of a relayed session with their times, stores them in a file and plays them
 * to a new client in place of a server. SessionTranscript cuts the relayed bytes into frames, and
 * Transcript is the finished list that save and load carry to disk and back. ReplayFront runs one
 * thread that accepts and one per client: serve takes the client through negotiation, TLS and
 * CredSSP, then play sends the recorded server frames. These threads share State, whose mutex
 * guards the connection records and the open sockets. The byte written to the wake pipe is not
 * read here, so it stays visible to every thread that polls it.
 */
#include "Native/rdp/tests/credssp_front/session_replay.h"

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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "Native/rdp/tests/credssp_front/credssp_front.h"
#include "Native/rdp/tests/credssp_front/front_wire.h"
#include "marlrdp-connector/tests/credssp_acceptor/credssp_acceptor.h"

namespace corvane_peers {

namespace {

using namespace front_wire;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kProtocolHybrid = 0x2;
constexpr std::uint8_t kHybridRequiredByServer = 5;
// Bounds a single wait, not a whole step: a write that keeps making progress may take longer.
constexpr int kIoTimeoutMs = 10000;
// Frames due at the same time go out together, up to this many bytes a write.
constexpr std::size_t kBatchBytes = 256 * 1024;

// The client's requested protocols from the RDP_NEG_REQ at the end of its connection request.
std::optional<std::uint32_t> requested_protocols(const Bytes& frame) {
  // The negotiation request is the last 8 bytes: 01 00 08 00 03 00 00 00 is type 1, flags 0,
  // length 8 and protocols 3, which includes HYBRID (2).
  if (frame.size() < 11 + 8) return std::nullopt;
  const std::size_t at = frame.size() - 8;
  if (frame[at] != 1 || frame[at + 2] != 8 || frame[at + 3] != 0) return std::nullopt;
  return std::uint32_t{frame[at + 4]} | std::uint32_t{frame[at + 5]} << 8 | std::uint32_t{frame[at + 6]} << 16 |
         std::uint32_t{frame[at + 7]} << 24;
}

// A TLS connection over a non-blocking socket, with a buffer of what the client sent.
class Peer {
 public:
  // Borrows the TLS object and the descriptors; the caller keeps them open for as long as the Peer
  // is used.
  Peer(SSL* ssl, int fd, int wake) : ssl_(ssl), fd_(fd), wake_(wake) {}

  bool write(std::span<const std::uint8_t> b) {
    std::size_t at = 0;
    while (at < b.size()) {
      std::size_t n = 0;
      // After a wait `at` is unchanged, so the retry passes the same buffer and length, as OpenSSL
      // requires.
      if (SSL_write_ex(ssl_, b.data() + at, b.size() - at, &n) == 1) {
        at += n;
        continue;
      }
      const int e = SSL_get_error(ssl_, 0);
      // An old entry left in this thread's error queue would make a later SSL_get_error report the
      // wrong cause.
      ERR_clear_error();
      if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return false;
      if (!wait(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, kIoTimeoutMs)) return false;
    }
    return true;
  }

  // Takes what the client has sent without waiting; false once the client has gone.
  bool drain() {
    std::uint8_t buf[16384];
    // Reads until OpenSSL has nothing more, because data it has already taken from the socket
    // would not wake a poll.
    for (;;) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl_, buf, sizeof buf, &n) == 1) {
        received_.insert(received_.end(), buf, buf + n);
        continue;
      }
      const int e = SSL_get_error(ssl_, 0);
      ERR_clear_error();
      return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
    }
  }

  // One whole frame from the client, waiting for it.
  bool read_frame() {
    // The first round does not wait, as the frame may already be in `received_` from an earlier
    // read. Only the arrival of a frame counts: its content is dropped, and bytes behind it stay
    // for the next call.
    for (bool waited = false;; waited = true) {
      if (waited && !wait(POLLIN, kIoTimeoutMs)) return false;
      if (!drain()) return false;
      if (const std::size_t n = frame_size(received_)) {
        received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
        return true;
      }
    }
  }

  // Sleeps until `until`, dropping what the client sends meanwhile; false when the client has gone
  // or the front stops.
  bool idle_until(Clock::time_point until) {
    for (;;) {
      // Runs even when `until` has passed, so a replay that is behind still takes the client's
      // input and the client does not block on a full socket.
      if (!drain()) return false;
      received_.clear();
      const auto now = Clock::now();
      if (now >= until) return true;
      // Rounded up, since 300 us rounded down would be a poll of 0 ms and the loop would spin
      // until the time came.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(p, 2, static_cast<int>(std::min<long long>(left, kIoTimeoutMs))) < 0) continue;
      if (p[1].revents) return false;
    }
  }

  // Ends the stream after everything sent (TLS close_notify, then the socket's write side) and
  // takes what the client still sends until it closes too, so that nothing sent is lost to a reset.
  void close_after_sent(std::chrono::milliseconds linger) {
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
    shutdown(fd_, SHUT_WR);
    const auto until = Clock::now() + linger;
    // The client's close, the end of `linger` or the wake pipe ends this. The short poll lets the
    // deadline be checked about every 100 ms.
    while (Clock::now() < until && drain()) {
      received_.clear();
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(p, 2, 100) > 0 && p[1].revents) return;
    }
  }

 private:
  // False on a timeout, a poll error or a stopping front, so callers give up in the same way for
  // each.
  bool wait(short events, int ms) {
    pollfd p[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) return false;
    return !p[1].revents;
  }

  SSL* ssl_;
  int fd_, wake_;
  Bytes received_;
};

}  // namespace

// The index just behind the first Font Map from the server. Without one it is the number of
// frames, so the whole transcript counts as connection sequence and nothing is left to play by
// time.
std::size_t Transcript::active_from() const {
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].side == TranscriptSide::server && is_font_map(frames[i].bytes)) return i + 1;
  return frames.size();
}

std::size_t Transcript::active_server_bytes() const {
  std::size_t n = 0;
  for (std::size_t i = active_from(); i < frames.size(); ++i)
    if (frames[i].side == TranscriptSide::server) n += frames[i].bytes.size();
  return n;
}

namespace {

// Writes the low `n` bytes, lowest first: 300 in 4 bytes is 2C 01 00 00.
void put(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `at` must not be past the end, or the subtraction would wrap. It moves only on success.
std::optional<std::uint64_t> get(const Bytes& in, std::size_t& at, int n) {
  if (in.size() - at < static_cast<std::size_t>(n)) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{in[at + static_cast<std::size_t>(i)]} << (8 * i);
  at += static_cast<std::size_t>(n);
  return v;
}

}  // namespace

// After the 5-byte head each frame has 13 bytes of header (side 1, time 8, length 4) and then its
// content. load reads the same layout, so the two must change together.
bool Transcript::save(const std::string& path) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  Bytes head = {'C', 'V', 'R', 'T', negotiation_flags};
  file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  for (const TranscriptFrame& f : frames) {
    Bytes h;
    put(h, static_cast<std::uint8_t>(f.side), 1);
    put(h, f.at_us, 8);
    put(h, f.bytes.size(), 4);
    file.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
    file.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
  }
  return static_cast<bool>(file);
}

std::optional<Transcript> Transcript::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const Bytes in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (in.size() < 5 || in[0] != 'C' || in[1] != 'V' || in[2] != 'R' || in[3] != 'T') return std::nullopt;
  Transcript t;
  t.negotiation_flags = in[4];
  std::size_t at = 5;
  while (at < in.size()) {
    // The three reads run from left to right, each moving `at`. The length is checked against what
    // remains before anything is copied, and a file cut inside a frame is refused as a whole.
    const auto side = get(in, at, 1), time = get(in, at, 8), length = get(in, at, 4);
    if (!side || !time || !length || *side > 1 || in.size() - at < *length) return std::nullopt;
    t.frames.push_back(
        {static_cast<TranscriptSide>(*side), *time,
         Bytes(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + *length))});
    at += *length;
  }
  return t;
}

void SessionTranscript::set_negotiation_flags(std::uint8_t flags) {
  std::lock_guard lock(mutex_);
  transcript_.negotiation_flags = flags;
}

// Takes chunks of any size. A frame is recorded when its last byte arrives, with the time of that
// chunk: 60 bytes of a 100-byte frame wait in the side's own buffer until the other 40 come.
void SessionTranscript::add(TranscriptSide side, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mutex_);
  // Read under the lock, so the frames of both sides are stored in the order of their times. The
  // first chunk that is not empty sets time zero.
  const auto now = Clock::now();
  if (!started_) {
    started_ = true;
    start_ = now;
  }
  const auto at =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count());
  Bytes& partial = partial_[side == TranscriptSide::server ? 1 : 0];
  partial.insert(partial.end(), bytes.begin(), bytes.end());
  std::size_t used = 0;
  while (const std::size_t n = frame_size(std::span(partial).subspan(used))) {
    transcript_.frames.push_back({side, at,
                                  Bytes(partial.begin() + static_cast<std::ptrdiff_t>(used),
                                        partial.begin() + static_cast<std::ptrdiff_t>(used + n))});
    if (side == TranscriptSide::server) server_bytes_ += n;
    used += n;
  }
  partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(used));
}

std::size_t SessionTranscript::server_bytes() const {
  std::lock_guard lock(mutex_);
  return server_bytes_;
}

// Leaves the recorder ready for another session: incomplete frames are dropped and the clock
// starts again with the next chunk.
Transcript SessionTranscript::take() {
  std::lock_guard lock(mutex_);
  partial_[0].clear();
  partial_[1].clear();
  started_ = false;
  server_bytes_ = 0;
  return std::exchange(transcript_, Transcript{});
}

ReplayFrontOptions ReplayFrontOptions::of(const CredsspFrontOptions& front, Transcript transcript) {
  ReplayFrontOptions o;
  o.transcript = std::make_shared<const Transcript>(std::move(transcript));
  o.user = front.user;
  o.password = front.password;
  o.domain = front.domain;
  o.cert_file = front.cert_file;
  o.key_file = front.key_file;
  return o;
}

// The members above the mutex are set up before the acceptor thread starts, which is why the
// threads read them without locking.
struct ReplayFront::State {
  ReplayFrontOptions options;
  std::string skip_reason, user_file;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;  // guards everything below
  std::vector<ReplayedConnection> connections;
  std::vector<std::thread> threads;
  // Holds the sockets that the destructor may shut down. A socket leaves the set before it is
  // closed, so a descriptor number reused elsewhere is not hit.
  std::set<int> open_fds;
  bool stopping = false;

  // Goes by index because `connections` may move its elements when another client arrives.
  void set(std::size_t index, const ReplayedConnection& c) {
    std::lock_guard lock(mutex);
    connections[index] = c;
  }
  void accept_loop();
  void serve(int client, std::size_t index);
  void play(Peer& peer, ReplayedConnection& record, std::size_t index);
};

// Each early return leaves a skip reason, port 0 and no acceptor thread; the destructor copes with
// whatever was opened.
ReplayFront::ReplayFront(ReplayFrontOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  if (!s.options.transcript || s.options.transcript->frames.empty()) {
    s.skip_reason = "no transcript to replay";
    return;
  }
  if (!ntlmssp_acceptor_available()) {
    s.skip_reason = "gss-ntlmssp is not installed";
    return;
  }
  // OpenSSL writes to the socket without MSG_NOSIGNAL, so a client that has gone would otherwise
  // end the process. This holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  s.user_file =
      install_acceptor_account("corvane-replay-users", this, s.options.domain, s.options.user, s.options.password);
  const auto port = listen_on_loopback(s.listen_fd, s.wake);
  if (!port) {
    s.skip_reason = "the replay front cannot listen on 127.0.0.1";
    return;
  }
  s.port = *port;
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

ReplayFront::~ReplayFront() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    // Set under the same lock that registers clients: a socket is either in `open_fds` and shut
    // down here, or accept_loop sees `stopping` and closes it.
    s.stopping = true;
    for (int fd : s.open_fds) shutdown(fd, SHUT_RDWR);
  }
  if (s.wake[1] >= 0) (void)!write(s.wake[1], "x", 1);
  // The acceptor goes first, as it alone adds to `threads`. The joins run without the mutex, which
  // the client threads still need to finish, and the pipe is closed only when nobody polls it.
  if (s.acceptor.joinable()) s.acceptor.join();
  for (auto& t : s.threads) t.join();
  if (s.listen_fd >= 0) close(s.listen_fd);
  for (int fd : s.wake)
    if (fd >= 0) close(fd);
  if (!s.user_file.empty()) std::filesystem::remove(s.user_file);
}

const std::string& ReplayFront::skip_reason() const { return state_->skip_reason; }
std::uint16_t ReplayFront::port() const { return state_->port; }

std::vector<ReplayedConnection> ReplayFront::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

void ReplayFront::State::accept_loop() {
  pthread_setname_np(pthread_self(), "replay-front");
  while (true) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Held until the thread is stored, so its socket and its record are registered before it can
    // touch either.
    std::lock_guard lock(mutex);
    if (stopping) {
      close(c);
      return;
    }
    open_fds.insert(c);
    connections.emplace_back();
    const std::size_t index = connections.size() - 1;
    threads.emplace_back([this, c, index] {
      pthread_setname_np(pthread_self(), "replay-front");
      serve(c, index);
    });
  }
}

void ReplayFront::State::serve(int client, std::size_t index) {
  ReplayedConnection record;
  // Ends the connection on every path: publishes the record, then gives up the socket. Null keeps
  // a failure that is already in the record.
  auto finish = [&](const char* failure) {
    if (failure) record.failure = failure;
    set(index, record);
    {
      std::lock_guard lock(mutex);
      open_fds.erase(client);
    }
    close(client);
  };
  // Bounds each blocking read and write up to the end of CredSSP; once the socket is non-blocking,
  // Peer does its own waiting.
  const timeval tv{kIoTimeoutMs / 1000, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  // Small frames go out at once, not held back to be merged, which would shift the replayed times.
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  auto request = read_tpkt(client);
  if (!request) return finish("no connection request");
  const auto protocols = requested_protocols(*request);
  // A client asking only for TLS sends 1, and 1 & 2 is 0, so it gets a negotiation failure (type
  // 3) and no TLS.
  if (!protocols || !(*protocols & kProtocolHybrid)) {
    (void)send_all(client, connection_confirm(3, 0, kHybridRequiredByServer));
    return finish("the client did not offer HYBRID");
  }
  if (!send_all(client, connection_confirm(2, options.transcript->negotiation_flags, kProtocolHybrid)))
    return finish("connection confirm");
  CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), options.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), options.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    return finish("the front's certificate");
  SslPtr ssl(SSL_new(ctx.get()));
  // SSL_set_fd does not hand over the socket, so freeing `ssl` after finish has closed it does not
  // close it twice.
  SSL_set_fd(ssl.get(), client);
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    return finish("TLS accept");
  }
  CredsspAcceptorOptions credssp;
  // Matches the confirm above, which selected HYBRID and not HYBRID_EX.
  credssp.hybrid_ex = false;
  const CredsspAcceptorOutcome outcome =
      accept_credssp(ssl.get(), subject_public_key(SSL_get_certificate(ssl.get())), credssp);
  // Stored before the test below, so a client that authenticated and failed later is still
  // reported as authenticated.
  record.authenticated = outcome.authenticated;
  if (!outcome.finished) {
    record.failure = "CredSSP: " + outcome.failure;
    return finish(nullptr);
  }
  set(index, record);
  // Only now, because SSL_accept above is called once with no retry and needs a blocking socket.
  fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
  Peer peer(ssl.get(), client, wake[0]);
  play(peer, record, index);
  finish(nullptr);
}

// Sends the frames up to the Font Map in their recorded order, waiting for one client frame
// wherever the recording has one, and the server frames after it by time. What the client sends is
// not compared with the recording.
void ReplayFront::State::play(Peer& peer, ReplayedConnection& record, std::size_t index) {
  const Transcript& t = *options.transcript;
  const std::size_t active = t.active_from();
  // The connection sequence in lock step.
  for (std::size_t i = 0; i < active; ++i) {
    const TranscriptFrame& f = t.frames[i];
    if (f.side == TranscriptSide::client) {
      if (!peer.read_frame()) {
        record.failure = "the client did not send its part of the connection sequence";
        return;
      }
    } else if (!peer.write(f.bytes)) {
      record.failure = "write during the connection sequence";
      return;
    }
  }
  record.activated = true;
  set(index, record);

  // The recorded times after the sequence, with long silences cut and the speed applied.
  std::vector<std::size_t> server;
  std::vector<double> due_us;  // from the start of one pass
  double at = 0;
  // Time counts from the first frame after the sequence, whichever side sent it; if the server
  // did, it is due at once.
  std::uint64_t last = active < t.frames.size() ? t.frames[active].at_us : 0;
  for (std::size_t i = active; i < t.frames.size(); ++i) {
    const TranscriptFrame& f = t.frames[i];
    if (f.side != TranscriptSide::server) continue;
    // The min makes a time that runs backwards a gap of 0, where the unsigned subtraction would
    // wrap.
    double gap = static_cast<double>(f.at_us - std::min(last, f.at_us));
    if (options.max_gap.count() > 0) gap = std::min(gap, static_cast<double>(options.max_gap.count()) * 1000.0);
    last = f.at_us;
    // With a max_gap of 200 and speed 2, a silence of 1,500,000 us is cut to 200,000 and adds
    // 100,000. A speed of 0 or less makes everything due at once.
    at += options.speed > 0 ? gap / options.speed : 0;
    server.push_back(i);
    due_us.push_back(at);
  }
  const auto start = Clock::now();
  auto pass_start = start;
  Bytes batch;
  for (int pass = 0; pass < std::max(1, options.repeat); ++pass) {
    for (std::size_t k = 0; k < server.size();) {
      const auto due = pass_start + std::chrono::microseconds(static_cast<std::int64_t>(due_us[k]));
      if (!peer.idle_until(due)) {
        record.failure = "the client went away during the replay";
        return;
      }
      // Every frame due by now goes out in one write.
      batch.clear();
      const auto now = Clock::now();
      // The frame waited for is due by now, so a batch holds at least one and the loop advances.
      // The size is tested before adding, so the last frame may take the batch over the limit.
      while (k < server.size() && batch.size() < kBatchBytes &&
             pass_start + std::chrono::microseconds(static_cast<std::int64_t>(due_us[k])) <= now) {
        const Bytes& b = t.frames[server[k]].bytes;
        batch.insert(batch.end(), b.begin(), b.end());
        ++k;
      }
      if (!peer.write(batch)) {
        record.failure = "write during the replay";
        return;
      }
      record.active_bytes += batch.size();
    }
    // A pass that ran late does not make the next one hurry: its due times count from now.
    pass_start = std::max(Clock::now(), pass_start + std::chrono::microseconds(static_cast<std::int64_t>(at)));
  }
  record.played = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  // Published before the close, which can wait up to 10 s for the client, so connections() shows
  // the result meanwhile.
  record.finished = true;
  set(index, record);
  peer.close_after_sent(std::chrono::milliseconds(kIoTimeoutMs));
}

}  // namespace corvane_peers
