// Regions: sets of pixels held as inclusive rectangles in horizontal bands, with their bounding box.
//
// Band order: a band is a run of rectangles with the same top (and the same bottom); bands follow
// one another from top to bottom without sharing a row, and the rectangles of a band follow one
// another from left to right. Every operation expects it of its input and keeps it.
#pragma once

#include <string>
#include <vector>

#include "marlrdp-pdu/geometry.h"

namespace marlrdp_graphics::rectangle_processing {

using marlrdp_pdu::geometry::ExclusiveRectangle;
using marlrdp_pdu::geometry::InclusiveRectangle;

struct Region {
    InclusiveRectangle extents;  // all zero when empty
    std::vector<InclusiveRectangle> rectangles;

    static Region from(const InclusiveRectangle& rectangle);

    // Adds the rectangle's pixels to the region.
    void union_rectangle(const InclusiveRectangle& rectangle);
    // The part of this region inside the rectangle (edges inclusive).
    Region intersect_rectangle(const InclusiveRectangle& rectangle) const;
    // Merges vertically adjacent bands with the same columns.
    void simplify();

    std::string debug_string() const;
    bool operator==(const Region&) const = default;
};

// {left, top, right + 1, bottom + 1} for each rectangle, in order; an edge of 65535 has no
// exclusive form in 16 bits and stays 65535 (the last row or column is then left out).
std::vector<ExclusiveRectangle> to_exclusive_rectangles(std::vector<InclusiveRectangle> rectangles);

}  // namespace marlrdp_graphics::rectangle_processing
