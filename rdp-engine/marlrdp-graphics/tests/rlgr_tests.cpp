#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "marlrdp-graphics/rlgr.h"
#include "support/rlgr_bits.h"

using namespace marlrdp_graphics;
using marlrdp_pdu::codecs::rfx::EntropyAlgorithm;
using Bytes = std::vector<std::uint8_t>;
using Coefficients = std::vector<std::int16_t>;

namespace {

std::uint32_t lcg(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Component-like coefficients: mostly zeros, small values, a few large ones.
Coefficients sample(std::size_t n, std::uint32_t seed, int spread) {
    Coefficients out(n);
    for (auto& v : out) {
        const std::uint32_t r = lcg(seed);
        if (r % 100 < 55) continue;
        const int range = (r % 100 < 95) ? spread : 32767;
        v = static_cast<std::int16_t>(static_cast<int>(lcg(seed) % (2 * range + 1)) - range);
    }
    return out;
}

const EntropyAlgorithm MODES[] = {EntropyAlgorithm::Rlgr1, EntropyAlgorithm::Rlgr3};

}  // namespace

TEST(RlgrDecode, EmptyInputAndEmptyOutput) {
    Coefficients out(8, 7);
    auto r = rlgr::decode(EntropyAlgorithm::Rlgr1, Bytes{}, out);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<rlgr::RlgrError::EmptyTile>());
    EXPECT_EQ(r.error().to_string(), "the input tile is empty");
    EXPECT_EQ(out, Coefficients(8, 7));

    Coefficients none;
    EXPECT_TRUE(rlgr::decode(EntropyAlgorithm::Rlgr3, Bytes{0xFF}, none).has_value());
}

TEST(RlgrDecode, ZeroBytesGiveZeros) {
    for (auto mode : MODES) {
        Coefficients out(4096, 7);
        ASSERT_TRUE(rlgr::decode(mode, Bytes(200, 0), out).has_value());
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 0; }));
    }
}

TEST(RlgrDecode, RunReachingTheEndOfTheOutput) {
    // Two zero bits (runs of 2 and 2, k becomes 2), the one bit, run remainder 00, sign 0,
    // Golomb-Rice 0 + 0: a run of four zeros and then the value 1.
    const Bytes code = Bits().put(0b00100000, 8).bytes();
    Coefficients five(5, 7);
    ASSERT_TRUE(rlgr::decode(EntropyAlgorithm::Rlgr1, code, five).has_value());
    EXPECT_EQ(five, (Coefficients{0, 0, 0, 0, 1}));

    Coefficients four(4, 7);
    ASSERT_TRUE(rlgr::decode(EntropyAlgorithm::Rlgr1, code, four).has_value());
    EXPECT_EQ(four, (Coefficients{0, 0, 0, 0}));

    Coefficients eight(8, 7);  // input ends after the value: the rest is zero
    ASSERT_TRUE(rlgr::decode(EntropyAlgorithm::Rlgr3, code, eight).has_value());
    EXPECT_EQ(eight, (Coefficients{0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(RlgrDecode, MagnitudeAbove32767IsRefused) {
    // Run-length mode: one bit, run remainder 0, sign 0, then a Golomb-Rice code of 32767
    // (16383 one bits, the zero bit, remainder 1).
    const Bytes code = Bits().put(0b100, 3).ones(16383).put(0b01, 2).bytes();
    Coefficients out(4, 7);
    auto r = rlgr::decode(EntropyAlgorithm::Rlgr1, code, out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "invalid `code remainder + 1`: out of range integral type conversion");
    EXPECT_EQ(out, Coefficients(4, 7));

    // 32766 decodes to magnitude 32767.
    const Bytes ok = Bits().put(0b100, 3).ones(16383).put(0b00, 2).bytes();
    ASSERT_TRUE(rlgr::decode(EntropyAlgorithm::Rlgr1, ok, out).has_value());
    EXPECT_EQ(out[0], 32767);
}

TEST(RlgrDecode, Rlgr3PairWhoseFirstValueExceedsTheSumIsRefused) {
    // One run-length value of 1 (one bit, run bit 0, sign 0, Golomb-Rice 0 + remainder bit 0)
    // lowers kp to 2 (Golomb-Rice mode) and kr to 0. Then a code of 2 (two one bits, the zero bit)
    // announces a 2-bit first value, and 3 exceeds the pair's sum.
    Bits b;
    b.put(0b10000, 5).put(0b110, 3).put(0b11, 2);
    Coefficients out(8, 7);
    auto r = rlgr::decode(EntropyAlgorithm::Rlgr3, b.bytes(), out);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<rlgr::RlgrError::InvalidIntegralConversion>()) << r.error().debug_string();
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 7);
}

TEST(RlgrEncode, OutputTooSmallReportsTheWholeSize) {
    for (auto mode : MODES) {
        const Coefficients input = sample(4096, 3, 200);
        Bytes big(20000);
        auto full = rlgr::encode(mode, input, big);
        ASSERT_TRUE(full.has_value());
        Bytes small(10);
        auto r = rlgr::encode(mode, input, small);
        ASSERT_FALSE(r.has_value());
        const auto* e = r.error().get_if<rlgr::RlgrError::OutputTooSmall>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->needed, *full);
        EXPECT_EQ(e->available, 10u);
        EXPECT_EQ(r.error().to_string(), "encoded tile needs " + std::to_string(*full) + " bytes, output buffer is 10");
    }
    Bytes any(4);
    EXPECT_TRUE(rlgr::encode(EntropyAlgorithm::Rlgr1, Coefficients{}, any).error().is<rlgr::RlgrError::EmptyTile>());
}

TEST(RlgrEncode, RoundTripsThroughTheDecoder) {
    struct Case {
        std::size_t size;
        std::uint32_t seed;
        int spread;
    };
    const Case cases[] = {{4096, 1, 3}, {4096, 2, 60}, {4096, 3, 2000}, {1, 4, 5}, {2, 5, 5}, {3, 6, 5}, {777, 7, 30000}};
    for (auto mode : MODES) {
        for (const auto& c : cases) {
            Coefficients input = sample(c.size, c.seed, c.spread);
            std::replace(input.begin(), input.end(), std::int16_t{-32768}, std::int16_t{-32767});
            Bytes code(std::size_t{1} << 20, 0);
            auto n = rlgr::encode(mode, input, code);
            ASSERT_TRUE(n.has_value()) << n.error().to_string();
            code.resize(*n);
            Coefficients out(c.size, 7);
            ASSERT_TRUE(rlgr::decode(mode, code, out).has_value());
            EXPECT_EQ(out, input) << "size " << c.size << " seed " << c.seed;

            // A shorter output takes the front of the same values.
            Coefficients shorter(c.size - 1 + (c.size == 1), 7);
            ASSERT_TRUE(rlgr::decode(mode, code, shorter).has_value());
            EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), input.begin())) << "size " << c.size;
        }
    }
}

TEST(RlgrEncode, LeavesBitsAfterTheCodeAlone) {
    const Coefficients input{5, 0, 0, -3};
    Bytes code(16, 0xAA);
    auto n = rlgr::encode(EntropyAlgorithm::Rlgr1, input, code);
    ASSERT_TRUE(n.has_value());
    for (std::size_t i = *n; i < code.size(); ++i) EXPECT_EQ(code[i], 0xAA);
}

TEST(RlgrBits, LoadBigEndian) {
    const Bytes b{0b1011'0000, 0xFF};
    EXPECT_EQ(rlgr::load_be_u32(b, 0, 4), 0b1011u);
    EXPECT_EQ(rlgr::load_be_u32(b, 2, 8), 0b1100'0011u);
    EXPECT_EQ(rlgr::load_be_u32(b, 0, 0), 0u);
}
