// The step between the two halves of the connection sequence: TLS over the connected socket,
// with the standard verification of the server certificate, and the server's public key for
// CredSSP.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "marlrdp-blocking/tcp_stream.h"
#include "marlrdp-blocking/tls_stream.h"

namespace corvane_rdp {

struct TlsUpgraded {
  marlrdp_blocking::TlsStream stream;
  std::vector<std::uint8_t> server_public_key;
};

// Verifies the certificate against the trusted roots (the system's, or SSL_CERT_FILE /
// SSL_CERT_DIR) and `host` (a DNS name, or an IP address matched against the address entries).
// A failure is the text to report: "TLS 핸드셰이크" for a failed handshake, "서버 인증서를 신뢰할 수
// 없습니다 (TLS 핸드셰이크: server certificate rejected: ...)" for a certificate that fails verification,
// "서버 인증서를 받지 못했습니다", "인증서 파싱" (the server's certificate, taken after the handshake,
// does not parse as DER X.509), "공개키를 읽지 못했습니다", or the TLS library's text.
std::expected<TlsUpgraded, std::string> tls_upgrade(marlrdp_blocking::TcpStream tcp, const std::string& host);

}  // namespace corvane_rdp
