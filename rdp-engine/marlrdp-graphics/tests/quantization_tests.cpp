/*
 * Checks the RemoteFX coefficient steps that work in place: a shift chosen by subband, and the
 * difference coding of a single band. BANDS ties each range of a 4096-coefficient tile to its
 * field in Quant, and the quantization tests loop over it both to set values and to work out what
 * each range should hold. Decoding shifts left by value - 1 and encoding shifts right by as much,
 * with 0 and 1 leaving the data alone.
 */
#include <gtest/gtest.h>

#include <array>

#include "marlrdp-graphics/quantization.h"
#include "marlrdp-graphics/subband_reconstruction.h"

using namespace marlrdp_graphics;
using marlrdp_pdu::codecs::rfx::Quant;

namespace {

// The pointer to member lets one loop set or read the right field of any Quant for a given range.
struct Band {
    const char* name;
    std::size_t first;
    std::size_t size;
    std::uint8_t Quant::*value;
};
// The ranges follow each other without gaps: 3 x 1024 + 3 x 256 + 3 x 64 + 64 = 4096.
const Band BANDS[] = {
    {"HL1", 0, 1024, &Quant::hl1},    {"LH1", 1024, 1024, &Quant::lh1}, {"HH1", 2048, 1024, &Quant::hh1},
    {"HL2", 3072, 256, &Quant::hl2},  {"LH2", 3328, 256, &Quant::lh2},  {"HH2", 3584, 256, &Quant::hh2},
    {"HL3", 3840, 64, &Quant::hl3},   {"LH3", 3904, 64, &Quant::lh3},   {"HH3", 3968, 64, &Quant::hh3},
    {"LL3", 4032, 64, &Quant::ll3},
};

}  // namespace

TEST(Quantization, EachSubbandUsesItsOwnValue) {
    Quant q;
    std::uint8_t v = 0;
    // Ten different values, so a range that used its neighbour's field would show. LL3 gets 9 and
    // turns 3 into 3 << 8 = 768.
    for (const auto& b : BANDS) q.*b.value = v++ % 16;  // 0..9, so bands see 0, 1 and shifts 1..8
    std::array<std::int16_t, 4096> c{};
    c.fill(3);
    quantization::decode(c, q);
    for (const auto& b : BANDS) {
        const unsigned value = q.*b.value;
        const int expected = value > 1 ? 3 << (value - 1) : 3;
        for (std::size_t i = b.first; i < b.first + b.size; ++i) ASSERT_EQ(c[i], expected) << b.name;
    }
    // No bits were lost on the way up, as 768 fits in 16 bits, so the right shift restores 3
    // exactly.
    quantization::encode(c, q);
    for (auto x : c) ASSERT_EQ(x, 3);
}

TEST(Quantization, ShiftsAre16BitAndArithmetic) {
    Quant q;
    for (const auto& b : BANDS) q.*b.value = 15;
    std::array<std::int16_t, 4096> c{};
    c.fill(3);
    quantization::decode(c, q);
    EXPECT_EQ(c[0], static_cast<std::int16_t>(0xC000));  // 3 << 14, wrapped to 16 bits

    Quant two;
    for (const auto& b : BANDS) two.*b.value = 2;
    c.fill(-1);
    quantization::encode(c, two);
    // Index 100 lies in HL1 and 4095 in LL3, so rounding downward is checked at both ends of the
    // tile.
    EXPECT_EQ(c[100], -1);  // floor(-1 / 2)
    c.fill(-3);
    quantization::encode(c, two);
    EXPECT_EQ(c[4095], -2);
}

TEST(Quantization, DecodeMatchesThe16BitShiftForEveryValue) {
    // Random and extreme coefficients under every quantization value up to 32: the low 16 bits
    // of the coefficient shifted left by value - 1 (nothing for 0 and 1, zero once all bits are out).
    const std::int16_t extremes[] = {-32768, -32767, -16385, -16384, -2, -1, 0, 1, 2, 16383, 16384, 32766, 32767};
    // State of a 32-bit xorshift generator. It must not be 0, since the three shifts would then
    // yield 0 forever.
    std::uint32_t s = 2463534242u;
    for (unsigned first = 0; first <= 32; ++first) {
        Quant q;
        unsigned v = first;
        // Neighbouring bands take successive values, and over the 33 rounds every band meets every
        // value from 0 to 32.
        for (const auto& b : BANDS) q.*b.value = static_cast<std::uint8_t>(v++ % 33);
        std::array<std::int16_t, 4096> c{};
        for (std::size_t i = 0; i < c.size(); ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            c[i] = s % 3 == 0 ? extremes[(s >> 8) % std::size(extremes)] : static_cast<std::int16_t>(s >> 16);
        }
        // decode overwrites its input, so the expected values need a copy.
        const auto original = c;
        quantization::decode(c, q);
        for (const auto& b : BANDS) {
            const unsigned value = q.*b.value;
            for (std::size_t i = b.first; i < b.first + b.size; ++i) {
                const auto in = static_cast<std::uint16_t>(original[i]);
                // Widening to 32 unsigned bits keeps the largest shift, 32 - 1 = 31, well defined.
                // Value 16 turns 1 into 0x8000, which is -32768, and value 17 moves it out of the
                // low 16 bits, leaving 0.
                const auto want = value > 1 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(std::uint32_t{in} << (value - 1)))
                                            : original[i];
                ASSERT_EQ(c[i], want) << b.name << " value " << value << " sample " << original[i];
            }
        }
    }
}

TEST(SubbandReconstruction, DifferencesAndRunningSum) {
    std::array<std::int16_t, 3> band{5, 7, 4};
    // Each difference uses the original neighbour, 4 - 7 = -3. Working forward over values already
    // replaced would give 4 - 2 = 2.
    subband_reconstruction::encode(band);
    EXPECT_EQ(band, (std::array<std::int16_t, 3>{5, 2, -3}));
    subband_reconstruction::decode(band);
    EXPECT_EQ(band, (std::array<std::int16_t, 3>{5, 7, 4}));

    std::array<std::int16_t, 2> wrap{-32768, 32767};
    subband_reconstruction::encode(wrap);
    // 32767 - (-32768) = 65535, which wraps to -1 in 16 bits.
    EXPECT_EQ(wrap[1], -1);
    std::array<std::int16_t, 1> one{9};
    subband_reconstruction::encode(one);
    EXPECT_EQ(one[0], 9);
}
