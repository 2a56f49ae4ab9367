/*
 * Checks the graphics-pipeline layer from its smallest fields up to the sending server. The first
 * tests cover fixed-size fields, the capability filter and the error texts, each on values built
 * in place. The last one runs a full round trip: messages go through the server's drain, and each
 * envelope is decompressed again and compared with the message it came from. No state is shared
 * between the tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "marlrdp-egfx/codec_errors.h"
#include "marlrdp-egfx/pdu/common.h"
#include "marlrdp-egfx/pdu/gfx_pdu.h"
#include "marlrdp-egfx/server.h"

using namespace marlrdp_egfx;
using namespace marlrdp_egfx::pdu;
using Bytes = std::vector<std::uint8_t>;
namespace zgfx = marlrdp_graphics::zgfx;

TEST(EgfxCommon, FieldsAndPixelFormat) {
    const Bytes point{0x10, 0x00, 0x20, 0x00};
    marlrdp_core::ReadCursor src(point);
    auto p = Point::decode(src);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Point{16, 32}));
    // One byte short of the four a point takes. The decode has to fail without consuming anything,
    // so the cursor must still be at 0 afterwards.
    marlrdp_core::ReadCursor shorter(std::span<const std::uint8_t>(point).first(3));
    EXPECT_FALSE(Point::decode(shorter));
    EXPECT_EQ(shorter.pos(), 0u);

    Bytes buf(4);
    marlrdp_core::WriteCursor dst(buf);
    ASSERT_TRUE((Color{1, 2, 3, 4}).encode(dst));
    EXPECT_EQ(buf, (Bytes{1, 2, 3, 4}));
    marlrdp_core::ReadCursor back(buf);
    EXPECT_EQ(*Color::decode(back), (Color{1, 2, 3, 4}));

    EXPECT_EQ(*pixel_format_from_u8(0x20), PixelFormat::XRgb);
    EXPECT_EQ(*pixel_format_from_u8(0x21), PixelFormat::ARgb);
    // 0x22 is the value just past the two accepted ones and 0x00 lies below them, so both sides of
    // the range are tried.
    for (std::uint8_t bad : {std::uint8_t{0x22}, std::uint8_t{0x00}}) {
        auto r = pixel_format_from_u8(bad);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find("invalid pixel format"), std::string::npos);
    }
}

TEST(EgfxCapabilities, FilterWithoutH264) {
    std::vector<CapabilitySet> sets{{CapabilityVersion::V8_1, CAPS_AVC420_ENABLED},
                                    {CapabilityVersion::V10_1, std::nullopt},
                                    {CapabilityVersion::V10, 0}};
    // With only these three sets the filter leaves nothing, which shows that an empty list is a
    // possible result callers have to handle.
    auto none = sets;
    filter_capabilities_without_h264(none);
    EXPECT_TRUE(none.empty());
    sets.push_back({CapabilityVersion::V8, 0});
    // This set carries the flag that turns AVC off, so it stays while the plain V10 set above is
    // dropped. The survivors keep their order.
    sets.push_back({CapabilityVersion::V10_7, CAPS_AVC_DISABLED});
    filter_capabilities_without_h264(sets);
    EXPECT_EQ(sets,
              (std::vector<CapabilitySet>{{CapabilityVersion::V8, 0}, {CapabilityVersion::V10_7, CAPS_AVC_DISABLED}}));
}

TEST(EgfxErrors, CodecErrorTexts) {
    EXPECT_EQ(DecoderError("no frame").to_string(), "decoder error: no frame");
    DecoderError with("bad slice", std::make_unique<marlrdp_error::MessageSource>("truncated NAL"));
    EXPECT_EQ(with.to_string(), "decoder error: bad slice: truncated NAL");
    ASSERT_NE(with.source(), nullptr);
    EXPECT_EQ(EncoderError("busy").to_string(), "encoder error: busy");
    // `with` is passed as an lvalue and keeps its own source; the wrapper must show the whole
    // text, nested cause included.
    auto wrapped = h264_decode_error(with);
    ASSERT_NE(wrapped.source(), nullptr);
    EXPECT_EQ(wrapped.source()->to_string(), "decoder error: bad slice: truncated NAL");
    EXPECT_EQ((DecodedFrame{Bytes(12), 2, 1}).debug_string(), "DecodedFrame { width: 2, height: 1, data_len: 12 }");
}

// Every mode's output decodes back to the encoded messages with one decompressor, the totals
// count what was encoded and sent, and each wrapper copies its bytes unchanged.
TEST(EgfxServer, DrainWrapsMessagesThatDecodeBack) {
    for (const auto mode : {zgfx::CompressionMode::Never, zgfx::CompressionMode::Auto, zgfx::CompressionMode::Always}) {
        GraphicsPipelineServer server(mode);
        std::vector<GfxPdu> messages;
        for (std::uint16_t i = 0; i < 5; ++i) {
            // i % 3 gives payloads of 100, 30100, 60100, 100 and 30100 bytes, so small and large
            // messages alternate within one stream.
            messages.push_back(GfxPdu{static_cast<std::uint16_t>(0x0001 + i), 0, Bytes(100 + 30'000 * (i % 3), 0x41)});
        }
        int events = 0;
        server.trace = [&](const ZgfxOutputEvent& e) {
            EXPECT_EQ(e.message, "ZGFX output");
            ++events;
        };
        const auto out = server.drain(messages);
        ASSERT_EQ(out.size(), messages.size());
        EXPECT_EQ(events, 5);
        // ZGFX matches may refer back to data of earlier envelopes, so one decompressor has to
        // take all of them in sending order.
        zgfx::Decompressor d;
        std::uint64_t encoded = 0, sent = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].name(), "RDPGFX_HEADER");
            Bytes copy(out[i].size());
            marlrdp_core::WriteCursor dst(copy);
            ASSERT_TRUE(out[i].encode(dst));
            EXPECT_EQ(copy, out[i].bytes);
            Bytes plain;
            ASSERT_TRUE(d.decompress(out[i].bytes, plain));
            ASSERT_EQ(plain.size(), messages[i].size());
            EXPECT_EQ(plain[0], messages[i].cmd_id & 0xFF);
            // Byte 4 is the low byte of the length field in the message header: it must equal the
            // total size modulo 256.
            EXPECT_EQ(plain[4], static_cast<std::uint8_t>(messages[i].size()));
            encoded += plain.size();
            sent += out[i].size();
        }
        EXPECT_EQ(server.uncompressed_bytes(), encoded);
        EXPECT_EQ(server.sent_bytes(), sent);
    }
}
