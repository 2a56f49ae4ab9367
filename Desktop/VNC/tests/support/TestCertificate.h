#pragma once

// A throw-away self-signed server certificate (EC P-256) made in memory, for TLS tests.

#include "Desktop/VNC/RFBTransport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::vnc::testing {

struct TestCertificate {
  // A new key and certificate for `commonName` (also its IP / DNS subject alternative name).
  static TestCertificate make(const std::string& commonName = "127.0.0.1");

  std::string certificatePEM;
  std::string keyPEM;
  std::vector<uint8_t> der;

  // SHA-256 of the DER encoding.
  CertificateFingerprint fingerprint() const;
  // Writes both PEM files; false when either could not be written.
  bool writeFiles(const std::string& certificatePath, const std::string& keyPath) const;
};

}  // namespace corvane::vnc::testing
