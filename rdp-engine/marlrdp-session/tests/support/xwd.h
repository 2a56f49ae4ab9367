// The root window of an X display through `xwd -root`, as 8-bit red, green, blue per pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marlrdp_session::test {

struct RgbImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
};

// Parses a ZPixmap XWD dump of 16, 24 or 32 bits per pixel (true colour).
std::optional<RgbImage> parse_xwd(const std::vector<std::uint8_t>& bytes);

}  // namespace marlrdp_session::test
