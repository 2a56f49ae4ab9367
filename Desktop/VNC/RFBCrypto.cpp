/*
 * Wraps OpenSSL's EVP and random functions for the RFB authentication steps. The two hashes share
 * digest() and the two ciphers share encryptECB(); failures come back as an empty optional, with
 * no partial output.
 */
#include "Desktop/VNC/RFBCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace corvane::vnc::crypto {

namespace {

// N must equal the digest's real output size; the length check turns a mismatch into a failure.
template <size_t N>
std::optional<std::array<uint8_t, N>> digest(const EVP_MD* md, std::span<const uint8_t> data) {
  std::array<uint8_t, N> out{};
  unsigned int length = 0;
  if (!md || EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1 || length != N) {
    return std::nullopt;
  }
  return out;
}

// The key is a bare pointer, so the caller must supply as many bytes as the cipher reads: 24 for
// triple DES, 16 for AES-128.
std::optional<std::vector<uint8_t>> encryptECB(const EVP_CIPHER* cipher, const uint8_t* key, std::span<const uint8_t> data,
                                               size_t block) {
  if (!cipher || data.size() % block != 0 || data.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context || EVP_EncryptInit_ex(context.get(), cipher, nullptr, key, nullptr) != 1) return std::nullopt;
  // With padding on, OpenSSL would add a whole block to aligned input, turning 16 bytes into 24
  // for DES.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  std::vector<uint8_t> out(data.size() + block);
  int written = 0;
  int tail = 0;
  if (EVP_EncryptUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + written, &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(written + tail));
  if (out.size() != data.size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::array<uint8_t, 16>> md5(std::span<const uint8_t> data) { return digest<16>(EVP_md5(), data); }

std::optional<std::array<uint8_t, 32>> sha256(std::span<const uint8_t> data) { return digest<32>(EVP_sha256(), data); }

std::optional<std::vector<uint8_t>> desEncryptECB(std::span<const uint8_t, 8> key, std::span<const uint8_t> data) {
  uint8_t tripled[24];
  // With three equal keys the middle decryption undoes the first encryption, leaving a single DES
  // pass.
  for (size_t i = 0; i < 24; ++i) tripled[i] = key[i % 8];
  auto out = encryptECB(EVP_des_ede3_ecb(), tripled, data, 8);
  // The result is held until the key copy is erased, on failure too.
  OPENSSL_cleanse(tripled, sizeof tripled);
  return out;
}

std::optional<std::vector<uint8_t>> aes128EncryptECB(std::span<const uint8_t, 16> key, std::span<const uint8_t> data) {
  return encryptECB(EVP_aes_128_ecb(), key.data(), data, 16);
}

std::optional<std::vector<uint8_t>> randomBytes(size_t count) {
  std::vector<uint8_t> out(count);
  if (count == 0) return out;
  // RAND_bytes takes an int count, so larger requests are refused before the cast.
  if (count > static_cast<size_t>(INT_MAX) || RAND_bytes(out.data(), static_cast<int>(count)) != 1) return std::nullopt;
  return out;
}

}  // namespace corvane::vnc::crypto
