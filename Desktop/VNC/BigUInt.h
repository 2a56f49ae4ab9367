#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::vnc {

// An unsigned integer of any size: 32-bit limbs, least significant first, never a zero limb at the
// top (zero is no limbs at all). Enough arithmetic for a Diffie-Hellman key exchange.
class BigUInt {
 public:
  BigUInt() = default;
  explicit BigUInt(uint64_t value);
  // Big-endian bytes; leading zero bytes are allowed.
  explicit BigUInt(std::span<const uint8_t> bytes);

  // The value big-endian in exactly `count` bytes: zero bytes in front, bytes beyond `count` dropped.
  std::vector<uint8_t> bytes(size_t count) const;

  bool isZero() const { return limbs_.empty(); }
  size_t bitLength() const;
  const std::vector<uint32_t>& limbs() const { return limbs_; }

  BigUInt operator*(const BigUInt& other) const;
  BigUInt shiftedLeft(size_t bits) const;
  // The remainder of self divided by m; self when m is zero.
  BigUInt modulo(const BigUInt& m) const;
  // self ^ e mod m. Callers must refuse a modulus below 2: with zero no reduction happens and the
  // value would grow without bound.
  BigUInt power(const BigUInt& e, const BigUInt& modulus) const;

  bool operator<(const BigUInt& other) const;
  bool operator<=(const BigUInt& other) const { return !(other < *this); }
  bool operator==(const BigUInt&) const = default;

 private:
  void trim();
  bool testBit(size_t bit) const;

  std::vector<uint32_t> limbs_;
};

}  // namespace corvane::vnc
