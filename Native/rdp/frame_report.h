// Turning the session's changed rectangles into frame callbacks: one report per processed batch
// with the union of the batch's rectangles.
#pragma once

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

}  // namespace corvane_rdp
