// Deterministic sample payloads for the bulk tests, benchmarks and fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlrdp_bulk::samples {

// Text-like bytes drawn from a small vocabulary: compresses well at every level.
std::vector<std::uint8_t> text_like(std::size_t size, std::uint32_t seed);
// Bitmap-like bytes: runs of 32-bit pixels with occasional noise, and repeated rows.
std::vector<std::uint8_t> bitmap_like(std::size_t size, std::uint32_t seed);
// Uniformly random bytes: does not compress.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed);

}  // namespace marlrdp_bulk::samples
