// The three-level 5/3 lifting wavelet transform of RemoteFX tile components.
//
// Subband layout of the 4096 coefficients (each subband row-major):
//   HL1 0, LH1 1024, HH1 2048 (32 x 32); HL2 3072, LH2 3328, HH2 3584 (16 x 16);
//   HL3 3840, LH3 3904, HH3 3968, LL3 4032 (8 x 8).
// The first letter names the horizontal filter, the second the vertical one.
#pragma once

#include <cstdint>
#include <span>

#include "marlrdp-pdu/codecs/rfx.h"

namespace marlrdp_graphics::dwt {

inline constexpr std::size_t TILE_COEFFICIENTS = 4096;

// Subbands to 64 x 64 samples (row-major), in place. `temp` is scratch.
void decode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp);

// quantization::decode(buffer, quant) and then decode(buffer, temp), with the scaling done as the
// wavelet reads each subband.
void decode_dequantized(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp,
                        const marlrdp_pdu::codecs::rfx::Quant& quant);

// 64 x 64 samples to subbands, in place. `temp` is scratch.
void encode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp);

}  // namespace marlrdp_graphics::dwt
