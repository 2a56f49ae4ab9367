/*
 * Exercises the capability set codec at three levels: single sets, the Demand Active and Confirm
 * Active bodies that carry a list of them, and a Demand Active inside a Share Control header.
 * Encoded sizes are compared with size() and with the length fields on the wire, since a decoder
 * relies on those lengths to find the next set. Hand-written bytes cover what the encoder does not
 * produce here, such as shortened, unknown and malformed sets.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/rdp/capability_sets.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu::rdp::capability_sets;
using engine_test::hex;
using marlrdp_core::ReadCursor;

namespace {

// Builds one set of each kind for the round trip, 19 in total. Several hold non-default values (a
// glyph cache entry, a codec with property bytes, an IME name) so that a field lost or swapped in
// the codec shows up in the comparison. Adding a set here also changes the count expected at
// offset 13.
std::vector<CapabilitySet> client_sets() {
    Input input;
    input.input_flags = 0xFFFF;
    input.keyboard_type = KeyboardType::IbmEnhanced;
    input.keyboard_function_key = 12;
    input.keyboard_ime_filename = "ime.dll";
    GlyphCache glyph;
    glyph.glyph_cache[3] = {254, 32};
    BitmapCodecs codecs;
    codecs.codecs.push_back(Codec{GUID_REMOTEFX, 3, {1, 2, 3}});
    return {
        CapabilitySet{General{MajorPlatformType::Macintosh, MinorPlatformType::Unspecified, PROTOCOL_VERSION, 0x0401, false, false}},
        CapabilitySet{Bitmap{32, 1280, 800, true, 0x08}},
        CapabilitySet{Order{0x000A, {}, 0, 0, 0}},
        CapabilitySet{BitmapCache{}},
        CapabilitySet{input},
        CapabilitySet{Pointer{32, 32}},
        CapabilitySet{Brush{}},
        CapabilitySet{glyph},
        CapabilitySet{OffscreenBitmapCache{}},
        CapabilitySet{VirtualChannel{0, 0}},
        CapabilitySet{Sound{0}},
        CapabilitySet{LargePointer{0x0003}},
        CapabilitySet{SurfaceCommands{0x52}},
        CapabilitySet{codecs},
        CapabilitySet{FrameAcknowledge{20}},
        CapabilitySet{MultiFragmentUpdate{0x800000}},
        CapabilitySet{Rail{1}},
        CapabilitySet{WindowList{2, 3, 12}},
        CapabilitySet{Control{{0, 0, 0, 0, 2, 0, 2, 0}}},
    };
}

}  // namespace

TEST(RdpCapabilitySets, ConfirmActiveRoundTripWithExactSizes) {
    ClientConfirmActive pdu{0x03EA, DemandActive{"MARLRDP", client_sets()}};
    auto bytes = marlrdp_core::encode_vec(pdu);
    ASSERT_TRUE(bytes.has_value());
    // size() has to agree with the bytes really written, because the length fields are checked
    // against the same layout.
    ASSERT_EQ(bytes->size(), pdu.size());
    // originator, lengthSourceDescriptor 7, lengthCombinedCapabilities, "MARLRDP", count 19.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 4), hex("EA 03 07 00"));
    // The combined length covers what follows the 6 header bytes and the 7-byte name, so it
    // includes the set count itself, not just the sets.
    const std::size_t combined = (*bytes)[4] | ((*bytes)[5] << 8);
    EXPECT_EQ(combined, bytes->size() - 6 - 7);
    EXPECT_EQ(std::string(bytes->begin() + 6, bytes->begin() + 13), "MARLRDP");
    EXPECT_EQ((*bytes)[13], 19);

    ReadCursor src(*bytes);
    auto back = ClientConfirmActive::decode(src);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, pdu);
    EXPECT_EQ(src.remaining(), 0u);
}

// Default-built sets have known encoded sizes. VirtualChannel appears twice because its second
// value is optional: 8 bytes without it, 12 with it.
TEST(RdpCapabilitySets, FixedSetLengths) {
    struct Case {
        CapabilitySet set;
        std::size_t length;
    };
    const Case cases[] = {
        {CapabilitySet{General{}}, 24},       {CapabilitySet{Bitmap{}}, 28},
        {CapabilitySet{Order{}}, 88},         {CapabilitySet{BitmapCache{}}, 40},
        {CapabilitySet{Pointer{}}, 10},       {CapabilitySet{Input{}}, 88},
        {CapabilitySet{Brush{}}, 8},          {CapabilitySet{GlyphCache{}}, 52},
        {CapabilitySet{OffscreenBitmapCache{}}, 12}, {CapabilitySet{VirtualChannel{0, 1600}}, 12},
        {CapabilitySet{VirtualChannel{}}, 8}, {CapabilitySet{Sound{}}, 8},
        {CapabilitySet{LargePointer{}}, 6},   {CapabilitySet{SurfaceCommands{}}, 12},
        {CapabilitySet{FrameAcknowledge{}}, 8}, {CapabilitySet{MultiFragmentUpdate{}}, 8},
        {CapabilitySet{Rail{}}, 8},           {CapabilitySet{WindowList{}}, 11},
    };
    for (const auto& c : cases) {
        auto bytes = marlrdp_core::encode_vec(c.set);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), c.length) << c.set.capability_type();
        // Bytes 2 and 3 hold the set's length in little-endian order, and it counts the 4-byte
        // type and length header too.
        EXPECT_EQ((*bytes)[2] | ((*bytes)[3] << 8), static_cast<int>(c.length));
    }
    // The General set always carries protocol version 0x0200.
    General g;
    // The value set here does not reach the wire: offset 8, after the 4-byte header and two 2-byte
    // platform fields, still reads 00 02.
    g.protocol_version = 0x0100;
    auto bytes = marlrdp_core::encode_vec(CapabilitySet{g}).value();
    EXPECT_EQ(bytes[8], 0x00);
    EXPECT_EQ(bytes[9], 0x02);
}

TEST(RdpCapabilitySets, ServerDemandActiveKeepsUnknownAndRawSets) {
    // "RDP\0", 4 sets: General (refresh/suppress 1), Pointer in its 8-byte form, Font of 4 bytes,
    // an unknown type 0x0006 with 2 body bytes; then the session id.
    const auto bytes = hex(
        "04 00 2E 00 52 44 50 00 04 00 00 00"
        "01 00 18 00 01 00 03 00 00 02 00 00 00 00 1D 04 00 00 00 00 00 00 01 01"
        "08 00 08 00 01 00 19 00"
        "0E 00 04 00"
        "06 00 06 00 AB CD"
        "EA 03 01 00");
    // The combined length 0x2E is 46: 4 bytes for count and padding, then sets of 24, 8, 4 and 6
    // bytes. The session id lies outside it.
    ReadCursor src(bytes);
    auto pdu = ServerDemandActive::decode(src);
    ASSERT_TRUE(pdu.has_value()) << pdu.error().to_string();
    // Nothing left over means that the 4-byte session id after the sets was consumed as well.
    EXPECT_EQ(src.remaining(), 0u);
    // The terminator is kept as part of the name. The explicit length 4 is needed because building
    // the string from the literal alone would stop at the NUL.
    EXPECT_EQ(pdu->pdu.source_descriptor, std::string("RDP\0", 4));
    ASSERT_EQ(pdu->pdu.capability_sets.size(), 4u);
    const auto* g = pdu->pdu.capability_sets[0].get_if<General>();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->major_platform_type, MajorPlatformType::Windows);
    EXPECT_EQ(g->extra_flags, 0x041D);
    EXPECT_TRUE(g->refresh_rect_support);
    EXPECT_TRUE(g->suppress_output_support);
    const auto* p = pdu->pdu.capability_sets[1].get_if<Pointer>();
    ASSERT_NE(p, nullptr);
    // 0x19 is 25. The short form ends before the second cache size, which therefore reads as 0.
    EXPECT_EQ(p->color_pointer_cache_size, 25);
    EXPECT_EQ(p->pointer_cache_size, 0);
    const auto* f = pdu->pdu.capability_sets[2].get_if<Font>();
    ASSERT_NE(f, nullptr);
    // A length of 4 is the header alone, so the set is accepted with no data.
    EXPECT_TRUE(f->data.empty());
    const auto* u = pdu->pdu.capability_sets[3].get_if<Unknown>();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->capability_type, 0x0006);
    EXPECT_EQ(u->data, hex("AB CD"));
    // The unknown set is written back as it came.
    EXPECT_EQ(marlrdp_core::encode_vec(pdu->pdu.capability_sets[3]).value(), hex("06 00 06 00 AB CD"));
}

TEST(RdpCapabilitySets, MalformedSetsFail) {
    struct Case {
        const char* name;
        const char* bytes;
    };
    // Each entry breaks one length rule. In the last, 4 + 1 + 16 + 1 + 2 bytes use up the declared
    // 24, yet the codec claims 9 more property bytes.
    const Case cases[] = {
        {"length below header", "0E 00 02 00"},
        {"length past the end", "0E 00 10 00 01 00"},
        {"general too short", "01 00 08 00 01 00 03 00"},
        {"truncated header", "01 00"},
        {"codec properties past the set", "1D 00 18 00 01 12 2F 77 76 72 BD 63 44 AF B3 B7 3C 9C 6F 78 86 03 09 00"},
    };
    for (const auto& c : cases) {
        const auto src_bytes = hex(c.bytes);
        ReadCursor src(src_bytes);
        EXPECT_FALSE(CapabilitySet::decode(src).has_value()) << c.name;
    }
}

TEST(RdpCapabilitySets, DemandActiveInsideShareControl) {
    using namespace marlrdp_pdu::rdp::headers;
    ShareControlHeader h{ShareControlPdu{ServerDemandActive{DemandActive{"RDP", {CapabilitySet{Bitmap{24, 800, 600, true, 0}}}}}},
                         1002, 0x000103EA};
    auto bytes = marlrdp_core::encode_vec(h);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), h.size());
    // Byte 2 is the low byte of the type field after the 2-byte total length: PDU type 1 in the
    // low four bits and protocol version 1 above them.
    EXPECT_EQ((*bytes)[2], 0x11);
    auto ctx = decode_share_control(1002, 1003, *bytes);
    ASSERT_TRUE(ctx.has_value());
    const auto* da = ctx->pdu.get_if<ServerDemandActive>();
    ASSERT_NE(da, nullptr);
    ASSERT_EQ(da->pdu.capability_sets.size(), 1u);
    const auto* bitmap = da->pdu.capability_sets[0].get_if<Bitmap>();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->desktop_width, 800);
    EXPECT_EQ(describe_unexpected_share_control_pdu(ctx->pdu), "Server Demand Active PDU");
}

TEST(RdpCapabilitySets, ImeFileNameIsCutWithoutSplittingASurrogatePair) {
    Input input;
    // The 30 letters fill units 0 to 29 of a 32-unit field whose last unit is kept for the
    // terminator. Only unit 30 is free, so the two-unit character is dropped whole and the set
    // keeps its fixed 88 bytes.
    input.keyboard_ime_filename = std::string(30, 'a') + "\xF0\x9F\x98\x80";  // U+1F600 needs units 30 and 31
    auto bytes = marlrdp_core::encode_vec(CapabilitySet{input}).value();
    ASSERT_EQ(bytes.size(), 88u);
    ReadCursor src(bytes);
    auto back = CapabilitySet::decode(src);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::get<Input>(back->value).keyboard_ime_filename, std::string(30, 'a'));
}
