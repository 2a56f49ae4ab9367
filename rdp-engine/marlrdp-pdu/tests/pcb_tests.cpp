/*
 * Checks the preconnection blob codec against fixed byte strings in both directions, then at the
 * edges of its declared size. That size field bounds the parse, so the cases play it against the
 * 16-byte fixed part and the optional counted UTF-16 string after it. Where a ReadCursor is used
 * directly, the tests also check how far it moved.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/pcb.h"
#include "support/engine_hex.h"

using marlrdp_core::ReadCursor;
using marlrdp_pdu::pcb::PreconnectionBlob;
using engine_test::hex;

TEST(Preconnection, Fixtures) {
    struct Case {
        PreconnectionBlob pdu;
        const char* bytes;
    };
    // The second total is 24: 16 fixed bytes, a 2-byte count and three UTF-16 units, because the
    // count of 3 includes the terminator.
    const Case cases[] = {
        {{1, 7, std::nullopt}, "10 00 00 00 00 00 00 00 01 00 00 00 07 00 00 00"},
        {{2, 0, "AB"}, "18 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 41 00 42 00 00 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(marlrdp_core::encode_vec(c.pdu).value(), hex(c.bytes));
        EXPECT_EQ(marlrdp_core::decode<PreconnectionBlob>(hex(c.bytes)).value(), c.pdu);
    }
}

TEST(Preconnection, VersionOneWithPayload) {
    auto e = marlrdp_core::encode_vec(PreconnectionBlob{1, 0, "AB"});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(),
              "[PreconnectionBlob] invalid `version`: there is no string payload in Preconnection PDU V1");
    // Decoding is more lenient than encoding: the V1 blob with a string that encoding refuses is
    // read without error.
    auto d = marlrdp_core::decode<PreconnectionBlob>(
        hex("18 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 03 00 41 00 42 00 00 00"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->payload, "AB");
}

TEST(Preconnection, DecodeEdges) {
    auto small = marlrdp_core::decode<PreconnectionBlob>(hex("0F 00 00 00 00 00 00 00 01 00 00 00 07 00 00 00"));
    ASSERT_FALSE(small);
    EXPECT_EQ(engine_test::invalid_field_name(small.error()), "cbSize");

    // A size of 17 leaves one byte after the fixed part, too few for the 2-byte count, so there is
    // no payload and that byte stays unread.
    const auto b17 = hex("11 00 00 00 00 00 00 00 02 00 00 00 07 00 00 00 99");
    ReadCursor src(b17);
    auto r = PreconnectionBlob::decode(src);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->payload);
    EXPECT_EQ(src.remaining(), 1u);

    // cchPCB 2 inside a 26-byte PDU: the rest is skipped.
    const auto roomy = hex("1A 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 02 00 41 00 00 00 EE EE EE EE");
    ReadCursor s2(roomy);
    auto r2 = PreconnectionBlob::decode(s2);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->payload, "A");
    EXPECT_EQ(s2.pos(), 26u);

    // Size 22 leaves 4 bytes after the count at offset 16, but 3 units need 6.
    auto big = marlrdp_core::decode<PreconnectionBlob>(hex("16 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 41 00 42 00"));
    EXPECT_EQ(big.error().to_string(), "[PreconnectionBlob] invalid `cchPCB` at offset 18: PCB string bigger than advertised size");

    // 0xD800 is a high surrogate followed by 0x0042 instead of a low one; the conversion error
    // must stay reachable as the source.
    auto lone = marlrdp_core::decode<PreconnectionBlob>(hex("18 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 D8 42 00 00 00"));
    ASSERT_FALSE(lone);
    EXPECT_EQ(engine_test::invalid_field_reason(lone.error()), "bad UTF-16 string");
    EXPECT_NE(lone.error().source(), nullptr);

    // Size 32 promises 16 bytes beyond the fixed part and none are there.
    auto missing = marlrdp_core::decode<PreconnectionBlob>(hex("20 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"));
    EXPECT_EQ(missing.error().to_string(),
              "[<marlrdp_pdu::pcb::PreconnectionBlob as marlrdp_core::decode::Decode<'_>>::decode] not enough bytes "
              "provided to decode at offset 16: received 0 bytes, expected 16 bytes");
}
