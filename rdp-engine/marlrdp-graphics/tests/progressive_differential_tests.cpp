// The progressive RemoteFX decoder against the plain reference steps (tests/support): the same
// values, tile state and errors, with the vector kernels and with the portable loops, for coded
// tiles, their truncations, random bytes and extreme coefficients.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "marlrdp-graphics/dwt_extrapolate.h"
#include "marlrdp-graphics/progressive.h"
#include "marlrdp-graphics/simd.h"
#include "marlrdp-graphics/srl.h"
#include "support/progressive_reference.h"

using namespace marlrdp_graphics::progressive;
namespace ref = marlrdp_graphics::progressive_reference;
namespace srl = marlrdp_graphics::srl;
namespace pdu = marlrdp_pdu::codecs::progressive;
using Bytes = std::vector<std::uint8_t>;

namespace {

namespace simd = marlrdp_graphics::simd;

// Runs the body with the kernels capped at each path in turn.
template <typename F>
void for_each_kernel(F&& body) {
    // The cap set by simd::limit outlives the call, so it holds for all the body does until the
    // next turn. A fatal ASSERT in the body returns from the body only, so the remaining paths
    // still run and the reset after the loop is still reached.
    for (const auto path : {simd::Path::Avx2, simd::Path::Sse2, simd::Path::Scalar}) {
        SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)));
        simd::limit(path);
        body();
    }
    // Without this the tests that follow would keep running under the scalar cap left by the last
    // turn.
    simd::limit(simd::Path::Avx2);
}

// Turns a result into text so that results of the decoder and of the reference compare by error
// detail, not just by success. Any value the result carries is dropped, so callers compare decoded
// data separately.
template <typename R>
std::string outcome(const R& r) {
    return r ? std::string("ok") : r.error().debug_string();
}

// Uses EXPECT throughout, so one run reports each field that differs. Callers also use it after a
// failed pass, where both implementations must leave the same tile behind.
void expect_same_state(const TileState& a, const TileState& b) {
    EXPECT_EQ(a.coefficients, b.coefficients);
    EXPECT_EQ(a.signs, b.signs);
    EXPECT_EQ(a.bit_positions, b.bit_positions);
    EXPECT_EQ(a.component_quant, b.component_quant);
    EXPECT_EQ(a.pass_count, b.pass_count);
    EXPECT_EQ(a.quant_idx, b.quant_idx);
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_EQ(a.difference, b.difference);
    EXPECT_EQ(a.reduce_extrapolate, b.reduce_extrapolate);
}

// Both reconstructions start from the one tile given, so a difference here comes from
// dequantization, the inverse transform or the colour conversion, not from the passes that filled
// the tile. 16384 is 64 x 64 pixels of 4 bytes.
void expect_same_pixels(const TileState& tile) {
    Bytes got(16384), want(16384);
    tile.reconstruct_to_rgba(got);
    ref::reconstruct_to_rgba(tile, want);
    EXPECT_EQ(got, want);
}

// Builds the same 64 x 64 picture for the same seed. An odd seed makes the second channel pure
// noise, an even one a vertical ramp. The casts wrap instead of clamping, which adds hard edges:
// at x = 63 a noise value of 31 gives 252 + 31 = 283, stored as 27.
Bytes image(std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes px(64 * 64 * 4);
    for (std::size_t i = 0; i < 4096; ++i) {
        const auto x = i % 64, y = i / 64;
        px[4 * i] = static_cast<std::uint8_t>(x * 4 + rng() % 32);
        px[4 * i + 1] = static_cast<std::uint8_t>(seed % 2 ? rng() : y * 4);
        px[4 * i + 2] = static_cast<std::uint8_t>((x ^ y) * 4 + rng() % 8);
        px[4 * i + 3] = 255;
    }
    return px;
}

// The limit is inclusive: 15 gives values from 0 to 15.
Ten random_ten(std::mt19937& rng, unsigned limit) {
    Ten t{};
    for (auto& v : t) v = static_cast<std::uint8_t>(rng() % (limit + 1));
    return t;
}

// One tile coded at `coarse` bit positions and its upgrade to `fine`.
struct CodedTile {
    // One stream per colour component, in the order rgba_to_ycbcr fills the planes.
    std::array<Bytes, 3> first;
    // The SRL and raw streams of the same components; both stay empty where the upgrade encoder
    // failed.
    std::array<UpgradeBytes, 3> upgrade;
};

// Plays the encoder's side for three components: code the first pass at `coarse`, decode it again
// to learn what a receiver holds, then code the step from there to the fully quantized target at
// `fine`. The held values and signs must come from decoding the actual stream, because the signs
// decide which coefficients the upgrade sends as SRL values and which as raw bits.
CodedTile code_tile(const Bytes& px, const Ten& quant, const Ten& coarse, const Ten& fine, bool rex) {
    CodedTile out;
    std::array<Component, 3> planes{};
    rgba_to_ycbcr(px, planes[0], planes[1], planes[2]);
    for (std::size_t k = 0; k < 3; ++k) {
        // The encoder works on a copy, because planes[k] is needed again below as the
        // untransformed source of the target.
        Component samples = planes[k];
        out.first[k].assign(16384, 0);
        auto n = encode_first_pass(samples, out.first[k], quant, coarse, rex);
        // A failed encode becomes an empty stream. That is still usable input, since the tests ask
        // for equal outcomes and not for success.
        out.first[k].resize(n ? *n : 0);
        Component target = planes[k];
        // Transforms and quantizes in place, giving the coefficients at full precision that the
        // upgrade moves towards.
        forward_transform_quantize(target, quant, rex);
        Component held{};
        Signs signs{};
        (void)ref::decode_first_pass_to_dwtq(out.first[k], coarse, rex, held, signs);
        auto up = encode_upgrade_pass(target, held, coarse, fine, signs, rex);
        if (up) out.upgrade[k] = *up;
    }
    return out;
}

// The spans only borrow the bytes, so the array passed in must outlive their use.
std::array<std::span<const std::uint8_t>, 3> spans(const std::array<Bytes, 3>& d) { return {d[0], d[1], d[2]}; }

// From `before`, an upgrade on both implementations, then the per-component pass on its own,
// including what it leaves behind when it fails.
void check_upgrade(const TileState& before, const std::array<Bytes, 3>& srl_data, const std::array<Bytes, 3>& raw_data,
                   const std::array<Ten, 3>& fine) {
    // Both sides get their own copy of `before`, which stays untouched as the starting point of
    // the component loop below.
    auto got = std::make_unique<TileState>(before);
    auto want = std::make_unique<TileState>(before);
    auto scratch = std::make_unique<TileState>();
    // The owning pointers are passed themselves, so the function may exchange the tiles they hold.
    // The result must therefore be read through `got` after the call, not through a pointer or
    // reference taken earlier.
    auto u1 = TileState::decode_upgrade(got, scratch, spans(srl_data), spans(raw_data), fine, 9);
    auto u2 = ref::decode_upgrade(*want, spans(srl_data), spans(raw_data), fine, 9);
    ASSERT_EQ(outcome(u1), outcome(u2));
    // Compared whether or not the upgrade succeeded, so a failing upgrade has to leave the same
    // tile as the reference does.
    expect_same_state(*got, *want);
    expect_same_pixels(*got);

    const bool rex = before.reduce_extrapolate != 0;
    for (std::size_t k = 0; k < 3; ++k) {
        // Each component starts again from `before`, so an error in the first does not keep the
        // other two from being compared.
        Component c1 = before.coefficients[k], c2 = c1;
        Signs s1 = before.signs[k], s2 = s1;
        const Ten& coarse = before.bit_positions[k];
        auto p1 = decode_upgrade_pass(srl_data[k], raw_data[k], coarse, fine[k], rex, c1, s1);
        auto p2 = ref::decode_upgrade_pass(srl_data[k], raw_data[k], coarse, fine[k], rex, c2, s2);
        // EXPECT rather than ASSERT, so that coefficients and signs are compared even when the
        // outcomes differ.
        EXPECT_EQ(outcome(p1), outcome(p2));
        EXPECT_EQ(c1, c2);
        EXPECT_EQ(s1, s2);
    }
}

// A first pass on both implementations, then (from the state it left) an upgrade on both.
void check_passes(const std::array<Bytes, 3>& first, const std::array<Ten, 3>& quant, const std::array<Ten, 3>& coarse,
                  bool rex, const std::array<Component, 3>* reference, const std::array<Bytes, 3>& srl_data,
                  const std::array<Bytes, 3>& raw_data, const std::array<Ten, 3>& fine) {
    auto got = std::make_unique<TileState>();
    auto want = std::make_unique<TileState>();
    // The quantizer indices 1, 2, 3 and the quality 7 are all different, so that a mixed-up index
    // shows in the state comparison.
    auto r1 = got->decode_first_with_difference(spans(first), quant, coarse, {1, 2, 3}, 7, rex, reference);
    auto r2 = ref::decode_first(*want, spans(first), quant, coarse, {1, 2, 3}, 7, rex, reference);
    ASSERT_EQ(outcome(r1), outcome(r2));
    expect_same_state(*got, *want);
    // After a failure on both sides the states have been compared, but there is no decoded tile to
    // show or upgrade.
    if (!r1) return;
    expect_same_pixels(*got);

    // Starts from the reference's tile; its compared fields were just checked against the
    // decoder's.
    check_upgrade(*want, srl_data, raw_data, fine);
}

TEST(ProgressiveDifferential, CodedTilesAndTheirTruncations) {
    // The generator lives outside the kernel loop and keeps running, so each path gets different
    // tiles. That is enough here because each path is compared with the reference and not with the
    // other paths.
    std::mt19937 rng(7);
    for_each_kernel([&] {
        for (int round = 0; round < 12; ++round) {
            const bool rex = round % 2 == 1;
            const Ten quant = round < 4 ? Ten{6, 6, 6, 6, 6, 6, 6, 6, 6, 6} : random_ten(rng, 15);
            Ten coarse = random_ten(rng, 6), fine{};
            // Dividing by 1, 2 or 3 keeps fine at or below coarse, as an upgrade needs. Coarse 5
            // with divisor 2 gives 2, a budget of 3 bits; divisor 1 gives a budget of 0, a band
            // with nothing to add.
            for (std::size_t i = 0; i < 10; ++i) fine[i] = static_cast<std::uint8_t>(coarse[i] / (1 + rng() % 3));
            const auto coded = code_tile(image(static_cast<std::uint32_t>(round)), quant, coarse, fine, rex);
            std::array<Bytes, 3> srl_data, raw_data;
            for (std::size_t k = 0; k < 3; ++k) {
                srl_data[k] = coded.upgrade[k].srl;
                raw_data[k] = coded.upgrade[k].raw;
            }
            SCOPED_TRACE("round " + std::to_string(round));
            check_passes(coded.first, {quant, quant, quant}, {coarse, coarse, coarse}, rex, nullptr, srl_data, raw_data,
                         {fine, fine, fine});
            // Cut the coded streams short: first-pass errors, then SRL errors at every point.
            for (std::size_t k = 0; k < 3; ++k) {
                auto first = coded.first;
                // Keeps none, a quarter, a half or three quarters of the stream: 400 bytes become
                // 0, 100, 200 or 300.
                first[k].resize(first[k].size() * (rng() % 4) / 4);
                check_passes(first, {quant, quant, quant}, {coarse, coarse, coarse}, rex, nullptr, srl_data, raw_data,
                             {fine, fine, fine});
                // The step limits the work to at most 16 cuts per stream. With 100 bytes it is 1 +
                // 6 = 7, so the cuts are 0, 7, 14 and so on up to 98; below 16 bytes each length
                // is tried. An empty stream gives no cuts.
                for (std::size_t cut = 0; cut < srl_data[k].size(); cut += 1 + srl_data[k].size() / 16) {
                    auto srl_cut = srl_data;
                    srl_cut[k].resize(cut);
                    auto raw_cut = raw_data;
                    // The raw stream is halved as well, so that either stream can be the one that
                    // runs out.
                    raw_cut[k].resize(raw_cut[k].size() / 2);
                    check_passes(coded.first, {quant, quant, quant}, {coarse, coarse, coarse}, rex, nullptr, srl_cut,
                                 raw_cut, {fine, fine, fine});
                }
            }
        }
    });
}

// Random bytes as every stream, random bit positions (bit budgets past 15 included) and a
// difference tile whose reference saturates the sums.
TEST(ProgressiveDifferential, RandomStreamsAndDifferenceTiles) {
    std::mt19937 rng(11);
    auto reference = std::make_unique<std::array<Component, 3>>();
    // A quarter of the values sit at an int16 limit, where adding almost any coefficient of the
    // same sign must saturate. The tile is built once, so all three paths use the same one.
    for (auto& c : *reference)
        for (auto& v : c) v = static_cast<std::int16_t>(rng() % 4 == 0 ? (rng() % 2 ? 32767 : -32768) : rng());
    for_each_kernel([&] {
        for (int round = 0; round < 200; ++round) {
            const bool rex = round % 2 == 1;
            std::array<Bytes, 3> first, srl_data, raw_data;
            for (auto* set : {&first, &srl_data, &raw_data}) {
                for (auto& d : *set) {
                    // Lengths run from 0 to 299, so empty streams occur too.
                    d.resize(rng() % 300);
                    // Zeroing about a third of the bytes makes long runs of zero bits more
                    // frequent than plain noise would.
                    for (auto& b : d) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
                }
            }
            const Ten quant = random_ten(rng, 15);
            // Each fifth round lets the first component go up to 40, which with fine at most 4
            // gives the very large budgets.
            const std::array<Ten, 3> coarse{random_ten(rng, round % 5 == 0 ? 40 : 15), random_ten(rng, 15),
                                            random_ten(rng, 15)};
            // Drawn independently of coarse, so a band can ask for a finer position above the one
            // it has, such as coarse 1 and fine 3. Both implementations must then give the same
            // outcome.
            const std::array<Ten, 3> fine{random_ten(rng, 4), random_ten(rng, 4), random_ten(rng, 4)};
            SCOPED_TRACE("round " + std::to_string(round));
            check_passes(first, {quant, quant, quant}, coarse, rex, round % 3 == 0 ? reference.get() : nullptr,
                         srl_data, raw_data, fine);
        }
    });
}

// Coefficients over the whole 16-bit range through dequantization, both inverse transforms and
// the colour conversion.
TEST(ProgressiveDifferential, ExtremeCoefficientsReconstruct) {
    std::mt19937 rng(3);
    for_each_kernel([&] {
        for (int round = 0; round < 40; ++round) {
            // The tile is filled by hand without any pass. Only the fields set here vary; the rest
            // keep their initial values.
            auto tile = std::make_unique<TileState>();
            tile->reduce_extrapolate = static_cast<std::uint8_t>(round % 2);
            for (auto& q : tile->component_quant) q = random_ten(rng, 15);
            for (auto& c : tile->coefficients) {
                for (auto& v : c) {
                    // Of eight picks, two are the int16 limits, two are small values from 0 to 63
                    // and four are anything in 16 bits.
                    const auto pick = rng() % 8;
                    // The branches share an unsigned type, so -32768 turns into a large unsigned
                    // number first. The cast keeps its low 16 bits, 0x8000, and brings -32768
                    // back.
                    v = static_cast<std::int16_t>(pick == 0   ? 32767
                                                  : pick == 1 ? -32768
                                                  : pick < 4  ? rng() % 64
                                                              : rng());
                }
            }
            expect_same_pixels(*tile);

            // The transform alone on planes of random, mostly extreme, constant extreme and
            // alternating extreme values, so that the 32-bit sums reach past 16 bits both ways.
            std::array<std::int16_t, 4096> a{}, b{}, temp{};
            for (std::size_t i = 0; i < a.size(); ++i) {
                const auto pick = rng() % 4;
                // Two picks in four give the upper limit and two the lower. In case 1 pick 3 is
                // replaced by noise, leaving half upper, a quarter lower and a quarter random.
                const std::int16_t extreme = pick < 2 ? std::int16_t{32767} : std::int16_t{-32768};
                switch (round % 4) {
                    case 0:
                        a[i] = static_cast<std::int16_t>(rng());
                        break;
                    case 1:
                        a[i] = pick == 3 ? static_cast<std::int16_t>(rng()) : extreme;
                        break;
                    case 2:
                        // Round 2 fills the plane with the upper limit, round 6 with the lower,
                        // and so on in steps of eight.
                        a[i] = round % 8 == 2 ? std::int16_t{32767} : std::int16_t{-32768};
                        break;
                    default:
                        // Taken as rows of 64, i + i / 64 has the parity of column plus row, which
                        // makes a checkerboard. round / 4 flips it: round 3 starts with -32768,
                        // round 7 with 32767.
                        a[i] = (i + i / 64 + static_cast<std::size_t>(round / 4)) % 2 ? std::int16_t{32767}
                                                                                      : std::int16_t{-32768};
                }
            }
            // The transform writes its result over its input, so the reference needs its own copy
            // made before the first call.
            b = a;
            marlrdp_graphics::dwt_extrapolate::decode(a, temp);
            ref::dwt_extrapolate_decode(b, temp);
            EXPECT_EQ(a, b);
        }
    });
}

// Upgrades of tiles whose coefficients mostly have their sign already, so that groups of eight
// take many raw fields at once (up to 8 x 7 bits), with SRL values for the rest, near-saturated
// coefficients, every bit budget from 1 to 9 and old bit positions up to 16.
TEST(ProgressiveDifferential, UpgradesOfMostlySignedTiles) {
    std::mt19937 rng(13);
    for_each_kernel([&] {
        for (int round = 0; round < 60; ++round) {
            const bool rex = round % 2 == 1;
            // Runs through 1 to 9 as the rounds go on, and is the same for all bands of a tile.
            const auto budget = static_cast<std::uint8_t>(1 + round % 9);
            // How many of 16 coefficients on average have no sign yet: 1, 4 or 12. The first
            // leaves long stretches for raw bits alone, the last mixes in many SRL values.
            const unsigned waiting_in_16 = round % 3 == 0 ? 1 : round % 3 == 1 ? 4 : 12;
            auto start = std::make_unique<TileState>();
            start->reduce_extrapolate = rex ? 1 : 0;
            std::array<Ten, 3> fine{};
            std::array<Bytes, 3> srl_data, raw_data;
            for (std::size_t k = 0; k < 3; ++k) {
                // Old bit positions of 15 and 16 too: the largest values then reach the int16 limits.
                fine[k] = random_ten(rng, 3);
                // In two of four rounds all bands get an old position of exactly 15 or 16. With
                // budget 9, fine is 6 or 7, and adding the budget gives 15 or 16. In the other
                // rounds the old position is at most 3 + 9 = 12.
                if (round % 4 >= 2) fine[k].fill(static_cast<std::uint8_t>(round % 4 == 2 ? 15 - budget : 16 - budget));
                for (std::size_t b = 0; b < 10; ++b)
                    start->bit_positions[k][b] = static_cast<std::uint8_t>(fine[k][b] + budget);
                for (std::size_t i = 0; i < 4096; ++i) {
                    const bool waiting = rng() % 16 < waiting_in_16;
                    // Sign 0 marks a coefficient still waiting for its first nonzero value, so its
                    // coefficient must be 0 as well.
                    start->signs[k][i] = static_cast<std::int8_t>(waiting ? 0 : rng() % 2 ? 1 : -1);
                    const auto pick = rng() % 8;
                    // Signed coefficients are within 63 of a limit in a quarter of the cases,
                    // otherwise between 0 and 1999. The sign was drawn separately, so an upgrade
                    // can push a value over the limit or away from it.
                    start->coefficients[k][i] = static_cast<std::int16_t>(waiting     ? 0
                                                                          : pick == 0 ? 32767 - rng() % 64
                                                                          : pick == 1 ? -32768 + rng() % 64
                                                                                      : rng() % 2000);
                }
                srl::SrlEncoder encoder;
                // The largest magnitude the budget can hold: 3 bits give 7.
                const auto max = (1 << budget) - 1;
                // One encoder serves all bands of a component, and the values must go in band by
                // band and in coefficient order, since that is the order in which the upgrade pass
                // takes them out.
                for (const auto& band : subbands(rex)) {
                    // This band takes no SRL values, whatever the signs of its coefficients;
                    // adding some would shift the values of the bands after it.
                    if (band.ll3) continue;
                    std::vector<std::int16_t> values;
                    for (std::size_t i = band.first; i < band.first + band.count; ++i) {
                        if (start->signs[k][i] != 0) continue;
                        // For budget 3 the draw is 0 to 14 less 7, so -7 to 7. The subtraction
                        // wraps in unsigned arithmetic and the cast restores the negative values.
                        // Zeros prevail, so the encoder has runs to code.
                        values.push_back(static_cast<std::int16_t>(rng() % 3 == 0 ? rng() % (2 * max + 1) - max : 0));
                    }
                    ASSERT_TRUE(encoder.encode(values, budget));
                }
                srl_data[k] = encoder.finish();
                // 4096 * 9 / 8 = 4608 bytes hold 9 bits for each coefficient, enough for the
                // largest budget. In about a third of the cases the stream is shorter and may run
                // out midway.
                raw_data[k].resize(rng() % 3 == 0 ? rng() % 4000 : 4096 * 9 / 8);
                for (auto& b : raw_data[k]) b = static_cast<std::uint8_t>(rng());
            }
            SCOPED_TRACE("round " + std::to_string(round));
            check_upgrade(*start, srl_data, raw_data, fine);
        }
    });
}

// SRL codes read in pieces of many sizes and bit budgets, as the upgrade pass reads them.
TEST(ProgressiveDifferential, SrlDecoderPieces) {
    for_each_kernel([] {
        // Seeded inside the body, so each path reads the very same streams and pieces.
        std::mt19937 rng(5);
        for (int round = 0; round < 400; ++round) {
            Bytes data(rng() % 200);
            const auto density = 1 + rng() % 8;
            // Sparse one bits give long zero runs and long magnitudes, at the window edges too.
            const bool sparse = round % 4 == 0;
            for (auto& b : data) {
                // One byte in `density` is random. The others are zero when sparse, or the AND of
                // three draws, where a bit is set one time in eight.
                b = static_cast<std::uint8_t>(rng() % density == 0 ? rng() : sparse ? 0 : rng() & rng() & rng());
            }
            // Both decoders live across all pieces of a round, so a run or bit position left over
            // from one piece is tested by the next.
            srl::SrlDecoder got(data);
            ref::SrlDecoder want(data);
            for (int piece = 0; piece < 12; ++piece) {
                const auto count = rng() % 5 == 0 ? rng() % 2000 : rng() % 40;
                // One draw in ten covers 0 to 19, which includes budgets of 0 and above 15; the
                // others stay within 1 to 15.
                const auto bits = static_cast<std::uint8_t>(rng() % 10 == 0 ? rng() % 20 : 1 + rng() % 15);
                // The filler 99 makes a slot that only one side wrote stand out in the comparison.
                std::vector<std::int16_t> a(count, 99), b(count, 99);
                auto r1 = got.decode_into(a, bits);
                auto r2 = want.decode_into(b, bits);
                ASSERT_EQ(outcome(r1), outcome(r2)) << "round " << round << " piece " << piece;
                // Once both have failed alike the round ends; nothing is compared for reads after
                // an error.
                if (!r1) break;
                ASSERT_EQ(a, b) << "round " << round << " piece " << piece;
            }
        }
    });
}

// Coded streams of every budget in pieces that end inside runs, right after values and on long
// codes (largest magnitudes after a run that ended the previous piece, runs of many zero bits
// before values of 15 bits), one piece over 32766 values, then cut short at many points: the
// values the encoder took, and the reference's error where the bits run out; a call per piece
// and one call for all of them.
TEST(ProgressiveDifferential, SrlCodedStreamsInPieces) {
    for_each_kernel([] {
        std::mt19937 rng(11);
        for (int round = 0; round < 300; ++round) {
            struct Piece {
                std::vector<std::int16_t> values;
                std::uint8_t bits;
            };
            std::vector<Piece> pieces(1 + rng() % 12);
            for (auto& piece : pieces) {
                const bool big = round == 150 && &piece == &pieces[0];
                piece.bits = static_cast<std::uint8_t>(big ? 2 : round % 7 == 0 ? 1 + rng() % 15 : 1 + rng() % 5);
                const int max = (1 << piece.bits) - 1;
                // A size of 0 is possible, so empty pieces between others are covered too.
                const std::size_t size = big ? 40000 : rng() % 300;
                piece.values.assign(size, 0);
                for (std::size_t i = 0; i < size;) {
                    const auto roll = rng() % 100;
                    // Picks the zeros before the next value: none in 40 of 100 cases, up to 3 in
                    // 30, up to 39 in 22 and up to 1499 in 8. The long gaps often pass the end of
                    // a piece, so its run goes on into the next piece.
                    i += roll < 40 ? 0 : roll < 70 ? rng() % 4 : roll < 92 ? rng() % 40 : rng() % 1500;
                    if (i >= size) break;
                    // Never 0, so each value placed really ends a run. A third are the largest
                    // magnitude, 31 for 5 bits.
                    const int magnitude = rng() % 3 == 0 ? max : 1 + static_cast<int>(rng() % max);
                    piece.values[i++] = static_cast<std::int16_t>(rng() % 2 ? -magnitude : magnitude);
                }
                if (big) {
                    // A long run early on, of more unary zero bits than a table holds.
                    piece.values[0] = 1;
                    std::fill_n(piece.values.begin() + 1, 3000, std::int16_t{0});
                }
            }
            srl::SrlEncoder encoder;
            // All pieces go through one encoder, so runs continue over the piece borders just as
            // they do in the decoders.
            for (const auto& piece : pieces) ASSERT_TRUE(encoder.encode(piece.values, piece.bits));
            auto coded = encoder.finish();
            // From here on the full length means the encoder's output less its last byte.
            coded.pop_back();
            std::vector<srl::SrlPiece> counts;
            std::size_t total = 0;
            for (const auto& piece : pieces) {
                counts.push_back({piece.values.size(), piece.bits});
                total += piece.values.size();
            }
            // Counts down from the full length to 0 inclusive; the test is made before the
            // decrement, so the unsigned counter does not wrap inside the body. With no extra
            // step, size 2 gives 2, 1, 0.
            for (std::size_t cut = coded.size() + 1; cut-- > 0;) {
                const std::span<const std::uint8_t> data(coded.data(), cut);
                srl::SrlDecoder got(data);
                ref::SrlDecoder want(data);
                std::vector<std::int16_t> wanted;
                // Remembers how the piece-by-piece reading ended, because the single call over all
                // pieces below must end the same way.
                std::string first_error = "ok";
                for (std::size_t p = 0; p < pieces.size(); ++p) {
                    const auto& piece = pieces[p];
                    std::vector<std::int16_t> a(piece.values.size(), 99), b(piece.values.size(), 99);
                    auto r1 = got.decode_into(a, piece.bits);
                    auto r2 = want.decode_into(b, piece.bits);
                    ASSERT_EQ(outcome(r1), outcome(r2)) << "round " << round << " cut " << cut << " piece " << p;
                    if (!r1) {
                        first_error = outcome(r1);
                        break;
                    }
                    ASSERT_EQ(a, b) << "round " << round << " cut " << cut << " piece " << p;
                    // With nothing cut off, agreeing with the reference is not enough: the values
                    // must also be those that were encoded.
                    if (cut == coded.size()) {
                        ASSERT_EQ(a, piece.values) << "round " << round << " piece " << p;
                    }
                    wanted.insert(wanted.end(), b.begin(), b.end());
                }
                // All pieces in one call: the same values and error, then the same state.
                srl::SrlDecoder whole(data);
                // Three slots more than the pieces need, to show where the call stops writing.
                std::vector<std::int16_t> all(total + 3, 99);
                auto r = whole.decode_pieces(all, counts);
                ASSERT_EQ(outcome(r), first_error) << "round " << round << " cut " << cut;
                ASSERT_EQ(all[total], 99);  // nothing past the pieces
                if (r) {
                    ASSERT_TRUE(std::equal(wanted.begin(), wanted.end(), all.begin())) << "round " << round;
                    // Reads five more values to see whether the single call left the decoder at
                    // the same bit and in the same run as separate calls did. `want` has read all
                    // pieces by now, as success here implies success there.
                    std::vector<std::int16_t> a(5, 99), b(5, 99);
                    auto r1 = whole.decode_into(a, 3);
                    auto r2 = want.decode_into(b, 3);
                    ASSERT_EQ(outcome(r1), outcome(r2)) << "round " << round << " cut " << cut;
                    if (r1) {
                        ASSERT_EQ(a, b) << "round " << round << " cut " << cut;
                    }
                }
                // Every cut in the last bytes, then some forty more.
                if (cut + 16 < coded.size()) cut -= std::min<std::size_t>(cut, rng() % (coded.size() / 20 + 1));
            }
        }
    });
}

// The fuzz seeds and mutations of them: their tiles against the reference, and whole decoders with
// the kernels capped at each path: the same tiles or the same error.
TEST(ProgressiveDifferential, FuzzSeedsThroughTheDecoder) {
    std::vector<Bytes> inputs;
    const std::filesystem::path dir = std::filesystem::path(CORVANE_TEST_DATA_DIR) / "fuzz/corpus/progressive_decode";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(entry.path(), std::ios::binary);
        ASSERT_TRUE(f) << entry.path();
        inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Without seeds the loops below would have nothing to compare and the test would pass.
    ASSERT_FALSE(inputs.empty());
    std::mt19937 rng(9);
    std::vector<Bytes> mutated;
    for (const auto& in : inputs) {
        for (int m = 0; m < 300; ++m) {
            Bytes b = in;
            // Overwrites one to four bytes, depending on m; a byte may be hit twice or get its old
            // value back.
            for (int e = 0; e < 1 + m % 4; ++e) {
                if (b.empty()) break;
                b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
            }
            if (m % 5 == 0) b.resize(rng() % (b.size() + 1));
            mutated.push_back(std::move(b));
        }
    }
    // The tiles of every stream through both implementations, in stream order per tile position.
    for (const auto* list : {&inputs, &mutated}) {
        for (const auto& d : *list) {
            // The first three bytes are framing for the decoder run further down; the stream
            // itself starts after them.
            if (d.size() < 3) continue;
            auto blocks = pdu::decode_progressive_stream(std::span(d).subspan(3));
            // Streams that do not parse have no tiles to compare here, but they still go through
            // the whole decoder below.
            if (!blocks) continue;
            // Holds the decoder's and the reference's tile for each position. It starts empty for
            // each stream, so an upgrade finds only tiles from its own stream.
            std::map<std::pair<int, int>, std::pair<std::unique_ptr<TileState>, std::unique_ptr<TileState>>> states;
            for (const auto& block : *blocks) {
                const auto* region = std::get_if<pdu::ProgressiveRegion>(&block);
                if (!region) continue;
                const bool rex = (region->flags & pdu::REGION_FLAG_REDUCE_EXTRAPOLATE) != 0;
                // Gives the bit positions of the three components for a quality index. 0xFF stands
                // for all zero, that is full precision without a table entry; an index past the
                // region's table gives nothing, and the tile is skipped.
                auto bits_of = [&](std::uint8_t q) -> std::optional<std::array<Ten, 3>> {
                    if (q == 0xFF) return std::array<Ten, 3>{};
                    if (q >= region->quality.size()) return std::nullopt;
                    const auto& v = region->quality[q];
                    return std::array<Ten, 3>{v.y.values, v.cb.values, v.cr.values};
                };
                for (const auto& tile : region->tiles) {
                    if (const auto* up = std::get_if<pdu::TileUpgrade>(&tile)) {
                        auto it = states.find({up->x_idx, up->y_idx});
                        const auto bits = bits_of(up->quality);
                        if (it == states.end() || !bits) continue;
                        // These are references into the map, so what the upgrade does to the tile
                        // is there for the next upgrade at the same position.
                        auto& [got, want] = it->second;
                        auto scratch = std::make_unique<TileState>();
                        auto r1 =
                            TileState::decode_upgrade(got, scratch, up->srl_data, up->raw_data, *bits, up->quality);
                        auto r2 = ref::decode_upgrade(*want, up->srl_data, up->raw_data, *bits, up->quality);
                        ASSERT_EQ(outcome(r1), outcome(r2));
                        expect_same_state(*got, *want);
                        expect_same_pixels(*got);
                        continue;
                    }
                    pdu::TileFirst first;
                    if (const auto* simple = std::get_if<pdu::TileSimple>(&tile)) {
                        // A simple tile is handled as a first pass with quality 0xFF, for which
                        // bits_of gives zero bit positions.
                        first = {simple->quant_idx, simple->x_idx,   simple->y_idx,  simple->flags, 0xFF,
                                 simple->y_data,    simple->cb_data, simple->cr_data};
                    } else {
                        first = std::get<pdu::TileFirst>(tile);
                    }
                    const auto bits = bits_of(first.quality);
                    // Checking the largest index covers all three table lookups below.
                    const auto top = std::max({first.quant_idx[0], first.quant_idx[1], first.quant_idx[2]});
                    if (!bits || top >= region->quants.size()) continue;
                    const std::array<Ten, 3> quant{region->quants[first.quant_idx[0]].values,
                                                   region->quants[first.quant_idx[1]].values,
                                                   region->quants[first.quant_idx[2]].values};
                    auto got = std::make_unique<TileState>(), want = std::make_unique<TileState>();
                    const std::array<std::span<const std::uint8_t>, 3> data{first.y_data, first.cb_data, first.cr_data};
                    auto r1 = got->decode_first_with_difference(data, quant, *bits, first.quant_idx, first.quality, rex,
                                                                nullptr);
                    auto r2 =
                        ref::decode_first(*want, data, quant, *bits, first.quant_idx, first.quality, rex, nullptr);
                    ASSERT_EQ(outcome(r1), outcome(r2));
                    expect_same_state(*got, *want);
                    // A failed first pass is not stored, so an earlier tile at that position
                    // remains the base for later upgrades.
                    if (!r1) continue;
                    expect_same_pixels(*got);
                    states[{first.x_idx, first.y_idx}] = {std::move(got), std::move(want)};
                }
            }
        }
    }

    // Each input: the fuzz target's framing (surface size and flags in the first three bytes).
    auto run = [&](simd::Path path) {
        simd::limit(path);
        // One decoder takes all inputs in turn, so what it keeps from one may affect the next. The
        // runs stay comparable because each feeds the same inputs in the same order.
        ProgressiveDecoder decoder;
        std::vector<std::string> out;
        for (const auto* list : {&inputs, &mutated}) {
            for (const auto& d : *list) {
                if (d.size() < 3) continue;
                // The width is 64 to 512 less up to 31, so the right edge can cut through a tile:
                // d[0] = 3 and d[2] = 5 give 256 - 5 = 251. The height is always a multiple of 64.
                const auto width = static_cast<std::uint16_t>((d[0] % 8 + 1) * 64 - (d[2] & 31));
                const auto height = static_cast<std::uint16_t>((d[1] % 8 + 1) * 64);
                auto r = decoder.decode_bitmap(d[2] & 3, d[1] >> 6, width, height, std::span(d).subspan(3));
                std::string s = r ? "ok" : r.error().debug_string();
                if (r) {
                    for (const auto& t : *r) {
                        // Positions and pixels go into one string in output order, so a plain
                        // comparison of strings also catches tiles that come in another order.
                        s += " " + std::to_string(t.x_idx) + "," + std::to_string(t.y_idx) + ":";
                        s.append(t.pixels.begin(), t.pixels.end());
                    }
                }
                out.push_back(std::move(s));
            }
        }
        simd::limit(simd::Path::Avx2);
        return out;
    };
    const auto widest = run(simd::Path::Avx2);
    EXPECT_EQ(widest, run(simd::Path::Sse2));
    EXPECT_EQ(widest, run(simd::Path::Scalar));
}

}  // namespace
