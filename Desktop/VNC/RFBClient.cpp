/*
 * Opens an RFB (VNC) connection from the client side: version, security and init messages are
 * exchanged in strict order, read through reader_ and written through send(), and a failing step
 * ends the attempt with an RFBError. handshake() drives the sequence. The version step leaves
 * minorVersion_, which then decides how the security type is agreed and which result message
 * follows. The authentication methods share credentials_, whose password obtainPassword() can fill
 * on demand. Only after security succeeds does the server's size reach the pixel buffer,
 * serverInfo_ and, under requestLock_, requestSize_.
 */
#include "Desktop/VNC/RFBClient.h"
#include "Desktop/VNC/RFBTry.h"

#include "Desktop/VNC/TLSTrustStore.h"
#include "Platform/Localization.h"
#include "Platform/SecureWipe.h"

#include <algorithm>
#include <array>

namespace corvane::vnc {

namespace {

using RFBSecurity::SecurityType;
using RFBSecurity::VeNCryptType;

// Malformed UTF-8 does not fail here: Qt puts replacement characters in its place, so server text
// can be shown or compared without a separate check.
QString utf8Text(std::span<const uint8_t> bytes) {
  return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

bool contains(std::span<const uint8_t> offered, SecurityType type) {
  return std::find(offered.begin(), offered.end(), static_cast<uint8_t>(type)) != offered.end();
}

}  // namespace

// reader_ is built from the member transport_, since the parameter has been moved from by then.
// This relies on transport_ being declared before reader_ in the class.
RFBClient::RFBClient(std::shared_ptr<RFBTransport> transport, PixelBuffer& buffer, QString host, Credentials credentials)
    : transport_(std::move(transport)),
      buffer_(buffer),
      host_(std::move(host)),
      credentials_(std::move(credentials)),
      reader_(*transport_, RFBReader::defaultCapacity) {}

// Returns a copy taken under the lock, so width and height belong to the same size even if another
// thread is changing it.
std::pair<int, int> RFBClient::requestSize() const {
  std::lock_guard guard(requestLock_);
  return requestSize_;
}

std::expected<void, RFBError> RFBClient::send(std::span<const uint8_t> bytes) { return transport_->write(bytes); }

std::expected<RFBClient::ServerInfo, RFBError> RFBClient::handshake() {
  RFB_CHECK(negotiateVersion());
  // The result is held rather than returned at once, so the password is wiped and dropped after a
  // failed negotiation as well as after a successful one.
  auto secured = negotiateSecurity();
  // The password is needed for the security handshake only: it does not stay for the session.
  if (credentials_.password) platform::secureWipe(*credentials_.password);
  credentials_.password.reset();
  if (!secured) return std::unexpected(secured.error());
  return clientAndServerInit();
}

// The greeting is 12 bytes, such as "RFB 003.008" and a newline: characters 4 to 6 hold the major
// number and 8 to 10 the minor. The reply has the same length and form.
std::expected<void, RFBError> RFBClient::negotiateVersion() {
  std::array<uint8_t, 12> greeting{};
  RFB_CHECK(reader_.read(greeting));
  const QString text = utf8Text(greeting);
  const RFBError notRFB = RFBError::protocolError(platform::tr("VNC 서버가 아닙니다"));
  if (!text.startsWith(QStringLiteral("RFB "))) return std::unexpected(notRFB);
  bool majorOK = false;
  bool minorOK = false;
  const QString majorText = text.mid(4, 3);
  const QString minorText = text.mid(8, 3);
  const int major = majorText.toInt(&majorOK, 10);
  const int minor = minorText.toInt(&minorOK, 10);
  if (majorText.isEmpty() || minorText.isEmpty() || !majorOK || !minorOK) return std::unexpected(notRFB);
  // The last character, normally the newline, is cut so that the version reads well in the error.
  if (major != 3 || minor <= 2) return std::unexpected(RFBError::unsupportedVersion(text.chopped(1)));
  // Rounds down to a version this client speaks: 889 becomes 8, 7 stays 7, and 4, 5 or 6 become 3.
  // The result is one digit, which the fixed "003.00" prefix of the reply depends on.
  minorVersion_ = minor >= 8 ? 8 : (minor == 7 ? 7 : 3);
  const QByteArray reply = QByteArrayLiteral("RFB 003.00") + QByteArray::number(minorVersion_) + '\n';
  return send(std::span(reinterpret_cast<const uint8_t*>(reply.constData()), static_cast<size_t>(reply.size())));
}

std::expected<QString, RFBError> RFBClient::readFailureReason() {
  RFB_TRY(length, reader_.u32());
  // The length comes from the server, so it is bounded before anything is read: 4096 passes, 4097
  // fails.
  if (length > maxTextLength) return std::unexpected(RFBError::tooLarge(QStringLiteral("reason")));
  RFB_TRY(bytes, reader_.readData(length));
  return utf8Text(bytes);
}

std::expected<void, RFBError> RFBClient::negotiateSecurity() {
  // In version 3.3 the server alone picks the type and sends it as a 32-bit number; the client
  // sends no choice back.
  if (minorVersion_ == 3) {
    RFB_TRY(type, reader_.u32());
    switch (type) {
      case 2:
        RFB_CHECK(authenticateVNC());
        return readSecurityResult();
      // No security result follows type 1 in this version, so reading one would take bytes of the
      // next message or wait for nothing.
      case 1:
        return {};
      case 0: {
        RFB_TRY(reason, readFailureReason());
        return std::unexpected(RFBError::connectFailed(reason));
      }
      default:
        // The error carries single bytes, so only the low one is kept: 274 (0x112) is reported as
        // 18.
        return std::unexpected(RFBError::noCommonSecurity({static_cast<uint8_t>(type & 0xFF)}));
    }
  }

  RFB_TRY(count, reader_.u8());
  // An empty list means the server refuses the connection, and a reason text follows instead of
  // types.
  if (count == 0) {
    RFB_TRY(reason, readFailureReason());
    return std::unexpected(RFBError::connectFailed(reason));
  }
  RFB_TRY(offered, reader_.readData(count));
  RFB_TRY(chosen, choose(offered));
  const uint8_t chosenByte = static_cast<uint8_t>(chosen);
  RFB_CHECK(send(std::span(&chosenByte, 1)));
  switch (chosen) {
    case SecurityType::none:
      // Without authentication, a result message is sent only from 3.8 on; with 3.7 the handshake
      // goes straight to ClientInit.
      if (minorVersion_ >= 8) return readSecurityResult();
      return {};
    case SecurityType::vnc:
      RFB_CHECK(authenticateVNC());
      return readSecurityResult();
    case SecurityType::veNCrypt:
      RFB_CHECK(authenticateVeNCrypt());
      return readSecurityResult();
    case SecurityType::ard:
      RFB_CHECK(authenticateARD());
      return readSecurityResult();
    // choose() does not return these two; the cases keep the switch complete and lead to the error
    // below.
    case SecurityType::invalid:
    case SecurityType::tight:
      break;
  }
  return std::unexpected(RFBError::noCommonSecurity(std::move(offered)));
}

// Picks by the client's own order of preference, not the server's. Type numbers securityType()
// does not know are dropped first, but the error reports the full offer.
std::expected<RFBSecurity::SecurityType, RFBError> RFBClient::choose(std::span<const uint8_t> offered) const {
  std::vector<uint8_t> known;
  for (const uint8_t b : offered) {
    if (RFBSecurity::securityType(b)) known.push_back(b);
  }
  if (contains(known, SecurityType::none)) return SecurityType::none;
  if (contains(known, SecurityType::veNCrypt)) return SecurityType::veNCrypt;
  // This type needs a username. Without one, vnc wins if both are offered; if vnc is not on offer,
  // ard is still chosen, and authenticateARD() then reports the missing username.
  if (contains(known, SecurityType::ard) && (hasUsername() || !contains(known, SecurityType::vnc))) {
    return SecurityType::ard;
  }
  if (contains(known, SecurityType::vnc)) return SecurityType::vnc;
  return std::unexpected(RFBError::noCommonSecurity(std::vector<uint8_t>(offered.begin(), offered.end())));
}

// An empty password counts as given and is not asked for again. The answer is stored in
// credentials_, so handshake() wipes it like one supplied at the start.
void RFBClient::obtainPassword() {
  if (credentials_.password || !askPassword) return;
  credentials_.password = askPassword();
}

// Serves both the plain vnc type and the x509Vnc subtype, where it runs inside TLS. The password
// is settled before the 16-byte challenge is read, so the server may wait while a person types.
std::expected<void, RFBError> RFBClient::authenticateVNC() {
  obtainPassword();
  if (!credentials_.password || credentials_.password->isEmpty()) {
    return std::unexpected(RFBError::authRequiresPassword());
  }
  std::array<uint8_t, 16> challenge{};
  RFB_CHECK(reader_.read(challenge));
  RFB_TRY(response, RFBSecurity::vncChallengeResponse(challenge, *credentials_.password));
  return send(response);
}

std::expected<void, RFBError> RFBClient::authenticateVeNCrypt() {
  RFB_TRY(major, reader_.u8());
  RFB_TRY(minor, reader_.u8());
  // Version 0.2 or any later 0.x is accepted, and the answer is 0.2 in each case; 0.1 and 1.0 are
  // refused.
  if (major != 0 || minor < 2) {
    return std::unexpected(RFBError::unsupportedVersion(QStringLiteral("VeNCrypt %1.%2").arg(major).arg(minor)));
  }
  const std::array<uint8_t, 2> version{0, 2};
  RFB_CHECK(send(version));
  RFB_TRY(versionAck, reader_.u8());
  // Zero means accepted here, whereas the subtype acknowledgement further down uses 1 for
  // accepted.
  if (versionAck != 0) return std::unexpected(RFBError::protocolError(QStringLiteral("VeNCrypt version")));

  RFB_TRY(count, reader_.u8());
  std::vector<uint32_t> subtypes;
  subtypes.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    RFB_TRY(subtype, reader_.u32());
    subtypes.push_back(subtype);
  }
  // The anonymous TLS subtypes (257 to 259) are never chosen: they cannot tell who is at the other end.
  static constexpr std::array<VeNCryptType, 4> withUser{VeNCryptType::x509Plain, VeNCryptType::x509Vnc,
                                                        VeNCryptType::x509None, VeNCryptType::plain};
  static constexpr std::array<VeNCryptType, 4> withoutUser{VeNCryptType::x509None, VeNCryptType::x509Vnc,
                                                           VeNCryptType::x509Plain, VeNCryptType::plain};
  std::optional<VeNCryptType> chosen;
  // The first entry of our list that the server also offers wins. Without a username the Plain
  // subtypes move to the end, as they cannot succeed: if x509Plain and x509Vnc are offered,
  // x509Vnc is taken.
  for (const VeNCryptType preferred : hasUsername() ? withUser : withoutUser) {
    if (std::find(subtypes.begin(), subtypes.end(), static_cast<uint32_t>(preferred)) != subtypes.end()) {
      chosen = preferred;
      break;
    }
  }
  if (!chosen) {
    std::vector<uint8_t> lowBytes;
    for (const uint32_t s : subtypes) lowBytes.push_back(static_cast<uint8_t>(s & 0xFF));
    return std::unexpected(RFBError::noCommonSecurity(std::move(lowBytes)));
  }

  RFBWriter choice;
  choice.u32(static_cast<uint32_t>(*chosen));
  RFB_CHECK(send(choice.bytes));
  RFB_TRY(subtypeAck, reader_.u8());
  if (subtypeAck != 1) return std::unexpected(RFBError::authFailed());

  const bool x509 = *chosen == VeNCryptType::x509None || *chosen == VeNCryptType::x509Vnc ||
                    *chosen == VeNCryptType::x509Plain;
  if (x509) {
    // TLS starts right after the acknowledgement, and the trust check comes before any credentials
    // are sent, so a failed check ends the attempt with the password still unsent.
    RFB_CHECK(transport_->startTLS(host_));
    RFB_CHECK(verifyPeerTrust());
  }
  switch (*chosen) {
    case VeNCryptType::x509None:
      return {};
    case VeNCryptType::x509Vnc:
      return authenticateVNC();
    case VeNCryptType::x509Plain:
    case VeNCryptType::plain:
      return sendPlainCredentials();
    default:
      return std::unexpected(RFBError::authFailed());
  }
}

// The message is two 32-bit lengths, then both texts without terminators. Lengths count UTF-8
// bytes, not characters: a 3-byte name and a 4-byte password make 8 + 3 + 4 = 15 bytes.
std::expected<void, RFBError> RFBClient::sendPlainCredentials() {
  if (!hasUsername()) return std::unexpected(RFBError::authRequiresUsername());
  obtainPassword();
  // Only an absent password is refused; an empty one is sent with length 0, unlike in
  // authenticateVNC().
  if (!credentials_.password) return std::unexpected(RFBError::authRequiresPassword());
  const QByteArray user = credentials_.username->toUtf8();
  QByteArray password = credentials_.password->toUtf8();
  RFBWriter message;
  // One allocation of the final size: a growing vector would leave copies of the password behind.
  message.bytes.reserve(8 + static_cast<size_t>(user.size()) + static_cast<size_t>(password.size()));
  message.u32(static_cast<uint32_t>(user.size()));
  message.u32(static_cast<uint32_t>(password.size()));
  message.append(std::span(reinterpret_cast<const uint8_t*>(user.constData()), static_cast<size_t>(user.size())));
  message.append(std::span(reinterpret_cast<const uint8_t*>(password.constData()), static_cast<size_t>(password.size())));
  platform::secureWipe(password);
  // The result is kept so that the message buffer is wiped even when the write fails.
  auto sent = send(message.bytes);
  platform::secureWipe(message.bytes);
  return sent;
}

std::expected<void, RFBError> RFBClient::verifyPeerTrust() {
  RFB_TRY(fingerprint, transport_->peerCertificateFingerprint());
  if (!fingerprint) return {};
  return TLSTrustStore::verify(host_, *fingerprint);
}

std::expected<void, RFBError> RFBClient::authenticateARD() {
  if (!hasUsername()) return std::unexpected(RFBError::authRequiresUsername());
  obtainPassword();
  if (!credentials_.password || credentials_.password->isEmpty()) {
    return std::unexpected(RFBError::authRequiresPassword());
  }
  RFBSecurity::ARDParameters parameters;
  RFB_TRY(generator, reader_.u16());
  RFB_TRY(keyLength, reader_.u16());
  // Checked before the key length sizes the two reads below; at the limit of 1024 they take 2048
  // bytes together.
  if (keyLength == 0 || keyLength > maxARDKeyLength) {
    return std::unexpected(RFBError::protocolError(QStringLiteral("DH key %1").arg(keyLength)));
  }
  parameters.generator = generator;
  RFB_TRY(prime, reader_.readData(keyLength));
  RFB_TRY(serverPublic, reader_.readData(keyLength));
  parameters.prime = std::move(prime);
  parameters.serverPublic = std::move(serverPublic);
  RFB_TRY(response, RFBSecurity::ardResponse(parameters, *credentials_.username, *credentials_.password));
  return send(response);
}

// Status 0 is success. Before 3.8 a failure carries no text, so reading a reason would wait for
// bytes that do not come.
std::expected<void, RFBError> RFBClient::readSecurityResult() {
  RFB_TRY(status, reader_.u32());
  if (status == 0) return {};
  if (minorVersion_ < 8) return std::unexpected(RFBError::authFailed());
  RFB_TRY(length, reader_.u32());
  if (length > maxTextLength) return std::unexpected(RFBError::authFailed());
  // Not passed on as a read error: a reason that is cut off or empty must still be reported as
  // failed authentication.
  auto reason = reader_.readData(length);
  if (!reason || reason->empty()) return std::unexpected(RFBError::authFailed());
  return std::unexpected(RFBError::authFailed(utf8Text(*reason)));
}

std::expected<RFBClient::ServerInfo, RFBError> RFBClient::clientAndServerInit() {
  const uint8_t shared = 1;  // other clients of the server stay connected
  RFB_CHECK(send(std::span(&shared, 1)));

  RFB_TRY(width, reader_.u16());
  RFB_TRY(height, reader_.u16());
  std::array<uint8_t, RFBPixelFormat::wireSize> formatBytes{};
  RFB_CHECK(reader_.read(formatBytes));
  RFB_TRY(format, RFBPixelFormat::parse(formatBytes));
  RFB_TRY(nameLength, reader_.u32());
  if (nameLength > maxTextLength) return std::unexpected(RFBError::tooLarge(QStringLiteral("name")));
  RFB_TRY(name, reader_.readData(nameLength));
  if (width < 1 || width > maxDesktopSide || height < 1 || height > maxDesktopSide) {
    return std::unexpected(RFBError::protocolError(QStringLiteral("size %1x%2").arg(width).arg(height)));
  }
  // The buffer may refuse a size that passed the limits, so serverInfo_ and requestSize_ are set
  // only once it has accepted.
  if (!buffer_.resize(width, height)) return std::unexpected(RFBError::tooLarge(QStringLiteral("desktop")));
  serverInfo_ = ServerInfo{width, height, utf8Text(name), format};
  {
    std::lock_guard guard(requestLock_);
    requestSize_ = {width, height};
  }
  return *serverInfo_;
}

}  // namespace corvane::vnc
