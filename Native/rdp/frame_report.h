// Turning the session's changed rectangles into frame callbacks: one report per processed batch
// with the union of the batch's rectangles, or one per kept rectangle for the changes held over
// several batches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "marlrdp-pdu/geometry.h"

namespace corvane_rdp {

struct FrameRect {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FrameRect&) const = default;
};

// x = left, y = top, width = (right - left) + 1, height = (bottom - top) + 1, each difference
// stopping at 0 and each sum at 65535.
FrameRect frame_rect(const marlrdp_pdu::geometry::InclusiveRectangle& r);

// The union of the rectangles of one batch.
class DirtyUnion {
 public:
  void add(const marlrdp_pdu::geometry::InclusiveRectangle& r);
  // The union so far, and empty again.
  std::optional<marlrdp_pdu::geometry::InclusiveRectangle> take();

 private:
  std::optional<marlrdp_pdu::geometry::InclusiveRectangle> union_;
};

// The changed rectangles of several batches as a few rectangles: a rectangle joins one it
// touches or whose union with it covers at most one 64 x 64 tile more than the two; beyond
// kMaxRects the rectangle joins the one that grows least. Nothing outside the added rectangles is
// covered unless a join says so, and every added pixel stays covered.
class DirtyRects {
 public:
  static constexpr std::size_t kMaxRects = 8;
  static constexpr std::uint64_t kJoinSlack = 64 * 64;

  void add(const marlrdp_pdu::geometry::InclusiveRectangle& r);
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const marlrdp_pdu::geometry::InclusiveRectangle& operator[](std::size_t i) const { return rects_[i]; }
  void clear() { count_ = 0; }

 private:
  std::array<marlrdp_pdu::geometry::InclusiveRectangle, kMaxRects> rects_{};
  std::size_t count_ = 0;
};

}  // namespace corvane_rdp
