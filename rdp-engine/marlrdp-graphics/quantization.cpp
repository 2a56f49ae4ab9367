#include "marlrdp-graphics/quantization.h"

#include <array>

namespace marlrdp_graphics::quantization {

namespace {

struct Band {
    std::size_t first;
    std::size_t size;
    std::uint8_t Quant::*value;
};

constexpr std::array<Band, 10> BANDS = {{
    {0, 1024, &Quant::hl1},
    {1024, 1024, &Quant::lh1},
    {2048, 1024, &Quant::hh1},
    {3072, 256, &Quant::hl2},
    {3328, 256, &Quant::lh2},
    {3584, 256, &Quant::hh2},
    {3840, 64, &Quant::hl3},
    {3904, 64, &Quant::lh3},
    {3968, 64, &Quant::hh3},
    {4032, 64, &Quant::ll3},
}};

void shift_left(std::int16_t* band, std::size_t size, unsigned shift) {
    for (std::size_t i = 0; i < size; ++i) {
        band[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(band[i]) << shift));
    }
}

void shift_right(std::int16_t* band, std::size_t size, unsigned shift) {
    for (std::size_t i = 0; i < size; ++i) band[i] = static_cast<std::int16_t>(band[i] >> shift);
}

}  // namespace

void decode(std::span<std::int16_t, 4096> coefficients, const Quant& quant) {
    for (const auto& band : BANDS) {
        const unsigned q = quant.*band.value;
        if (q > 1) shift_left(coefficients.data() + band.first, band.size, q - 1);
    }
}

void encode(std::span<std::int16_t, 4096> coefficients, const Quant& quant) {
    for (const auto& band : BANDS) {
        const unsigned q = quant.*band.value;
        if (q > 1) shift_right(coefficients.data() + band.first, band.size, q - 1);
    }
}

}  // namespace marlrdp_graphics::quantization
