/*
 * Checks two 64 x 64 wavelet transforms, plain and extrapolated, and the tile encoder's failure
 * path. The plain inverse is compared bit for bit with a slow reference built here from the
 * lifting formulas, fed by a seeded generator so that a failing seed can be replayed. The other
 * tests fix the coefficient layout, the rounding and the loss allowed in a round trip. Transforms
 * work in place on the tile and take a second buffer as scratch.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "marlrdp-graphics/dwt.h"
#include "marlrdp-graphics/dwt_extrapolate.h"
#include "marlrdp-graphics/rfx_encode.h"

using namespace marlrdp_graphics;
using Tile = std::array<std::int16_t, 4096>;

namespace {

// Reduces modulo 65536 before reading the value as signed, so 32767 + 1 becomes -32768. The
// reference needs this wrap to agree with 16-bit lanes.
std::int16_t t16(int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// The inverse transform written out literally, one sample at a time.
void reference_idwt_1d(const std::int16_t* l, const std::int16_t* h, std::size_t in_step, std::int16_t* x,
                       std::size_t out_step, std::size_t w) {
    // Even samples come first because the odd ones average their finished, already wrapped
    // neighbours. With l = {10, 20} and h = {4, -1}: x0 = 10 - (9 >> 1) = 6, x2 = 20 - (4 >> 1) =
    // 18, x1 = 8 + 12 = 20, and x3 = -2 + 18 = 16. The edges mirror: h[0] stands in for h[-1], and
    // the last even sample for the one past the end.
    for (std::size_t n = 0; n < w; ++n) {
        const int hp = n == 0 ? h[0] : h[(n - 1) * in_step];
        x[2 * n * out_step] = t16(l[n * in_step] - ((hp + h[n * in_step] + 1) >> 1));
    }
    for (std::size_t n = 0; n < w; ++n) {
        const int e = x[2 * n * out_step];
        const int next = n + 1 < w ? x[(2 * n + 2) * out_step] : e;
        x[(2 * n + 1) * out_step] = n + 1 < w ? t16(2 * h[n * in_step] + ((e + next) >> 1)) : t16(2 * h[n * in_step] + e);
    }
}

void reference_idwt(Tile& b) {
    Tile temp{};
    // The smallest level must go first: its 16 x 16 result lands at 3840, which is where the next
    // level expects its ll band (3072 + 3 * 256).
    for (auto [start, w] : {std::pair<std::size_t, std::size_t>{3840, 8}, {3072, 16}, {0, 32}}) {
        const std::size_t a = w * w, width = 2 * w;
        std::int16_t* hl = &b[start];
        std::int16_t* lh = hl + a;
        std::int16_t* hh = hl + 2 * a;
        std::int16_t* ll = hl + 3 * a;
        for (std::size_t y = 0; y < w; ++y) {
            reference_idwt_1d(ll + y * w, hl + y * w, 1, &temp[y * width], 1, w);
            reference_idwt_1d(lh + y * w, hh + y * w, 1, &temp[w * width + y * width], 1, w);
        }
        // Columns are written over the source bands, which is possible because the row pass has
        // already moved all four into temp.
        for (std::size_t x = 0; x < width; ++x) reference_idwt_1d(&temp[x], &temp[w * width + x], width, &b[start + x], width, w);
    }
}

std::uint32_t next(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    // The low bits of a generator modulo 2^32 repeat quickly, so they are dropped before callers
    // take remainders.
    return s >> 8;
}

}  // namespace

TEST(Dwt, InverseMatchesTheFormulasIncludingWrapAround) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        Tile t;
        std::uint32_t s = seed;
        // Small values, then full-range values whose sums overflow 16 bits.
        for (auto& v : t) v = static_cast<std::int16_t>(seed < 4 ? static_cast<int>(next(s) % 2001) - 1000
                                                                 : static_cast<int>(next(s) & 0xFFFF) - 32768);
        Tile expected = t;
        reference_idwt(expected);
        Tile temp{};
        dwt::decode(t, temp);
        ASSERT_EQ(t, expected) << "seed " << seed;
    }
}

TEST(Dwt, InverseMatchesTheFormulasAtTheExtremes) {
    // Coefficients drawn mostly from the ends of the 16-bit range, where every average and sum
    // of the filters is at its limit or wraps.
    const std::int16_t extremes[] = {-32768, -32767, -32766, -16384, -2, -1, 0, 1, 2, 16383, 32766, 32767};
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        Tile t;
        std::uint32_t s = seed * 7919u;
        for (auto& v : t) {
            // The low two bits pick the branch and the higher ones the table index, so the choice
            // of branch does not skew which extreme is drawn.
            const std::uint32_t r = next(s);
            v = r % 4 == 0 ? static_cast<std::int16_t>(static_cast<int>(next(s) & 0xFFFF) - 32768)
                           : extremes[(r >> 2) % std::size(extremes)];
        }
        Tile expected = t;
        reference_idwt(expected);
        Tile temp{};
        dwt::decode(t, temp);
        ASSERT_EQ(t, expected) << "seed " << seed;
    }
}

TEST(Dwt, ConstantTile) {
    Tile t;
    t.fill(-1234);
    Tile temp{};
    dwt::encode(t, temp);
    // A flat tile has no detail, so the first 4032 coefficients vanish and the last 64, the 8 x 8
    // low-pass band, keep the value unscaled.
    for (std::size_t i = 0; i < 4032; ++i) ASSERT_EQ(t[i], 0) << i;
    for (std::size_t i = 4032; i < 4096; ++i) ASSERT_EQ(t[i], -1234) << i;
    dwt::decode(t, temp);
    for (auto v : t) ASSERT_EQ(v, -1234);
}

TEST(Dwt, SingleLowPassCoefficient) {
    Tile t{};
    t[4032] = 100;
    Tile temp{};
    dwt::decode(t, temp);
    EXPECT_EQ(t[0], 100);
    // The energy spreads over the top-left 8 x 8 samples only: nothing reaches the far corner.
    EXPECT_EQ(t[4095], 0);
}

TEST(Dwt, ForwardThenInverseStaysClose) {
    Tile t;
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 64; ++x) t[y * 64 + x] = static_cast<std::int16_t>(x * 37 + y * 11 - 2000);
    const Tile original = t;
    Tile temp{};
    dwt::encode(t, temp);
    dwt::decode(t, temp);
    // The inverse adds 2 * h to the odd samples, so their lowest bit cannot always be restored;
    // the tolerance of 8 covers that loss over three levels.
    for (std::size_t i = 0; i < 4096; ++i) ASSERT_LE(std::abs(t[i] - original[i]), 8) << i;
}

TEST(DwtExtrapolate, ConstantTileAndLayout) {
    Tile t;
    t.fill(77);
    Tile temp{};
    dwt_extrapolate::encode(t, temp);
    // The low-pass band is 9 x 9 here, so it starts at 4096 - 81 = 4015.
    for (std::size_t i = 0; i < 4015; ++i) ASSERT_EQ(t[i], 0) << i;
    for (std::size_t i = 4015; i < 4096; ++i) ASSERT_EQ(t[i], 77) << i;
    dwt_extrapolate::decode(t, temp);
    for (auto v : t) ASSERT_EQ(v, 77);
}

TEST(DwtExtrapolate, DividesTowardZero) {
    std::array<std::int16_t, 17> row{};
    row[1] = -3;
    std::array<std::int16_t, 17> out{};
    // Negative odd values tell division from shifting: -3 / 2 is -1, while -3 >> 1 would be -2.
    dwt_extrapolate::dwt_row_scattered(row.data(), out.data(), 0, 9, 9, 8);
    EXPECT_EQ(out[9], -1);  // h[0] = (-3 - 0) / 2
    EXPECT_EQ(out[0], -1);  // l[0] = x[0] + h[0]
    EXPECT_EQ(out[1], 0);   // l[1] = x[2] + (h[0] + h[1]) / 2 = (-1) / 2

    std::array<std::int16_t, 17> back{};
    dwt_extrapolate::idwt_row(out.data(), 9, out.data() + 9, 8, back.data());
    EXPECT_EQ(back[0], 0);   // l[0] - h[0]
    EXPECT_EQ(back[1], -2);  // (0 + x2) / 2 + 2 h[0] with x2 = 0 - (-1 + 0) / 2 = 0
}

TEST(DwtExtrapolate, TooSmallBlocksAreLeftAlone) {
    std::array<std::int16_t, 16> small{};
    small[0] = 5;
    std::array<std::int16_t, 16> temp{};
    // Nine low and eight high coefficients mean 17 samples a side, far more than the 16 supplied.
    dwt_extrapolate::encode_block(small, temp, 9, 8);
    EXPECT_EQ(small[0], 5);
}

TEST(RfxEncodeComponent, ReportsATooSmallOutput) {
    Tile t;
    // The subtraction wraps in size_t, but the narrowing cast brings it back: i = 0 gives -2000.
    for (std::size_t i = 0; i < 4096; ++i) t[i] = static_cast<std::int16_t>((i * 7919) % 4000 - 2000);
    marlrdp_pdu::codecs::rfx::Quant q{6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
    std::array<std::uint8_t, 8> out{};
    auto r = rfx_encode_component(t, out, q, marlrdp_pdu::codecs::rfx::EntropyAlgorithm::Rlgr3);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<rlgr::RlgrError::OutputTooSmall>());
}
