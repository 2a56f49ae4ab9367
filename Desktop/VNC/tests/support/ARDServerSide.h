#pragma once

// The server's side of Apple remote-desktop authentication, computed with OpenSSL's BIGNUM so that
// tests check the client against an independent implementation.

#include "Desktop/VNC/RFBSecurity.h"

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::vnc::testing {

using BNPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// A big-endian byte string as a BIGNUM, and back, left-padded with zeros to `count` bytes.
BNPtr toBN(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> fromBN(const BIGNUM* n, size_t count);

struct ARDServerSide {
  RFBSecurity::ARDParameters parameters;
  std::vector<uint8_t> serverPrivate;

  // Parameters with generator 2, the given modulus (big-endian) and a fixed server private value.
  static ARDServerSide make(std::vector<uint8_t> modulus);
  // A random prime of `bits` bits as the modulus.
  static ARDServerSide withPrime(int bits);

  // Decrypts a client response into its two 64-byte fields; false when it cannot be decrypted.
  bool decrypt(const std::vector<uint8_t>& response, std::vector<uint8_t>& usernameField,
               std::vector<uint8_t>& passwordField) const;
};

// The expected 64-byte field: the text's bytes, a zero, then `filler` bytes.
std::vector<uint8_t> ardField(const std::string& utf8, uint8_t filler);

}  // namespace corvane::vnc::testing
