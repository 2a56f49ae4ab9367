// A flag set over an enum class of bits that keeps every bit, named or not.
//
//   enum class ChannelControlFlag : uint32_t { First = 0x1, Last = 0x2 };
//   using ChannelControlFlags = marlrdp_core::BitFlags<ChannelControlFlag>;
//   auto f = ChannelControlFlags::from_bits(raw);       // unnamed bits retained
//   if (f.contains(ChannelControlFlag::First)) ...
//   f |= ChannelControlFlag::Last;  f.bits();
//   MARLRDP_BITFLAGS_OPERATORS(ChannelControlFlag)       // First | Last -> BitFlags
#pragma once

#include <type_traits>

namespace marlrdp_core {

// A value type as wide as the enum's underlying type. Equality compares raw bits, so sets that
// differ only in an unnamed bit are unequal.
template <typename E>
    requires std::is_enum_v<E>
class BitFlags {
public:
    using Bits = std::underlying_type_t<E>;

    constexpr BitFlags() = default;
    // Implicit on purpose: a single flag can be passed wherever a set is expected, as in
    // contains(flag).
    constexpr BitFlags(E flag) : bits_(static_cast<Bits>(flag)) {}
    static constexpr BitFlags from_bits(Bits bits) {
        BitFlags f;
        f.bits_ = bits;
        return f;
    }
    static constexpr BitFlags empty_set() { return {}; }

    constexpr Bits bits() const { return bits_; }
    constexpr bool is_empty() const { return bits_ == 0; }
    // Needs every bit of other, whereas intersects needs just one. For bits 0x1 against 0x3,
    // contains is false and intersects is true. Against an empty set, contains is true and
    // intersects false.
    constexpr bool contains(BitFlags other) const { return (bits_ & other.bits_) == other.bits_; }
    constexpr bool intersects(BitFlags other) const { return (bits_ & other.bits_) != 0; }
    // The cast narrows back to Bits, since operations on small integer types are carried out as
    // int.
    constexpr void insert(BitFlags other) { bits_ = static_cast<Bits>(bits_ | other.bits_); }
    constexpr void remove(BitFlags other) { bits_ = static_cast<Bits>(bits_ & ~other.bits_); }
    constexpr void set(BitFlags other, bool on) { on ? insert(other) : remove(other); }

    constexpr BitFlags operator|(BitFlags o) const { return from_bits(static_cast<Bits>(bits_ | o.bits_)); }
    constexpr BitFlags operator&(BitFlags o) const { return from_bits(static_cast<Bits>(bits_ & o.bits_)); }
    constexpr BitFlags operator^(BitFlags o) const { return from_bits(static_cast<Bits>(bits_ ^ o.bits_)); }
    // Flips unnamed bits too: with an 8-bit enum, 0x03 becomes 0xFC.
    constexpr BitFlags operator~() const { return from_bits(static_cast<Bits>(~bits_)); }
    constexpr BitFlags& operator|=(BitFlags o) { return *this = *this | o; }
    constexpr BitFlags& operator&=(BitFlags o) { return *this = *this & o; }
    constexpr BitFlags& operator^=(BitFlags o) { return *this = *this ^ o; }
    constexpr bool operator==(const BitFlags&) const = default;

private:
    Bits bits_ = 0;
};

}  // namespace marlrdp_core

// Two bare enumerators would not find the member operators, so these free ones are needed. Use the
// macro in the enum's own namespace, where argument-dependent lookup finds them.
#define MARLRDP_BITFLAGS_OPERATORS(E)                                                      \
    constexpr ::marlrdp_core::BitFlags<E> operator|(E a, E b) {                           \
        return ::marlrdp_core::BitFlags<E>(a) | ::marlrdp_core::BitFlags<E>(b);            \
    }                                                                                     \
    constexpr ::marlrdp_core::BitFlags<E> operator&(E a, E b) {                           \
        return ::marlrdp_core::BitFlags<E>(a) & ::marlrdp_core::BitFlags<E>(b);            \
    }
