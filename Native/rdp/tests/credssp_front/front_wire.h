#pragma once

// What the CredSSP front and the replay front share: the loopback listener with its wake pipe, the
// NTLM acceptor's account file, and the few wire helpers both speak (plain TPKT before TLS, frame
// lengths after it, the X.224 connection confirm, the Font Map test).

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane_peers::front_wire {

using Bytes = std::vector<std::uint8_t>;

struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using CtxPtr = std::unique_ptr<SSL_CTX, SslDeleter>;

bool read_exact(int fd, std::uint8_t* p, std::size_t n);
bool send_all(int fd, const Bytes& b);
// One TPKT frame over plain TCP (the X.224 connection request and confirm).
std::optional<Bytes> read_tpkt(int fd);
// An X.224 Connection Confirm carrying an RDP_NEG_RSP or RDP_NEG_FAILURE of this type, flags and value.
Bytes connection_confirm(std::uint8_t type, std::uint8_t flags, std::uint32_t value);
// The size of the first complete frame in `b` (slow-path TPKT or fast-path), 0 while incomplete.
std::size_t frame_size(std::span<const std::uint8_t> b);
// Whether a server frame is the Font Map PDU: TPKT, X.224 data, MCS Send Data Indication, share
// control header of a data PDU, share data header with pduType2 PDUTYPE2_FONTMAP.
bool is_font_map(const Bytes& frame);

// Writes the acceptor's account (with and without the domain, so that a client sending none
// matches) to a file of its own, named from `stem` and `owner`, and points gss-ntlmssp at it. The
// file's path, to remove at the end.
std::string install_acceptor_account(const std::string& stem, const void* owner, const std::string& domain,
                                     const std::string& user, const std::string& password);

// Listens on an ephemeral port of 127.0.0.1 and opens the wake pipe; the port, or absent (then
// whatever was opened is left in `listen_fd` and `wake` for the owner to close).
std::optional<std::uint16_t> listen_on_loopback(int& listen_fd, int (&wake)[2]);

}  // namespace corvane_peers::front_wire
