// One batch of active-stage outputs: what is written, reported and how the batch ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Native/rdp/write_outputs.h"

using namespace corvane_rdp;
using marlrdp_session::active_stage::ActiveStageOutput;
using marlrdp_session::active_stage::GracefulDisconnectReason;
using O = ActiveStageOutput;

namespace {

// Frame and cursor reports share one list, so the tests also check their order relative to each
// other.
struct Seen {
  std::vector<std::string> events;
};

// Recorded as byte count, picture size, position and size of the changed rectangle: "frame 8192
// 64x32 0,0 30x15".
void on_frame(void* ctx, const std::uint8_t*, std::size_t len, std::uint16_t iw, std::uint16_t ih, std::uint16_t x,
              std::uint16_t y, std::uint16_t w, std::uint16_t h) {
  static_cast<Seen*>(ctx)->events.push_back("frame " + std::to_string(len) + " " + std::to_string(iw) + "x" +
                                            std::to_string(ih) + " " + std::to_string(x) + "," + std::to_string(y) +
                                            " " + std::to_string(w) + "x" + std::to_string(h));
}
// Records nothing: the tests read how a batch ended from the BatchResult, not from a state report.
void on_state(void*, std::int32_t, std::uint16_t, std::uint16_t, const char*) {}
// A null pixel pointer stands for the default cursor and is recorded as such.
void on_cursor(void* ctx, const std::uint8_t* rgba, std::size_t len, std::uint16_t w, std::uint16_t h, std::uint16_t hx,
               std::uint16_t hy) {
  static_cast<Seen*>(ctx)->events.push_back("cursor " + std::string(rgba ? "shape " : "default ") +
                                            std::to_string(len) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                            " " + std::to_string(hx) + "," + std::to_string(hy));
}

// The image is 64x32 with 4 bytes per pixel, so a frame report carries 64 * 32 * 4 = 8192 bytes
// however small the changed rectangle is.
struct Fixture {
  Seen seen;
  std::vector<std::vector<std::uint8_t>> written;
  bool fail_writes = false;
  marlrdp_session::image::DecodedImage image =
      std::move(*marlrdp_session::image::DecodedImage::create(marlrdp_session::image::PixelFormat::BgrA32, 64, 32));
  Callbacks cb{&on_frame, &on_state, &on_cursor, SendPtr{&seen}, nullptr};

  // Without held, the changes of the batch are joined and reported before the call returns; with
  // it, they stay in the caller's list unless the batch ends.
  BatchResult run(const std::vector<O>& outputs, DirtyRects* held = nullptr) {
    return write_outputs(
        outputs, image,
        [&](std::span<const std::uint8_t> b) -> marlrdp_blocking::IoResult<void> {
          if (fail_writes)
            return std::unexpected(
                marlrdp_blocking::IoError(marlrdp_blocking::IoErrorKind::ConnectionReset, "TLS write: Broken pipe"));
          written.emplace_back(b.begin(), b.end());
          return {};
        },
        cb, held);
  }
};

O frame(std::vector<std::uint8_t> b) { return {O::OutgoingFrame{std::move(b)}}; }
// Right and bottom are inclusive: (0, 0, 9, 9) covers 10x10 pixels and (1, 1, 1, 1) a single one.
O dirty(std::uint16_t l, std::uint16_t t, std::uint16_t r, std::uint16_t b) { return {O::DirtyRegion{{l, t, r, b}}}; }

// Also covers the cursor outputs: a hidden cursor is reported like the default one, and a bare
// position change gives no report.
TEST(WriteOutputs, ChangedRectanglesOfABatchGiveOneFrameReport) {
  Fixture f;
  auto pointer = std::make_shared<marlrdp_graphics::pointer::DecodedPointer>();
  pointer->width = 2;
  pointer->height = 1;
  pointer->hotspot_x = 1;
  // 2 x 1 pixels at 4 bytes each.
  pointer->bitmap_data.assign(8, 0xFF);
  const auto r = f.run({frame({1, 2}),
                        dirty(0, 0, 9, 9),
                        {O::CursorImage{pointer}},
                        frame({}),
                        dirty(20, 5, 29, 14),
                        {O::CursorHidden{}},
                        {O::CursorPosition{3, 4}}});
  EXPECT_FALSE(r.end);
  EXPECT_FALSE(r.reactivation);
  EXPECT_EQ(f.written, (std::vector<std::vector<std::uint8_t>>{{1, 2}}));  // an empty frame writes nothing
  // Cursor changes are reported as they are met, the frame only after the last output. The
  // rectangles span 0..9 by 0..9 and 20..29 by 5..14; their union is 0..29 by 0..14, so 30x15.
  EXPECT_EQ(f.seen.events, (std::vector<std::string>{"cursor shape 8 2x1 1,0", "cursor default 0 0x0 0,0",
                                                     "frame 8192 64x32 0,0 30x15"}));
}

// Three ways to stop or change a batch: a session end from the server, a reactivation, and a
// failed write. The announced flag tells an end the server declared from a connection that was
// simply lost.
TEST(WriteOutputs, HowABatchEnds) {
  {
    // The frame before the end is written; the end is the server's, with its reason; nothing after it.
    Fixture f;
    const auto r = f.run({frame({7}),
                          dirty(1, 1, 1, 1),
                          {O::SessionEnd{GracefulDisconnectReason::other("session logged off by the administrator")}},
                          frame({8})});
    ASSERT_TRUE(r.end);
    EXPECT_TRUE(r.end->announced);
    EXPECT_EQ(r.end->message, "서버가 세션을 끝냈습니다 (session logged off by the administrator)");
    EXPECT_EQ(f.written, (std::vector<std::vector<std::uint8_t>>{{7}}));
    // The change that came before the end is still reported, although the batch was cut short.
    EXPECT_EQ(f.seen.events, (std::vector<std::string>{"frame 8192 64x32 1,1 1x1"}));
  }
  {
    // A reactivation batch still writes its replies and acts on a session end.
    Fixture f;
    auto r = f.run({frame({1}), {O::Reactivation{}}, frame({2})});
    // Reactivation only raises a flag, so the frame behind it is still written.
    EXPECT_TRUE(r.reactivation);
    EXPECT_FALSE(r.end);
    EXPECT_EQ(f.written, (std::vector<std::vector<std::uint8_t>>{{1}, {2}}));
    // Here the end follows the reactivation in the same batch and must not be hidden by it.
    r = f.run({{O::Reactivation{}}, {O::SessionEnd{GracefulDisconnectReason::server_initiated()}}});
    ASSERT_TRUE(r.end);
    EXPECT_TRUE(r.end->announced);
    EXPECT_EQ(r.end->message, "서버가 세션을 끝냈습니다 (server initiated disconnect)");
  }
  {
    Fixture f;
    f.fail_writes = true;
    // The first write already fails, and its error becomes the end of the batch.
    const auto r = f.run({frame({1}), frame({2})});
    // A write that finds the connection gone: lost, with its cause.
    ASSERT_TRUE(r.end);
    EXPECT_FALSE(r.end->announced);
    EXPECT_EQ(r.end->message, "서버가 연결을 끊었습니다 (TLS write: Broken pipe)");
  }
}

TEST(WriteOutputs, HeldChangesWaitForTheirReport) {
  // Changes of several batches are held and reported together, one report per kept rectangle; an
  // end reports what is held before it.
  Fixture f;
  DirtyRects held;
  EXPECT_FALSE(f.run({dirty(0, 0, 9, 9)}, &held).end);
  // The rectangle 10..19 touches the held 0..9 and merges with it into 0,0 20x10. The one at
  // 600,300 is far away and stays separate, which leaves two. It lies outside the 64x32 image,
  // which does not matter here because a report passes coordinates along with the whole picture.
  EXPECT_FALSE(f.run({frame({1}), dirty(10, 0, 19, 9), dirty(600, 300, 600, 300)}, &held).end);
  EXPECT_TRUE(f.seen.events.empty());
  EXPECT_EQ(held.size(), 2u);
  // With a held list the caller chooses the moment of the report; reporting also empties the list.
  report_dirty(held, f.image, f.cb);
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(f.seen.events, (std::vector<std::string>{"frame 8192 64x32 0,0 20x10", "frame 8192 64x32 600,300 1x1"}));
  f.seen.events.clear();
  // The list was emptied above, so the end reports just this batch's own rectangle: 2..3 by 2..3
  // is 2x2.
  const auto r = f.run({dirty(2, 2, 3, 3), {O::SessionEnd{GracefulDisconnectReason::server_initiated()}}}, &held);
  ASSERT_TRUE(r.end);
  EXPECT_EQ(f.seen.events, (std::vector<std::string>{"frame 8192 64x32 2,2 2x2"}));
}

}  // namespace
