/*
 * Checks how changed screen areas are turned into rectangles to report. Input rectangles have
 * inclusive edges, while frame_rect gives an origin with a width and height, so the expected
 * values here are in that second form. DirtyUnion folds a batch into one rectangle that take()
 * hands over, while DirtyRects keeps several apart and joins those that lie close.
 */
#include <gtest/gtest.h>

#include "Native/rdp/frame_report.h"

using corvane_rdp::DirtyUnion;
using corvane_rdp::frame_rect;
using corvane_rdp::FrameRect;
using marlrdp_pdu::geometry::InclusiveRectangle;

// Inclusive edges make the width right - left + 1, so 0 to 799 gives 800 and equal edges give 1.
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
  // Counts as the pixel 50,50, which still stretches the bottom edge.
  u.add({50, 50, 40, 40});  // inverted: its first pixel
  const auto r = u.take();
  ASSERT_TRUE(r);
  // The union runs from 10,5 to 109,50, hence 100 wide and 46 high.
  EXPECT_EQ(frame_rect(*r), (FrameRect{10, 5, 100, 46}));
  // The first take() emptied the union, so the next batch starts afresh.
  EXPECT_FALSE(u.take());
}

namespace {

using corvane_rdp::DirtyRects;

// Keeps index order, so the comparisons below depend on the order of the kept rectangles too.
std::vector<FrameRect> kept(const DirtyRects& d) {
  std::vector<FrameRect> out;
  for (std::size_t i = 0; i < d.size(); ++i) out.push_back(frame_rect(d[i]));
  return out;
}

bool covered(const DirtyRects& d, std::uint16_t x, std::uint16_t y) {
  for (std::size_t i = 0; i < d.size(); ++i)
    if (d[i].left <= x && x <= d[i].right && d[i].top <= y && y <= d[i].bottom) return true;
  return false;
}

}  // namespace

TEST(DirtyRects, NeighboursJoinDistantChangesStayApart) {
  struct Case {
    const char* what;
    std::vector<InclusiveRectangle> added;
    std::vector<FrameRect> kept;
  };
  const Case cases[] = {
      {"tiles of a whole screen, row after row", {}, {{0, 0, 1920, 1080}}},
      {"a clock and a caret far apart",
       {{1800, 0, 1899, 19}, {40, 900, 41, 919}},
       {{1800, 0, 100, 20}, {40, 900, 2, 20}}},
      {"close enough to share a tile's worth", {{0, 0, 9, 9}, {20, 5, 29, 14}}, {{0, 0, 30, 15}}},
      {"a third one joining two kept ones", {{0, 0, 63, 63}, {128, 0, 191, 63}, {64, 0, 127, 63}}, {{0, 0, 192, 64}}},
      {"inverted: its first pixel", {{50, 50, 40, 40}}, {{50, 50, 1, 1}}},
  };
  for (const Case& c : cases) {
    DirtyRects d;
    std::vector<InclusiveRectangle> added = c.added;
    // An empty list stands for the tile grid. 1080 is no multiple of 64: the last row starts at
    // 1024 and its bottom, 1087, is cut to 1079.
    if (added.empty())
      for (std::uint16_t y = 0; y < 1080; y += 64)
        for (std::uint16_t x = 0; x < 1920; x += 64)
          added.push_back(
              {x, y, static_cast<std::uint16_t>(x + 63), static_cast<std::uint16_t>(std::min(y + 63, 1079))});
    // Order matters: in the three-tile case the middle tile comes last and must bridge two already
    // kept.
    for (const auto& r : added) d.add(r);
    EXPECT_EQ(kept(d), c.kept) << c.what;
  }
}

TEST(DirtyRects, ManyScatteredChangesStayCoveredInFewRectangles) {
  DirtyRects d;
  std::vector<InclusiveRectangle> added;
  for (std::uint16_t i = 0; i < 40; ++i) {
    // The remainders scatter the positions the same way on every run.
    const auto x = static_cast<std::uint16_t>((i * 397) % 1900), y = static_cast<std::uint16_t>((i * 211) % 1060);
    added.push_back({x, y, static_cast<std::uint16_t>(x + i % 5), static_cast<std::uint16_t>(y + i % 3)});
    d.add(added.back());
  }
  EXPECT_LE(d.size(), DirtyRects::kMaxRects);
  // Joining may cover more than was added, but must never lose a change.
  for (const auto& r : added) {
    EXPECT_TRUE(covered(d, r.left, r.top));
    EXPECT_TRUE(covered(d, r.right, r.bottom));
  }
  d.clear();
  EXPECT_TRUE(d.empty());
}
