#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "marlrdp-graphics/srl.h"

using namespace marlrdp_graphics::srl;
using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<std::int16_t>;

TEST(Srl, TerminatorIsCheckedBeforeAnyBit) {
    for (const Bytes& data : {Bytes{}, Bytes{0x80}, Bytes{0x00, 0x01}}) {
        auto r = decode_srl(data, 0, 4);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<SrlError::MissingTerminator>());
        EXPECT_EQ(r.error().to_string(), "srl stream is missing its trailing zero byte");
    }
    // A count of 0 reads nothing, even from an empty bit string.
    SrlDecoder decoder({});
    auto none = decoder.decode(0, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(Srl, MagnitudeCodes) {
    // kp 8 -> k 1: run of 0 is "1" + one bit "0". Then sign and magnitude.
    struct Case {
        std::int16_t value;
        std::uint8_t bits;
        Bytes expected;
    };
    const Case cases[] = {
        {7, 3, {0b10000000, 0b00000000, 0x00}},  // 1 0 | 0 | 000000 (no closing one bit)
        {6, 3, {0b10000000, 0b10000000, 0x00}},  // 1 0 | 0 | 00000 1
        {-1, 1, {0b10100000, 0x00}},             // 1 0 | 1 (sign only)
        {1, 1, {0b10000000, 0x00}},
        {-2, 4, {0b10101000, 0x00}},  // 1 0 | 1 | 0 1
    };
    for (const auto& c : cases) {
        auto bytes = encode_srl(Values{c.value}, c.bits);
        ASSERT_TRUE(bytes) << c.value;
        EXPECT_EQ(*bytes, c.expected) << c.value;
        auto back = decode_srl(*bytes, 1, c.bits);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, Values{c.value});
    }
}

TEST(Srl, EncoderErrors) {
    auto big = encode_srl(Values{8}, 3);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), (SrlError{SrlError::MagnitudeOutOfRange{8, 7}}));
    EXPECT_EQ(big.error().to_string(), "srl magnitude 8 exceeds maximum 7");
    for (std::uint8_t b : {std::uint8_t{0}, std::uint8_t{16}}) {
        auto r = encode_srl(Values{1}, b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (SrlError{SrlError::InvalidBitCount{b}}));
    }
    Values zeros(4097, 0);
    auto too_long = encode_srl(zeros, 4);
    ASSERT_FALSE(too_long);
    EXPECT_TRUE(too_long.error().is<SrlError::ZeroRunTooLong>());
}

TEST(Srl, DecoderErrors) {
    // A zero run of 4097: k grows to 10 quickly; write a run code by hand through the encoder of
    // 4096 zeros, then ask for one more zero than the run plus a value can give.
    SrlEncoder enc;
    enc.encode_zero_run(4096);
    auto bytes = enc.finish();
    auto ok = decode_srl(bytes, 4096, 4);
    ASSERT_TRUE(ok);
    // The same unary prefix followed by enough zero bits overshoots 4096.
    Bytes overshoot(600, 0x00);
    overshoot.push_back(0x00);
    auto r = decode_srl(overshoot, 1, 4);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<SrlError::ZeroRunTooLong>());
    // Out of bits inside a run or a value.
    auto t = decode_srl(Bytes{0b10000000, 0x00}, 2, 15);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().is<SrlError::Truncated>());
    // A value with a bad budget.
    auto b = decode_srl(Bytes{0b10000000, 0x00}, 1, 0);
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().is<SrlError::InvalidBitCount>());
}

TEST(Srl, RoundTripsOverAllBudgetsAcrossCalls) {
    std::mt19937 rng(7);
    for (std::uint8_t bits = 1; bits <= 15; ++bits) {
        const int max = (1 << bits) - 1;
        // Three subbands: sparse values with long runs (kp steps up and down), a 4096-zero run.
        std::vector<Values> parts(3);
        for (auto& part : parts) {
            part.resize(1500);
            for (auto& v : part) {
                const auto roll = rng() % 100;
                v = roll < 85 ? 0 : static_cast<std::int16_t>(static_cast<int>(rng() % max) + 1);
                if (roll % 2) v = static_cast<std::int16_t>(-v);
            }
        }
        parts.back().back() = 1;  // the 4096-zero run below starts fresh
        parts.push_back(Values(4096, 0));
        parts.push_back(Values{static_cast<std::int16_t>(-max), static_cast<std::int16_t>(max), 0, 0});
        SrlEncoder enc;
        for (const auto& p : parts) ASSERT_TRUE(enc.encode(p, bits));
        auto bytes = enc.finish();
        ASSERT_EQ(bytes.back(), 0);
        SrlDecoder dec(std::span<const std::uint8_t>(bytes).first(bytes.size() - 1));
        for (const auto& p : parts) {
            auto got = dec.decode(p.size(), bits);
            ASSERT_TRUE(got) << int(bits) << " " << got.error().to_string();
            EXPECT_EQ(*got, p) << int(bits);
        }
    }
}

TEST(Srl, OnlyZerosGiveOneRunCode) {
    auto bytes = encode_srl(Values{0, 0, 0}, 4);
    ASSERT_TRUE(bytes);
    // k = 1: 3 >= 2 -> "0" (kp 12, k 1), then "1" + "1": 011 padded, terminator.
    EXPECT_EQ(*bytes, (Bytes{0b01100000, 0x00}));
    auto back = decode_srl(*bytes, 3, 4);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Values{0, 0, 0}));
}
