#include <gtest/gtest.h>

#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/tests/support/recording.h"

namespace {

using namespace marlrdp_session;
using O = active_stage::ActiveStageOutput;

// A recorded xrdp session at 32 bits per pixel (slow-path planar bitmaps and fast-path pointers),
// recorded by the session peer test with CORVANE_RECORD_FIXTURE set: it replays into the same
// framebuffer, every dirty rectangle lies inside it and together they cover the desktop.
TEST(RecordedXrdpSession, ReplaysIntoTheSameFramebuffer) {
    auto rec = test::load_recording(std::string(CORVANE_TEST_DATA_DIR) + "/tests/fixtures/xrdp_session_32bpp.bin");
    ASSERT_TRUE(rec) << "fixture missing";
    ASSERT_FALSE(rec->frames.empty());
    auto stage = active_stage::ActiveStageBuilder(rec->connection_result()).build();
    ASSERT_TRUE(stage.has_value());
    auto img = image::DecodedImage::create(image::PixelFormat::BgrA32, rec->width, rec->height);
    ASSERT_TRUE(img.has_value());

    std::optional<image::InclusiveRectangle> covered;
    std::size_t dirty = 0, cursors = 0;
    for (const auto& f : rec->frames) {
        auto out = stage->process(*img, f.action, f.bytes);
        ASSERT_TRUE(out.has_value()) << report(out.error());
        for (const auto& o : *out) {
            if (const auto* d = o.get_if<O::DirtyRegion>()) {
                ++dirty;
                EXPECT_LT(d->rect.right, rec->width);
                EXPECT_LT(d->rect.bottom, rec->height);
                covered = covered ? covered->union_with(d->rect) : d->rect;
            }
            if (o.is<O::CursorImage>() || o.is<O::CursorDefault>()) ++cursors;
        }
    }
    EXPECT_GT(dirty, 0u);
    EXPECT_GT(cursors, 0u);
    ASSERT_TRUE(covered);
    EXPECT_EQ(*covered, (image::InclusiveRectangle{0, 0, static_cast<std::uint16_t>(rec->width - 1),
                                                   static_cast<std::uint16_t>(rec->height - 1)}));
    EXPECT_EQ(test::fnv1a(img->data()), rec->final_hash);
}

}  // namespace
