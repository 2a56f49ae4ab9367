/*
 * Runs the TLS handshake on a connected socket and returns the stream with the server's public
 * key. A failure is sorted by how the TLS layer's error text begins, so the prefixes here must
 * match that wording; a text that matches none is passed on unchanged.
 */
#include "Native/rdp/tls_upgrade.h"

#include "Native/rdp/failure_cause.h"

namespace corvane_rdp {

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::expected<TlsUpgraded, std::string> tls_upgrade(marlrdp_blocking::TcpStream tcp, const std::string& host) {
  auto tls = marlrdp_blocking::TlsStream::upgrade(std::move(tcp), host);
  if (!tls) {
    const std::string text = tls.error().to_string();
    if (starts_with(text, "server certificate rejected"))
      return std::unexpected(with_cause(Cause::certificate_untrusted, "TLS 핸드셰이크: " + text));
    if (starts_with(text, "TLS handshake")) return std::unexpected(std::string("TLS 핸드셰이크"));
    if (starts_with(text, "server sent no certificate"))
      return std::unexpected(std::string("서버 인증서를 받지 못했습니다"));
    if (starts_with(text, "server certificate could not be parsed")) return std::unexpected(std::string("인증서 파싱"));
    if (starts_with(text, "server certificate key") || starts_with(text, "server certificate has no key"))
      return std::unexpected(std::string("공개키를 읽지 못했습니다"));
    return std::unexpected(text);
  }
  // Read before the stream is moved into the result; afterwards tls would hold a moved-from
  // stream.
  std::vector<std::uint8_t> key = tls->server_public_key();
  return TlsUpgraded{std::move(*tls), std::move(key)};
}

}  // namespace corvane_rdp
