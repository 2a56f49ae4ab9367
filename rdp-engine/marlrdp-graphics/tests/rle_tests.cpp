#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "marlrdp-graphics/rle.h"

namespace rle = marlrdp_graphics::rle;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Decoded {
    Bytes pixels;
    std::string error;  // empty on success
};

Decoded run(const Bytes& input, std::size_t w, std::size_t h, std::size_t bpp) {
    Decoded out;
    auto r = rle::decompress(input, out.pixels, w, h, bpp);
    if (!r) out.error = r.error().to_string();
    return out;
}

}  // namespace

TEST(Rle, RunLengthsOfOrderBytes) {
    struct Case {
        Bytes bytes;
        std::size_t run;
        std::size_t consumed;
    };
    const Case cases[] = {
        {{0x00, 0x05}, 37, 2},                 // regular background run, extended
        {{0x40, 0x00}, 1, 2},                  // fg/bg image, extended: next + 1
        {{0x41}, 8, 1},                        // fg/bg image: low bits x 8
        {{0xC0, 0x01}, 17, 2},                 // lite set-fg run, extended: next + 16
        {{0xD2}, 16, 1},                       // lite fg/bg image
        {{0xE0, 0x00}, 16, 2},                 // lite dithered run
        {{0x7F}, 31, 1},                       // regular colour run
        {{0xF3, 0x34, 0x12}, 0x1234, 3},       // mega run, little-endian
    };
    for (const auto& c : cases) {
        std::size_t pos = 1;
        const auto code = rle::Code::from_order_byte(c.bytes[0]);
        auto len = code.extract_run_length(c.bytes[0], c.bytes, pos);
        ASSERT_TRUE(len.has_value()) << code.debug_string();
        EXPECT_EQ(*len, c.run) << code.debug_string();
        EXPECT_EQ(pos, c.consumed) << code.debug_string();
    }
    EXPECT_EQ(rle::Code::from_order_byte(0xF0).debug_string(), "0xF0 MEGA_MEGA_BG_RUN");
    EXPECT_EQ(rle::Code::from_order_byte(0xA0).debug_string(), "0x5 UNKNOWN");
}

TEST(Rle, MalformedInputsFailWithTheirText) {
    struct Case {
        const char* what;
        Bytes input;
        std::size_t w, h, bpp;
        std::string error;
    };
    const Case cases[] = {
        {"mega length zero", {0xF0, 0x00, 0x00}, 4, 4, 8, "unexpected zero-length"},
        {"mega length cut", {0xF0, 0x01}, 4, 4, 8, "not enough bytes: expected 2 bytes, but got 1"},
        {"extension byte missing", {0x00}, 4, 4, 8, "not enough bytes: expected 1 bytes, but got 0"},
        {"24-bit colour run", {0x61, 0x01, 0x02}, 4, 4, 24, "not enough bytes: expected 3 bytes, but got 2"},
        {"24-bit dithered run", {0xE1, 1, 2, 3, 4, 5}, 4, 4, 24, "not enough bytes: expected 6 bytes, but got 5"},
        {"colour image short", {0x83, 1, 2, 3, 4, 5}, 4, 4, 16, "not enough bytes: expected 6 bytes, but got 5"},
        {"output overrun", {0x65, 0x07}, 4, 1, 8,
         "invalid image size advertised: output buffer can only receive at most 4 additional bytes, but 5 bytes are "
         "required"},
        {"code 5", {0xA0}, 4, 4, 8, "bad RLE order code"},
        {"0xF5", {0xF5}, 4, 4, 8, "bad RLE order code"},
        {"0xFF", {0xFF}, 4, 4, 8, "bad RLE order code"},
        {"32 bits", {}, 4, 4, 32, "invalid bytes per pixel: 32"},
        {"zero width", {}, 0, 4, 8, "height or width is zero"},
        {"zero height", {}, 4, 0, 16, "height or width is zero"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.input, c.w, c.h, c.bpp).error, c.error) << c.what;
}

TEST(Rle, EmptyInputGivesZeroedOutputOfEveryDepth) {
    const std::pair<std::size_t, rle::RlePixelFormat> depths[] = {
        {8, rle::RlePixelFormat::Rgb8}, {15, rle::RlePixelFormat::Rgb15},
        {16, rle::RlePixelFormat::Rgb16}, {24, rle::RlePixelFormat::Rgb24}};
    for (auto [bpp, format] : depths) {
        Bytes dst;
        auto r = rle::decompress({}, dst, 5, 3, bpp);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, format);
        EXPECT_EQ(dst.size(), 15 * ((bpp + 7) / 8));
        EXPECT_EQ(dst, Bytes(dst.size(), 0)) << bpp;
    }
    // A reused vector is cut to size; bytes that no order reaches keep their old value.
    Bytes dst(40, 0xAB);
    ASSERT_TRUE(rle::decompress(Bytes{0x81, 0x01}, dst, 2, 2, 8).has_value());
    EXPECT_EQ(dst, (Bytes{0x01, 0xAB, 0xAB, 0xAB}));
}

TEST(Rle, ForegroundBackgroundOrders) {
    // SPECIAL_FGBG_1 on the first line: foreground (white), foreground, six black.
    EXPECT_EQ(run({0xF9}, 8, 1, 8).pixels, (Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
    // SPECIAL_FGBG_2 below a row of 0x0F: mask 0x05 gives above ^ fg at bits 0 and 2.
    EXPECT_EQ(run({0x88, 15, 15, 15, 15, 15, 15, 15, 15, 0xFA}, 8, 2, 8).pixels,
              (Bytes{15, 15, 15, 15, 15, 15, 15, 15, 0xF0, 15, 0xF0, 15, 15, 15, 15, 15}));
    // Lite set-fg fg/bg image of 8 pixels, new foreground 0x22, mask 0x81, first line.
    EXPECT_EQ(run({0xD1, 0x22, 0x81}, 8, 1, 8).pixels, (Bytes{0x22, 0, 0, 0, 0, 0, 0, 0x22}));
    // Set-fg run at 16 bits reads the pixel little-endian after the length.
    EXPECT_EQ(run({0xC2, 0x34, 0x12}, 2, 1, 16).pixels, (Bytes{0x34, 0x12, 0x34, 0x12}));
    // Dithered run of 2 pairs at 24 bits.
    EXPECT_EQ(run({0xE2, 1, 2, 3, 4, 5, 6}, 4, 1, 24).pixels, (Bytes{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
    // White and black specials at 15 bits.
    EXPECT_EQ(run({0xFD, 0xFE}, 2, 1, 15).pixels, (Bytes{0xFF, 0x7F, 0, 0}));
}

TEST(Rle, BackgroundRunsInsertTheForegroundPixel) {
    // First line: the second of two background runs starts with the foreground pixel itself.
    EXPECT_EQ(run({0x01, 0x01}, 4, 2, 8).pixels, (Bytes{0, 0xFF, 0, 0, 0, 0, 0, 0}));
    // Below the first line it is above XOR foreground; the rest copy the row above. (The first run
    // here starts the second row, so it inserts nothing.)
    EXPECT_EQ(run({0x84, 1, 2, 3, 4, 0x01, 0x03}, 4, 2, 8).pixels, (Bytes{1, 2, 3, 4, 1, 0xFD, 3, 4}));
    // A run that starts exactly at the end of the first row inserts nothing, even after another
    // background run; the run after it inserts again.
    EXPECT_EQ(run({0x02, 0x02, 0x01}, 2, 3, 8).pixels, (Bytes{0, 0, 0, 0, 0xFF, 0}));
    // Mega background runs behave the same at 24 bits.
    EXPECT_EQ(run({0x81, 9, 8, 7, 0xF0, 0x01, 0x00, 0xF0, 0x01, 0x00}, 1, 3, 24).pixels,
              (Bytes{9, 8, 7, 9, 8, 7, 0xF6, 0xF7, 0xF8}));
}

TEST(Rle, OversizedBitmapsAreRefusedBeforeAllocating) {
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
    struct Case {
        std::size_t w, h;
        Bytes input;
        std::string error;
    };
    const Case cases[] = {
        {40000, 10, {}, "image too large: 40000 x 10 pixels"},
        {20000, 20000, {}, "image too large: 20000 x 20000 pixels"},
        {huge, huge, {}, "image too large: " + std::to_string(huge) + " x " + std::to_string(huge) + " pixels"},
        // 4096 x 4096 pixels need at least 641 bytes of orders.
        {4096, 4096, Bytes(640, 0xFE), "compressed data too short: 640 bytes cannot describe 16777216 pixels"},
    };
    for (const auto& c : cases) {
        Bytes dst;
        auto r = rle::decompress(c.input, dst, c.w, c.h, 24);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), c.error);
        EXPECT_EQ(dst.capacity(), 0u);
    }
    // The densest possible stream still decodes: mega dithered runs fill 256 x 512 from 5 bytes each.
    Bytes dense;
    for (int i = 0; i < 2; ++i) dense.insert(dense.end(), {0xF8, 0xFF, 0xFF, 0x11, 0x22});
    Bytes dst;
    ASSERT_TRUE(rle::decompress(dense, dst, 262140 / 60, 60, 8).has_value());
    EXPECT_EQ(dst.front(), 0x11);
    EXPECT_EQ(dst.back(), 0x22);
}
