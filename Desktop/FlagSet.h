#pragma once

#include <type_traits>

namespace corvane {

// A set of bit flags over an enum class whose enumerators are single bits. The raw value keeps
// every bit, named or not, so a set read from outside survives unchanged.
template <typename E>
class FlagSet {
 public:
  using Raw = std::underlying_type_t<E>;

  constexpr FlagSet() = default;
  constexpr FlagSet(E flag) : raw_(static_cast<Raw>(flag)) {}  // NOLINT: a single flag is a set
  static constexpr FlagSet fromRaw(Raw raw) {
    FlagSet set;
    set.raw_ = raw;
    return set;
  }

  constexpr Raw rawValue() const { return raw_; }
  constexpr bool isEmpty() const { return raw_ == 0; }
  constexpr bool contains(FlagSet other) const { return (raw_ & other.raw_) == other.raw_; }
  constexpr void insert(FlagSet other) { raw_ = static_cast<Raw>(raw_ | other.raw_); }
  constexpr void remove(FlagSet other) { raw_ = static_cast<Raw>(raw_ & ~other.raw_); }

  friend constexpr FlagSet operator|(FlagSet a, FlagSet b) { return fromRaw(static_cast<Raw>(a.raw_ | b.raw_)); }
  friend constexpr FlagSet operator&(FlagSet a, FlagSet b) { return fromRaw(static_cast<Raw>(a.raw_ & b.raw_)); }
  friend constexpr FlagSet operator-(FlagSet a, FlagSet b) { return fromRaw(static_cast<Raw>(a.raw_ & ~b.raw_)); }
  constexpr bool operator==(const FlagSet&) const = default;

 private:
  Raw raw_ = 0;
};

}  // namespace corvane
