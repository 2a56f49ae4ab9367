/*
 * Pins each host's certificate fingerprint in the keychain and checks later connections against
 * it. verify() loads the stored bytes and branches on the three outcomes: stored bytes are
 * compared, an absent item is filled in through save(), and a read failure refuses the connection.
 */
#include "Desktop/VNC/TLSTrustStore.h"

#include "Platform/AppInfo.h"
#include "Platform/Keychain.h"
#include "Platform/Localization.h"

namespace corvane::vnc::TLSTrustStore {

namespace keychain = corvane::platform::keychain;

QString service() { return platform::appIdentifier() + QStringLiteral(".tlsfingerprint"); }

LoadResult load(const QString& host) {
  QByteArray value;
  const int status = keychain::copy(service(), host, value);
  if (status == keychain::itemNotFound) return NotStored{};
  // Kept apart from NotStored so that verify() does not pin a new fingerprint when the existing
  // item merely could not be read.
  if (status != keychain::success) return ReadFailed{status};
  return value;
}

bool save(const QString& host, const CertificateFingerprint& fingerprint) {
  const QByteArray value(reinterpret_cast<const char*>(fingerprint.data()), static_cast<qsizetype>(fingerprint.size()));
  const QString label = platform::tr("Corvane — %1 인증서 지문", host);
  // Tries the update first so that an existing item is replaced; only a missing one leads to
  // add(), and another failure returns false.
  const int updated = keychain::update(service(), host, value, label);
  if (updated != keychain::itemNotFound) return updated == keychain::success;
  return keychain::add(service(), host, value, label) == keychain::success;
}

std::expected<void, RFBError> verify(const QString& host, const CertificateFingerprint& presented) {
  const LoadResult stored = load(host);
  if (const auto* bytes = std::get_if<QByteArray>(&stored)) {
    const QByteArray presentedBytes(reinterpret_cast<const char*>(presented.data()),
                                    static_cast<qsizetype>(presented.size()));
    if (*bytes == presentedBytes) return {};
    return std::unexpected(RFBError::certificateChanged(host));
  }
  if (std::holds_alternative<NotStored>(stored)) {
    save(host, presented);  // first use; a failed save only means the next connection is a first use too
    return {};
  }
  return std::unexpected(RFBError::tlsFailed(platform::tr("인증서를 읽지 못했습니다")));
}

}  // namespace corvane::vnc::TLSTrustStore
