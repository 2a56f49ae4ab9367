#include <gtest/gtest.h>

#include "Native/rdp/frame_report.h"

using corvane_rdp::DirtyUnion;
using corvane_rdp::frame_rect;
using corvane_rdp::FrameRect;
using marlrdp_pdu::geometry::InclusiveRectangle;

TEST(FrameRect, EdgesStopAtTheirBounds) {
  struct Case {
    InclusiveRectangle in;
    FrameRect out;
  };
  for (const Case& c : {
           Case{{0, 0, 799, 599}, {0, 0, 800, 600}}, Case{{10, 20, 10, 20}, {10, 20, 1, 1}},
           Case{{10, 20, 5, 3}, {10, 20, 1, 1}},              // right < left: width 1
           Case{{0, 0, 65535, 65535}, {0, 0, 65535, 65535}},  // 65536 stops at 65535
       }) {
    EXPECT_EQ(frame_rect(c.in), c.out) << c.in.left << "," << c.in.right;
  }
}

TEST(DirtyUnion, OneRectangleCoveringTheBatch) {
  DirtyUnion u;
  EXPECT_FALSE(u.take());
  u.add({10, 10, 19, 19});
  u.add({100, 5, 109, 14});
  u.add({50, 50, 40, 40});  // inverted: its first pixel
  const auto r = u.take();
  ASSERT_TRUE(r);
  EXPECT_EQ(frame_rect(*r), (FrameRect{10, 5, 100, 46}));
  EXPECT_FALSE(u.take());
}
