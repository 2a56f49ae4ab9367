/*
 * Wraps a connected TCP stream in a verified TLS client session and gives blocking reads and
 * writes over it. upgrade() sets the trust and host checks before the handshake, then takes the
 * peer certificate and keeps its public key bytes with the stream. Reads and writes sort OpenSSL's
 * results into data, close, time-out, reset and TLS error. They depend on OpenSSL's per-thread
 * error queue being empty beforehand, which is why many failure paths clear it.
 */
#include "marlrdp-blocking/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace marlrdp_blocking {

namespace {

IoError tls_error(const std::string& what) {
    std::string text = what;
    // Takes the oldest queued error as the detail and drops the rest, since a leftover entry would
    // make a later SSL_get_error report the wrong cause. With an empty queue the text is just
    // `what`.
    if (unsigned long e = ERR_get_error(); e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return IoError(IoErrorKind::Tls, text);
}

bool is_ip_address(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

IoResult<std::vector<std::uint8_t>> certificate_public_key(std::span<const std::uint8_t> der) {
    const unsigned char* p = der.data();
    // d2i_X509 takes its length as a long, so a larger size is refused before the cast.
    X509* cert = der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())
                     ? nullptr
                     : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // d2i_X509 moves `p` past what it parsed, so this also rejects bytes trailing the certificate.
    // X509_free accepts the null pointer of a failed parse.
    if (!cert || p != der.data() + der.size()) {
        X509_free(cert);
        ERR_clear_error();
        return std::unexpected(IoError(IoErrorKind::Tls, "server certificate could not be parsed"));
    }
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(cert);
    // CredSSP binds to the key's bytes: a BIT STRING with unused bits has no such byte form.
    const bool whole_bytes = key && !((key->flags & ASN1_STRING_FLAG_BITS_LEFT) && (key->flags & 0x07) != 0);
    std::vector<std::uint8_t> out;
    // `key` points into the certificate, so its bytes are copied before X509_free. They are the
    // content of the key's BIT STRING, without the algorithm identifier around it.
    if (key && whole_bytes) out.assign(key->data, key->data + key->length);
    X509_free(cert);
    if (!whole_bytes && key)
        return std::unexpected(IoError(IoErrorKind::Tls, "server certificate key is not a whole number of bytes"));
    if (out.empty()) return std::unexpected(IoError(IoErrorKind::Tls, "server certificate has no key"));
    return out;
}

IoResult<TlsStream> TlsStream::upgrade(TcpStream tcp, const std::string& host) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return std::unexpected(tls_error("TLS context"));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // With tickets and the session cache off, there is no earlier session to resume. The EOF
    // option makes a peer that closes without close_notify look like a normal end, which read()
    // returns as 0.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // With this mode and no callback, a failed chain or host check aborts the handshake in
    // SSL_connect.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        SSL_CTX_free(ctx);
        return std::unexpected(tls_error("trust store"));
    }
    SSL* ssl = SSL_new(ctx);
    if (!ssl) {
        SSL_CTX_free(ctx);
        return std::unexpected(tls_error("TLS session"));
    }
    // From here `out` owns the context, the session and the socket, so the early returns below
    // need no cleanup of their own; the ones above had to free ctx by hand.
    TlsStream out(std::move(tcp), ctx, ssl);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Certificates list addresses and names as different kinds of entry, so each needs its own
    // check. SNI is sent for names only, as the standard does not allow address literals in it.
    if (is_ip_address(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return std::unexpected(tls_error("server address"));
    } else {
        if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1) return std::unexpected(tls_error("server name"));
        SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
    }
    // Uses out.tcp_ because `tcp` has been moved from. SSL_free does not close a descriptor set
    // this way.
    SSL_set_fd(ssl, out.tcp_.fd());
    if (SSL_connect(ssl) != 1) {
        // Asked first, because the verify result names the actual reason, such as an expired
        // certificate, where the error queue would just say that verification failed.
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK)
            return std::unexpected(IoError(IoErrorKind::Tls, std::string("server certificate rejected: ") +
                                                                 X509_verify_cert_error_string(verify)));
        return std::unexpected(tls_error("TLS handshake"));
    }
    // The server's own certificate, first of the chain as presented, parsed again from its DER form.
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) return std::unexpected(IoError(IoErrorKind::Tls, "server sent no certificate"));
    unsigned char* der = nullptr;
    // With `der` null, i2d_X509 allocates the buffer itself; it has to live until the key has been
    // copied out and is then released with OPENSSL_free.
    const int der_len = i2d_X509(cert, &der);
    X509_free(cert);
    if (der_len <= 0) {
        ERR_clear_error();
        return std::unexpected(IoError(IoErrorKind::Tls, "server certificate could not be parsed"));
    }
    auto key = certificate_public_key({der, static_cast<std::size_t>(der_len)});
    OPENSSL_free(der);
    if (!key) return std::unexpected(std::move(key).error());
    out.server_public_key_ = std::move(*key);
    return out;
}

// The exchanged nulls leave the moved-from object with nothing for its destructor to free.
TlsStream::TlsStream(TlsStream&& o) noexcept
    : tcp_(std::move(o.tcp_)),
      ctx_(std::exchange(o.ctx_, nullptr)),
      ssl_(std::exchange(o.ssl_, nullptr)),
      server_public_key_(std::move(o.server_public_key_)) {}

TlsStream& TlsStream::operator=(TlsStream&& o) noexcept {
    // Without this test a self-assignment would free the session it is about to keep.
    if (this != &o) {
        reset();
        tcp_ = std::move(o.tcp_);
        ctx_ = std::exchange(o.ctx_, nullptr);
        ssl_ = std::exchange(o.ssl_, nullptr);
        server_public_key_ = std::move(o.server_public_key_);
    }
    return *this;
}

TlsStream::~TlsStream() { reset(); }

// Clears the pointers so that a second call does nothing. SSL_free sends no close_notify, so the
// peer just sees the connection end.
void TlsStream::reset() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
}

IoResult<std::size_t> TlsStream::read(std::span<std::uint8_t> out) {
    std::size_t n = 0;
    // Gives the bytes read, 0 once the peer has closed, or an error; a time-out has its own kind
    // so that callers can tell it from a broken session.
    if (SSL_read_ex(ssl_, out.data(), out.size(), &n) == 1) return n;
    switch (SSL_get_error(ssl_, 0)) {
        case SSL_ERROR_ZERO_RETURN: return std::size_t{0};
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: ERR_clear_error(); return std::unexpected(IoError(IoErrorKind::TimedOut, "timed out"));
        case SSL_ERROR_SYSCALL:
            // A receive time-out on the socket shows up as EAGAIN in errno, not as an OpenSSL
            // error.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                ERR_clear_error();
                return std::unexpected(IoError(IoErrorKind::TimedOut, "timed out"));
            }
            if (ERR_peek_error() == 0) {
                // The peer closed the connection without a TLS close.
                return std::size_t{0};
            }
            return std::unexpected(tls_error("TLS read"));
        default: return std::unexpected(tls_error("TLS read"));
    }
}

// Counts bytes already decrypted inside the session. Polling the socket does not show them, so a
// caller that polls has to ask here first.
std::size_t TlsStream::pending() const { return ssl_ ? static_cast<std::size_t>(SSL_pending(ssl_)) : 0; }

IoResult<void> TlsStream::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t n = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) != 1) {
            // A peer that went away, or a send time-out, is told as such rather than as a TLS failure.
            const int err = errno;
            // An empty queue means that the socket failed and not TLS, so the errno saved above,
            // before further OpenSSL calls could change it, names the cause.
            if (SSL_get_error(ssl_, 0) == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                if (err == EPIPE || err == ECONNRESET)
                    return std::unexpected(
                        IoError(IoErrorKind::ConnectionReset, std::string("TLS write: ") + std::strerror(err)));
                if (err == EAGAIN || err == EWOULDBLOCK)
                    return std::unexpected(IoError(IoErrorKind::TimedOut, "timed out"));
            }
            return std::unexpected(tls_error("TLS write"));
        }
        // Drops what was accepted and goes on with the rest. Empty input skips the loop and
        // succeeds without touching the session.
        bytes = bytes.subspan(n);
    }
    return {};
}

}  // namespace marlrdp_blocking
