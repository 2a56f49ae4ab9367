/*
 * Intersects two rectangles one axis at a time, from the larger start to the smaller end.
 */
#include "marlrdp-graphics/diff.h"

#include <algorithm>
#include <limits>

namespace marlrdp_graphics::diff {

namespace {
std::size_t saturating_add(std::size_t a, std::size_t b) {
    // Unclamped, an end past the maximum would wrap to a small value and hide a real overlap.
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max() : a + b;
}
}  // namespace

std::optional<Rect> Rect::intersect(const Rect& other) const {
    const std::size_t left = std::max(x, other.x);
    const std::size_t right = std::min(saturating_add(x, width), saturating_add(other.x, other.width));
    const std::size_t top = std::max(y, other.y);
    const std::size_t bottom = std::min(saturating_add(y, height), saturating_add(other.y, other.height));
    // Testing first keeps the unsigned subtractions from wrapping; x = 0 and x = 5, both 10 wide,
    // give left 5, right 10, width 5.
    if (left < right && top < bottom) return Rect{left, top, right - left, bottom - top};
    return std::nullopt;
}

}  // namespace marlrdp_graphics::diff
