// Differential coding of the LL3 subband of a RemoteFX tile component.
#pragma once

#include <cstdint>
#include <span>

namespace marlrdp_graphics::subband_reconstruction {

// Replaces each entry from the second on by its difference to the value its predecessor had
// (16-bit wrapping).
void encode(std::span<std::int16_t> band);

// The inverse: running sum from the second entry on (16-bit wrapping).
void decode(std::span<std::int16_t> band);

}  // namespace marlrdp_graphics::subband_reconstruction
