/*
 * Checks the rectangle sets used to track screen areas, plus bit splitting and the overlap of
 * width-and-height rectangles. Regions are grown one union at a time and then judged in two ways:
 * against exact rectangle lists, and against a plain set of the pixels they cover. The pixel set
 * ignores how an area is cut up, so a separate check of the band order goes with it. Hand-picked
 * edge cases come first, then seeded random ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "marlrdp-graphics/diff.h"
#include "marlrdp-graphics/rectangle_processing.h"
#include "marlrdp-graphics/utils.h"

namespace rp = marlrdp_graphics::rectangle_processing;
using Rect = marlrdp_pdu::geometry::InclusiveRectangle;
using Rects = std::vector<Rect>;

namespace {

rp::Region unite(std::initializer_list<Rect> rects) {
    rp::Region region;
    for (const auto& r : rects) region.union_rectangle(r);
    return region;
}

using Pixels = std::set<std::pair<int, int>>;

// Both ends are inclusive, so {0, 0, 0, 0} adds one pixel. The int counters can step past 65535,
// where 16-bit ones would wrap and loop forever.
void add(Pixels& px, const Rect& r) {
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x) px.insert({x, y});
}

// Pixels covered twice collapse in the set, so equal results prove equal coverage, not that the
// rectangles are disjoint.
Pixels pixels_of(const Rects& rects) {
    Pixels px;
    for (const auto& r : rects) add(px, r);
    return px;
}

// Bands follow one another without sharing a row; rectangles of a band share top and bottom and
// run left to right.
void expect_band_order(const rp::Region& region) {
    const auto& rs = region.rectangles;
    // Starting at 1 lets empty and single-rectangle regions pass without a comparison.
    for (std::size_t i = 1; i < rs.size(); ++i) {
        if (rs[i].top == rs[i - 1].top) {
            EXPECT_EQ(rs[i].bottom, rs[i - 1].bottom) << region.debug_string();
            EXPECT_GE(rs[i].left, rs[i - 1].left) << region.debug_string();
        } else {
            // Strictly greater, because bottom is inclusive: an equal value would mean a shared
            // row.
            EXPECT_GT(rs[i].top, rs[i - 1].bottom) << region.debug_string();
        }
    }
}

}  // namespace

TEST(Region, UnionEdgeCases) {
    struct Case {
        const char* what;
        Rects inputs;
        Rects expected;
    };
    // In the gap case the third rectangle spans rows 5 to 25. It cuts rows 0-10 after 4, stands
    // alone in rows 11-19, and cuts rows 20-30 after 25, which gives five bands.
    const Case cases[] = {
        {"into empty", {{0, 0, 10, 10}}, {{0, 0, 10, 10}}},
        {"touching band below merges", {{0, 0, 10, 10}, {0, 10, 10, 20}}, {{0, 0, 10, 20}}},
        {"overlapping columns merge", {{0, 0, 10, 10}, {5, 0, 20, 10}}, {{0, 0, 20, 10}}},
        {"adjacent columns stay apart", {{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 9, 9}, {10, 0, 19, 9}}},
        {"shared column is no overlap", {{10, 0, 20, 10}, {0, 0, 10, 10}}, {{0, 0, 10, 10}, {10, 0, 20, 10}}},
        {"contained", {{0, 0, 20, 20}, {5, 5, 10, 10}}, {{0, 0, 20, 20}}},
        {"gap between bands",
         {{0, 0, 10, 10}, {0, 20, 10, 30}, {50, 5, 60, 25}},
         {{0, 0, 10, 4}, {0, 5, 10, 10}, {50, 5, 60, 10}, {50, 11, 60, 19}, {0, 20, 10, 25}, {50, 20, 60, 25},
          {0, 26, 10, 30}}},
        // One-row rectangles on a band's bottom and top rows are kept.
        {"one row on bottom row", {{0, 0, 10, 10}, {20, 10, 30, 10}}, {{0, 0, 10, 9}, {0, 10, 10, 10}, {20, 10, 30, 10}}},
        {"one row on top row", {{0, 5, 10, 10}, {20, 5, 30, 5}}, {{0, 5, 10, 5}, {20, 5, 30, 5}, {0, 6, 10, 10}}},
        {"one row on one-row band", {{0, 5, 10, 5}, {20, 5, 30, 5}}, {{0, 5, 10, 5}, {20, 5, 30, 5}}},
    };
    for (const auto& c : cases) {
        rp::Region region;
        for (const auto& r : c.inputs) region.union_rectangle(r);
        EXPECT_EQ(region.rectangles, c.expected) << c.what << ": " << region.debug_string();
        // Guards the table too: an expected list that lost or gained area would fail here.
        EXPECT_EQ(pixels_of(region.rectangles), pixels_of(c.inputs)) << c.what;
        expect_band_order(region);
    }
    EXPECT_EQ(unite({{0, 10, 10, 20}, {5, 0, 30, 4}}).extents, (Rect{0, 0, 30, 20}));
}

TEST(Region, IntersectEdgeCases) {
    EXPECT_EQ(rp::Region{}.intersect_rectangle({0, 0, 5, 5}), rp::Region{});
    const auto one = rp::Region::from({10, 10, 20, 20});
    // Column 20 belongs to both rectangles, so the result is one column wide; a clip starting at
    // 21 leaves nothing.
    EXPECT_EQ(one.intersect_rectangle({20, 0, 30, 30}).rectangles, (Rects{{20, 10, 20, 20}}));
    EXPECT_EQ(one.intersect_rectangle({0, 20, 30, 30}).rectangles, (Rects{{10, 20, 20, 20}}));
    EXPECT_EQ(one.intersect_rectangle({21, 0, 30, 30}), rp::Region{});

    const auto two = unite({{0, 0, 10, 10}, {20, 20, 30, 30}});
    // The clip lies inside the extents, 0 to 30 both ways, yet hits neither rectangle, so
    // comparing extents alone cannot rule it out.
    const auto missed = two.intersect_rectangle({12, 12, 18, 18});
    EXPECT_TRUE(missed.rectangles.empty());
    EXPECT_EQ(missed.extents, Rect{});
    const auto clipped = two.intersect_rectangle({5, 5, 25, 25});
    EXPECT_EQ(clipped.rectangles, (Rects{{5, 5, 10, 10}, {20, 20, 25, 25}}));
    EXPECT_EQ(clipped.extents, (Rect{5, 5, 25, 25}));
    // Clipping can make bands alike again: they are merged.
    const auto steps = unite({{0, 0, 10, 4}, {0, 5, 20, 9}});
    EXPECT_EQ(steps.intersect_rectangle({0, 0, 10, 9}).rectangles, (Rects{{0, 0, 10, 9}}));
}

TEST(Region, UnionAndIntersectMatchAPixelModel) {
    std::mt19937 rng(1234);
    for (int iter = 0; iter < 300; ++iter) {
        rp::Region region;
        Rects inputs;
        const int n = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < n; ++i) {
            // Corners in 0..23 and sides of 1 to 6 pixels keep the grid crowded, so overlaps and
            // shared edges come up often.
            const auto l = static_cast<std::uint16_t>(rng() % 24), t = static_cast<std::uint16_t>(rng() % 24);
            const auto r = static_cast<std::uint16_t>(l + rng() % 6), b = static_cast<std::uint16_t>(t + rng() % 6);
            inputs.push_back({l, t, r, b});
            region.union_rectangle(inputs.back());
            ASSERT_EQ(pixels_of(region.rectangles), pixels_of(inputs)) << region.debug_string();
            expect_band_order(region);
        }
        // Braced initialisers are evaluated left to right, so the seed fixes which draw goes to
        // which edge. Left can exceed right, for instance 19 against 10; no pixel then passes the
        // filter below and the result must be empty.
        const Rect clip{static_cast<std::uint16_t>(rng() % 20), static_cast<std::uint16_t>(rng() % 20),
                        static_cast<std::uint16_t>(10 + rng() % 20), static_cast<std::uint16_t>(10 + rng() % 20)};
        const auto clipped = region.intersect_rectangle(clip);
        Pixels expected;
        for (const auto& p : pixels_of(inputs)) {
            if (p.first >= clip.left && p.first <= clip.right && p.second >= clip.top && p.second <= clip.bottom)
                expected.insert(p);
        }
        ASSERT_EQ(pixels_of(clipped.rectangles), expected) << clipped.debug_string();
        expect_band_order(clipped);
    }
}

TEST(Region, ExclusiveFormSaturatesAtTheLastEdge) {
    // The exclusive form adds one to right and bottom, so 2, 3 becomes 3, 4. At 65535 a 16-bit sum
    // would wrap to 0, so the edge stays put.
    const auto out = rp::to_exclusive_rectangles({{0, 1, 2, 3}, {10, 20, 65535, 65535}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (rp::ExclusiveRectangle{0, 1, 3, 4}));
    EXPECT_EQ(out[1], (rp::ExclusiveRectangle{10, 20, 65535, 65535}));
}

TEST(Bits, SplitsFromTheMostSignificantBit) {
    const std::vector<std::uint8_t> bytes = {0b1010'0000, 0b1111'0000};
    marlrdp_graphics::utils::Bits bits(bytes);
    const auto head = bits.split_to(3);
    EXPECT_EQ(head.len, 3u);
    EXPECT_TRUE(head[0]);
    EXPECT_FALSE(head[1]);
    EXPECT_TRUE(head[2]);
    EXPECT_EQ(bits.bit_phase(), 3u);
    // Takes bits 3 to 9 across the byte boundary; ten bits are then consumed, hence phase 2 and 6
    // of 16 left.
    const auto next = bits.split_to(7);
    EXPECT_EQ(bits.bit_phase(), 2u);
    EXPECT_FALSE(next[4]);  // bit 7 of the first byte
    EXPECT_TRUE(next[5]);   // bit 0 of the second byte
    EXPECT_EQ(bits.remaining_bits(), 6u);
    // A refused split must consume nothing, or the split of 6 below would fail.
    EXPECT_FALSE(bits.try_split_to(7).has_value());
    EXPECT_EQ(bits.remaining_bits(), 6u);
    const auto rest = bits.try_split_to(6);
    ASSERT_TRUE(rest.has_value());
    EXPECT_TRUE((*rest)[0]);
    EXPECT_FALSE((*rest)[2]);
}

// These rectangles hold a position and a size: {0, 0, 10, 10} ends before column 10, so one
// starting there shares nothing with it.
TEST(Rect, IntersectionNeedsCommonArea) {
    using marlrdp_graphics::diff::Rect;
    EXPECT_EQ((Rect{0, 0, 10, 10}.intersect(Rect{5, 5, 10, 10})), (Rect{5, 5, 5, 5}));
    EXPECT_FALSE((Rect{0, 0, 10, 10}.intersect(Rect{10, 0, 5, 5})).has_value());
    EXPECT_FALSE((Rect{0, 0, 10, 10}.intersect(Rect{0, 10, 5, 5})).has_value());
}
