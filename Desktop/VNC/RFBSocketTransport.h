#pragma once

#include "Desktop/VNC/RFBTransport.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace corvane::vnc {

// One TCP connection to a VNC server, optionally upgraded to TLS during the handshake.
//
// The thread that calls connect() becomes the connection thread: it alone reads, runs the TLS
// handshake and touches the socket. Other threads may only write() (the bytes are queued and the
// connection thread is woken through a pipe to send them) and close() (a flag, then the same wake);
// bytes written before close() are still sent when the socket takes them without waiting.
//
// Two regimes: until beginBulkReads() (and on a TLS connection for its whole life) the connection
// thread waits in slices of 0.1 s and socket errors surface as connectFailed with their system text;
// afterwards a plain connection is in direct mode: it waits in slices of 250 ms and every socket error
// ends the connection as closedByPeer. No write ever raises SIGPIPE.
class RFBSocketTransport final : public RFBTransport {
 public:
  RFBSocketTransport();
  ~RFBSocketTransport() override;
  RFBSocketTransport(const RFBSocketTransport&) = delete;
  RFBSocketTransport& operator=(const RFBSocketTransport&) = delete;

  // Connects within `timeoutSeconds`; fails with connectFailed. Called once, on the connection thread.
  [[nodiscard]] std::expected<void, RFBError> connect(const QString& host, int port, double timeoutSeconds);

  [[nodiscard]] std::expected<size_t, RFBError> read(std::span<uint8_t> into) override;
  [[nodiscard]] std::expected<void, RFBError> write(std::span<const uint8_t> bytes) override;
  void beginBulkReads() override;
  [[nodiscard]] std::expected<void, RFBError> startTLS(const QString& host) override;
  [[nodiscard]] std::expected<std::optional<CertificateFingerprint>, RFBError> peerCertificateFingerprint() override;
  void close() override;

  bool isDirectMode() const { return directMode_; }
  bool isUsingTLS() const { return usingTLS_; }

  // The text a system error number (errno) is reported with inside connectFailed.
  static QString describe(int error);

 private:
  friend struct RFBSocketTransportBIO;

  enum class Wait { readable, writable };

  void requireConnectionThread(const char* operation) const;
  bool onConnectionThread() const { return ioThread_.load() == std::this_thread::get_id(); }
  void tearDown();
  bool isClosing();
  // Records a failure; `replace` overwrites one recorded earlier.
  void record(RFBError error, bool replace);
  // One wait of the connection thread: flushes the outbox, waits for input or a wake, receives.
  void waitOnce();
  // Waits until the socket is ready (or the wake pipe fires) for at most `timeoutMs`.
  // Returns false when the poll itself failed.
  bool pollSocket(Wait what, int timeoutMs, bool& socketReady);
  void drainWakePipe();
  void receivePlain();
  void receiveTLS();
  // Sends every byte on the connection thread (plain or TLS); errors are returned, not recorded.
  [[nodiscard]] std::expected<void, RFBError> sendAll(std::span<const uint8_t> bytes);
  [[nodiscard]] std::expected<void, RFBError> sendAllTLS(std::span<const uint8_t> bytes);
  std::vector<uint8_t> takeOutbox();
  RFBError tlsError(int sslResult, const QString& fallback);

  // The connection thread, recorded by connect(); a default id until then.
  std::atomic<std::thread::id> ioThread_{};
  std::optional<RFBError> failure_;
  std::vector<uint8_t> inbox_;
  size_t inboxOffset_ = 0;
  std::vector<uint8_t> readChunk_;
  // Bytes received in the clear before TLS started; the TLS layer consumes them first.
  std::vector<uint8_t> preTLS_;
  int socketFD_ = -1;
  bool usingTLS_ = false;
  bool directMode_ = false;
  SSL_CTX* sslContext_ = nullptr;
  SSL* ssl_ = nullptr;
  int lastSocketErrno_ = 0;  // errno of the TLS layer's last failed socket call
  bool lastSocketEOF_ = false;

  std::mutex lock_;  // guards outbox_, closing_ and the wake pipe's descriptors
  std::vector<uint8_t> outbox_;
  bool closing_ = false;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
};

}  // namespace corvane::vnc
