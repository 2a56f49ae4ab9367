// Bit strings written most significant bit first, for hand-built RLGR codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "marlrdp-bulk/tests/support/bit_builder.h"

class Bits {
public:
    Bits& put(std::uint32_t value, unsigned count) {
        bits_.put(value, count);
        return *this;
    }
    Bits& ones(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) bits_.put(1, 1);
        return *this;
    }
    // A Golomb-Rice code of `value` with parameter kr.
    Bits& golomb_rice(std::uint32_t value, unsigned kr) { return ones(value >> kr).put(0, 1).put(value, kr); }
    std::vector<std::uint8_t> bytes() const { return bits_.bytes(); }

private:
    marlrdp_bulk::samples::MsbBits bits_;
};
