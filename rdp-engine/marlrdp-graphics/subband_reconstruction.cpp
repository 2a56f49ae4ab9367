/*
 * Codes a coefficient band in place as wrapping 16-bit differences and undoes it.
 */
#include "marlrdp-graphics/subband_reconstruction.h"

namespace marlrdp_graphics::subband_reconstruction {

void encode(std::span<std::int16_t> band) {
    // Runs from the end so that band[i - 1] still holds its original value when subtracted.
    for (std::size_t i = band.size(); i-- > 1;) {
        band[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(band[i]) - static_cast<std::uint16_t>(band[i - 1]));
    }
}

void decode(std::span<std::int16_t> band) {
    for (std::size_t i = 1; i < band.size(); ++i) {
        band[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(band[i]) + static_cast<std::uint16_t>(band[i - 1]));
    }
}

}  // namespace marlrdp_graphics::subband_reconstruction
