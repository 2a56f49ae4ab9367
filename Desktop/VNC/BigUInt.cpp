/*
 * Unsigned big-number arithmetic on 32-bit limbs, with conversion from and to big-endian bytes.
 * The pieces meet in power, which reduces the base with modulo, then squares, multiplies and
 * reduces while it walks the exponent's bits with bitLength and testBit. Results that can end with
 * zero limbs on top go through trim before they are returned, because comparison, bitLength and
 * the zero test rely on the limb count. The operations build their result in a new object, so a
 * number can be multiplied by itself.
 */
#include "Desktop/VNC/BigUInt.h"

#include <bit>

namespace corvane::vnc {

BigUInt::BigUInt(uint64_t value) {
  // Zero never enters the loop and so stays without limbs; 2^32 gives the limbs 0 and 1.
  while (value != 0) {
    limbs_.push_back(static_cast<uint32_t>(value));
    value >>= 32;
  }
}

BigUInt::BigUInt(std::span<const uint8_t> bytes) {
  // From the end, every four bytes are one limb; a shorter group at the front is the top limb.
  size_t end = bytes.size();
  limbs_.reserve(bytes.size() / 4 + 1);
  // The five bytes 01 02 03 04 05 give the limbs 0x02030405 and then 0x01.
  while (end > 0) {
    const size_t start = end >= 4 ? end - 4 : 0;
    uint32_t limb = 0;
    for (size_t i = start; i < end; ++i) limb = (limb << 8) | bytes[i];
    limbs_.push_back(limb);
    end = start;
  }
  trim();
}

void BigUInt::trim() {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

std::vector<uint8_t> BigUInt::bytes(size_t count) const {
  std::vector<uint8_t> out(count, 0);
  // i counts from the least significant byte, so 0x1234 in four bytes is 00 00 12 34, and in one
  // byte just 34.
  for (size_t i = 0; i < count; ++i) {
    const size_t limb = i / 4;
    if (limb >= limbs_.size()) break;
    out[count - 1 - i] = static_cast<uint8_t>(limbs_[limb] >> (8 * (i % 4)));
  }
  return out;
}

size_t BigUInt::bitLength() const {
  if (limbs_.empty()) return 0;
  return 32 * (limbs_.size() - 1) + static_cast<size_t>(std::bit_width(limbs_.back()));
}

bool BigUInt::testBit(size_t bit) const {
  const size_t limb = bit / 32;
  return limb < limbs_.size() && ((limbs_[limb] >> (bit % 32)) & 1u) != 0;
}

bool BigUInt::operator<(const BigUInt& other) const {
  // Comparing counts is enough only because the top limb is never zero; with equal counts the
  // highest differing limb decides.
  if (limbs_.size() != other.limbs_.size()) return limbs_.size() < other.limbs_.size();
  for (size_t i = limbs_.size(); i-- > 0;) {
    if (limbs_[i] != other.limbs_[i]) return limbs_[i] < other.limbs_[i];
  }
  return false;
}

BigUInt BigUInt::operator*(const BigUInt& other) const {
  BigUInt result;
  if (isZero() || other.isZero()) return result;
  result.limbs_.assign(limbs_.size() + other.limbs_.size(), 0);
  for (size_t i = 0; i < limbs_.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < other.limbs_.size(); ++j) {
      // This cannot overflow: (2^32 - 1)^2 plus two terms of at most 2^32 - 1 comes to 2^64 - 1 at
      // worst.
      const uint64_t sum = static_cast<uint64_t>(limbs_[i]) * other.limbs_[j] + result.limbs_[i + j] + carry;
      result.limbs_[i + j] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
    }
    size_t k = i + other.limbs_.size();
    while (carry != 0) {
      const uint64_t sum = static_cast<uint64_t>(result.limbs_[k]) + carry;
      result.limbs_[k] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
      ++k;
    }
  }
  result.trim();
  return result;
}

BigUInt BigUInt::shiftedLeft(size_t bits) const {
  if (isZero()) return {};
  const size_t whole = bits / 32;
  const unsigned part = static_cast<unsigned>(bits % 32);
  BigUInt result;
  result.limbs_.assign(whole, 0);
  result.limbs_.insert(result.limbs_.end(), limbs_.begin(), limbs_.end());
  result.limbs_.push_back(0);
  // Going from the top down leaves limbs_[i - 1] unshifted until its high bits have been taken.
  // With part 0 the shift by 32 - part would be undefined on a 32-bit limb, so the step is
  // skipped.
  if (part != 0) {
    for (size_t i = result.limbs_.size() - 1; i > whole; --i) {
      result.limbs_[i] = (result.limbs_[i] << part) | (result.limbs_[i - 1] >> (32 - part));
    }
    result.limbs_[whole] <<= part;
  }
  result.trim();
  return result;
}

BigUInt BigUInt::modulo(const BigUInt& m) const {
  if (m.isZero() || *this < m) return *this;
  // Long division by whole limbs (Knuth's algorithm D); only the remainder is kept. It gives the
  // same remainder as shifting and subtracting bit by bit, in time quadratic in the limb count, which
  // keeps a modular power of a 8192-bit key to a few seconds at most.
  const size_t n = m.limbs_.size();
  // The general path reads vn[n - 2] and needs two limbs. Here the remainder stays below a 32-bit
  // divisor, so joining the next limb to it fits in 64 bits.
  if (n == 1) {
    const uint64_t divisor = m.limbs_[0];
    uint64_t remainder = 0;
    for (size_t i = limbs_.size(); i-- > 0;) remainder = ((remainder << 32) | limbs_[i]) % divisor;
    return BigUInt(remainder);
  }
  const size_t count = limbs_.size();
  // Shifting both numbers left by s sets the divisor's top bit, which keeps the quotient estimates
  // close. The shifts are widened to 64 bits because s can be 0, making 32 - s a shift by 32.
  const unsigned s = static_cast<unsigned>(std::countl_zero(m.limbs_.back()));
  std::vector<uint32_t> vn(n);
  for (size_t i = n - 1; i > 0; --i) {
    vn[i] = static_cast<uint32_t>((static_cast<uint64_t>(m.limbs_[i]) << s) | (static_cast<uint64_t>(m.limbs_[i - 1]) >> (32 - s)));
  }
  vn[0] = static_cast<uint32_t>(static_cast<uint64_t>(m.limbs_[0]) << s);
  std::vector<uint32_t> un(count + 1);
  un[count] = static_cast<uint32_t>(static_cast<uint64_t>(limbs_[count - 1]) >> (32 - s));
  for (size_t i = count - 1; i > 0; --i) {
    un[i] = static_cast<uint32_t>((static_cast<uint64_t>(limbs_[i]) << s) | (static_cast<uint64_t>(limbs_[i - 1]) >> (32 - s)));
  }
  un[0] = static_cast<uint32_t>(static_cast<uint64_t>(limbs_[0]) << s);

  constexpr uint64_t base = uint64_t{1} << 32;
  for (size_t j = count - n + 1; j-- > 0;) {
    const uint64_t top = (static_cast<uint64_t>(un[j + n]) << 32) | un[j + n - 1];
    uint64_t qhat = top / vn[n - 1];
    uint64_t rhat = top % vn[n - 1];
    // The estimate comes from the top limbs alone; the next divisor limb corrects it to at most
    // one too large. Once rhat reaches base the test must stop, as rhat << 32 would overflow.
    while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= base) break;
    }
    int64_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t product = qhat * vn[i];
      const int64_t t = static_cast<int64_t>(un[i + j]) - k - static_cast<int64_t>(product & 0xFFFFFFFFu);
      un[i + j] = static_cast<uint32_t>(t);
      // t >> 32 is zero or negative, so subtracting it adds the borrow to the product's high half.
      k = static_cast<int64_t>(product >> 32) - (t >> 32);
    }
    const int64_t t = static_cast<int64_t>(un[j + n]) - k;
    un[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {
      // qhat was one too large: add the divisor back.
      uint64_t carry = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t sum = static_cast<uint64_t>(un[i + j]) + vn[i] + carry;
        un[i + j] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
      }
      un[j + n] = static_cast<uint32_t>(un[j + n] + carry);
    }
  }
  BigUInt r;
  r.limbs_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // Undoes the shift by s, which scaled the remainder along with both operands.
    r.limbs_[i] = static_cast<uint32_t>((static_cast<uint64_t>(un[i]) >> s) | (static_cast<uint64_t>(un[i + 1]) << (32 - s)));
  }
  r.trim();
  return r;
}

BigUInt BigUInt::power(const BigUInt& e, const BigUInt& modulus) const {
  const BigUInt base = modulo(modulus);
  BigUInt result(1);
  // From the top bit down: for exponent 5 (binary 101) the result goes 1, b, b^2, b^5, reduced
  // after each product. A zero exponent returns 1.
  for (size_t bit = e.bitLength(); bit-- > 0;) {
    result = (result * result).modulo(modulus);
    if (e.testBit(bit)) result = (result * base).modulo(modulus);
  }
  return result;
}

}  // namespace corvane::vnc
