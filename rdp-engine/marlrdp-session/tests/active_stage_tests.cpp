/*
 * Tests ActiveStage as a whole: each call takes a frame or input events together with the image,
 * and returns a list of outputs whose order the tests pin down. Fast-path results begin with an
 * outgoing frame, slow-path results put notices before pointer and graphics changes. The tests
 * also cover the limits checked when a stage is built or reactivated. The stage and the image keep
 * their state between calls, so later steps of a test depend on earlier ones.
 */
#include <gtest/gtest.h>

#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/tests/support/frames.h"
#include "marlrdp-session/tests/support/session_test_support.h"
#include "marlrdp-session/tests/support/slow_path.h"

namespace {

using namespace marlrdp_session;
using namespace marlrdp_session::test;
using namespace marlrdp_session::test::slow_path;
using active_stage::ActiveStage;
using active_stage::ActiveStageOutput;
using O = ActiveStageOutput;
using marlrdp_pdu::PduFrameAction;
using marlrdp_pdu::input::fast_path::FastPathInputEvent;

// A failed build throws with the full report, so a test that needs a stage cannot go on without
// one.
ActiveStage stage(marlrdp_connector::ConnectionResult r = connection_result()) {
    auto s = active_stage::ActiveStageBuilder(std::move(r)).build();
    if (!s) throw std::runtime_error(report(s.error()));
    return std::move(*s);
}

FastPathInputEvent mouse_move(std::uint16_t x, std::uint16_t y) {
    // Only the move flag is set, with no wheel movement, so the event does nothing but place the
    // pointer.
    return {FastPathInputEvent::MouseEvent{{marlrdp_pdu::input::PointerFlags::MOVE, 0, x, y}}};
}
FastPathInputEvent key(std::uint8_t code) { return {FastPathInputEvent::KeyboardEvent{0, code}}; }

TEST(ActiveStage, BuildRefusesOversizedDesktops) {
    // Only the width is oversized. The failure comes from creating the image, so it surfaces at
    // build time and not with the first frame.
    auto r = active_stage::ActiveStageBuilder(connection_result(16384, 10)).build();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "[DecodedImage] reason: desktop size 16384x10 exceeds the supported maximum");
}

TEST(ActiveStage, FastPathFramesStartWithTheirOutgoingFrame) {
    auto s = stage();
    auto img = make_image(64, 64);
    // A drawing-orders update that changes nothing. The outgoing frame is still there, empty, so a
    // caller can rely on its place at index 0.
    auto quiet = s.process(img, PduFrameAction::FastPath, frames::fp_frame({frames::fp_update(0, Bytes{0, 0})}));
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(*quiet, std::vector<O>{{O::OutgoingFrame{}}});

    namespace f = frames;
    // Three updates give four outputs: the outgoing frame first, then one output for each update
    // in the order received. The end marker adds the zero rectangle as its region and fills the
    // outgoing frame with its acknowledge.
    auto drawn =
        s.process(img, PduFrameAction::FastPath,
                  f::fp_frame({f::fp_update(1, f::bitmap_update({{0, 0, 1, 1, 2, 2, 32, Bytes(16, 7)}})),
                               f::fp_update(6, {}), f::fp_update(4, f::surface_commands({f::frame_marker(true, 5)}))}));
    ASSERT_TRUE(drawn.has_value());
    ASSERT_EQ(drawn->size(), 4u);
    EXPECT_FALSE(std::get<O::OutgoingFrame>((*drawn)[0].value).bytes.empty());  // the Frame Acknowledge
    EXPECT_EQ((*drawn)[1], (O{O::DirtyRegion{{0, 0, 1, 1}}}));
    EXPECT_EQ((*drawn)[2], (O{O::CursorDefault{}}));
    EXPECT_EQ((*drawn)[3], (O{O::DirtyRegion{{0, 0, 0, 0}}}));
}

TEST(ActiveStage, SlowPathGraphicsAndPointerComeAfterTheNotices) {
    auto s = stage(connection_result(64, 64, true, false));
    auto img = make_image(64, 64);
    // The rectangle 2, 2, 3, 3 is inclusive, so it covers 2x2 pixels of 4 bytes: 16 bytes.
    Bytes bitmap = frames::bitmap_update({{2, 2, 3, 3, 2, 2, 32, Bytes(16, 9)}});
    Bytes pointer;
    put16(pointer, 3);  // TS_PTRMSGTYPE_POSITION
    put16(pointer, 0);
    put16(pointer, 10);
    put16(pointer, 20);
    // Three share-data PDUs are joined into one indication in the order pointer, bitmap, monitor
    // layout. The layout must still come out first, ahead of the pointer position and the drawn
    // region, which keep their order.
    Bytes data = share_data(0x1B, pointer);
    Bytes more = share_data(0x02, bitmap);
    data.insert(data.end(), more.begin(), more.end());
    more = share_data(0x37, monitor_layout_body());
    data.insert(data.end(), more.begin(), more.end());
    auto r = s.process(img, PduFrameAction::X224, indication(data));
    ASSERT_TRUE(r.has_value()) << report(r.error());
    ASSERT_EQ(r->size(), 3u);
    EXPECT_TRUE((*r)[0].is<O::ServerMonitorLayout>());
    EXPECT_EQ((*r)[1], (O{O::CursorPosition{10, 20}}));
    EXPECT_EQ((*r)[2], (O{O::DirtyRegion{{2, 2, 3, 3}}}));
    EXPECT_EQ(pixel(img, 3, 3)[0], 9);

    // A palette update goes to the session palette.
    Bytes palette = {2, 0, 0, 0, 0, 1, 0, 0};
    // The 8 header bytes end in the colour count 0, 1, 0, 0, which is 256 in little-endian order;
    // 256 colours of 3 bytes make the 768 bytes added here.
    palette.resize(8 + 768, 0x11);
    ASSERT_TRUE(s.process(img, PduFrameAction::X224, indication(share_data(0x02, palette))).has_value());
    EXPECT_EQ(s.fast_path_processor().palette().entries()[0][0], 0x11);

    // The server's disconnect reason becomes a session end that holds a readable description.
    auto end = s.process(img, PduFrameAction::X224, ultimatum(marlrdp_pdu::mcs::DisconnectReason::ChannelPurged));
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ(end->size(), 1u);
    EXPECT_EQ(std::get<O::SessionEnd>(end->front().value).reason.description(), "channel purged");
    auto user = s.process(img, PduFrameAction::X224, ultimatum(marlrdp_pdu::mcs::DisconnectReason::UserRequested));
    EXPECT_EQ(std::get<O::SessionEnd>(user->front().value).reason.description(), "user initiated disconnect");
}

TEST(ActiveStage, InputBatches) {
    auto s = stage();
    auto img = make_image(64, 64);
    EXPECT_TRUE(s.process_fastpath_input(img, {})->empty());
    // A frame takes at most 255 events, so 256 keys need a second frame holding the last one.
    std::vector<FastPathInputEvent> many(256, key(0x1E));
    auto two = s.process_fastpath_input(img, many);
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 2u);
    marlrdp_core::ReadCursor first(std::get<O::OutgoingFrame>((*two)[0].value).bytes);
    EXPECT_EQ(marlrdp_pdu::input::fast_path::FastPathInput::decode(first)->events().size(), 255u);
    marlrdp_core::ReadCursor second(std::get<O::OutgoingFrame>((*two)[1].value).bytes);
    EXPECT_EQ(marlrdp_pdu::input::fast_path::FastPathInput::decode(second)->events().size(), 1u);

    // With a drawn pointer, a batch ending in a key after a move still moves the pointer.
    (void)img.update_pointer(solid_shape(4, 4, 0, 0, 255, 0, 0, 255));
    auto moved = s.process_fastpath_input(img, std::vector<FastPathInputEvent>{mouse_move(30, 40), key(0x1E)});
    ASSERT_TRUE(moved.has_value());
    ASSERT_EQ(moved->size(), 2u);
    // The region joins the old and new places of the 4x4 pointer: 0, 0 to 3, 3 and 30, 40 to 33,
    // 43 give 0, 0, 33, 43.
    EXPECT_EQ((*moved)[1], (O{O::DirtyRegion{{0, 0, 33, 43}}}));
    EXPECT_EQ(img.pointer_x(), 30);
}

TEST(ActiveStage, ReactivationAndResize) {
    auto s = stage();
    auto img = make_image(64, 64);
    // The chunk size 1599 is one below the smallest value accepted further down. The old share id
    // must survive, so the size is checked before any parameter is replaced.
    auto refused = s.reactivate(IO_CHANNEL, USER_CHANNEL, 0x55, true, true, 1599);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(s.x224_processor().share_id(), SHARE_ID);

    // Reactivation notice, then new parameters: the new processor starts with an empty cache.
    ASSERT_TRUE(s.process(img, PduFrameAction::FastPath,
                          frames::fp_frame({frames::fp_update(9, frames::color_pointer(1, 4, 4, 0, 0, 1, 2, 3))})));
    // Confirms that the cache holds something; otherwise the check after the reactivation would
    // prove nothing.
    EXPECT_TRUE(s.fast_path_processor().is_pointer_cached(1));
    auto notice = s.process(img, PduFrameAction::X224, indication(deactivate_all()));
    EXPECT_EQ(*notice, std::vector<O>{{O::Reactivation{}}});
    // The same call with 1600 goes through, and the new share id shows that the parameters took
    // effect.
    ASSERT_TRUE(s.reactivate(IO_CHANNEL, USER_CHANNEL, 0x55, true, true, 1600).has_value());
    EXPECT_EQ(s.x224_processor().share_id(), 0x55u);
    EXPECT_FALSE(s.fast_path_processor().is_pointer_cached(1));

    // No display-control channel: no resize.
    EXPECT_FALSE(s.encode_resize(800, 600, std::nullopt, std::nullopt).has_value());
    // A display-control client the server has not opened yet: no resize either.
    auto r = connection_result();
    auto dvc = std::make_unique<marlrdp_dvc::client::DrdynvcClient>();
    dvc->with_dynamic_channel(std::make_unique<marlrdp_displaycontrol::client::DisplayControlClient>());
    r.static_channels.insert(std::move(dvc));
    r.static_channels.attach_channel_id<marlrdp_dvc::client::DrdynvcClient>(1004);
    auto with_dvc = stage(std::move(r));
    EXPECT_FALSE(with_dvc.encode_resize(800, 600, std::nullopt, std::nullopt).has_value());
}

}  // namespace
