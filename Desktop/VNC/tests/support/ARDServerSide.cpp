/*
 * Plays the server in a Diffie-Hellman exchange: make() derives a public value from a fixed
 * private one, and decrypt() later raises the client's public value to that same private exponent
 * to reach the shared secret. The MD5 of that secret is the AES-128 key for the credentials. A
 * response is 128 encrypted bytes followed by the client's public value, and ardField() builds
 * what one decrypted half should hold.
 */
#include "Desktop/VNC/tests/support/ARDServerSide.h"

#include "Desktop/VNC/RFBCrypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace corvane::vnc::testing {

namespace {

using BNContext = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

}  // namespace

BNPtr toBN(const std::vector<uint8_t>& bytes) {
  return BNPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_free);
}

std::vector<uint8_t> fromBN(const BIGNUM* n, size_t count) {
  std::vector<uint8_t> out(count);
  BN_bn2binpad(n, out.data(), static_cast<int>(count));
  return out;
}

ARDServerSide ARDServerSide::make(std::vector<uint8_t> modulus) {
  ARDServerSide s;
  // Taken before the move below empties the vector.
  const size_t length = modulus.size();
  s.parameters.generator = 2;
  s.parameters.prime = std::move(modulus);
  s.serverPrivate.assign(length, 0x5A);
  BNContext context(BN_CTX_new(), &BN_CTX_free);
  BNPtr g = toBN({2}), y = toBN(s.serverPrivate), p = toBN(s.parameters.prime), v(BN_new(), &BN_free);
  BN_mod_exp(v.get(), g.get(), y.get(), p.get(), context.get());
  s.parameters.serverPublic = fromBN(v.get(), length);
  return s;
}

ARDServerSide ARDServerSide::withPrime(int bits) {
  BNPtr prime(BN_new(), &BN_free);
  BN_generate_prime_ex(prime.get(), bits, 0, nullptr, nullptr, nullptr);
  // The byte count is exact for a multiple of 8 bits: 512 gives 64 bytes.
  return make(fromBN(prime.get(), static_cast<size_t>(bits / 8)));
}

bool ARDServerSide::decrypt(const std::vector<uint8_t>& response, std::vector<uint8_t>& usernameField,
                            std::vector<uint8_t>& passwordField) const {
  const size_t length = parameters.prime.size();
  if (response.size() != 128 + length) return false;
  BNContext context(BN_CTX_new(), &BN_CTX_free);
  BNPtr p = toBN(parameters.prime), y = toBN(serverPrivate), shared(BN_new(), &BN_free);
  BNPtr clientPublic = toBN(std::vector<uint8_t>(response.begin() + 128, response.end()));
  BN_mod_exp(shared.get(), clientPublic.get(), y.get(), p.get(), context.get());
  // The hash covers leading zeros too, so the secret is padded to the modulus length; a shorter
  // form would give another key.
  const auto key = crypto::md5(fromBN(shared.get(), length));
  if (!key) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  EVP_DecryptInit_ex(cipher.get(), EVP_aes_128_ecb(), nullptr, key->data(), nullptr);
  // The plaintext is exactly eight 16-byte blocks; with padding on, the last block would be taken
  // for padding.
  EVP_CIPHER_CTX_set_padding(cipher.get(), 0);
  std::vector<uint8_t> plain(128 + 16);
  int n = 0, tail = 0;
  EVP_DecryptUpdate(cipher.get(), plain.data(), &n, response.data(), 128);
  EVP_DecryptFinal_ex(cipher.get(), plain.data() + n, &tail);
  usernameField.assign(plain.begin(), plain.begin() + 64);
  passwordField.assign(plain.begin() + 64, plain.begin() + 128);
  return n + tail == 128;
}

std::vector<uint8_t> ardField(const std::string& utf8, uint8_t filler) {
  std::vector<uint8_t> field(utf8.begin(), utf8.end());
  field.push_back(0);
  // Also cuts: text of 64 bytes or more loses its tail and the zero.
  field.resize(64, filler);
  return field;
}

}  // namespace corvane::vnc::testing
