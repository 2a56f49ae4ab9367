/*
 * Gathers changed rectangles and converts them to a position and a size. Edges are inclusive, so
 * left 10 and right 19 make a width of 10. DirtyUnion keeps one bounding rectangle until take
 * empties it, while DirtyRects keeps several to cover fewer unchanged pixels.
 */
#include "Native/rdp/frame_report.h"

#include <algorithm>
#include <utility>

namespace corvane_rdp {

namespace {

std::uint16_t extent(std::uint16_t from, std::uint16_t to) {
  const std::uint32_t difference = to > from ? std::uint32_t{to} - from : 0;
  // The sum is formed in 32 bits because edges 0 and 65535 give 65536, which would wrap to a width
  // of 0.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(difference + 1, 65535));
}

}  // namespace

FrameRect frame_rect(const marlrdp_pdu::geometry::InclusiveRectangle& r) {
  return {r.left, r.top, extent(r.left, r.right), extent(r.top, r.bottom)};
}

void DirtyUnion::add(const marlrdp_pdu::geometry::InclusiveRectangle& r) {
  // A rectangle whose right or bottom edge lies before its left or top one covers its first column or row.
  marlrdp_pdu::geometry::InclusiveRectangle fixed = r;
  fixed.right = std::max(r.left, r.right);
  fixed.bottom = std::max(r.top, r.bottom);
  if (!union_) {
    union_ = fixed;
    return;
  }
  union_->left = std::min(union_->left, fixed.left);
  union_->top = std::min(union_->top, fixed.top);
  union_->right = std::max(union_->right, fixed.right);
  union_->bottom = std::max(union_->bottom, fixed.bottom);
}

namespace {

using marlrdp_pdu::geometry::InclusiveRectangle;

InclusiveRectangle united(const InclusiveRectangle& a, const InclusiveRectangle& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

std::uint64_t area(const InclusiveRectangle& r) {
  // Edges must be in order, as both add methods ensure, or the difference wraps. A full 65536 x
  // 65536 area needs more than 32 bits.
  return (std::uint64_t{r.right} - r.left + 1) * (std::uint64_t{r.bottom} - r.top + 1);
}

}  // namespace

void DirtyRects::add(const InclusiveRectangle& r) {
  InclusiveRectangle joined = r;
  joined.right = std::max(r.left, r.right);
  joined.bottom = std::max(r.top, r.bottom);
  // Join every kept rectangle that is worth it; a join can make the next one worth it too.
  for (bool again = true; again;) {
    again = false;
    for (std::size_t i = 0; i < count_; ++i) {
      const InclusiveRectangle both = united(rects_[i], joined);
      // Two 64 x 64 tiles one tile apart join, as 12288 <= 4096 + 4096 + 4096; two tiles apart,
      // 16384 is too much.
      if (area(both) <= area(rects_[i]) + area(joined) + kJoinSlack) {
        joined = both;
        // The last rectangle fills the hole, so order is not kept. Each join lowers count_, which
        // ends the outer loop.
        rects_[i] = rects_[--count_];
        again = true;
        break;
      }
    }
  }
  if (count_ < kMaxRects) {
    rects_[count_++] = joined;
    return;
  }
  std::size_t best = 0;
  std::uint64_t growth = UINT64_MAX;
  for (std::size_t i = 0; i < count_; ++i) {
    // Never negative, since the union contains rects_[i]. The grown rectangle is not compared with
    // the others again, so kept rectangles may overlap.
    const std::uint64_t g = area(united(rects_[i], joined)) - area(rects_[i]);
    if (g < growth) {
      growth = g;
      best = i;
    }
  }
  rects_[best] = united(rects_[best], joined);
}

std::optional<marlrdp_pdu::geometry::InclusiveRectangle> DirtyUnion::take() {
  return std::exchange(union_, std::nullopt);
}

}  // namespace corvane_rdp
