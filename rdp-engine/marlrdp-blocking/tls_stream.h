// TLS over a connected TCP stream (OpenSSL 3): the server certificate is verified against the
// system trust store (or SSL_CERT_FILE / SSL_CERT_DIR) and the host name or IP address.
//
//   auto tls = TlsStream::upgrade(std::move(tcp), "rdp.example");
//   tls->server_public_key();   // subjectPublicKey of the server certificate, for CredSSP
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "marlrdp-blocking/io_error.h"
#include "marlrdp-blocking/tcp_stream.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace marlrdp_blocking {

// The bytes inside the subjectPublicKey BIT STRING of a DER X.509 certificate (for an RSA key the
// DER RSAPublicKey), which CredSSP binds to. Fails with IoErrorKind::Tls: "server certificate
// could not be parsed", "server certificate key is not a whole number of bytes" or "server
// certificate has no key".
IoResult<std::vector<std::uint8_t>> certificate_public_key(std::span<const std::uint8_t> der);

class TlsStream {
public:
    // Handshakes as a client; fails with IoErrorKind::Tls when the certificate does not verify.
    static IoResult<TlsStream> upgrade(TcpStream tcp, const std::string& host);
    TlsStream(TlsStream&& o) noexcept;
    TlsStream& operator=(TlsStream&& o) noexcept;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;
    ~TlsStream();

    IoResult<std::size_t> read(std::span<std::uint8_t> out);
    IoResult<void> write_all(std::span<const std::uint8_t> bytes);
    IoResult<void> set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
        return tcp_.set_read_timeout(timeout);
    }
    const std::vector<std::uint8_t>& server_public_key() const { return server_public_key_; }
    // Decrypted bytes already received and not yet read (a poll on the socket does not see them).
    std::size_t pending() const;
    int fd() const { return tcp_.fd(); }

private:
    TlsStream(TcpStream tcp, SSL_CTX* ctx, SSL* ssl) : tcp_(std::move(tcp)), ctx_(ctx), ssl_(ssl) {}
    void reset();

    TcpStream tcp_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::vector<std::uint8_t> server_public_key_;
};

}  // namespace marlrdp_blocking
