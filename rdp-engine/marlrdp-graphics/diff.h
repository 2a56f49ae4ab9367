// A rectangle by position and size, covering x <= column < x + width and y <= row < y + height.
#pragma once

#include <cstddef>
#include <optional>

namespace marlrdp_graphics::diff {

struct Rect {
    std::size_t x = 0;
    std::size_t y = 0;
    std::size_t width = 0;
    std::size_t height = 0;

    // The common area; none when the rectangles only touch or do not meet.
    std::optional<Rect> intersect(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};

}  // namespace marlrdp_graphics::diff
