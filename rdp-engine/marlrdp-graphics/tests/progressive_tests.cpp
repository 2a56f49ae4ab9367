/*
 * Hand-built progressive streams go through ProgressiveDecoder, and the tests check the tiles,
 * errors and retained state that come back. Stream writes little-endian blocks, Region and the
 * tile helpers nest such blocks into one region, and frame wraps that in frame markers with an
 * optional context. encode_tile turns pixels into component data with the library's own encoder,
 * so the upgrade tests can compare two coding routes to the same coefficients. Within a test a
 * decoder carries contexts and tiles from one call to the next, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "marlrdp-graphics/progressive.h"

using namespace marlrdp_graphics::progressive;
namespace pdu = marlrdp_pdu::codecs::progressive;
using Bytes = std::vector<std::uint8_t>;

namespace {

class Stream {
public:
    Stream& u8(std::uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    // Low byte first: 0xCCC1 goes out as C1 CC. u32 relies on this and sends its low half first.
    Stream& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Stream& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Stream& bytes(const Bytes& v) {
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    // The length field counts the header too, 2 bytes of type and 4 of length, hence the + 6. An
    // empty body gives 6, and the 6-byte body of frame_begin gives 12.
    Stream& block(std::uint16_t type, const Bytes& body) {
        return u16(type).u32(static_cast<std::uint32_t>(body.size() + 6)).bytes(body);
    }
    Stream& frame_begin() { return block(pdu::WBT_FRAME_BEGIN, Stream().u32(0).u16(1).take()); }
    Stream& frame_end() { return block(pdu::WBT_FRAME_END, {}); }
    Stream& context(std::uint8_t flags = 0) { return block(pdu::WBT_CONTEXT, Stream().u8(0).u16(64).u8(flags).take()); }
    // Returns a copy, so the bytes of a chain built on a temporary Stream outlive it.
    Bytes take() const { return b_; }

private:
    Bytes b_;
};

// Ten values of 4 bits each fill exactly 5 bytes, so a value must stay within 0 to 15.
Bytes quant_bytes(const Ten& v) {
    Bytes out(5);
    pdu::ComponentCodecQuant{v}.pack(std::span<std::uint8_t, 5>(out.data(), 5));
    return out;
}

// One region block, valid as it stands: a single rectangle over tile (0, 0), one quantization
// table and no tiles. Tests change just the fields they are about.
struct Region {
    std::vector<pdu::RfxRectangle> rects{{0, 0, 64, 64}};
    // Must hold the same values as NEUTRAL, because encode_tile quantizes with NEUTRAL while the
    // decoder takes its table from here.
    std::vector<Ten> quants{Ten{6, 6, 6, 6, 6, 6, 6, 6, 6, 6}};
    // Bit positions for the three components at each quality index. It may stay empty as long as
    // the tiles use quality 0xFF, which needs no entry.
    std::vector<std::array<Ten, 3>> quality;
    std::uint8_t flags = 0;
    // Finished tile blocks, headers included, in the order in which the decoder will meet them.
    std::vector<Bytes> tiles;

    Bytes build() const {
        Stream s;
        Bytes tile_data;
        // The tiles are joined first because their total size stands in the region header, ahead
        // of the rectangles and tables.
        for (const auto& t : tiles) tile_data.insert(tile_data.end(), t.begin(), t.end());
        s.u8(64).u16(static_cast<std::uint16_t>(rects.size())).u8(static_cast<std::uint8_t>(quants.size()));
        s.u8(static_cast<std::uint8_t>(quality.size())).u8(flags).u16(static_cast<std::uint16_t>(tiles.size()));
        s.u32(static_cast<std::uint32_t>(tile_data.size()));
        for (const auto& r : rects) s.u16(r.x).u16(r.y).u16(r.width).u16(r.height);
        for (const auto& q : quants) s.bytes(quant_bytes(q));
        // An entry takes 16 bytes: one leading byte and three packed tables of 5.
        for (const auto& q : quality)
            s.u8(0).bytes(quant_bytes(q[0])).bytes(quant_bytes(q[1])).bytes(quant_bytes(q[2]));
        s.bytes(tile_data);
        return Stream().block(pdu::WBT_REGION, s.take()).take();
    }
};

// x and y are tile indices, not pixels: x = 1 starts at pixel 64. Bit 0x01 of flags marks a
// difference tile, and the one quant index serves all three components.
Bytes simple_tile(std::uint16_t x, std::uint16_t y, const std::array<Bytes, 3>& data, std::uint8_t flags = 0,
                  std::uint8_t quant = 0) {
    Stream s;
    s.u8(quant).u8(quant).u8(quant).u16(x).u16(y).u8(flags);
    for (const auto& d : data) s.u16(static_cast<std::uint16_t>(d.size()));
    // A fourth length of 0, for which no data follows. The three component payloads come after all
    // the lengths.
    s.u16(0);
    for (const auto& d : data) s.bytes(d);
    return Stream().block(pdu::WBT_TILE_SIMPLE, s.take()).take();
}

// quality selects an entry of the region's quality table, and 0xFF stands for full quality without
// a lookup. It is one byte longer than the header of simple_tile, which has no quality field.
Bytes first_tile(std::uint16_t x, std::uint16_t y, std::uint8_t quality, const std::array<Bytes, 3>& data) {
    Stream s;
    s.u8(0).u8(0).u8(0).u16(x).u16(y).u8(0).u8(quality);
    for (const auto& d : data) s.u16(static_cast<std::uint16_t>(d.size()));
    s.u16(0);
    for (const auto& d : data) s.bytes(d);
    return Stream().block(pdu::WBT_TILE_PROGRESSIVE_FIRST, s.take()).take();
}

// Has no flags byte, and its lengths alternate between SRL and raw for each component. The data
// follows in that same alternation, so the two loops must keep the same order.
Bytes upgrade_tile(std::uint16_t x, std::uint16_t y, std::uint8_t quality, const std::array<UpgradeBytes, 3>& data) {
    Stream s;
    s.u8(0).u8(0).u8(0).u16(x).u16(y).u8(quality);
    for (const auto& d : data)
        s.u16(static_cast<std::uint16_t>(d.srl.size())).u16(static_cast<std::uint16_t>(d.raw.size()));
    for (const auto& d : data) s.bytes(d.srl).bytes(d.raw);
    return Stream().block(pdu::WBT_TILE_PROGRESSIVE_UPGRADE, s.take()).take();
}

// A decoder remembers the context of a surface, so later calls on it can pass false. A new decoder
// needs it once.
Bytes frame(const Bytes& region, bool with_context = true, std::uint8_t ctx_flags = 0) {
    Stream s;
    if (with_context) s.context(ctx_flags);
    return s.frame_begin().bytes(region).frame_end().take();
}

// Gradients with a little noise, so that coefficients of both signs occur in fine and coarse
// subbands. The fixed seed makes the image repeatable.
Bytes test_image(unsigned seed) {
    std::mt19937 rng(seed);
    Bytes px(64 * 64 * 4);
    for (std::size_t y = 0; y < 64; ++y) {
        for (std::size_t x = 0; x < 64; ++x) {
            auto* p = &px[4 * (y * 64 + x)];
            // The narrowing wraps near the right edge: at x = 63 the sum may reach 252 + 15 = 267,
            // stored as 11. This adds sharp steps to the smooth ramp.
            p[0] = static_cast<std::uint8_t>(x * 4 + rng() % 16);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 4 + rng() % 8);
            p[3] = 255;
        }
    }
    return px;
}

const Ten NEUTRAL{6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
// Bit position 0 in every subband: nothing is held back, so a pass coded with it is already at
// full quality.
const Ten ZERO{};

// Declared ahead because blank calls it before its definition.
std::array<Bytes, 3> encode_tile(const Bytes& px, const Ten& bits, bool rex);

// A mid-grey tile: every coefficient 0.
const std::array<Bytes, 3>& blank() {
    // Grey 128 becomes 0 once luma is centred on zero, and equal channels give zero chroma. The
    // data is encoded once and shared by all later callers.
    static const auto data = encode_tile(Bytes(16384, 128), ZERO, false);
    return data;
}

// The three components of a tile coded as one first pass at the given bit positions.
std::array<Bytes, 3> encode_tile(const Bytes& px, const Ten& bits, bool rex) {
    // Colour conversion must come first, as the encoder works on one centred component at a time.
    std::array<Component, 3> c{};
    rgba_to_ycbcr(px, c[0], c[1], c[2]);
    std::array<Bytes, 3> out;
    for (std::size_t k = 0; k < 3; ++k) {
        // Sized generously at 4 bytes per coefficient, then cut to the length that the encoder
        // reports, since the tile header records the exact size.
        Bytes buf(16384);
        auto n = encode_first_pass(c[k], buf, NEUTRAL, bits, rex);
        EXPECT_TRUE(n);
        buf.resize(*n);
        out[k] = buf;
    }
    return out;
}

}  // namespace

TEST(ProgressiveEncode, ColourAndQuantizationScale) {
    Bytes px(16384);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = i < 8 ? 255 : 0;  // pixel 0 white, pixel 1 white, rest black
    Component y{}, cb{}, cr{};
    // Luma is centred by subtracting 128, so white gives 255 - 128 = 127 and black gives -128.
    // Neutral colours leave both chroma planes at 0.
    rgba_to_ycbcr(px, y, cb, cr);
    EXPECT_EQ(y[0], 127);
    EXPECT_EQ(cb[0], 0);
    EXPECT_EQ(cr[0], 0);
    EXPECT_EQ(y[2], -128);
    EXPECT_EQ(cb[2], 0);
    EXPECT_EQ(cr[2], 0);

    Component c{};
    // -3 / 2 is -1.5, which separates the two roundings. A positive or even value would pass with
    // either one.
    c.fill(-3);
    Ten bits{};
    bits.fill(1);
    progressive_quantize(c, bits, false);
    EXPECT_EQ(c[0], -1);     // HL1: toward zero
    EXPECT_EQ(c[4032], -2);  // LL3: toward -infinity
}

TEST(ProgressiveEncode, UpgradePassEdgeCases) {
    Component target{}, held{};
    Signs signs{};
    const Ten p{2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    // With the same bit position before and after there are no new bits to send, so both streams
    // stay empty.
    auto same = encode_upgrade_pass(target, held, p, p, signs, false);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->srl.empty());
    EXPECT_TRUE(same->raw.empty());
    // HL1 from 2 to 1: budget 1, so an SRL magnitude of 2 is out of range.
    Ten n = p;
    // Entry 7 of a Ten belongs to HL1, the subband that starts at coefficient 0. Its budget is the
    // old position minus the new one, 2 - 1 = 1 bit.
    n[7] = 1;
    target[0] = 4;  // trunc(4 / 2) = 2
    // The sign is still 0, meaning that the coefficient has been zero so far, so it goes through
    // SRL. One bit allows a magnitude of 1 at most.
    auto big = encode_upgrade_pass(target, held, p, n, signs, false);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(),
              (marlrdp_graphics::srl::SrlError{marlrdp_graphics::srl::SrlError::MagnitudeOutOfRange{2, 1}}));
    // A raw value too large for its budget fails instead of being cut.
    signs[0] = 1;
    // A known sign moves the coefficient to the raw stream, which carries the difference between
    // the shifted target and the shifted held value.
    held[0] = 4;
    target[0] = 12;  // (12 >> 1) - (4 >> 1) = 4 > 1
    auto raw = encode_upgrade_pass(target, held, p, n, signs, false);
    ASSERT_FALSE(raw);
    EXPECT_TRUE(raw.error().is<marlrdp_graphics::srl::SrlError::MagnitudeOutOfRange>());
}

// An upgrade chain from coarse bit positions down to 0 reaches exactly the full-quality first pass,
// for positive and negative coefficients and in both subband layouts.
TEST(ProgressiveDecode, UpgradeChainEqualsFullQualityFirstPass) {
    for (const bool rex : {false, true}) {
        const auto px = test_image(rex ? 2 : 1);
        // The steps are uneven on purpose. From the first level to the second, LL3 gains 5 - 2 = 3
        // bits while entry 4 gains 3 - 2 = 1, so a budget taken from the wrong subband would show.
        const std::vector<Ten> levels{{5, 4, 4, 4, 3, 3, 3, 3, 3, 3}, {2, 2, 2, 2, 2, 1, 2, 1, 1, 2}, ZERO};

        ProgressiveDecoder reference;
        Region full;
        // Bit 0 of the region flags selects the subband layout and must agree with the rex value
        // given to the encoder.
        full.flags = rex ? 1 : 0;
        full.tiles = {first_tile(0, 0, 0xFF, encode_tile(px, ZERO, rex))};
        auto expected = reference.decode_bitmap(1, 0, 64, 64, frame(full.build()));
        ASSERT_TRUE(expected) << expected.error().to_string();
        ASSERT_EQ(expected->size(), 1u);

        // Target coefficients and the decoder's view after each pass.
        std::array<Component, 3> target{};
        rgba_to_ycbcr(px, target[0], target[1], target[2]);
        // These are the full-precision coefficients that the chain has to reach. Table and layout
        // must be those used by encode_tile, or the final comparison means nothing.
        for (auto& t : target) forward_transform_quantize(t, NEUTRAL, rex);

        ProgressiveDecoder decoder;
        Region first;
        first.flags = full.flags;
        // Index 0 now names the coarse level, so first_tile is given quality 0 and not 0xFF.
        first.quality = {{levels[0], levels[0], levels[0]}};
        const auto first_data = encode_tile(px, levels[0], rex);
        first.tiles = {first_tile(0, 0, 0, first_data)};
        auto coarse = decoder.decode_bitmap(1, 0, 64, 64, frame(first.build()));
        ASSERT_TRUE(coarse) << coarse.error().to_string();
        ASSERT_EQ(coarse->size(), 1u);
        // If the coarse pass already gave the final pixels, the upgrades would prove nothing.
        EXPECT_NE(coarse->front().pixels, expected->front().pixels);

        // A copy of what the decoder knows for each component. An encoder needs it to decide
        // between SRL and raw and to form the differences.
        std::array<Component, 3> held{};
        std::array<Signs, 3> signs{};
        for (std::size_t k = 0; k < 3; ++k) {
            ASSERT_TRUE(decode_first_pass_to_dwtq(first_data[k], levels[0], rex, held[k], signs[k]));
        }
        for (std::size_t step = 1; step < levels.size(); ++step) {
            std::array<UpgradeBytes, 3> up;
            for (std::size_t k = 0; k < 3; ++k) {
                // Encoding has to come before decode_upgrade_pass, which moves held and signs on
                // to the new level. In the other order the encoder would compare against a state
                // that the receiver has not reached.
                auto u = encode_upgrade_pass(target[k], held[k], levels[step - 1], levels[step], signs[k], rex);
                ASSERT_TRUE(u) << u.error().to_string();
                up[k] = *u;
                ASSERT_TRUE(
                    decode_upgrade_pass(up[k].srl, up[k].raw, levels[step - 1], levels[step], rex, held[k], signs[k]));
            }
            Region upgrade;
            upgrade.flags = full.flags;
            // The stream names just the new level. The decoder must recall the previous one from
            // the tile's last pass, so no step may be left out.
            upgrade.quality = {{levels[step], levels[step], levels[step]}};
            upgrade.tiles = {upgrade_tile(0, 0, 0, up)};
            auto out = decoder.decode_bitmap(1, 0, 64, 64, frame(upgrade.build(), false));
            ASSERT_TRUE(out) << out.error().to_string();
            ASSERT_EQ(out->size(), 1u);
        }
        // Compares coefficients, where an error cannot be hidden by rounding or clamping in the
        // conversion to pixels.
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(held[k], target[k]) << "component " << k << " rex " << rex;
    }
}

TEST(ProgressiveDecode, LastUpgradePixelsEqualFullQuality) {
    const auto px = test_image(5);
    const Ten coarse{4, 3, 3, 3, 2, 2, 2, 2, 2, 2};
    ProgressiveDecoder reference;
    Region full;
    // The reference is a simple tile, so this also checks that simple and progressive coding end
    // in the same pixels.
    full.tiles = {simple_tile(0, 0, encode_tile(px, ZERO, false))};
    auto expected = reference.decode_bitmap(1, 0, 64, 64, frame(full.build()));
    ASSERT_TRUE(expected);

    std::array<Component, 3> target{};
    rgba_to_ycbcr(px, target[0], target[1], target[2]);
    for (auto& t : target) forward_transform_quantize(t, NEUTRAL, false);
    const auto data = encode_tile(px, coarse, false);
    std::array<UpgradeBytes, 3> up;
    for (std::size_t k = 0; k < 3; ++k) {
        Component held{};
        Signs signs{};
        ASSERT_TRUE(decode_first_pass_to_dwtq(data[k], coarse, false, held, signs));
        // Goes from coarse to 0 in one step, giving a budget of 4 bits in LL3, 3 in the next three
        // subbands and 2 in the rest.
        auto u = encode_upgrade_pass(target[k], held, coarse, ZERO, signs, false);
        ASSERT_TRUE(u);
        up[k] = *u;
    }
    ProgressiveDecoder decoder;
    Region first;
    first.quality = {{coarse, coarse, coarse}};
    first.tiles = {first_tile(0, 0, 0, data)};
    // The upgrade has to follow its first pass, since an upgrade without one is ignored. Quality
    // 0xFF takes it to bit position 0 without a second table entry.
    first.tiles.push_back(upgrade_tile(0, 0, 0xFF, up));  // same region: output once, with the later pixels
    auto out = decoder.decode_bitmap(1, 0, 64, 64, frame(first.build()));
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(out->front().pixels, expected->front().pixels);
}

TEST(ProgressiveDecode, FailuresEndTheCall) {
    struct Case {
        const char* name;
        Bytes stream;
        std::uint16_t width;
        // Expected message. When empty, the case just has to fail.
        std::string text;
    };
    Region oob;
    // Tile 1 begins at pixel 64, the first column beyond a surface 64 wide.
    oob.tiles = {simple_tile(1, 0, blank())};
    Region diff;
    diff.tiles = {simple_tile(0, 0, blank(), 0x01)};
    Region quant;
    quant.tiles = {simple_tile(0, 0, blank(), 0, 1)};
    Region quality;
    // The components are empty, yet the error expected is the failed lookup of quality 0 in an
    // empty table.
    quality.tiles = {first_tile(0, 0, 0, {})};
    const Case cases[] = {
        {"no context", frame(Region{}.build(), false), 64, "progressive stream missing CONTEXT block"},
        {"surface too large", frame(Region{}.build()), 32769,
         "surface dimensions 32769x64 exceed per-axis cap of 32768 (MS-RDPEGFX 2.2.2.14 normative ceiling: 32766)"},
        {"out of bounds", frame(oob.build()), 64, "tile (1, 0) out of surface bounds"},
        {"no reference", frame(diff.build()), 64, "difference tile (0, 0) has no retained reference"},
        {"quant index", frame(quant.build()), 64, "quant index 1 exceeds table length 1"},
        {"quality index", frame(quality.build()), 64, "quant index 0 exceeds table length 0"},
        {"truncated", Bytes{0xC1, 0xCC, 0x0C, 0, 0, 0}, 64, ""},
    };
    for (const auto& c : cases) {
        // A new decoder for each case, so no context or reference from an earlier one can hide the
        // failure.
        ProgressiveDecoder decoder;
        auto r = decoder.decode_bitmap(1, 0, c.width, 64, c.stream);
        ASSERT_FALSE(r) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(r.error().to_string(), c.text) << c.name;
        }
    }
    ProgressiveDecoder decoder;
    // The cap is inclusive: 32768 passes where 32769 failed above.
    EXPECT_TRUE(decoder.decode_bitmap(1, 0, 32768, 64, frame(Region{}.build())));
}

TEST(ProgressiveDecode, FrameBlocksGateRegions) {
    const Bytes tile = simple_tile(0, 0, blank());
    Region r;
    r.tiles = {tile};
    ProgressiveDecoder decoder;
    // No frame-begin: nothing decoded.
    auto none = decoder.decode_bitmap(1, 0, 64, 64, Stream().context().bytes(r.build()).take());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Only the region between the first frame-begin and the first frame-end counts.
    Region second;
    // The surface is 128 wide in this call, so tile 1 would be valid. Its absence from the output
    // comes from the frame markers and not from the bounds check.
    second.tiles = {simple_tile(1, 0, blank())};
    auto one = decoder.decode_bitmap(
        1, 0, 128, 64,
        Stream().context().frame_begin().bytes(r.build()).frame_end().frame_begin().bytes(second.build()).take());
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front().x_idx, 0);
    // An upgrade of a tile without a first pass is ignored.
    Region up;
    // Relies on the call before: tile 1 was never decoded there, so it has no first pass to build
    // on.
    up.tiles = {upgrade_tile(1, 0, 0xFF, {})};
    auto ignored = decoder.decode_bitmap(1, 0, 128, 64, frame(up.build(), false));
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(ignored->empty());
}

TEST(ProgressiveDecode, CoverageFramesAndRetainedReferences) {
    const auto px = test_image(9);
    ProgressiveDecoder decoder;
    // A tile that no rectangle covers is not output, but its state is kept.
    Region hidden;
    // The rectangle starts at pixel 64, while tile 0 spans pixels 0 to 63, so they do not touch.
    hidden.rects = {{64, 0, 64, 64}};
    hidden.tiles = {simple_tile(0, 0, encode_tile(px, ZERO, false))};
    auto out = decoder.decode_bitmap(1, 0, 128, 64, frame(hidden.build()));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());

    // Within a frame, a later call re-emits a covered tile of an earlier call.
    decoder.begin_frame();
    Region a;
    a.rects = {{0, 0, 128, 64}};
    // Without the difference flag the tile replaces the noisy coefficients kept above. The grey
    // result further down depends on this.
    a.tiles = {simple_tile(0, 0, blank())};
    ASSERT_TRUE(decoder.decode_bitmap(1, 0, 128, 64, frame(a.build(), false)));
    Region b;
    b.rects = {{0, 0, 128, 64}};
    b.tiles = {simple_tile(1, 0, blank())};
    // This stream holds just tile 1, so the second result comes from what the decoder remembers
    // since begin_frame.
    auto both = decoder.decode_bitmap(1, 0, 128, 64, frame(b.build(), false));
    decoder.end_frame();
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    // The right edge is exclusive, and the rectangle of 128 pixels is clipped to the 64 of tile 0.
    EXPECT_EQ(both->at(0).update_rects.front().right, 64);
    EXPECT_EQ(both->at(1).x_idx, 1);

    // A difference tile adds its coefficients to the retained ones, also after a reset.
    decoder.reset();
    Region d;
    d.tiles = {simple_tile(0, 0, blank(), 0x01)};
    // The stream carries no context block, so the context must have survived the reset as well as
    // the reference.
    auto diffed = decoder.decode_bitmap(1, 0, 128, 64, frame(d.build(), false));
    ASSERT_TRUE(diffed) << diffed.error().to_string();
    ASSERT_EQ(diffed->size(), 1u);
    // The reference was the empty tile at (0, 0) decoded above (all zero): mid grey.
    EXPECT_EQ(diffed->front().pixels[0], 128);
    // The test used surface 1 alone, so deleting it must bring both totals to 0.
    decoder.delete_surface(1);
    EXPECT_EQ(decoder.retained_count(), 0u);
    EXPECT_EQ(decoder.context_count(), 0u);
}

TEST(ProgressiveDecode, ServerPinnedMemoryIsBounded) {
    ProgressiveDecoder decoder;
    // Contexts per surface.
    for (std::uint32_t ctx = 0; ctx < MAX_CONTEXTS_PER_SURFACE; ++ctx) {
        ASSERT_TRUE(decoder.decode_bitmap(1, ctx, 64, 64, frame(Region{}.build())));
    }
    // The loop filled every place with ids from 0 up, and 99 is meant as a new one. The same id is
    // accepted on surface 2 because the limit holds for each surface separately.
    EXPECT_FALSE(decoder.decode_bitmap(1, 99, 64, 64, frame(Region{}.build())));
    EXPECT_TRUE(decoder.decode_bitmap(2, 99, 64, 64, frame(Region{}.build())));

    // Retained tiles outside a replaced grid are dropped.
    Region far;
    far.rects = {{0, 0, 256, 64}};
    far.tiles = {simple_tile(0, 0, blank()), simple_tile(3, 0, blank())};
    ASSERT_TRUE(decoder.decode_bitmap(3, 0, 256, 64, frame(far.build())));
    // The count covers all surfaces, but surfaces 1 and 2 received regions without tiles, so both
    // entries belong to surface 3.
    EXPECT_EQ(decoder.retained_count(), 2u);
    // 128 pixels leave tile columns 0 and 1, so tile 3 goes and tile 0 stays. Even a region
    // without tiles triggers the change of grid.
    ASSERT_TRUE(decoder.decode_bitmap(3, 0, 128, 64, frame(Region{}.build())));
    EXPECT_EQ(decoder.retained_count(), 1u);

    // One call returns at most MAX_TILES_PER_CALL tiles.
    Region many;
    // 65 columns and 64 rows of tiles make 4160, and the rectangle covers them all, so none is
    // left out of the count for lack of coverage.
    many.rects = {{0, 0, 4160, 4096}};
    for (std::uint16_t y = 0; y < 64; ++y) {
        for (std::uint16_t x = 0; x < 65; ++x) many.tiles.push_back(simple_tile(x, y, blank()));
    }
    auto r = decoder.decode_bitmap(4, 0, 4160, 4096, frame(many.build()));
    // The whole call fails, rather than returning a shortened list.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("clipping work limit exceeded"), std::string::npos);
}
