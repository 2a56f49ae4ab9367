/*
 * Tests the fast-path processor by feeding it frames built in memory and checking both the update
 * kinds it returns and the pixels it leaves in the image. Session joins an image, a processor and
 * an output buffer, and its run method wraps a list of updates into one frame. Palette, open
 * fragments and cached pointers live in the processor between runs, so many steps build on the
 * ones before. Malformed input is tested in two groups: some is skipped with a warning and leaves
 * the rest of the frame in use, some fails the whole call.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "marlrdp-bulk/bulk.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-session/fast_path.h"
#include "marlrdp-session/tests/support/frames.h"
#include "marlrdp-session/tests/support/rfx_builder.h"
#include "marlrdp-session/tests/support/session_test_support.h"

namespace {

using namespace marlrdp_session;
using namespace marlrdp_session::test;
using namespace marlrdp_session::test::frames;
using fast_path::UpdateKind;
using image::InclusiveRectangle;

constexpr unsigned LARGE = 12;
// The update codes of the fast-path protocol. 7 is left out because no update uses it, and a test
// below sends it for that reason.
constexpr unsigned BITMAP = 1, PALETTE = 2, SYNC = 3, SURFACE = 4, HIDDEN = 5, DEFAULT = 6, POSITION = 8, COLOR = 9,
                   CACHED = 10, ORDERS = 0;
// Fragmentation values; 0, for an update sent whole, is what fp_update uses when none is given.
constexpr unsigned LAST = 1, FIRST = 2, NEXT = 3;

// The image and the processor are kept for the life of the object, so one Session acts like one
// connection. Tests that need untouched state create another.
struct Session {
    explicit Session(fast_path::ProcessorBuilder b = {}, std::uint16_t w = 64, std::uint16_t h = 64)
        : img(make_image(w, h)), processor(b.build()) {}
    image::DecodedImage img;
    fast_path::Processor processor;
    // Acknowledge frames are added here and stay until the test clears the buffer.
    marlrdp_core::WriteBuf out;
    // Null means that no decompressor was negotiated; a test may set it between runs.
    marlrdp_bulk::BulkCompressor* bulk = nullptr;
    SessionResult<std::vector<UpdateKind>> run(const std::vector<Bytes>& updates) {
        return processor.process(img, fp_frame(updates), out, bulk);
    }
};

// All four edges are inclusive: area(0, 0, 0, 0) covers one pixel. The same value also serves as
// the zero rectangle for surface updates that draw nothing.
UpdateKind area(std::uint16_t l, std::uint16_t t, std::uint16_t r, std::uint16_t b) {
    return {UpdateKind::UpdatedArea{{l, t, r, b}}};
}
const UpdateKind no_change{UpdateKind::NoChange{}};
UpdateKind moved(std::uint16_t x, std::uint16_t y) { return {UpdateKind::PointerMoved{x, y}}; }

// With software rendering the processor draws the pointer into the image; without it the shapes
// are handed to the caller.
fast_path::ProcessorBuilder pointers(bool software) {
    fast_path::ProcessorBuilder b;
    b.enable_server_pointer = true;
    b.pointer_software_rendering = software;
    return b;
}

TEST(FastPath, HeaderOnlyFrameAndUpdateCodes) {
    Session s;
    // The smallest frame: a header byte and a length byte of 2 that counts the header itself. It
    // holds no updates and gives an empty list.
    auto empty = s.processor.process(s.img, Bytes{0x00, 0x02}, s.out, nullptr);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    Bytes palette = {2, 0, 0, 0, 0, 1, 0, 0};
    // 8 header bytes and 256 colours of 3 bytes. Equal bytes throughout make the order of the
    // colour channels irrelevant to the check.
    palette.resize(8 + 768, 0x42);
    // A palette update changes later drawing but nothing on screen, so it adds no item at all. The
    // synchronize update below does add one, NoChange.
    auto pal = s.run({fp_update(PALETTE, palette)});
    ASSERT_TRUE(pal.has_value());
    EXPECT_TRUE(pal->empty());
    EXPECT_EQ(s.processor.palette().entries()[255][0], 0x42);

    auto sync = s.run({fp_update(SYNC, {})});
    ASSERT_TRUE(sync.has_value());
    EXPECT_EQ(*sync, std::vector<UpdateKind>{no_change});

    // An unassigned code fails as a decode error and is not skipped.
    auto code7 = s.run({fp_update(7, {})});
    ASSERT_FALSE(code7.has_value());
    EXPECT_EQ(code7.error().kind().kind, SessionErrorKind::Case::Decode);

    // A frame holding a bitmap update and then a hidden pointer: items in that order.
    Session p(pointers(false));
    auto both = p.run({fp_update(BITMAP, bitmap_update({{0, 0, 0, 0, 1, 1, 32, Bytes(4, 1)}})), fp_update(HIDDEN, {})});
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(*both, (std::vector<UpdateKind>{area(0, 0, 0, 0), {UpdateKind::HiddenPointer{}}}));
}

TEST(FastPath, RawBitmapsPackedRowsAndSkippedRectangles) {
    EventRecorder events;
    Session s;
    // 24-bit, 3 pixels wide: rows of 9 bytes on a stride of 12.
    Bytes two_rows(24);
    // Every byte holds its own index, so a pixel value tells which source byte it came from. Two
    // rows of 9 bytes padded to 12 make 24.
    for (std::size_t i = 0; i < two_rows.size(); ++i) two_rows[i] = static_cast<std::uint8_t>(i);
    auto r = s.run({fp_update(BITMAP, bitmap_update({{0, 0, 2, 1, 3, 2, 24, two_rows}}))});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, std::vector<UpdateKind>{area(0, 0, 2, 1)});
    // Bottom-up: the second stored row (bytes 12..20, blue first) is the top row.
    EXPECT_EQ(pixel(s.img, 0, 0)[0], 12);
    // The first stored row is the bottom one, y = 1. Its third pixel takes bytes 6 to 8, and red
    // is the last of them: 8.
    EXPECT_EQ(pixel(s.img, 2, 1)[2], 8);

    // 20 bytes are short of the 24 needed. The bitmap is skipped, and an update that draws nothing
    // reports NoChange.
    auto short_src = s.run({fp_update(BITMAP, bitmap_update({{0, 0, 2, 1, 3, 2, 24, Bytes(20)}}))});
    EXPECT_EQ(*short_src, std::vector<UpdateKind>{no_change});
    EXPECT_TRUE(events.saw("Ignoring bitmap update with an invalid source length"));

    const std::vector<RawBitmap> mixed = {
        {0, 0, 9, 9, 10, 10, 32, Bytes(400, 7)},    {64, 0, 64, 0, 1, 1, 32, Bytes(4)},  // right == framebuffer width
        {0, 0, 1, 1, 2, 3, 32, Bytes(24)},                                               // height differs by one
        {20, 5, 29, 14, 12, 10, 32, Bytes(480, 9)},  // wider than its rectangle: drawn
        {0, 0, 0, 0, 1, 1, 12, Bytes(4)},            // unsupported depth
    };
    // A bad rectangle does not stop the ones after it. The first and the fourth are drawn, and
    // their union 0, 0, 9, 9 with 20, 5, 29, 14 is the single area reported.
    auto m = s.run({fp_update(BITMAP, bitmap_update(mixed))});
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, std::vector<UpdateKind>{area(0, 0, 29, 14)});
    EXPECT_TRUE(events.saw("Ignoring bitmap update with an invalid declared destination"));
    EXPECT_TRUE(events.saw("Unsupported uncompressed bitmap depth: 12 bpp"));

    // Compressed 32-bit data that is not a planar stream is skipped.
    auto bad_planar = s.run({fp_update(BITMAP, bitmap_update({{0, 0, 1, 1, 2, 2, 32, Bytes{0xFF, 0xFF}, true}}))});
    // The bad stream costs only its own bitmap: the call succeeds and leaves a warning.
    EXPECT_EQ(*bad_planar, std::vector<UpdateKind>{no_change});
    EXPECT_TRUE(events.saw("Invalid RDP6_BITMAP_STREAM"));
    // Interleaved RLE at 16 bits: a colour run of 4 pixels (0x64 = REGULAR_COLOR_RUN of 4).
    auto rle = s.run({fp_update(BITMAP, bitmap_update({{30, 30, 31, 31, 2, 2, 16, Bytes{0x64, 0x00, 0xF8}, true}}))});
    EXPECT_EQ(*rle, std::vector<UpdateKind>{area(30, 30, 31, 31)});
    // The run's colour bytes 0x00, 0xF8 read as 0xF800, pure red at 5:6:5, which widens to 255.
    // The run of 4 pixels fills the 2x2 bitmap exactly.
    EXPECT_EQ(pixel(s.img, 31, 31)[2], 255);
}

// Raw pixels of every depth are drawn alike from a bitmap update (rows padded to 4 bytes) and from
// uncompressed surface bits (rows unpadded); a surface source of the wrong length and a surface
// depth without a decoder are skipped with a warning.
TEST(FastPath, RawDepthsAlikeInBitmapsAndSurfaceBits) {
    // Declared ahead of the runs so that it catches the warnings of the skipped commands at the
    // end.
    EventRecorder events;
    Session s;
    Bytes palette = {2, 0, 0, 0, 0, 1, 0, 0};
    palette.resize(8 + 768, 0x42);
    ASSERT_TRUE(s.run({fp_update(PALETTE, palette)}).has_value());

    // The same source bytes 12 34 56 78 at each depth, expected as blue, green, red.
    struct Case {
        std::uint8_t bpp;
        std::optional<std::array<std::uint8_t, 3>> bgr;  // none: only compared between the two paths
    };
    const Case cases[] = {
        {8, {{0x42, 0x42, 0x42}}}, {15, {}}, {16, {}}, {24, {{0x12, 0x34, 0x56}}}, {32, {{0x12, 0x34, 0x56}}}};
    // Four bytes suit every depth here, since a one-pixel row of 1 to 4 bytes is padded to 4 in a
    // bitmap update.
    const Bytes source = {0x12, 0x34, 0x56, 0x78};
    std::uint16_t x = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bpp));
        auto bitmap = s.run({fp_update(BITMAP, bitmap_update({{x, 0, x, 0, 1, 1, c.bpp, source}}))});
        ASSERT_TRUE(bitmap.has_value()) << report(bitmap.error());
        EXPECT_EQ(*bitmap, std::vector<UpdateKind>{area(x, 0, x, 0)});
        // Rounds bits up to whole bytes, so 15 bits take 2 bytes and 24 bits take 3. Surface rows
        // have no padding, and a longer source would be refused.
        const Bytes one_pixel(source.begin(), source.begin() + (c.bpp + 7) / 8);
        // Surface rectangles exclude their right and bottom edges: x, 1, x + 1, 2 is the one pixel
        // reported as area(x, 1, x, 1).
        auto surface = s.run({fp_update(SURFACE, surface_commands({surface_bits(x, 1, static_cast<std::uint16_t>(x + 1),
                                                                                2, 0, c.bpp, one_pixel)}))});
        ASSERT_TRUE(surface.has_value()) << report(surface.error());
        EXPECT_EQ(*surface, std::vector<UpdateKind>{area(x, 1, x, 1)});
        // Compares all four bytes, alpha included, between row 0 from the bitmap and row 1 from
        // the surface.
        EXPECT_EQ(Bytes(pixel(s.img, x, 0), pixel(s.img, x, 0) + 4), Bytes(pixel(s.img, x, 1), pixel(s.img, x, 1) + 4));
        if (c.bgr) {
            EXPECT_EQ(Bytes(pixel(s.img, x, 0), pixel(s.img, x, 0) + 3), Bytes(c.bgr->begin(), c.bgr->end()));
        }
        // Puts the depths in columns 0, 2, 4, 6 and 8; the checks after the loop read column 2 for
        // 15 bits and column 4 for 16.
        x += 2;
    }
    // 0x3412 has no green at 15 bits (x1101 00000 10010) and some at 16 (00110 100000 10010).
    EXPECT_EQ(pixel(s.img, 2, 0)[1], 0);
    EXPECT_GT(pixel(s.img, 4, 0)[1], 0);

    // Two pixels at 32 bits need 8 bytes and get 4; the second command has a depth of 12. Both are
    // skipped, so the zero rectangle is all that the update reports.
    auto skipped = s.run({fp_update(SURFACE, surface_commands({surface_bits(0, 2, 2, 3, 0, 32, Bytes(4)),
                                                               surface_bits(0, 3, 1, 4, 0, 12, Bytes(2))}))});
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(*skipped, std::vector<UpdateKind>{area(0, 0, 0, 0)});
    EXPECT_TRUE(events.saw("Ignoring surface bitmap with an invalid source length"));
    EXPECT_TRUE(events.saw("Unsupported surface CODEC_ID_NONE bpp: 12"));
}

// A bitmap is at most a 64-pixel tile wider than the framebuffer: a tile cut at the right edge is
// drawn, and a compressed bitmap 30000 pixels wide is skipped before its decoder sizes a buffer.
TEST(FastPath, BitmapWiderThanATilePastTheFramebuffer) {
    struct Case {
        const char* name;
        RawBitmap bitmap;
        std::optional<UpdateKind> drawn;  // none: skipped as an invalid destination
    };
    // The framebuffer is 64 wide, so the limit lies at 64 + 64: a width of 127 passes and 128 does
    // not. The raw sources have the exact length for their width (127 * 4 = 508, 128 * 4 = 512),
    // which leaves the width as the only ground for a refusal.
    const Case cases[] = {
        {"tile cut at the right edge", {40, 2, 63, 2, 64, 1, 32, Bytes(256, 3)}, area(40, 2, 63, 2)},
        {"widest accepted", {0, 3, 0, 3, 127, 1, 32, Bytes(508, 3)}, area(0, 3, 0, 3)},
        {"one past", {0, 4, 0, 4, 128, 1, 32, Bytes(512, 3)}, std::nullopt},
        {"compressed, 30000 wide", {0, 5, 9, 5, 30000, 1, 16, Bytes{0x64, 0x00, 0xF8}, true}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so a warning from an earlier one cannot satisfy the check.
        EventRecorder events;
        Session s;
        auto r = s.run({fp_update(BITMAP, bitmap_update({c.bitmap}))});
        ASSERT_TRUE(r.has_value()) << report(r.error());
        EXPECT_EQ(*r, std::vector<UpdateKind>{c.drawn.value_or(no_change)});
        // The warning must appear exactly when the bitmap is skipped, so a drawn bitmap that also
        // warns fails too.
        EXPECT_EQ(events.saw("Ignoring bitmap update with an invalid declared destination"), !c.drawn.has_value());
    }
}

TEST(FastPath, TruncatedUpdates) {
    Session s;
    // An open sequence, then a bitmap update whose size runs past the frame.
    Bytes truncated = fp_update(BITMAP, bitmap_update({{0, 0, 0, 0, 1, 1, 32, Bytes(4)}}));
    // Two bytes are cut after the size was written, so the update claims more than the frame
    // holds.
    truncated.resize(truncated.size() - 2);
    auto r = s.run({fp_update(BITMAP, Bytes{1, 0}, FIRST), truncated});
    ASSERT_TRUE(r.has_value());
    // A truncated bitmap update is tolerated and counts as NoChange, but it still ends the open
    // sequence.
    EXPECT_EQ(*r, std::vector<UpdateKind>{no_change});
    EXPECT_FALSE(s.processor.fragment_pending());

    // The same damage to a drawing-orders update is an error: here the size cannot be met and the
    // whole call fails.
    Bytes orders = fp_update(ORDERS, Bytes(10));
    orders.resize(orders.size() - 3);
    auto o = s.run({orders});
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().to_string(), "[decode error] decode error");
}

TEST(FastPath, FragmentReassembly) {
    const Bytes body = bitmap_update({{0, 0, 1, 0, 2, 1, 32, Bytes(8, 3)}});
    // The body is cut at bytes 5 and 12, without regard to its fields, so only the joined bytes
    // can be decoded.
    const Bytes a(body.begin(), body.begin() + 5), b(body.begin() + 5, body.begin() + 12),
        c(body.begin() + 12, body.end());
    Session s;
    // The first and middle fragments are stored and give no items. The result appears with the
    // last one.
    EXPECT_TRUE(s.run({fp_update(BITMAP, a, FIRST)})->empty());
    EXPECT_TRUE(s.run({fp_update(BITMAP, b, NEXT)})->empty());
    auto last = s.run({fp_update(BITMAP, c, LAST)});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, std::vector<UpdateKind>{area(0, 0, 1, 0)});

    // The sequence above is complete, so this last fragment has nothing to join.
    auto orphan = s.run({fp_update(BITMAP, c, LAST)});
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().to_string(),
              "[FastPath] reason: received a non-initial fragment without an active fragment sequence");

    ASSERT_TRUE(s.run({fp_update(BITMAP, a, FIRST)}).has_value());
    // The fragment carries a different update code from the sequence it arrives in.
    auto mismatch = s.run({fp_update(ORDERS, b, NEXT)});
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().to_string(), "[FastPath] reason: inconsistent fragmented update metadata");
    // The refused fragment left the open sequence untouched: the right middle and last fragments
    // still complete the bitmap.
    ASSERT_TRUE(s.run({fp_update(BITMAP, b, NEXT)}).has_value());
    EXPECT_EQ(*s.run({fp_update(BITMAP, c, LAST)}), std::vector<UpdateKind>{area(0, 0, 1, 0)});

    // A single update while a sequence is open drops the sequence and is processed.
    ASSERT_TRUE(s.run({fp_update(BITMAP, a, FIRST)}).has_value());
    EXPECT_EQ(*s.run({fp_update(BITMAP, body)}), std::vector<UpdateKind>{area(0, 0, 1, 0)});
    EXPECT_FALSE(s.processor.fragment_pending());

    // Reassembly stops at the negotiated size.
    fast_path::ProcessorBuilder small;
    small.max_fragmented_update_size = 10;
    Session bounded(small);
    // The first 5 bytes fit within the limit of 10; the next 7 would make 12, so the second
    // fragment is refused.
    ASSERT_TRUE(bounded.run({fp_update(BITMAP, a, FIRST)}).has_value());
    auto over = bounded.run({fp_update(BITMAP, b, NEXT)});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().to_string(), "[FastPath] reason: fragmented update exceeds the negotiated size of 10 bytes");
    // A first fragment of 11 bytes breaks the limit by itself.
    EXPECT_FALSE(bounded.run({fp_update(BITMAP, Bytes(11), FIRST)}).has_value());
}

TEST(FastPath, BulkCompressedUpdates) {
    const Bytes body = bitmap_update({{0, 0, 3, 3, 4, 4, 32, Bytes(64, 5)}});
    Session s;
    // 0x21 contains the compressed bit 0x20, and this session has no decompressor yet. Handing the
    // data on as if it were plain would decode noise, so it is an error.
    auto no_bulk = s.run({fp_update(BITMAP, body, 0, 0x21)});
    ASSERT_FALSE(no_bulk.has_value());
    EXPECT_EQ(no_bulk.error().to_string(),
              "[FastPath] reason: received compression control flags without a decompressor");
    // The compression bit with zero flags: taken as uncompressed.
    EXPECT_EQ(*s.run({fp_update(BITMAP, body, 0, 0x01)}), std::vector<UpdateKind>{area(0, 0, 3, 3)});

    // Both ends keep a history that must advance in step, so sender and receiver are separate
    // objects, both starting fresh.
    marlrdp_bulk::BulkCompressor sender(marlrdp_bulk::CompressionType::Rdp61);
    marlrdp_bulk::BulkCompressor receiver(marlrdp_bulk::CompressionType::Rdp61);
    auto packed = sender.compress(body);
    ASSERT_TRUE(packed.has_value());
    auto [size, flags] = *packed;
    // The compressor may leave data unpacked. Without this check the test could pass without any
    // decompression.
    ASSERT_NE(flags & 0x20u, 0u);
    auto cd = sender.compressed_data(size);
    Bytes compressed(cd.begin(), cd.end());
    s.bulk = &receiver;
    auto r = s.run({fp_update(BITMAP, compressed, 0, static_cast<std::uint8_t>(flags))});
    ASSERT_TRUE(r.has_value()) << report(r.error());
    EXPECT_EQ(*r, std::vector<UpdateKind>{area(0, 0, 3, 3)});
    EXPECT_EQ(pixel(s.img, 3, 3)[0], 5);
}

TEST(FastPath, SurfaceCommandsAndFrameAcknowledge) {
    EventRecorder events;
    // The ids set here must come back in the acknowledge decoded below, and codec id 1 is what
    // makes the later surface bits count as RemoteFX.
    fast_path::ProcessorBuilder b;
    b.share_id = 0x103EA;
    b.io_channel_id = 1003;
    b.user_channel_id = 1007;
    b.remotefx_codec_id = 1;
    Session s(b, 256, 128);

    auto markers = s.run({fp_update(SURFACE, surface_commands({frame_marker(false, 7), frame_marker(true, 7)}))});
    ASSERT_TRUE(markers.has_value());
    EXPECT_EQ(*markers, std::vector<UpdateKind>{area(0, 0, 0, 0)});
    // The Frame Acknowledge: a data PDU on the I/O channel from the user channel carrying id 7.
    auto req = sent_request(s.out.written());
    EXPECT_EQ(req.initiator_id, 1007);
    EXPECT_EQ(req.channel_id, 1003);
    using marlrdp_pdu::rdp::headers::ShareDataPdu;
    auto data = marlrdp_pdu::rdp::headers::decode_share_data(req.initiator_id, req.channel_id, req.user_data.view());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->share_id, 0x103EAu);
    const auto* ack = data->pdu.template get_if<ShareDataPdu::FrameAcknowledge>();
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->pdu.frame_id, 7u);

    s.out.clear();
    // An end marker without a frame id is acknowledged too. Clearing the buffer before each run
    // makes its length show what that one run wrote.
    ASSERT_TRUE(s.run({fp_update(SURFACE, surface_commands({frame_marker(true, std::nullopt)}))}).has_value());
    EXPECT_GT(s.out.written_len(), 0u);
    s.out.clear();
    ASSERT_TRUE(s.run({fp_update(SURFACE, surface_commands({frame_marker(false, 3)}))}).has_value());
    // A begin marker is not acknowledged; only the end of a frame is.
    EXPECT_EQ(s.out.written_len(), 0u);

    // Uncompressed 32-bit surface bits; a right edge of 0 draws nothing and adds the zero rectangle.
    auto raw = s.run({fp_update(SURFACE, surface_commands({surface_bits(4, 4, 6, 5, 0, 32, Bytes(8, 0x80)),
                                                           surface_bits(0, 0, 0, 1, 0, 32, Bytes{})}))});
    ASSERT_TRUE(raw.has_value());
    // The first command covers 4, 4 to 5, 4, two pixels of 4 bytes. Joined with the zero rectangle
    // of the second it becomes 0, 0, 5, 4.
    EXPECT_EQ(*raw, std::vector<UpdateKind>{area(0, 0, 5, 4)});
    // The source alpha was 0x80, but surface pixels are stored opaque.
    EXPECT_EQ(pixel(s.img, 5, 4)[3], 255);

    // RemoteFX under the negotiated codec id, with frame markers around it.
    namespace rb = rfx_builder;
    rb::TileSpec tile;
    tile.data = rb::coded_flat_tile(20, 200, 20, rb::default_quant());
    const Bytes stream = rb::frame(1, {{0, 0, 64, 64}}, {tile}, 256, 128);
    auto rfx =
        s.run({fp_update(SURFACE, surface_commands({frame_marker(false, 9), surface_bits(0, 0, 256, 128, 1, 32, stream),
                                                    frame_marker(true, 9)}))});
    ASSERT_TRUE(rfx.has_value()) << report(rfx.error());
    // The command names the full 256x128 surface, yet only the 64x64 region inside the stream is
    // reported.
    EXPECT_EQ(*rfx, std::vector<UpdateKind>{area(0, 0, 63, 63)});
    // The tile's wavelet and colour conversion lose a little precision, hence the tolerance of 4.
    EXPECT_NEAR(pixel(s.img, 30, 30)[1], 200, 4);

    // Codec 11 is skipped with a warning and the call succeeds, whereas codec 5 fails it.
    auto codec11 = s.run({fp_update(SURFACE, surface_commands({surface_bits(0, 0, 2, 2, 11, 32, Bytes(16))}))});
    ASSERT_TRUE(codec11.has_value());
    EXPECT_TRUE(events.saw("Unsupported codec ID: 11"));
    auto codec5 = s.run({fp_update(SURFACE, surface_commands({surface_bits(0, 0, 2, 2, 5, 32, Bytes(16))}))});
    ASSERT_FALSE(codec5.has_value());
    EXPECT_EQ(codec5.error().to_string(), "[Fast-Path] reason: unexpected codec ID: 5");
    // Without a negotiated RemoteFX id, codec 3 is not RemoteFX.
    Session plain;
    // The stream is valid RemoteFX, so the refusal can only come from the codec id.
    auto codec3 = plain.run({fp_update(SURFACE, surface_commands({surface_bits(0, 0, 2, 2, 3, 32, stream)}))});
    ASSERT_FALSE(codec3.has_value());
    EXPECT_EQ(codec3.error().to_string(), "[Fast-Path] reason: unexpected codec ID: 3");
}

TEST(FastPath, PointerUpdatesForTheHostCursor) {
    // With server pointers off, a shape is neither reported nor put in the cache.
    Session off;
    EXPECT_TRUE(off.run({fp_update(COLOR, color_pointer(3, 4, 4, 0, 0, 255, 0, 0))})->empty());
    EXPECT_FALSE(off.processor.is_pointer_cached(3));

    EventRecorder events;
    Session s(pointers(false));
    auto shape = s.run({fp_update(COLOR, color_pointer(3, 4, 4, 1, 2, 255, 0, 0))});
    ASSERT_TRUE(shape.has_value());
    ASSERT_EQ(shape->size(), 1u);
    // Points into shape, which therefore has to outlive the comparisons below.
    const auto* ps = (*shape)[0].get_if<UpdateKind::PointerShape>();
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->pointer->hotspot_y, 2);
    // Selecting from the cache first hides the current pointer and then hands over the stored
    // shape, the same one that was reported when it arrived.
    auto cached = s.run({fp_update(CACHED, u16_bytes(3))});
    ASSERT_EQ(cached->size(), 2u);
    EXPECT_TRUE((*cached)[0].is<UpdateKind::HiddenPointer>());
    EXPECT_EQ((*cached)[1], (UpdateKind{UpdateKind::PointerShape{ps->pointer}}));
    // An empty slot gives no items and a warning; the pointer in use stays as it is.
    EXPECT_TRUE(s.run({fp_update(CACHED, u16_bytes(4))})->empty());
    EXPECT_TRUE(events.saw("Cached pointer not found 4"));
    EXPECT_EQ(*s.run({fp_update(POSITION, point(100, 50))}), std::vector<UpdateKind>{moved(100, 50)});
    EXPECT_EQ(*s.run({fp_update(DEFAULT, {})}), std::vector<UpdateKind>{{UpdateKind::DefaultPointer{}}});

    // An undecodable shape forgets its slot; an index beyond the announced cache size is refused.
    EXPECT_EQ(*s.run({fp_update(COLOR, color_pointer(3, 4, 4, 0, 0, 1, 2, 3, -2))}),
              std::vector<UpdateKind>{{UpdateKind::DefaultPointer{}}});
    // Slot 3 held a good shape before. Keeping it after the failed update would show an outdated
    // pointer, so a selection now finds nothing.
    EXPECT_TRUE(s.run({fp_update(CACHED, u16_bytes(3))})->empty());
    // Index 32 is refused before anything is stored, and the caller falls back to the default
    // pointer.
    EXPECT_EQ(*s.run({fp_update(COLOR, color_pointer(32, 4, 4, 0, 0, 1, 2, 3))}),
              std::vector<UpdateKind>{{UpdateKind::DefaultPointer{}}});
    EXPECT_FALSE(s.processor.is_pointer_cached(32));

    // A large pointer (384 x 384 at most) is handed over whole.
    auto large = s.run({fp_update(LARGE, large_pointer(5, 96, 96, 0, 0, 255))});
    ASSERT_TRUE(large.has_value());
    ASSERT_EQ(large->size(), 1u);
    const auto* shape5 = (*large)[0].get_if<UpdateKind::PointerShape>();
    ASSERT_NE(shape5, nullptr);
    EXPECT_EQ(shape5->pointer->width, 96);
    // The decoded shape has 4 bytes for each pixel, whatever depth it was sent in.
    EXPECT_EQ(shape5->pointer->bitmap_data.size(), 96u * 96 * 4);
}

TEST(FastPath, SoftwarePointerDrawnIntoTheFramebuffer) {
    Session s(pointers(true));
    // Hidden at build: a position is only reported.
    EXPECT_EQ(*s.run({fp_update(POSITION, point(10, 10))}), std::vector<UpdateKind>{moved(10, 10)});
    // A new shape is drawn even while hidden, at the framebuffer's recorded position (0, 0).
    EXPECT_EQ(*s.run({fp_update(COLOR, color_pointer(1, 4, 4, 0, 0, 255, 0, 0))}),
              std::vector<UpdateKind>{area(0, 0, 3, 3)});
    // From here the pointer counts as shown, so the next position update moves it in the image.
    auto sel = s.run({fp_update(CACHED, u16_bytes(1))});
    EXPECT_EQ((*sel)[0], UpdateKind{UpdateKind::HiddenPointer{}});
    // The area joins the place left, 0, 0 to 3, 3, with the new one, 20, 20 to 23, 23. The
    // position 10, 10 sent while hidden was not recorded, or the first shape would have been drawn
    // there.
    EXPECT_EQ(*s.run({fp_update(POSITION, point(20, 20))}), std::vector<UpdateKind>{area(0, 0, 23, 23)});
    EXPECT_EQ(pixel(s.img, 20, 20)[2], 254);  // premultiplied: 255 * 255 / 256
    // The default pointer belongs to the host, so the drawn one is erased and its rectangle
    // reported. The repeat below has nothing left to erase and reports only the change of pointer.
    EXPECT_EQ(*s.run({fp_update(DEFAULT, {})}),
              (std::vector<UpdateKind>{{UpdateKind::DefaultPointer{}}, area(20, 20, 23, 23)}));
    EXPECT_EQ(*s.run({fp_update(DEFAULT, {})}), std::vector<UpdateKind>{{UpdateKind::DefaultPointer{}}});
    // Erasing puts back the pixel that was there before, black in an untouched image.
    EXPECT_EQ(pixel(s.img, 20, 20)[2], 0);

    // Hidden, the area under it redrawn, then the cached shape again: the new pixels stay.
    ASSERT_TRUE(s.run({fp_update(BITMAP, bitmap_update({{16, 16, 31, 31, 16, 16, 32, Bytes(1024, 0x33)}}))}));
    auto again = s.run({fp_update(CACHED, u16_bytes(1))});
    ASSERT_TRUE(again.has_value());
    // One pixel outside the pointer's corner at 20, 20: showing the shape again must not bring
    // back what was there before the bitmap.
    EXPECT_EQ(pixel(s.img, 19, 19)[2], 0x33);
    EXPECT_EQ(pixel(s.img, 20, 20)[2], 254);  // premultiplied: 255 * 255 / 256
    s.run({fp_update(HIDDEN, {})}).value();
    // Hiding restores the new bitmap's value, not the old black, so the pixels below the pointer
    // were saved afresh when it was shown again.
    EXPECT_EQ(pixel(s.img, 20, 20)[2], 0x33);

    // A large pointer is drawn clipped at the framebuffer's edges.
    auto large = s.run({fp_update(LARGE, large_pointer(2, 96, 96, 0, 0, 255))});
    ASSERT_TRUE(large.has_value());
    // The pointer would reach from 20 to 115 and is cut at 63. The earlier one was hidden first,
    // so its place adds nothing to the area.
    EXPECT_EQ(*large, std::vector<UpdateKind>{area(20, 20, 63, 63)});
    EXPECT_EQ(pixel(s.img, 63, 63)[0], 254);  // blue, premultiplied
}

}  // namespace
