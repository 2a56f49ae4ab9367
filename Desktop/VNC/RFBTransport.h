#pragma once

#include "Desktop/VNC/RFBError.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace corvane::vnc {

// SHA-256 digest of the DER encoding of a server's leaf certificate.
using CertificateFingerprint = std::array<uint8_t, 32>;

// The VNC client's byte channel to the server.
class RFBTransport {
 public:
  virtual ~RFBTransport() = default;

  // Blocks until at least one byte is available and places as many as fit at the start of `into`.
  // Returns their number, which is never 0 for a non-empty region.
  [[nodiscard]] virtual std::expected<size_t, RFBError> read(std::span<uint8_t> into) = 0;
  // Sends the bytes (from the connection thread) or queues them for it (from any other thread).
  [[nodiscard]] virtual std::expected<void, RFBError> write(std::span<const uint8_t> bytes) = 0;
  // A hint that the session proper starts: a plain connection may switch to its bulk read path.
  virtual void beginBulkReads() = 0;
  // Upgrades the connection to TLS; every later byte travels inside it.
  [[nodiscard]] virtual std::expected<void, RFBError> startTLS(const QString& host) = 0;
  // After startTLS: the fingerprint of the server's leaf certificate, or absent when there is none to check.
  [[nodiscard]] virtual std::expected<std::optional<CertificateFingerprint>, RFBError> peerCertificateFingerprint() = 0;
  // Ends the connection; callable from any thread, never blocks.
  virtual void close() = 0;
};

}  // namespace corvane::vnc
