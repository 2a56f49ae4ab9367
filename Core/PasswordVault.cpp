/*
 * Stores, reads and deletes one UTF-8 password per UUID in the platform keychain, keeping nothing
 * between calls. Saving first tries to replace the item and adds one only when there is none to
 * replace. Reading gives no value unless the request succeeds and the bytes decode cleanly. Both
 * wipe their own byte buffer before they return.
 */
#include "Core/PasswordVault.h"

#include "Core/Site.h"
#include "Platform/AppInfo.h"
#include "Platform/Keychain.h"
#include "Platform/Localization.h"
#include "Platform/Log.h"
#include "Platform/SecureWipe.h"

#include <QStringDecoder>

namespace corvane::PasswordVault {
QString service() { return platform::appIdentifier() + QStringLiteral(".password"); }

bool save(const QString& password, const QUuid& id, const QString& label) {
  namespace keychain = platform::keychain;
  QByteArray value = password.toUtf8();
  const QString account = uuidText(id);
  int status = keychain::update(service(), account, value, label);
  if (status == keychain::itemNotFound) {
    status = keychain::add(service(), account, value, label);
    platform::secureWipe(value);
    return status == keychain::success;
  }
  platform::secureWipe(value);
  if (status == keychain::success) {
    return true;
  }
  platform::log(QStringLiteral("키체인 저장 실패: %1").arg(status));
  return false;
}

std::optional<QString> password(const QUuid& id) {
  QByteArray value;
  if (platform::keychain::copy(service(), uuidText(id), value) != platform::keychain::success) {
    platform::secureWipe(value);
    return std::nullopt;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(value);
  // Decoding does not stop at malformed bytes but puts replacement characters in their place, so
  // this flag is what tells a damaged item from a real password.
  const bool valid = !decoder.hasError();
  platform::secureWipe(value);
  if (!valid) {
    return std::nullopt;
  }
  return text;
}

void remove(const QUuid& id) { platform::keychain::remove(service(), uuidText(id)); }

QString label(const QString& name, bool isFolder) {
  return isFolder ? platform::tr("Corvane — %1 (폴더)", name) : platform::tr("Corvane — %1", name);
}

}  // namespace corvane::PasswordVault
