// The ClearCodec bitmaps the decoding benchmark measures, also decoded by the tests: a 1920 x
// 1080 residual layer of runs 1 to 64 pixels long, and 20 bands of 52 rows over every column
// (short V-bar misses; or short misses, short hits and full hits in turn).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace marlrdp_graphics::clearcodec_streams {

inline constexpr std::uint16_t WIDTH = 1920, HEIGHT = 1080;

void u16(std::vector<std::uint8_t>& b, std::uint16_t v);
void u32(std::vector<std::uint8_t>& b, std::uint32_t v);
// A bitmap stream: flags, sequence number 0, the glyph index if given, and the three layers.
std::vector<std::uint8_t> bitmap(std::uint8_t flags, std::optional<std::uint16_t> glyph,
                                 const std::vector<std::uint8_t>& residual, const std::vector<std::uint8_t>& bands,
                                 const std::vector<std::uint8_t>& subcodec);

std::vector<std::uint8_t> residual_layer();
// Without hits, the layer fills the caches the layer with hits refers to.
std::vector<std::uint8_t> bands_layer(bool with_hits);
// A bitmap stream (no flags) of a residual and a bands layer.
std::vector<std::uint8_t> bitmap(const std::vector<std::uint8_t>& residual, const std::vector<std::uint8_t>& bands);

}  // namespace marlrdp_graphics::clearcodec_streams
