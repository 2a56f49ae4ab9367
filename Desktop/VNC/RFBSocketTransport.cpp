/*
 * Carries the RFB byte stream over a non-blocking TCP socket, with optional TLS on the same
 * connection. The thread that calls connect() owns the socket, the TLS objects, the inbox and
 * failure_; other threads only queue bytes in outbox_ or set closing_, both under lock_, and wake
 * it through a pipe. read() drives the work: when the inbox is empty it calls waitOnce(), which
 * sends the queued bytes, polls and receives. A failure met there is stored in failure_ and
 * reported once the received bytes are handed out. startTLS() and beginBulkReads() need a
 * connected socket.
 */
#include "Desktop/VNC/RFBSocketTransport.h"

#include "Desktop/VNC/RFBCrypto.h"
#include "Platform/Localization.h"
#include "Platform/Log.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane::vnc {

namespace {

constexpr size_t chunkSize = 65536;
// Receiving stops once this much is waiting, so a fast sender cannot grow the inbox without bound.
constexpr size_t inboxHighWater = 4 * 1024 * 1024;
constexpr int streamSliceMs = 100;
constexpr int directSliceMs = 250;
constexpr auto tlsHandshakeTimeout = std::chrono::seconds(15);

using Clock = std::chrono::steady_clock;

// Remaining time for poll(), cut to whole milliseconds: 0.9 ms left gives 0, which the callers
// take as expired.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool isIPLiteral(const QByteArray& host) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, host.constData(), &v4) == 1 || inet_pton(AF_INET6, host.constData(), &v6) == 1;
}

// The first queued OpenSSL error's reason, or `fallback`.
QString openSSLReason(const QString& fallback) {
  // Only the first error is reported; the rest are dropped so that they cannot colour the next
  // OpenSSL call. Some codes have no reason string, and then the generic form is used.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  if (const char* reason = ERR_reason_error_string(code)) return QString::fromUtf8(reason);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return QString::fromUtf8(text);
}

}  // namespace

// The TLS layer's socket: plain send() with MSG_NOSIGNAL and recv() on the transport's descriptor,
// serving first whatever arrived in the clear before the TLS start.
struct RFBSocketTransportBIO {
  static BIO_METHOD* method() {
    // Built once on first use and shared by all transports; each callback finds its instance
    // through BIO_get_data().
    static BIO_METHOD* const m = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "corvane rfb socket");
      BIO_meth_set_write(made, &write);
      BIO_meth_set_read(made, &read);
      BIO_meth_set_ctrl(made, &ctrl);
      BIO_meth_set_create(made, &create);
      return made;
    }();
    return m;
  }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static int write(BIO* bio, const char* data, int length) {
    auto* t = static_cast<RFBSocketTransport*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    const ssize_t n = ::send(t->socketFD_, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    // The retry flag makes SSL_get_error() report a wait instead of a fatal error. Other errno
    // values are saved, because calls made before tlsError() may overwrite errno.
    if (wouldBlock(errno) || errno == EINTR) {
      BIO_set_retry_write(bio);
    } else {
      t->lastSocketErrno_ = errno;
    }
    return -1;
  }

  static int read(BIO* bio, char* out, int length) {
    auto* t = static_cast<RFBSocketTransport*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    // These bytes came before any the socket still holds, so they must run out before recv() is
    // called. OpenSSL may take them in several pieces, each removed from the front.
    if (!t->preTLS_.empty()) {
      const size_t n = std::min(t->preTLS_.size(), static_cast<size_t>(length));
      std::memcpy(out, t->preTLS_.data(), n);
      t->preTLS_.erase(t->preTLS_.begin(), t->preTLS_.begin() + static_cast<std::ptrdiff_t>(n));
      return static_cast<int>(n);
    }
    const ssize_t n = ::recv(t->socketFD_, out, static_cast<size_t>(length), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      // Remembered so that tlsError() reports a dropped connection as closed by the peer, whatever
      // code OpenSSL gives.
      t->lastSocketEOF_ = true;
      return 0;
    }
    if (wouldBlock(errno) || errno == EINTR) {
      BIO_set_retry_read(bio);
    } else {
      t->lastSocketErrno_ = errno;
    }
    return -1;
  }

  // The handshake flushes its BIO and fails on a result of 0 or less. Nothing is buffered here, so
  // a flush has nothing left to do; other commands are unsupported.
  static long ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
};

RFBSocketTransport::RFBSocketTransport() : readChunk_(chunkSize) {}

RFBSocketTransport::~RFBSocketTransport() { tearDown(); }

QString RFBSocketTransport::describe(int error) {
  namespace p = corvane::platform;
  switch (error) {
    case EPIPE:
    case ECONNRESET:
      return p::tr("연결이 끊겼습니다");
    case ENETUNREACH:
    case EHOSTUNREACH:
      return p::tr("서버에 닿을 수 없습니다");
    case ETIMEDOUT:
      return p::tr("응답이 없습니다");
    case ECONNREFUSED:
      return p::tr("연결이 거부되었습니다 — 포트를 확인하십시오");
    default: {
      char buffer[256];
      return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
    }
  }
}

void RFBSocketTransport::requireConnectionThread(const char* operation) const {
  // Before connect() the owner is the default id and any thread passes. Afterwards a foreign
  // thread stops the process, as the inbox and TLS state it would touch have no lock.
  const std::thread::id owner = ioThread_.load();
  if (owner != std::thread::id() && owner != std::this_thread::get_id()) {
    platform::log(QStringLiteral("RFBSocketTransport::%1 called off the connection thread").arg(QLatin1String(operation)));
    std::abort();
  }
}

std::expected<void, RFBError> RFBSocketTransport::connect(const QString& host, int port, double timeoutSeconds) {
  namespace p = corvane::platform;
  ioThread_ = std::this_thread::get_id();
  // Zero and negative timeouts become 0, and the cap of one day keeps the conversion to clock
  // ticks from overflowing. With 0, only a connect that completes at once succeeds.
  const double boundedTimeout = timeoutSeconds > 0 ? std::min(timeoutSeconds, 86400.0) : 0.0;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(boundedTimeout));
  const QString timeoutText = p::tr("응답이 없습니다 (%1초)", static_cast<qlonglong>(timeoutSeconds));

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
    tearDown();
    return std::unexpected(RFBError::connectFailed(p::tr("연결을 만들 수 없습니다")));
  }
  {
    // Other threads read wakeWrite_ under this lock. From here on write() accepts their bytes,
    // which wait in outbox_ until the first waitOnce().
    std::lock_guard guard(lock_);
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* addresses = nullptr;
  const QByteArray hostBytes = host.toUtf8();
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(hostBytes.constData(), service.c_str(), &hints, &addresses);
  if (resolved != 0) {
    // tearDown() makes system calls that can change errno, so it is kept for the EAI_SYSTEM case.
    const int savedErrno = errno;
    tearDown();
    const QString text = resolved == EAI_SYSTEM ? describe(savedErrno) : QString::fromLocal8Bit(gai_strerror(resolved));
    return std::unexpected(RFBError::connectFailed(text));
  }

  int connected = -1;
  int lastError = 0;
  bool timedOut = false;
  bool closed = false;
  // Addresses are tried one by one against a single deadline, which the lookup above has already
  // eaten into. With 10 seconds left, an address refused after 2 leaves 8 for the next; one that
  // never answers uses up the rest and ends the loop.
  for (addrinfo* a = addresses; a && connected < 0 && !timedOut && !closed; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = fd;
      break;
    }
    // EINTR does not cancel a connect: it goes on in the background like EINPROGRESS, and the poll
    // below waits for its result.
    if (errno != EINPROGRESS && errno != EINTR) {
      lastError = errno;
      ::close(fd);
      continue;
    }
    for (;;) {
      const int left = millisecondsUntil(deadline);
      if (left == 0) {
        timedOut = true;
        break;
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
      const int r = ::poll(fds, 2, std::min(left, streamSliceMs));
      if (r < 0 && errno != EINTR) {
        lastError = errno;
        break;
      }
      if (fds[1].revents) drainWakePipe();
      if (isClosing()) {
        closed = true;
        break;
      }
      if (r > 0 && fds[0].revents) {
        // The socket becomes writable on failure too; SO_ERROR tells which it was, 0 meaning
        // connected.
        int soError = 0;
        socklen_t length = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
        if (soError == 0) connected = fd;
        else lastError = soError;
        break;
      }
    }
    if (connected != fd) ::close(fd);
  }
  ::freeaddrinfo(addresses);

  if (connected < 0) {
    tearDown();
    if (closed) return std::unexpected(RFBError::closedByPeer());
    // A timeout outranks the error of an earlier address, so a refusal followed by silence is
    // reported as no answer.
    if (timedOut || lastError == 0) return std::unexpected(RFBError::connectFailed(timeoutText));
    return std::unexpected(RFBError::connectFailed(describe(lastError)));
  }
  socketFD_ = connected;
  // Small input messages (keys, pointer moves) leave at once.
  const int one = 1;
  ::setsockopt(socketFD_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {};
}

bool RFBSocketTransport::isClosing() {
  std::lock_guard guard(lock_);
  return closing_;
}

void RFBSocketTransport::record(RFBError error, bool replace) {
  if (!failure_ || replace) failure_ = std::move(error);
}

void RFBSocketTransport::tearDown() {
  {
    // Setting closing_ and closing the pipe under one lock means another thread's write() either
    // finds the pipe open or is refused. Nothing resets closing_, so the object serves one
    // connection. Each step skips what is already released, so repeated calls do no harm.
    std::lock_guard guard(lock_);
    closing_ = true;
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
  }
  if (ssl_) SSL_free(ssl_);  // frees the socket BIO as well
  ssl_ = nullptr;
  if (sslContext_) SSL_CTX_free(sslContext_);
  sslContext_ = nullptr;
  if (socketFD_ >= 0) ::close(socketFD_);
  socketFD_ = -1;
}

std::vector<uint8_t> RFBSocketTransport::takeOutbox() {
  std::lock_guard guard(lock_);
  std::vector<uint8_t> taken;
  taken.swap(outbox_);
  return taken;
}

void RFBSocketTransport::drainWakePipe() {
  // The pipe is non-blocking, so the loop ends when it is empty. Its bytes carry no meaning: the
  // requests themselves are in closing_ and outbox_, so discarding them loses nothing.
  char discard[256];
  while (wakeRead_ >= 0 && ::read(wakeRead_, discard, sizeof discard) > 0) {
  }
}

bool RFBSocketTransport::pollSocket(Wait what, int timeoutMs, bool& socketReady) {
  socketReady = false;
  pollfd fds[2] = {{socketFD_, static_cast<short>(what == Wait::readable ? POLLIN : POLLOUT), 0},
                   {wakeRead_, POLLIN, 0}};
  const int r = ::poll(fds, 2, timeoutMs);
  // An interrupted poll counts as a quiet slice: the caller sees not ready and loops. Below,
  // errors and hang-ups count as ready too, so the following send or receive picks up the real
  // error.
  if (r < 0) return errno == EINTR;
  if (fds[1].revents) drainWakePipe();
  socketReady = fds[0].revents != 0;
  return true;
}

void RFBSocketTransport::waitOnce() {
  // Queued bytes go out before the wait, in the order they were queued. The swap in takeOutbox()
  // holds the lock only briefly, so other threads can queue more while this batch is sent.
  const std::vector<uint8_t> pending = takeOutbox();
  if (!pending.empty()) {
    if (directMode_) {
      if (!failure_) {
        if (auto sent = sendAll(pending); !sent) record(RFBError::closedByPeer(), false);
      }
    } else if (auto sent = sendAll(pending); !sent) {
      record(sent.error(), false);
    }
  }
  if (failure_) return;
  // Bytes held by OpenSSL or preTLS_ do not make the descriptor readable, so polling first could
  // wait a full slice with data at hand.
  if (ssl_ && (SSL_has_pending(ssl_) == 1 || !preTLS_.empty())) {
    receiveTLS();
    return;
  }
  bool ready = false;
  if (!pollSocket(Wait::readable, directMode_ ? directSliceMs : streamSliceMs, ready)) {
    record(RFBError::closedByPeer(), false);
    return;
  }
  if (!ready) return;
  if (ssl_) receiveTLS();
  else receivePlain();
}

void RFBSocketTransport::receivePlain() {
  // The limit is checked before each receive, so the inbox can pass it by less than one chunk: at
  // 4194303 bytes one more read of up to 65536 is still made.
  while (inbox_.size() < inboxHighWater) {
    const ssize_t n = ::recv(socketFD_, readChunk_.data(), readChunk_.size(), 0);
    if (n > 0) {
      inbox_.insert(inbox_.end(), readChunk_.begin(), readChunk_.begin() + n);
      continue;
    }
    if (n == 0) {
      record(RFBError::closedByPeer(), !directMode_);
      return;
    }
    if (errno == EINTR) continue;
    if (wouldBlock(errno)) return;
    if (directMode_) record(RFBError::closedByPeer(), false);
    else record(RFBError::connectFailed(describe(errno)), true);
    return;
  }
}

RFBError RFBSocketTransport::tlsError(int sslResult, const QString& fallback) {
  // SSL_get_error() looks at the OpenSSL error queue, so it must run before the queue is cleared
  // or taken by openSSLReason().
  const int code = SSL_get_error(ssl_, sslResult);
  if (code == SSL_ERROR_ZERO_RETURN || lastSocketEOF_) {
    ERR_clear_error();
    return RFBError::closedByPeer();
  }
  if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    return lastSocketErrno_ != 0 ? RFBError::connectFailed(describe(lastSocketErrno_)) : RFBError::closedByPeer();
  }
  return RFBError::tlsFailed(openSSLReason(fallback));
}

void RFBSocketTransport::receiveTLS() {
  while (inbox_.size() < inboxHighWater) {
    // A stale entry in the thread's error queue would make SSL_get_error() report a failure where
    // OpenSSL just waits for more data.
    ERR_clear_error();
    const int n = SSL_read(ssl_, readChunk_.data(), static_cast<int>(readChunk_.size()));
    if (n > 0) {
      inbox_.insert(inbox_.end(), readChunk_.begin(), readChunk_.begin() + n);
      continue;
    }
    const int code = SSL_get_error(ssl_, n);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return;
    record(tlsError(n, platform::tr("연결이 끊겼습니다")), true);
    return;
  }
}

std::expected<void, RFBError> RFBSocketTransport::sendAll(std::span<const uint8_t> bytes) {
  if (socketFD_ < 0) return std::unexpected(RFBError::closedByPeer());
  if (ssl_) return sendAllTLS(bytes);
  size_t offset = 0;
  // Returns only when the whole span is sent or sending fails, so one message is not mixed with
  // the next. If the socket takes 60000 of 100000 bytes, the loop goes on at offset 60000 once it
  // is writable.
  while (offset < bytes.size()) {
    const ssize_t n = ::send(socketFD_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (n > 0) {
      offset += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno)) {
      bool ready = false;
      pollSocket(Wait::writable, directSliceMs, ready);
      // A peer that stops reading must not hold a closing connection.
      if (isClosing()) return std::unexpected(RFBError::closedByPeer());
      continue;
    }
    if (n == 0) return std::unexpected(RFBError::closedByPeer());
    return std::unexpected(RFBError::connectFailed(describe(errno)));
  }
  return {};
}

std::expected<void, RFBError> RFBSocketTransport::sendAllTLS(std::span<const uint8_t> bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    ERR_clear_error();
    // SSL_write() takes an int length. After a want result the offset stands still, so the retry
    // passes the same pointer and length, which OpenSSL demands.
    const size_t piece = std::min(bytes.size() - offset, static_cast<size_t>(INT_MAX));
    const int n = SSL_write(ssl_, bytes.data() + offset, static_cast<int>(piece));
    if (n > 0) {
      offset += static_cast<size_t>(n);
      continue;
    }
    const int code = SSL_get_error(ssl_, n);
    if (code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_WANT_READ) {
      bool ready = false;
      pollSocket(code == SSL_ERROR_WANT_WRITE ? Wait::writable : Wait::readable, directSliceMs, ready);
      if (isClosing()) return std::unexpected(RFBError::closedByPeer());
      continue;
    }
    return std::unexpected(tlsError(n, platform::tr("연결이 끊겼습니다")));
  }
  return {};
}

std::expected<size_t, RFBError> RFBSocketTransport::read(std::span<uint8_t> into) {
  requireConnectionThread("read");
  if (into.empty()) return 0;
  while (inboxOffset_ == inbox_.size()) {
    // Checked only when the inbox is used up, so bytes that arrived before a failure are handed
    // out first. tearDown() leaves failure_ in place, so a further read() gives the same error.
    if (failure_) {
      tearDown();
      return std::unexpected(*failure_);
    }
    if (isClosing() || socketFD_ < 0) {
      // What other threads wrote before the close still goes out, as far as the socket takes it
      // without waiting for the peer.
      if (const std::vector<uint8_t> pending = takeOutbox(); !pending.empty() && !failure_) {
        (void)sendAll(pending);
      }
      tearDown();
      return std::unexpected(RFBError::closedByPeer());
    }
    waitOnce();
  }
  const size_t n = std::min(into.size(), inbox_.size() - inboxOffset_);
  std::memcpy(into.data(), inbox_.data() + inboxOffset_, n);
  inboxOffset_ += n;
  if (inboxOffset_ == inbox_.size()) {
    inbox_.clear();
    inboxOffset_ = 0;
  }
  return n;
}

std::expected<void, RFBError> RFBSocketTransport::write(std::span<const uint8_t> bytes) {
  // On the connection thread bytes go straight to the socket, so they can overtake bytes still in
  // outbox_. For other threads success means queued; a later send failure shows up in read().
  if (onConnectionThread()) {
    if (directMode_) {
      if (!failure_) {
        if (auto sent = sendAll(bytes); !sent) record(RFBError::closedByPeer(), false);
      }
      if (failure_) return std::unexpected(*failure_);
      return {};
    }
    if (failure_) return std::unexpected(*failure_);
    return sendAll(bytes);
  }
  // The wake is written under the lock so that tearDown() cannot close the pipe between the check
  // and the write.
  std::lock_guard guard(lock_);
  if (closing_ || wakeWrite_ < 0) return std::unexpected(RFBError::closedByPeer());
  outbox_.insert(outbox_.end(), bytes.begin(), bytes.end());
  // The pipe is non-blocking: when it is full a wake is already pending.
  const char one = 1;
  [[maybe_unused]] const ssize_t woken = ::write(wakeWrite_, &one, 1);
  return {};
}

void RFBSocketTransport::beginBulkReads() {
  // Calls that do not fit are ignored without an error: off the connection thread, with TLS on, or
  // without a socket. Direct mode polls for input in slices of 250 ms instead of 100 and reports
  // socket failures as closed by the peer.
  if (!onConnectionThread()) return;
  if (usingTLS_ || directMode_ || socketFD_ < 0) return;
  directMode_ = true;
}

std::expected<void, RFBError> RFBSocketTransport::startTLS(const QString& host) {
  namespace p = corvane::platform;
  requireConnectionThread("startTLS");
  if (socketFD_ < 0) return std::unexpected(RFBError::closedByPeer());
  if (failure_) return std::unexpected(*failure_);
  if (usingTLS_) return std::unexpected(RFBError::tlsFailed(p::tr("TLS를 시작할 수 없습니다")));

  ERR_clear_error();
  sslContext_ = SSL_CTX_new(TLS_client_method());
  if (sslContext_) {
    // The server is recognised by its pinned certificate fingerprint, not by a chain of authorities.
    SSL_CTX_set_verify(sslContext_, SSL_VERIFY_NONE, nullptr);
    // An end of stream without a TLS close alert then counts as a normal close, which tlsError()
    // turns into closed by the peer.
    SSL_CTX_set_options(sslContext_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ssl_ = SSL_new(sslContext_);
  }
  BIO* bio = ssl_ ? BIO_new(RFBSocketTransportBIO::method()) : nullptr;
  if (!bio) {
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (sslContext_) SSL_CTX_free(sslContext_);
    sslContext_ = nullptr;
    ERR_clear_error();
    return std::unexpected(RFBError::tlsFailed(p::tr("TLS를 시작할 수 없습니다")));
  }
  BIO_set_data(bio, this);
  // ssl_ now owns the BIO, used for both directions, and SSL_free() releases it. The callbacks
  // need the pointer set above before the handshake starts.
  SSL_set_bio(ssl_, bio, bio);
  const QByteArray hostBytes = host.toUtf8();
  if (!hostBytes.isEmpty() && !isIPLiteral(hostBytes)) {
    // SSL_set_tlsext_host_name without its C cast.
    SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(hostBytes.constData()));
  }

  // Whatever already arrived in the clear belongs to the TLS stream.
  preTLS_.assign(inbox_.begin() + static_cast<std::ptrdiff_t>(inboxOffset_), inbox_.end());
  // From here the inbox holds decrypted bytes only, so the clear ones must be gone before the
  // handshake.
  inbox_.clear();
  inboxOffset_ = 0;
  usingTLS_ = true;

  const auto deadline = Clock::now() + tlsHandshakeTimeout;
  // SSL_connect() is repeated until it finishes. A want-read result means preTLS_ is already
  // empty, so waiting on the socket is enough. The 15 second deadline spans all rounds, and slices
  // of at most 100 ms let a close() be noticed.
  for (;;) {
    ERR_clear_error();
    const int r = SSL_connect(ssl_);
    if (r == 1) return {};
    const int code = SSL_get_error(ssl_, r);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
      RFBError error = tlsError(r, p::tr("TLS를 시작할 수 없습니다"));
      record(error, true);
      tearDown();
      return std::unexpected(error);
    }
    const int left = millisecondsUntil(deadline);
    if (left == 0) {
      RFBError error = RFBError::tlsFailed(p::tr("인증서를 받지 못했습니다"));
      record(error, true);
      tearDown();
      return std::unexpected(error);
    }
    bool ready = false;
    if (!pollSocket(code == SSL_ERROR_WANT_WRITE ? Wait::writable : Wait::readable, std::min(left, streamSliceMs), ready)) {
      record(RFBError::closedByPeer(), true);
      tearDown();
      return std::unexpected(RFBError::closedByPeer());
    }
    if (isClosing()) {
      tearDown();
      return std::unexpected(RFBError::closedByPeer());
    }
  }
}

std::expected<std::optional<CertificateFingerprint>, RFBError> RFBSocketTransport::peerCertificateFingerprint() {
  namespace p = corvane::platform;
  requireConnectionThread("peerCertificateFingerprint");
  if (socketFD_ < 0) return std::unexpected(failure_.value_or(RFBError::closedByPeer()));
  if (failure_) return std::unexpected(*failure_);
  X509* certificate = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
  if (!certificate) return std::unexpected(RFBError::tlsFailed(p::tr("인증서를 받지 못했습니다")));
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return std::unexpected(RFBError::tlsFailed(p::tr("인증서를 읽지 못했습니다")));
  std::vector<uint8_t> der(static_cast<size_t>(length));
  // i2d_X509() moves `out` past the bytes it writes, so the hash is taken from der. The
  // certificate is borrowed from ssl_ and must not be freed here.
  unsigned char* out = der.data();
  if (i2d_X509(certificate, &out) != length) return std::unexpected(RFBError::tlsFailed(p::tr("인증서를 읽지 못했습니다")));
  const auto digest = crypto::sha256(der);
  if (!digest) return std::unexpected(RFBError::tlsFailed(p::tr("인증서를 읽지 못했습니다")));
  return std::optional<CertificateFingerprint>(*digest);
}

void RFBSocketTransport::close() {
  if (onConnectionThread()) {
    tearDown();
    return;
  }
  // The connection thread may be using the socket and TLS objects, so another thread only leaves a
  // request and a wake. read() then sends the outbox and tears down once its inbox is empty.
  std::lock_guard guard(lock_);
  closing_ = true;
  if (wakeWrite_ >= 0) {
    const char one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(wakeWrite_, &one, 1);
  }
}

}  // namespace corvane::vnc
