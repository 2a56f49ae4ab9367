// Builds bit strings for hand-made compressed streams in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace marlrdp_bulk::samples {

// Most significant bit first (MPPC).
class MsbBits {
public:
    MsbBits& put(std::uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) bit((value >> i) & 1u);
        return *this;
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }
    unsigned bit_count() const { return bits_; }

private:
    void bit(std::uint32_t b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
        ++bits_;
    }
    std::vector<std::uint8_t> bytes_;
    unsigned bits_ = 0;
};

// Least significant bit first (NCRUSH); pads to at least four bytes.
class LsbBits {
public:
    LsbBits& put(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1u);
        return *this;
    }
    std::vector<std::uint8_t> bytes(std::size_t min_size = 4) const {
        auto out = bytes_;
        while (out.size() < min_size) out.push_back(0);
        return out;
    }

private:
    void bit(std::uint32_t b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(1u << (bits_ % 8));
        ++bits_;
    }
    std::vector<std::uint8_t> bytes_;
    unsigned bits_ = 0;
};

}  // namespace marlrdp_bulk::samples
