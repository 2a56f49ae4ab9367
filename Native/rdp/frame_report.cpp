#include "Native/rdp/frame_report.h"

#include <algorithm>
#include <utility>

namespace corvane_rdp {

namespace {

std::uint16_t extent(std::uint16_t from, std::uint16_t to) {
  const std::uint32_t difference = to > from ? std::uint32_t{to} - from : 0;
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

std::optional<marlrdp_pdu::geometry::InclusiveRectangle> DirtyUnion::take() {
  return std::exchange(union_, std::nullopt);
}

}  // namespace corvane_rdp
