/*
 * Maps security numbers from the server to the known enums and computes the client's answers for
 * two password schemes. The VNC answer encrypts the server's challenge under a key made from the
 * password. The Apple one runs a Diffie-Hellman exchange, hashes the shared value into an AES key
 * and encrypts both credentials with it. The functions keep no state between calls.
 */
#include "Desktop/VNC/RFBSecurity.h"

#include "Desktop/VNC/BigUInt.h"
#include "Desktop/VNC/RFBCrypto.h"
#include "Platform/SecureWipe.h"

#include <openssl/err.h>

#include <cstring>

namespace corvane::vnc::RFBSecurity {

namespace {

// Reports the oldest queued OpenSSL error, or "crypto" when none is queued, then empties the queue
// so leftovers are not blamed on a later call.
RFBError cryptoFailure() {
  char text[256] = "crypto";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return RFBError::connectFailed(QString::fromUtf8(text));
}

// Moves the lowest bit of b into r eight times, so the first bit out ends up highest: 0x61
// (01100001) gives 0x86 (10000110).
uint8_t reversedBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r = static_cast<uint8_t>((r << 1) | (b & 1));
    b = static_cast<uint8_t>(b >> 1);
  }
  return r;
}

// The UTF-8 bytes of the text's leading characters, as many whole characters as fit in `limit` bytes.
QByteArray leadingUTF8(const QString& text, qsizetype limit) {
  // A surrogate pair is encoded as one unit, since half of it has no UTF-8 form. With 60 bytes
  // taken and a limit of 63, a 4-byte character ends the loop.
  QByteArray out;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
    const QByteArray encoded = text.mid(i, length).toUtf8();
    if (out.size() + encoded.size() > limit) break;
    out += encoded;
    i += length;
  }
  return out;
}

}  // namespace

std::optional<SecurityType> securityType(uint8_t raw) {
  switch (raw) {
    case 0:
    case 1:
    case 2:
    case 16:
    case 19:
    case 30:
      return static_cast<SecurityType>(raw);
    default:
      return std::nullopt;
  }
}

std::optional<VeNCryptType> veNCryptType(uint32_t raw) {
  if (raw >= 256 && raw <= 262) return static_cast<VeNCryptType>(raw);
  return std::nullopt;
}

std::expected<std::array<uint8_t, 16>, RFBError> vncChallengeResponse(std::span<const uint8_t, 16> challenge,
                                                                    const QString& password) {
  QByteArray utf8 = password.toUtf8();
  std::array<uint8_t, 8> key{};
  // The cut is by bytes, not characters: of three 3-byte characters the last gives only two bytes.
  for (qsizetype i = 0; i < std::min<qsizetype>(8, utf8.size()); ++i) {
    key[static_cast<size_t>(i)] = reversedBits(static_cast<uint8_t>(utf8[i]));
  }
  platform::secureWipe(utf8);
  const auto encrypted = crypto::desEncryptECB(key, challenge);
  platform::secureWipe(key);
  if (!encrypted || encrypted->size() != 16) return std::unexpected(cryptoFailure());
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), encrypted->data(), 16);
  return out;
}

std::expected<std::vector<uint8_t>, RFBError> ardResponse(const ARDParameters& parameters, const QString& username,
                                                          const QString& password,
                                                          std::optional<std::vector<uint8_t>> privateKey,
                                                          const Filler& filler) {
  const size_t length = parameters.prime.size();
  const BigUInt p(parameters.prime);
  // A modulus of 0 would leave every reduction without effect and the power would grow without bound;
  // 1 makes every value 0. Neither is a usable Diffie-Hellman group.
  if (p.bitLength() < 2) return std::unexpected(RFBError::protocolError(QStringLiteral("DH prime")));
  if (length == 0 || parameters.serverPublic.size() != length) {
    return std::unexpected(RFBError::protocolError(QStringLiteral("DH key %1").arg(length)));
  }
  if (!privateKey) {
    privateKey = crypto::randomBytes(length);
    if (!privateKey) return std::unexpected(cryptoFailure());
  }
  const BigUInt x(*privateKey);
  const BigUInt g(parameters.generator);
  const BigUInt serverPublic(parameters.serverPublic);
  const BigUInt clientPublic = g.power(x, p);
  const BigUInt shared = serverPublic.power(x, p);

  const auto aesKey = crypto::md5(shared.bytes(length));
  if (!aesKey) return std::unexpected(cryptoFailure());

  std::vector<uint8_t> credentials;
  // Two fields of 64 bytes fill this exactly, so the vector never reallocates and leaves no copy
  // out of reach of the wipe below.
  credentials.reserve(128);
  for (const QString* text : {&username, &password}) {
    QByteArray field = leadingUTF8(*text, 63);
    credentials.insert(credentials.end(), field.begin(), field.end());
    credentials.push_back(0);
    // A 5-byte name becomes 5 bytes, a zero terminator and 58 filler bytes. The limit of 63 keeps
    // this from going below 0.
    const size_t fill = 64 - static_cast<size_t>(field.size()) - 1;
    platform::secureWipe(field);
    std::vector<uint8_t> padding;
    if (filler) {
      padding = filler(fill);
    } else if (auto random = crypto::randomBytes(fill)) {
      padding = std::move(*random);
    } else {
      platform::secureWipe(credentials);
      return std::unexpected(cryptoFailure());
    }
    // A filler that gives too few or too many bytes is zero-filled or cut, so the password field
    // stays at offset 64.
    padding.resize(fill, 0);
    credentials.insert(credentials.end(), padding.begin(), padding.end());
  }
  auto encrypted = crypto::aes128EncryptECB(*aesKey, credentials);
  platform::secureWipe(credentials);
  if (!encrypted) return std::unexpected(cryptoFailure());
  const std::vector<uint8_t> publicBytes = clientPublic.bytes(length);
  encrypted->insert(encrypted->end(), publicBytes.begin(), publicBytes.end());
  return std::move(*encrypted);
}

}  // namespace corvane::vnc::RFBSecurity
