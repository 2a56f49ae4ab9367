// The reduce-extrapolate variant of the RemoteFX wavelet transform (progressive RemoteFX).
//
// A level on a signal of nL + nH samples gives nL low and nH high values: (33, 31) on the 64-wide
// tile, (17, 16) on the 33-wide LL1, (9, 8) on the 17-wide LL2. A block with counts (nL, nH)
// stores, from its start: HL at 0 (nL x nH), LH at nL*nH (nH x nL), HH at 2*nL*nH (nH x nH),
// LL at nH*(nH + 2*nL) (nL x nL). The level-2 block starts at 3007, the level-3 block at 3807.
// Divisions by two round toward zero; sums are 32-bit and stored values are truncated to 16 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace marlrdp_graphics::dwt_extrapolate {

void decode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp);
// `decode` of the component dequantization of `coefficients` into `buffer`, each value dequantized
// as the transform reads it. `quant` holds one value per band, in the order LL3, HL3, LH3, HH3, HL2,
// LH2, HH2, HL1, LH1, HH1: 6 keeps a value, q < 6 gives (v + 2^(5-q)) >> (6-q), q > 6 gives v * 2^(q-6)
// saturated to 16 bits. Returns false, having done nothing, where the kernels in use have no such
// path or a value is above 15; the caller then dequantizes and calls `decode`.
bool decode_dequantized(std::span<const std::int16_t, 4096> coefficients, const std::array<std::uint8_t, 10>& quant,
                        std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp);
void encode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp);

// One two-dimensional level on the block at the start of `buffer`. Nothing happens unless both
// `buffer` and `temp` hold (nL + nH)^2 entries and nL + nH is at most 64.
void decode_block(std::span<std::int16_t> buffer, std::span<std::int16_t> temp, std::size_t nl, std::size_t nh);
void encode_block(std::span<std::int16_t> buffer, std::span<std::int16_t> temp, std::size_t nl, std::size_t nh);

// One inverse row: nl low and nh high values into nl + nh samples.
void idwt_row(const std::int16_t* low, std::size_t nl, const std::int16_t* high, std::size_t nh, std::int16_t* dst);

// One forward row of nl + nh samples; low outputs go to dst[low_at + i], high outputs to dst[high_at + i].
void dwt_row_scattered(const std::int16_t* src, std::int16_t* dst, std::size_t low_at, std::size_t high_at,
                       std::size_t nl, std::size_t nh);

}  // namespace marlrdp_graphics::dwt_extrapolate
