// A cursor over a read-only bit slice; bits are numbered from the most significant bit of each byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace marlrdp_graphics::utils {

// `len` bits starting at bit `start_bit` (0 to 7, from the most significant) of bytes[0].
struct BitSlice {
    std::span<const std::uint8_t> bytes;
    std::size_t start_bit = 0;
    std::size_t len = 0;

    bool operator[](std::size_t i) const {
        const std::size_t bit = start_bit + i;
        return ((bytes[bit / 8] >> (7 - bit % 8)) & 1u) != 0;
    }
};

class Bits {
public:
    explicit Bits(std::span<const std::uint8_t> bytes) : bytes_(bytes), len_(bytes.size() * 8) {}

    std::size_t remaining_bits() const { return len_; }
    std::size_t bit_phase() const { return bit_phase_; }
    BitSlice remaining() const { return BitSlice{bytes_.subspan(pos_), start_bit_, len_}; }

    // The first `at` remaining bits; the cursor moves past them. `at` is clamped to what remains.
    BitSlice split_to(std::size_t at);
    // The same, but no value and no movement when `at` exceeds what remains.
    std::optional<BitSlice> try_split_to(std::size_t at);

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;        // byte position
    std::size_t start_bit_ = 0;  // 0 to 7 within bytes_[pos_]
    std::size_t len_ = 0;        // remaining bits
    std::size_t bit_phase_ = 0;  // bits taken, modulo 8
};

}  // namespace marlrdp_graphics::utils
