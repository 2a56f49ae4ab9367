/*
 * Adds a rectangle to a banded region or clips the region by one, keeping bands sorted from top to
 * bottom. A union walks the existing bands, splits those the new rectangle crosses, and fills rows
 * that no band covers with the rectangle's own columns. Splitting and clipping can leave
 * neighbouring bands with equal columns, so simplify runs afterwards to join them. The bounding
 * box is kept beside the list and has to be updated whenever the list changes.
 */
#include "marlrdp-graphics/rectangle_processing.h"

#include <algorithm>
#include <cstdint>

namespace marlrdp_graphics::rectangle_processing {

namespace {

// The union works on half-open rows: an inclusive bottom b becomes the exclusive bottom b + 1, so
// that a one-row rectangle has a height and rows are never shared between bands. Columns keep
// their inclusive values.
struct Span {
    std::uint16_t left;
    std::uint16_t right;
    std::uint32_t top;
    std::uint32_t bottom;  // exclusive
};

// Widening before the addition matters: a bottom of 65535 becomes 65536 instead of wrapping to 0.
Span to_span(const InclusiveRectangle& r) { return Span{r.left, r.right, r.top, std::uint32_t{r.bottom} + 1}; }

InclusiveRectangle to_rect(const Span& s) {
    return InclusiveRectangle{s.left, static_cast<std::uint16_t>(s.top), s.right, static_cast<std::uint16_t>(s.bottom - 1)};
}

void copy_band(std::vector<Span>& out, const Span* band, std::size_t count, std::uint32_t top, std::uint32_t bottom) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(Span{band[i].left, band[i].right, top, bottom});
}

// Joins r into one band, whose rectangles must be sorted by column. With columns 0-10, 20-30 and
// 40-50 and r at 5-25, the output is 0-30 and 40-50.
void copy_band_with_union(std::vector<Span>& out, const Span* band, std::size_t count, std::uint32_t top,
                          std::uint32_t bottom, const Span& r) {
    std::size_t i = 0;
    while (i < count && band[i].right < r.left) {
        out.push_back(Span{band[i].left, band[i].right, top, bottom});
        ++i;
    }
    // Everything in the band ends left of r, so r goes last and the order holds.
    if (i == count) {
        out.push_back(Span{r.left, r.right, top, bottom});
        return;
    }
    const std::uint16_t left = std::min(r.left, band[i].left);
    // Rectangles that end before r.right are dropped by the next loop, since the joined rectangle
    // covers them.
    std::uint16_t right = r.right;
    while (i < count && band[i].right < r.right) ++i;
    if (i < count && band[i].left < r.right) {
        right = band[i].right;
        ++i;
    }
    out.push_back(Span{left, right, top, bottom});
    for (; i < count; ++i) out.push_back(Span{band[i].left, band[i].right, top, bottom});
}

// A single rectangle has to cover all of r's columns. The left-to-right order allows stopping at
// the first one that starts right of r. The band must not be empty.
bool band_contains(const Span* band, std::size_t count, const Span& r) {
    if (band[0].top > r.top || band[0].bottom < r.bottom) return false;
    for (std::size_t i = 0; i < count && band[i].left <= r.left; ++i) {
        if (band[i].right >= r.right) return true;
    }
    return false;
}

std::string rect_text(const InclusiveRectangle& r) { return r.debug_string(); }

}  // namespace

Region Region::from(const InclusiveRectangle& rectangle) { return Region{rectangle, {rectangle}}; }

void Region::union_rectangle(const InclusiveRectangle& rectangle) {
    // An empty region has all-zero extents, which would otherwise count as a real box at the
    // origin.
    if (rectangles.empty()) {
        *this = from(rectangle);
        return;
    }
    const Span r = to_span(rectangle);
    const Span e = to_span(extents);

    std::vector<Span> src;
    src.reserve(rectangles.size());
    for (const auto& rect : rectangles) src.push_back(to_span(rect));

    std::vector<Span> dst;
    dst.reserve(src.size() + 1);

    // Rows of r above the whole region hold r alone; the strip stops where the first band starts.
    if (r.top < e.top) dst.push_back(Span{r.left, r.right, r.top, std::min(r.bottom, e.top)});

    std::size_t i = 0;
    while (i < src.size()) {
        std::size_t j = i + 1;
        while (j < src.size() && src[j].top == src[i].top) ++j;
        const Span* band = src.data() + i;
        const std::size_t count = j - i;
        const std::uint32_t bt = band[0].top;
        const std::uint32_t bb = band[0].bottom;

        std::uint32_t t = 0;
        if (bb <= r.top || bt >= r.bottom || band_contains(band, count, r)) {
            copy_band(dst, band, count, bt, bb);
            // If r starts below this band, a gap strip has to start at r.top, not at the band's
            // end.
            t = r.top;
        } else {
            // A band on rows 0 to 10 crossed by r on rows 4 to 6 becomes three bands: 0-4
            // unchanged, 4-6 joined with r, 6-10 unchanged.
            if (bt < r.top) copy_band(dst, band, count, bt, r.top);
            copy_band_with_union(dst, band, count, std::max(r.top, bt), std::min(bb, r.bottom), r);
            if (bb > r.bottom) copy_band(dst, band, count, r.bottom, bb);
            t = bb;
        }

        if (j < src.size()) {
            const std::uint32_t next_top = src[j].top;
            // Fills the gap before the next band where r reaches into it. With r on rows 0 to 30,
            // one band ending at 10 and the next starting at 20, the strip covers 10 to 20.
            if (next_top != bb && bb < r.bottom && next_top > r.top) {
                dst.push_back(Span{r.left, r.right, t, std::min(r.bottom, next_top)});
            }
        }
        i = j;
    }

    if (e.bottom < r.bottom) dst.push_back(Span{r.left, r.right, std::max(r.top, e.bottom), r.bottom});

    rectangles.clear();
    rectangles.reserve(dst.size());
    for (const auto& s : dst) rectangles.push_back(to_rect(s));
    extents = InclusiveRectangle{std::min(extents.left, rectangle.left), std::min(extents.top, rectangle.top),
                                 std::max(extents.right, rectangle.right), std::max(extents.bottom, rectangle.bottom)};
    simplify();
}

Region Region::intersect_rectangle(const InclusiveRectangle& r) const {
    if (rectangles.empty()) return Region{};
    if (rectangles.size() == 1) {
        auto clipped = extents.intersect(r);
        return clipped ? from(*clipped) : Region{};
    }

    Region out;
    out.rectangles.reserve(4);
    bool first = true;
    for (const auto& rect : rectangles) {
        // Bands are sorted by top, so no later rectangle can reach r either.
        if (rect.top > r.bottom) break;
        auto clipped = rect.intersect(r);
        if (!clipped) continue;
        out.rectangles.push_back(*clipped);
        // The first piece sets the box; joining it with the initial zero box would stretch the
        // extents to the origin.
        if (first) {
            out.extents = *clipped;
            first = false;
        } else {
            out.extents = out.extents.union_with(*clipped);
        }
    }
    // Clipping can make bands equal: columns 0-10 above 0-20, cut to 0-5, now match.
    out.simplify();
    return out;
}

void Region::simplify() {
    if (rectangles.size() < 2) return;
    auto& rs = rectangles;
    // Compacts in place: `w` is the end of the output, `cur` the start of its last band.
    std::size_t w = 0;
    // The write position never passes the read position, so no unread rectangle is overwritten.
    std::size_t cur = 0;
    std::size_t cur_count = 0;
    std::size_t i = 0;
    while (i < rs.size()) {
        std::size_t j = i + 1;
        while (j < rs.size() && rs[j].top == rs[i].top) ++j;
        const std::size_t count = j - i;

        // Bands merge only if they touch, with no empty row between. The 32-bit sum keeps a bottom
        // of 65535 from matching a top of 0.
        bool merge = cur_count == count && std::uint32_t{rs[cur].bottom} + 1 == rs[i].top;
        for (std::size_t k = 0; merge && k < count; ++k) {
            merge = rs[cur + k].left == rs[i + k].left && rs[cur + k].right == rs[i + k].right;
        }
        if (merge) {
            const std::uint16_t bottom = rs[i].bottom;
            for (std::size_t k = 0; k < count; ++k) rs[cur + k].bottom = bottom;
        } else {
            cur = w;
            cur_count = count;
            for (std::size_t k = 0; k < count; ++k) rs[w++] = rs[i + k];
        }
        i = j;
    }
    rs.resize(w);
}

std::string Region::debug_string() const {
    std::string out = "Region { extents: " + rect_text(extents) + ", rectangles: [";
    for (std::size_t i = 0; i < rectangles.size(); ++i) {
        if (i) out += ", ";
        out += rect_text(rectangles[i]);
    }
    out += "] }";
    return out;
}

std::vector<ExclusiveRectangle> to_exclusive_rectangles(std::vector<InclusiveRectangle> rectangles) {
    std::vector<ExclusiveRectangle> out;
    out.reserve(rectangles.size());
    const auto plus_one = [](std::uint16_t v) { return v == 0xFFFF ? v : static_cast<std::uint16_t>(v + 1); };
    for (const auto& r : rectangles) out.push_back(ExclusiveRectangle{r.left, r.top, plus_one(r.right), plus_one(r.bottom)});
    return out;
}

}  // namespace marlrdp_graphics::rectangle_processing
