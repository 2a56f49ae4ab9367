/*
 * Accepts one loopback connection on a background thread and hands it to a caller-supplied
 * function that speaks the server's half of the conversation. The constructor binds and listens
 * before it starts the thread, so the port is known and connectable as soon as the object exists.
 * The send and receive calls work on the bare socket until startTLS creates a session, and through
 * that session from then on. What the client sent gathers in the connection, is copied to the
 * server object under a lock once the script returns, and reaches the test through finish(), which
 * joins the thread first.
 */
#include "Desktop/VNC/tests/support/ScriptedRFBServer.h"

#include "Desktop/VNC/RFBPixelFormat.h"
#include "marlrdp-core/tests/support/timeout_scale.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::vnc::testing {

namespace {

// Generous enough for a sanitizer build doing 8192-bit key arithmetic (and scaled further for the
// slowest builds, CORVANE_TEST_TIMEOUT_SCALE); only a real hang reaches it.
int boundMs() { return marlrdp_core::test::scaled_ms(60000); }

// A hang-up or socket error also makes poll return a positive count, so callers go on to read and
// learn of the close there. An interrupted wait starts again with the full bound.
bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, boundMs());
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

ScriptedConnection::ScriptedConnection(int fd) : fd_(fd) {}

ScriptedConnection::~ScriptedConnection() { close(); }

void ScriptedConnection::close() {
  // The session goes before its context and the descriptor last. SSL_set_fd leaves the
  // descriptor's ownership here, so SSL_free does not close it. Resetting the members lets a
  // script close early and the destructor call this again.
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  if (context_) SSL_CTX_free(context_);
  context_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Loops over partial writes, so true means the kernel or the TLS session took the whole span, not
// that the client has read it. An empty span succeeds even after close().
bool ScriptedConnection::send(std::span<const uint8_t> bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    if (fd_ < 0) return false;
    if (ssl_) {
      const int n = SSL_write(ssl_, bytes.data() + offset, static_cast<int>(bytes.size() - offset));
      if (n <= 0) return false;
      offset += static_cast<size_t>(n);
      continue;
    }
    // Without MSG_NOSIGNAL, writing to a connection the client has dropped would raise SIGPIPE and
    // end the test process; this way it is an ordinary failure.
    const ssize_t n = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedConnection::send(std::string_view text) {
  return send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
bool ScriptedConnection::sendU8(uint8_t v) { return send(std::span(&v, 1)); }
bool ScriptedConnection::sendU16(uint16_t v) {
  // RFB integers travel high byte first: 0x1234 goes out as 0x12, 0x34.
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return send(b);
}
bool ScriptedConnection::sendU32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  return send(b);
}

std::optional<std::vector<uint8_t>> ScriptedConnection::receive(size_t count) {
  std::vector<uint8_t> out(count);
  size_t offset = 0;
  while (offset < count) {
    if (fd_ < 0) return std::nullopt;
    if (ssl_) {
      // Decrypted bytes may already wait inside the session while the socket is quiet, and polling
      // then would time out. If the client sends one 20-byte record and the script asks for 12
      // bytes and then 8, the last 8 come from there.
      if (SSL_pending(ssl_) == 0 && !waitFor(fd_, POLLIN)) return std::nullopt;
      const int n = SSL_read(ssl_, out.data() + offset, static_cast<int>(count - offset));
      if (n <= 0) return std::nullopt;
      offset += static_cast<size_t>(n);
    } else {
      if (!waitFor(fd_, POLLIN)) return std::nullopt;
      const ssize_t n = ::recv(fd_, out.data() + offset, count - offset, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      offset += static_cast<size_t>(n);
    }
  }
  // Reached only with the full count: a receive that fails part way has consumed its bytes but
  // adds nothing to the record.
  received_.insert(received_.end(), out.begin(), out.end());
  return out;
}

// The time bound applies to each silence, not to the whole call. Whatever still arrives is
// recorded, and a read error counts as a close just as an orderly end does.
bool ScriptedConnection::waitForClientClose() {
  uint8_t scratch[4096];
  for (;;) {
    if (fd_ < 0) return true;
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      if (!waitFor(fd_, POLLIN)) return false;
    }
    const ssize_t n = ssl_ ? SSL_read(ssl_, scratch, sizeof scratch) : ::recv(fd_, scratch, sizeof scratch, 0);
    if (n < 0 && errno == EINTR && !ssl_) continue;
    if (n <= 0) return true;
    received_.insert(received_.end(), scratch, scratch + n);
  }
}

// Meant for one call per connection, since context_ and ssl_ are simply overwritten. Once ssl_ is
// set it stays set even if the handshake fails, so later calls never fall back to plain text.
bool ScriptedConnection::startTLS(const TestCertificate& certificate) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_) return false;
  BIO* certificateBio = BIO_new_mem_buf(certificate.certificatePEM.data(), static_cast<int>(certificate.certificatePEM.size()));
  BIO* keyBio = BIO_new_mem_buf(certificate.keyPEM.data(), static_cast<int>(certificate.keyPEM.size()));
  X509* x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(certificateBio);
  BIO_free(keyBio);
  // The context takes its own references to the certificate and key, so the local ones are
  // released below on success and failure alike.
  const bool loaded = x509 && key && SSL_CTX_use_certificate(context_, x509) == 1 && SSL_CTX_use_PrivateKey(context_, key) == 1;
  X509_free(x509);
  EVP_PKEY_free(key);
  if (!loaded) return false;
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  // The socket is blocking with a receive time-out, so a silent client cannot hold the handshake.
  timeval timeout{boundMs() / 1000, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const bool accepted = SSL_accept(ssl_) == 1;
  // OpenSSL's error queue belongs to the thread; emptying it keeps a refused handshake from
  // colouring later calls in the script.
  ERR_clear_error();
  return accepted;
}

ScriptedRFBServer::ScriptedRFBServer(Script script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  address.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 4);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, in the body: lock_ and received_ are declared after thread_ and must be
  // constructed before run() uses them.
  thread_ = std::thread([this] { run(); });
}

ScriptedRFBServer::~ScriptedRFBServer() { finish(); }

void ScriptedRFBServer::run() {
  // With no client inside the bound the script never runs and finish() returns an empty vector.
  if (!waitFor(listener_, POLLIN)) return;
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Lives until run() returns, so the client sees the connection close after the script has ended
  // and its bytes have been stored.
  ScriptedConnection connection(fd);
  script_(connection);
  std::lock_guard guard(lock_);
  received_ = connection.received();
}

std::vector<uint8_t> ScriptedRFBServer::finish() {
  // Joining comes before closing the listener, because run() may still be polling or accepting on
  // that descriptor. A second call skips both steps and returns the same bytes.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  std::lock_guard guard(lock_);
  return received_;
}

std::vector<uint8_t> serverInit(uint16_t width, uint16_t height, std::string_view name) {
  // Layout: two bytes each for width and height, the pixel format, a four-byte name length, then
  // the name without a terminator. A width of 800 is 0x03, 0x20, and the name "scripted" has the
  // length bytes 0, 0, 0, 8.
  std::vector<uint8_t> out = {static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                              static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
  const auto format = RFBPixelFormat::native().encoded();
  out.insert(out.end(), format.begin(), format.end());
  const auto n = static_cast<uint32_t>(name.size());
  out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n)});
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

}  // namespace corvane::vnc::testing
