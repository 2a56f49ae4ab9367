/*
 * Checks how a planar bitmap stream is split into header settings and plane data. Single header
 * bytes are decoded and compared field by field, then streams are built, encoded and decoded
 * again. The cases keep coming back to one rule: a raw stream ends in a padding byte that is not
 * part of the data, while an RLE stream has none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/codecs/planar.h"

namespace planar = marlrdp_pdu::codecs::planar;
using marlrdp_core::ReadCursor;

TEST(PlanarBitmapStream, HeaderBitsSelectFormatAndFlags) {
    struct Case {
        std::uint8_t header;
        bool rle;
        bool alpha;
        planar::ColorPlaneFormat format;
        std::uint8_t cll;
    };
    // The low three bits give the loss level, 0x08 subsampling, 0x10 RLE and 0x20 the absence of
    // alpha. So 0x3B is 0x20 + 0x10 + 0x08 + 3. Level 0 means RGB; a higher level selects YCoCg.
    const Case cases[] = {
        {0x00, false, true, planar::ColorPlaneFormat::Rgb, 0},
        {0x08, false, true, planar::ColorPlaneFormat::Rgb, 0},  // subsampling ignored at level 0
        {0x33, true, false, planar::ColorPlaneFormat::YCoCg, 3},
        {0x3B, true, false, planar::ColorPlaneFormat::YCoCgSubsampled, 3},
        {0xC7, false, true, planar::ColorPlaneFormat::YCoCg, 7},  // reserved bits ignored
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = {c.header, 0xAA, 0xBB, 0xCC};
        ReadCursor src(bytes);
        auto s = planar::BitmapStream::decode(src);
        ASSERT_TRUE(s.has_value()) << int(c.header);
        EXPECT_EQ(s->enable_rle_compression, c.rle) << int(c.header);
        EXPECT_EQ(s->use_alpha, c.alpha) << int(c.header);
        EXPECT_EQ(s->color_plane_format, c.format) << int(c.header);
        EXPECT_EQ(s->color_loss_level, c.cll) << int(c.header);
        // A raw stream loses its trailing padding byte; an RLE stream keeps everything.
        EXPECT_EQ(s->data.size(), c.rle ? 3u : 2u) << int(c.header);
        // The padding byte is left out of the data but still consumed, so the cursor ends at the
        // end of the input in both forms.
        EXPECT_EQ(src.remaining(), 0u);
    }
}

TEST(PlanarBitmapStream, RoundTripsThroughEncode) {
    const std::vector<std::uint8_t> planes = {1, 2, 3, 4, 5, 6};
    for (bool rle : {false, true}) {
        planar::BitmapStream s;
        s.enable_rle_compression = rle;
        s.use_alpha = false;
        s.color_plane_format = planar::ColorPlaneFormat::YCoCgSubsampled;
        s.color_loss_level = 2;
        s.data = planes;
        auto bytes = marlrdp_core::encode_vec(s);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), s.size());
        // 0x2A is 0x20 for no alpha, 0x08 for subsampling and level 2; RLE adds 0x10.
        EXPECT_EQ((*bytes)[0], rle ? 0x3A : 0x2A);
        ReadCursor src(*bytes);
        auto back = planar::BitmapStream::decode(src);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->enable_rle_compression, rle);
        EXPECT_FALSE(back->use_alpha);
        EXPECT_EQ(back->color_plane_format, planar::ColorPlaneFormat::YCoCgSubsampled);
        EXPECT_EQ(back->color_loss_level, 2);
        // Decoding drops the last byte of a raw stream, so the six planes survive only if encoding
        // appended a padding byte.
        EXPECT_EQ(std::vector<std::uint8_t>(back->data.begin(), back->data.end()), planes);
    }
}

TEST(PlanarBitmapStream, EmptyInputAndMissingPaddingFail) {
    {
        const std::vector<std::uint8_t> bytes;
        ReadCursor src(bytes);
        auto s = planar::BitmapStream::decode(src);
        ASSERT_FALSE(s.has_value());
        EXPECT_TRUE(s.error().kind().is<marlrdp_core::error::NotEnoughBytes>());
    }
    {
        // 0x20 selects raw data without alpha, and nothing follows, so there is no padding byte to
        // strip. This is an invalid field rather than a short read.
        const std::vector<std::uint8_t> bytes = {0x20};
        ReadCursor src(bytes);
        auto s = planar::BitmapStream::decode(src);
        ASSERT_FALSE(s.has_value());
        auto* f = s.error().kind().get_if<marlrdp_core::error::InvalidField>();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->field, "padding");
        EXPECT_EQ(f->reason, "missing padding byte from zero-sized non-RLE bitmap data");
    }
    {
        // An RLE stream may be empty after its header.
        const std::vector<std::uint8_t> bytes = {0x10};
        ReadCursor src(bytes);
        auto s = planar::BitmapStream::decode(src);
        ASSERT_TRUE(s.has_value());
        EXPECT_TRUE(s->data.empty());
    }
}
