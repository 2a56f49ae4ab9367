// Region union and intersection against a brute-force pixel model. The input is a list of
// rectangles, 4 bytes each (left, top, width, height within a 64 x 64 window); the first byte puts
// the window at the origin or against the 65535 edge. The last rectangle clips the region.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "marlrdp-graphics/rectangle_processing.h"

namespace rp = marlrdp_graphics::rectangle_processing;
using Rect = marlrdp_pdu::geometry::InclusiveRectangle;

namespace {

constexpr int SIDE = 64;
using Model = std::bitset<SIDE * SIDE>;

// The base is 0 or 65472 here; a coordinate below it gives a negative local value, so model_of
// tests the low bound too.
struct Window {
    std::uint16_t base;
    int local(std::uint16_t v) const { return v - base; }
};

// Both bounds are inclusive, so a rectangle with left equal to right paints one column.
// Coordinates must lie in the window: a local x of 64 would land on the next row.
void paint(Model& m, const Rect& r, const Window& w) {
    for (int y = w.local(r.top); y <= w.local(r.bottom); ++y)
        for (int x = w.local(r.left); x <= w.local(r.right); ++x) m.set(static_cast<std::size_t>(y * SIDE + x));
}

Model model_of(const rp::Region& region, const Window& w) {
    Model m;
    for (const auto& r : region.rectangles) {
        // These checks come before painting, since an inverted rectangle would paint nothing and
        // pass unnoticed.
        if (r.left > r.right || r.top > r.bottom || r.left < w.base || r.top < w.base ||
            w.local(r.right) >= SIDE || w.local(r.bottom) >= SIDE)
            std::abort();  // a rectangle outside every input
        paint(m, r, w);
    }
    return m;
}

// Rectangles that share a top must share a bottom and run left to right; a new top must lie
// strictly below the previous bottom.
void check_bands(const rp::Region& region) {
    const auto& rs = region.rectangles;
    for (std::size_t i = 1; i < rs.size(); ++i) {
        if (rs[i].top == rs[i - 1].top) {
            if (rs[i].bottom != rs[i - 1].bottom || rs[i].left < rs[i - 1].left) std::abort();
        } else if (rs[i].top <= rs[i - 1].bottom) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // 65535 - 63 is 65472, so local 63 lands on the largest 16-bit coordinate.
    const Window w{static_cast<std::uint16_t>((data[0] & 1) ? 65535 - (SIDE - 1) : 0)};
    std::vector<Rect> rects;
    for (std::size_t i = 1; i + 4 <= size && rects.size() < 64; i += 4) {
        const int l = data[i] % SIDE, t = data[i + 1] % SIDE;
        // The remainder keeps the far edges inside the window: l = 60 and a byte of 10 give 10 % 4
        // = 2, so r = 62.
        const int r = l + data[i + 2] % (SIDE - l), b = t + data[i + 3] % (SIDE - t);
        rects.push_back(Rect{static_cast<std::uint16_t>(w.base + l), static_cast<std::uint16_t>(w.base + t),
                             static_cast<std::uint16_t>(w.base + r), static_cast<std::uint16_t>(w.base + b)});
    }
    if (rects.empty()) return 0;

    rp::Region region;
    Model expected;
    // A lone rectangle is both united and used as the clip.
    const std::size_t united = rects.size() > 1 ? rects.size() - 1 : 1;
    for (std::size_t i = 0; i < united; ++i) {
        region.union_rectangle(rects[i]);
        paint(expected, rects[i], w);
        // Comparing after each union ties a mismatch to the rectangle just added.
        if (model_of(region, w) != expected) std::abort();
        check_bands(region);
    }

    const Rect clip = rects.back();
    const auto clipped = region.intersect_rectangle(clip);
    Model clip_model;
    paint(clip_model, clip, w);
    if (model_of(clipped, w) != (expected & clip_model)) std::abort();
    check_bands(clipped);

    auto exclusive = rp::to_exclusive_rectangles(clipped.rectangles);
    if (exclusive.size() != clipped.rectangles.size()) std::abort();
    return 0;
}
