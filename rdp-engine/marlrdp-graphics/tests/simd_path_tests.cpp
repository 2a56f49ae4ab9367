// Every instruction-set path of the pixel kernels against the scalar path (and the colour
// conversion against its one-pixel formula) on random and extreme samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/dwt.h"
#include "marlrdp-graphics/quantization.h"
#include "marlrdp-graphics/simd.h"

using namespace marlrdp_graphics;
using Plane = std::array<std::int16_t, 4096>;

namespace {

const simd::Path PATHS[] = {simd::Path::Scalar, simd::Path::Avx2};

// Runs f(path) with the kernels capped at each supported path in turn.
template <typename F>
void for_each_path(F&& f) {
    for (const auto path : PATHS) {
        if (!simd::supported(path)) continue;
        simd::limit(path);
        f(path);
    }
    simd::limit(simd::Path::Avx2);
}

std::uint32_t next(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Samples of one kind: 0 small (what tiles hold), 1 full range, 2 mostly the ends of the range.
std::int16_t sample(std::uint32_t& s, int kind) {
    static const std::int16_t extremes[] = {-32768, -32767, -32766, -16385, -16384, -4097, -4096, -2,    -1,
                                            0,      1,      2,      4095,   4096,   16383, 16384, 32766, 32767};
    const std::uint32_t r = next(s);
    switch (kind) {
        case 0:
            return static_cast<std::int16_t>(static_cast<int>(r % 12001) - 6000);
        case 1:
            return static_cast<std::int16_t>(static_cast<int>(r & 0xFFFF) - 32768);
        default:
            return r % 4 == 0 ? static_cast<std::int16_t>(static_cast<int>(next(s) & 0xFFFF) - 32768)
                              : extremes[(r >> 2) % std::size(extremes)];
    }
}

Plane random_plane(std::uint32_t seed, int kind) {
    Plane p;
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& v : p) v = sample(s, kind);
    return p;
}

std::string name(simd::Path path) { return path == simd::Path::Avx2 ? "avx2" : "scalar"; }

}  // namespace

TEST(SimdPaths, TheCapChoosesEveryKernelsPath) {
    // What the comparisons of every path rely on: a cap takes the kernels down to it (never above
    // what the processor has), and only the uncapped path lets the bit readers use BMI2 and LZCNT.
    const simd::Path all[] = {simd::Path::Scalar, simd::Path::Sse2, simd::Path::Avx2};
    simd::Path widest = simd::Path::Scalar;
    for (const auto path : all) {
        if (simd::supported(path)) widest = path;
    }
    EXPECT_TRUE(simd::supported(simd::Path::Scalar));
#if defined(__x86_64__)
    EXPECT_TRUE(simd::supported(simd::Path::Sse2));
#endif
    simd::limit(simd::Path::Avx2);
    const bool bit_manipulation = simd::bit_manipulation();
    for (const auto cap : all) {
        simd::limit(cap);
        EXPECT_EQ(simd::active(), std::min(cap, widest)) << static_cast<int>(cap);
        EXPECT_EQ(simd::bit_manipulation(), bit_manipulation && cap == simd::Path::Avx2) << static_cast<int>(cap);
    }
    simd::limit(simd::Path::Avx2);
    EXPECT_EQ(simd::active(), widest);
}

TEST(SimdPaths, WaveletAndDequantisationMatchTheScalarPath) {
    // decode_dequantized must equal the two steps one after the other.
    using marlrdp_pdu::codecs::rfx::Quant;
    // Shifts of none, one, typical, all but one bit, and every bit out.
    const Quant quants[] = {{6, 6, 6, 6, 7, 7, 8, 8, 8, 9}, {0, 1, 2, 15, 16, 17, 255, 3, 14, 1}};
    for (int kind = 0; kind < 3; ++kind) {
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            const Plane input = random_plane(seed + 10 * kind, kind);
            for (const auto& quant : quants) {
                Plane expected_quant{}, expected_dwt{}, expected_both{};
                for_each_path([&](simd::Path path) {
                    Plane q = input;
                    quantization::decode(q, quant);
                    Plane d = input;
                    Plane temp{};
                    dwt::decode(d, temp);
                    Plane both = input;
                    dwt::decode_dequantized(both, temp, quant);
                    if (path == simd::Path::Scalar) {
                        expected_quant = q;
                        expected_dwt = d;
                        expected_both = q;
                        dwt::decode(expected_both, temp);
                    }
                    ASSERT_EQ(q, expected_quant) << name(path) << " kind " << kind << " seed " << seed;
                    ASSERT_EQ(d, expected_dwt) << name(path) << " kind " << kind << " seed " << seed;
                    ASSERT_EQ(both, expected_both) << name(path) << " kind " << kind << " seed " << seed;
                });
            }
        }
    }
}

TEST(SimdPaths, ColourConversionMatchesTheOnePixelFormula) {
    namespace cc = color_conversion;
    // Lengths with and without a remainder after whole vectors.
    for (const std::size_t n : {std::size_t{4096}, std::size_t{4096 + 15}, std::size_t{17}, std::size_t{1}}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::uint32_t s = static_cast<std::uint32_t>(n * 31 + kind);
            std::vector<std::int16_t> y(n), cb(n), cr(n);
            for (std::size_t i = 0; i < n; ++i)
                y[i] = sample(s, kind), cb[i] = sample(s, kind), cr[i] = sample(s, kind);
            const cc::YCbCrBuffer input{y, cb, cr};
            for_each_path([&](simd::Path path) {
                std::vector<std::uint8_t> rgba(n * 4 + 3, 0xAA), argb(n * 4 + 3, 0xAA);
                ASSERT_TRUE(cc::ycbcr_to_rgba(input, rgba));
                ASSERT_TRUE(cc::ycbcr_to_argb(input, argb));
                for (std::size_t i = 0; i < n; ++i) {
                    const auto rgb = cc::ycbcr_to_rgb(input[i]);
                    const std::array<std::uint8_t, 4> want_rgba{rgb[0], rgb[1], rgb[2], 255};
                    const std::array<std::uint8_t, 4> want_argb{255, rgb[0], rgb[1], rgb[2]};
                    ASSERT_EQ(
                        (std::array<std::uint8_t, 4>{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]}),
                        want_rgba)
                        << name(path) << " pixel " << i << " of " << n;
                    ASSERT_EQ(
                        (std::array<std::uint8_t, 4>{argb[4 * i], argb[4 * i + 1], argb[4 * i + 2], argb[4 * i + 3]}),
                        want_argb)
                        << name(path) << " pixel " << i << " of " << n;
                }
                // The trailing bytes are left alone.
                for (std::size_t i = n * 4; i < rgba.size(); ++i) ASSERT_EQ(rgba[i], 0xAA);
            });
        }
    }
}

TEST(SimdPaths, TilePiecesIntoAStridedImage) {
    namespace cc = color_conversion;
    const Plane y = random_plane(7, 2), cb = random_plane(8, 2), cr = random_plane(9, 0);
    const cc::TilePlanes planes{y, cb, cr};
    constexpr std::size_t stride = 100 * 4;
    struct Piece {
        std::uint32_t x, y, w, h;
    };
    // The whole tile, a piece narrower than a vector, and pieces cut on either side.
    // Streamed stores where a row is 16-byte aligned (origin 16), cached ones elsewhere.
    for (const Piece p : {Piece{0, 0, 64, 64}, Piece{5, 60, 3, 4}, Piece{17, 3, 47, 20}, Piece{0, 9, 33, 1}}) {
        for (const auto& [origin_in_row, store] :
             {std::pair{std::size_t{12}, cc::Store::Cached}, std::pair{std::size_t{12}, cc::Store::Streamed},
              std::pair{std::size_t{16}, cc::Store::Streamed}}) {
            for_each_path([&](simd::Path path) {
                std::vector<std::uint8_t> image(stride * 66, 0x5A);
                const std::size_t origin = 2 * stride + origin_in_row;  // the piece's top-left pixel in the image
                ASSERT_TRUE(
                    cc::tile_to_bgra(planes, p.x, p.y, p.w, p.h, std::span(image).subspan(origin), stride, store));
                cc::fence_streamed_stores();
                for (std::size_t r = 0; r < 66; ++r) {
                    for (std::size_t c = 0; c < stride; ++c) {
                        const std::size_t at = r * stride + c;
                        const bool inside =
                            at >= origin && (at - origin) / stride < p.h && (at - origin) % stride < p.w * 4;
                        if (!inside) {
                            ASSERT_EQ(image[at], 0x5A) << name(path) << " byte " << at;
                            continue;
                        }
                        const std::size_t row = (at - origin) / stride, col = (at - origin) % stride / 4;
                        const std::size_t i = (p.y + row) * 64 + p.x + col;
                        const auto rgb = cc::ycbcr_to_rgb({y[i], cb[i], cr[i]});
                        const std::uint8_t want[4] = {rgb[2], rgb[1], rgb[0], 255};
                        ASSERT_EQ(image[at], want[(at - origin) % 4]) << name(path) << " byte " << at;
                    }
                }
            });
        }
    }
    std::vector<std::uint8_t> image(stride * 64);
    EXPECT_FALSE(cc::tile_to_bgra(planes, 60, 0, 5, 1, image, stride));      // leaves the tile
    EXPECT_FALSE(cc::tile_to_bgra(planes, 0, 0, 0, 1, image, stride));       // empty
    EXPECT_FALSE(cc::tile_to_bgra(planes, 0, 0, 64, 2, image, 64 * 4 - 1));  // stride shorter than a row
    EXPECT_FALSE(cc::tile_to_bgra(planes, 0, 0, 64, 64, std::span(image).first(63 * stride + 255), stride));
    EXPECT_TRUE(cc::tile_to_bgra(planes, 0, 0, 64, 64, std::span(image).first(63 * stride + 256), stride));
}
