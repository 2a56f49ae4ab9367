#include <gtest/gtest.h>

#include "marlrdp-session/image.h"
#include "marlrdp-session/tests/support/session_test_support.h"

namespace {

using namespace marlrdp_session;
using namespace marlrdp_session::test;
using image::InclusiveRectangle;

void fill(image::DecodedImage& img, std::uint8_t v) {
    Bytes src(std::size_t{img.width()} * img.height() * 3, v);
    ASSERT_TRUE(img.apply_rgb24(
        src, {0, 0, static_cast<std::uint16_t>(img.width() - 1), static_cast<std::uint16_t>(img.height() - 1)},
        img.width(), false));
}

TEST(PointerLayer, GeometryAtTheEdges) {
    struct Case {
        std::uint16_t x, y, hx, hy;
        bool visible;
        InclusiveRectangle src;
        std::uint16_t draw_x, draw_y;
    } cases[] = {
        {90, 10, 0, 0, true, {0, 0, 9, 31}, 90, 10},
        {2, 3, 5, 5, true, {3, 2, 31, 31}, 0, 0},
        {99, 10, 0, 0, true, {0, 0, 0, 31}, 99, 10},  // only the last column of the image
        {10, 99, 0, 0, true, {0, 0, 31, 0}, 10, 99},
        {100, 10, 0, 0, false, {}, 0, 0},
        {0, 0, 40, 0, false, {}, 0, 0},  // hot spot right of the shape: wholly left of the image
    };
    for (const auto& c : cases) {
        auto img = make_image(100, 100);
        img.move_pointer(c.x, c.y);
        auto r = img.update_pointer(solid_shape(32, 32, c.hx, c.hy, 255, 0, 0, 255));
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(img.pointer_visible_on_screen(), c.visible);
        EXPECT_EQ(r.has_value(), c.visible);
        if (!c.visible) {
            EXPECT_EQ(img.pointer_backbuffer_capacity(), 0u);
            continue;
        }
        EXPECT_EQ(img.pointer_src_rect(), c.src);
        EXPECT_EQ(img.pointer_draw_x(), c.draw_x);
        EXPECT_EQ(img.pointer_draw_y(), c.draw_y);
        EXPECT_EQ(
            *r, (InclusiveRectangle{c.draw_x, c.draw_y, static_cast<std::uint16_t>(c.draw_x + c.src.right - c.src.left),
                                    static_cast<std::uint16_t>(c.draw_y + c.src.bottom - c.src.top)}));
    }
    // A shape wider than the image across both edges covers the whole width.
    auto img = make_image(20, 20);
    img.move_pointer(5, 5);
    img.update_pointer(solid_shape(40, 4, 10, 0, 255, 0, 0, 255));
    EXPECT_EQ(img.pointer_src_rect(), (InclusiveRectangle{5, 0, 24, 3}));
    EXPECT_EQ(img.pointer_draw_x(), 0);
}

TEST(PointerLayer, BlendInvertAndTransparentPixels) {
    auto img = make_image(3, 1);
    ASSERT_TRUE(img.apply_rgb32_bitmap(Bytes{255, 255, 255, 255, 48, 32, 16, 0, 9, 8, 7, 6}, image::PixelFormat::BgrA32,
                                       {0, 0, 2, 0}, 3));
    auto shape = std::make_shared<image::DecodedPointer>();
    shape->width = 3;
    shape->height = 1;
    shape->bitmap_data = {64, 64, 64, 128, 255, 255, 255, 0, 0, 0, 0, 0};
    img.update_pointer(shape);
    EXPECT_EQ(Bytes(img.data().begin(), img.data().end()), (Bytes{190, 190, 190, 255, 207, 223, 239, 255, 9, 8, 7, 6}));

    // Opaque red lands in the red byte of a BgrA32 image; its fourth byte stays.
    auto red = make_image(1, 1);
    red.update_pointer(solid_shape(1, 1, 0, 0, 255, 0, 0, 255));
    EXPECT_EQ(Bytes(red.data().begin(), red.data().end()), (Bytes{0, 0, 255, 0}));
    // Removing puts the saved pixels back.
    red.hide_pointer();
    EXPECT_EQ(Bytes(red.data().begin(), red.data().end()), (Bytes{0, 0, 0, 0}));
    EXPECT_FALSE(red.hide_pointer().has_value());
}

TEST(PointerLayer, BlitsTakeThePointerOutOfTheWay) {
    auto img = make_image(64, 64);
    fill(img, 10);
    img.move_pointer(20, 20);
    img.update_pointer(solid_shape(8, 8, 0, 0, 200, 200, 200, 255));

    // A blit elsewhere: its own rectangle, pointer untouched.
    auto far = img.apply_rgb24(Bytes(4 * 4 * 3, 50), {0, 0, 3, 3}, 4, false);
    EXPECT_EQ(*far, (InclusiveRectangle{0, 0, 3, 3}));
    // A blit under the pointer: grown by the pointer, which is drawn over the new pixels and
    // removed again to the new pixels.
    auto under = img.apply_rgb24(Bytes(4 * 4 * 3, 77), {18, 18, 21, 21}, 4, false);
    EXPECT_EQ(*under, (InclusiveRectangle{18, 18, 27, 27}));
    EXPECT_EQ(pixel(img, 20, 20)[0], 200);
    EXPECT_EQ(pixel(img, 19, 19)[0], 77);
    img.hide_pointer();
    EXPECT_EQ(pixel(img, 20, 20)[0], 77);
    EXPECT_EQ(pixel(img, 25, 25)[0], 10);
}

TEST(PointerLayer, HiddenPointerNeverPastesStalePixels) {
    auto img = make_image(32, 32);
    fill(img, 10);
    img.move_pointer(4, 4);
    img.update_pointer(solid_shape(4, 4, 0, 0, 200, 200, 200, 255));
    img.hide_pointer();
    // The area under the old pointer is redrawn while it is hidden.
    ASSERT_TRUE(img.apply_rgb24(Bytes(8 * 8 * 3, 99), {2, 2, 9, 9}, 8, false));
    // A new shape somewhere else: the remove step must not put the old back buffer over (4, 4).
    img.move_pointer(20, 20);
    auto r = img.update_pointer(solid_shape(4, 4, 0, 0, 200, 200, 200, 255));
    EXPECT_EQ(pixel(img, 4, 4)[0], 99);
    EXPECT_EQ(pixel(img, 20, 20)[0], 200);
    EXPECT_EQ(*r, (InclusiveRectangle{20, 20, 23, 23}));
    // Show after hide draws at the last place; moving while hidden only records the position.
    img.hide_pointer();
    EXPECT_FALSE(img.move_pointer(5, 5).has_value());
    EXPECT_EQ(*img.show_pointer(), (InclusiveRectangle{20, 20, 23, 23}));
    EXPECT_EQ(*img.move_pointer(5, 5), (InclusiveRectangle{5, 5, 23, 23}));
    EXPECT_EQ(pixel(img, 20, 20)[0], 10);
}

TEST(PointerLayer, MoveBeforeAnyShapeOnlyRecordsThePosition) {
    auto img = make_image(50, 50);
    EXPECT_FALSE(img.move_pointer(30, 40).has_value());
    EXPECT_EQ(img.pointer_x(), 30);
    auto r = img.update_pointer(solid_shape(4, 4, 1, 1, 1, 1, 1, 255));
    EXPECT_EQ(*r, (InclusiveRectangle{29, 39, 32, 42}));
}

}  // namespace
