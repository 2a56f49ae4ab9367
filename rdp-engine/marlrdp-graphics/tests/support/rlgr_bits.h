// Bit strings written most significant bit first, for hand-built RLGR codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Bits {
public:
    Bits& put(std::uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) bit((value >> i) & 1u);
        return *this;
    }
    Bits& ones(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) bit(1);
        return *this;
    }
    // A Golomb-Rice code of `value` with parameter kr.
    Bits& golomb_rice(std::uint32_t value, unsigned kr) { return ones(value >> kr).put(0, 1).put(value, kr); }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    void bit(std::uint32_t b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
        ++bits_;
    }
    std::vector<std::uint8_t> bytes_;
    std::size_t bits_ = 0;
};
