#pragma once

#include "Desktop/VNC/RFBTransport.h"

#include <QByteArray>
#include <QString>

#include <variant>

namespace corvane::vnc {

// The certificate fingerprints of TLS servers, pinned on first use: one keychain item per host under
// the service appIdentifier() + ".tlsfingerprint", the host as account and the 32 raw bytes of the
// SHA-256 digest of the leaf certificate as value. The port is not part of the key.
namespace TLSTrustStore {

struct NotStored {
  bool operator==(const NotStored&) const = default;
};
struct ReadFailed {
  int status = 0;
  bool operator==(const ReadFailed&) const = default;
};
// The stored fingerprint bytes, none stored, or a keychain failure.
using LoadResult = std::variant<QByteArray, NotStored, ReadFailed>;

QString service();
LoadResult load(const QString& host);
// Creates or replaces the host's item; true on success.
bool save(const QString& host, const CertificateFingerprint& fingerprint);

// The pin check run right after the TLS start: the presented fingerprint must equal the stored one;
// with none stored it is stored (a failed save is not an error). Fails with certificateChanged or,
// when the keychain cannot be read, tlsFailed.
[[nodiscard]] std::expected<void, RFBError> verify(const QString& host, const CertificateFingerprint& presented);

}  // namespace TLSTrustStore
}  // namespace corvane::vnc
