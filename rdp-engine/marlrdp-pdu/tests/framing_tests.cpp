/*
 * Checks how the first bytes of a frame give its kind and length, and how X.224 data is wrapped in
 * and taken out of such a frame. The early tests call find_size directly and through the hint
 * objects; the later ones encode X224<X224Data>, decode it from a cursor and try the header
 * writers alone. Expected errors are mostly compared as full text, offset included, so rewording a
 * message or reordering the library's checks breaks a test.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/find_size.h"
#include "marlrdp-pdu/x224.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu;
using engine_test::hex;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;
using x224::X224;
using x224::X224Data;

TEST(FindSize, Table) {
    struct Case {
        const char* bytes;
        std::optional<PduFrameInfo> frame;  // nothing yet when absent and no error
        const char* error;                  // exact text, or nullptr
    };
    using A = PduFrameAction;
    // The low two bits of the first byte pick the kind: C4 ends in 00 and is Fast-Path, 07 ends in
    // 11 and fails only on the TPKT version. A Fast-Path length with its high bit set takes two
    // bytes, so 81 00 is 256, and the smallest valid length rises from 2 to 3. TPKT needs four
    // bytes before it gives a length, and its second byte is ignored.
    const Case cases[] = {
        {"", std::nullopt, nullptr},
        {"00", std::nullopt, nullptr},
        {"01", std::nullopt, "[fpOutputHeader] invalid message type (1) at offset 0"},
        {"02", std::nullopt, "[fpOutputHeader] invalid message type (2) at offset 0"},
        {"00 01", std::nullopt,
         "[marlrdp_pdu::find_size] invalid `fastPathLength` at offset 1: length is smaller than the Fast-Path header"},
        {"00 02", PduFrameInfo{A::FastPath, 2}, nullptr},
        {"00 80", std::nullopt, nullptr},
        {"00 80 02", std::nullopt,
         "[marlrdp_pdu::find_size] invalid `fastPathLength` at offset 1: length is smaller than the Fast-Path header"},
        {"00 80 03", PduFrameInfo{A::FastPath, 3}, nullptr},
        {"00 81 00", PduFrameInfo{A::FastPath, 256}, nullptr},
        {"00 FF FF", PduFrameInfo{A::FastPath, 32767}, nullptr},
        {"C4 10", PduFrameInfo{A::FastPath, 16}, nullptr},
        {"03 00 00", std::nullopt, nullptr},
        {"03 00 00 07", PduFrameInfo{A::X224, 7}, nullptr},
        {"03 00 00 06", std::nullopt,
         "[marlrdp_pdu::tpkt::TpktHeader::read] invalid `packetLength` at offset 4: length is smaller than the "
         "minimum TPKT size"},
        {"03 00 FF FF", PduFrameInfo{A::X224, 65535}, nullptr},
        {"07 00 00 10", std::nullopt, "[TPKT version] unsupported version (7) at offset 1"},
        {"03 AB 00 20 FF FF", PduFrameInfo{A::X224, 32}, nullptr},
    };
    for (const auto& c : cases) {
        const auto bytes = hex(c.bytes);
        auto r = find_size(bytes);
        if (c.error) {
            // ASSERT leaves the test at once, so error() below is not called on a success.
            ASSERT_FALSE(r) << c.bytes;
            EXPECT_EQ(r.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(r) << c.bytes << ": " << r.error();
            // Compares optionals, so a row without a frame also proves that a short prefix is
            // reported as "nothing yet".
            EXPECT_EQ(*r, c.frame) << c.bytes;
        }
    }
}

// A hint reports the length of either kind of frame; its flag says whether the frame is the kind
// that hint waits for. X224_HINT therefore still gives 16 for a Fast-Path frame, but with false.
TEST(FindSize, Hints) {
    const auto fast = hex("00 10");
    const auto tpkt = hex("03 00 00 20");
    EXPECT_EQ(X224_HINT.find_size(fast).value(), (HintMatch{false, 16}));
    EXPECT_EQ(X224_HINT.find_size(tpkt).value(), (HintMatch{true, 32}));
    EXPECT_EQ(FAST_PATH_HINT.find_size(tpkt).value(), (HintMatch{false, 32}));
    EXPECT_EQ(RDP_HINT.find_size(fast).value(), (HintMatch{true, 16}));
    EXPECT_EQ(RDP_HINT.find_size(tpkt).value(), (HintMatch{true, 32}));
    EXPECT_EQ(X224_HINT.find_size(hex("03")).value(), std::nullopt);
    EXPECT_FALSE(X224_HINT.find_size(hex("01")));
    EXPECT_EQ(X224_HINT.debug_text(), "X224Hint");
}

TEST(X224Framing, DataRoundTrip) {
    const auto payload = hex("AA BB CC");
    auto bytes = marlrdp_core::encode_vec(X224<X224Data>{X224Data::borrowed(payload)});
    ASSERT_TRUE(bytes);
    // The TPKT length 0x000A counts the whole frame: 4 header bytes, 3 TPDU bytes and 3 of
    // payload.
    EXPECT_EQ(*bytes, hex("03 00 00 0A 02 F0 80 AA BB CC"));
    ReadCursor src(*bytes);
    auto frame = X224<X224Data>::decode(src);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pdu.data.to_vec(), payload);
    // Plain decoding leaves the payload pointing into the input, so the encoded bytes must outlive
    // the frame unless it is turned into an owned one.
    EXPECT_FALSE(frame->pdu.data.is_owned());
    EXPECT_TRUE(frame->pdu.into_owned().data.is_owned());
    ReadCursor again(*bytes);
    auto owned = X224Data::decode_owned(again);
    ASSERT_TRUE(owned);
    EXPECT_TRUE(owned->data.is_owned());
}

TEST(X224Framing, DecodeCases) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        // Must be set wherever error is null, because the loop dereferences it on success.
        std::optional<std::size_t> data_len;
        const char* error;
    };
    // 0x012C is 300, so the buffer is filled up to its declared length and the LI of 255 itself is
    // what gets refused. In the 100-byte variant below, the same LI already overruns the packet,
    // and that check comes first.
    std::vector<std::uint8_t> li255_big = hex("03 00 01 2C FF F0 80");
    li255_big.resize(300);
    std::vector<std::uint8_t> li255_small = hex("03 00 00 64 FF F0 80");
    li255_small.resize(100);
    // Declares 100 bytes but holds 54: after the 4-byte TPKT header, 50 remain where 96 are
    // expected.
    std::vector<std::uint8_t> truncated = hex("03 00 00 64 02 F0 80");
    truncated.resize(54);
    // Data size is the packet length minus 4, minus LI, minus 1 for the LI byte. The second row
    // gives 11 - 4 - 4 - 1 = 2, so 11 22 counts as header and 33 44 as data.
    const Case cases[] = {
        {hex("03 00 00 07 02 F0 80"), 0, nullptr},
        {hex("03 00 00 0B 04 F0 80 11 22 33 44"), 2, nullptr},
        {hex("03 00 00 07 01 F0 80"), std::nullopt,
         "[TpduHeader] invalid `li`: fixed part bigger than total header size"},
        {hex("03 00 00 0B 06 E0 00 00 00 00 00"), std::nullopt, "[TpduHeader] invalid message type (224)"},
        {li255_big, std::nullopt,
         "[TpduHeader] invalid `li` at offset 4: unsupported X.224 extension (suggested by LI field set to 255)"},
        {li255_small, std::nullopt, "[TpduHeader] invalid `li` at offset 4: tpdu length greater than tpkt length"},
        {truncated, std::nullopt,
         "[<marlrdp_pdu::x224::X224<_> as marlrdp_core::decode::Decode<'_>>::decode] not enough bytes provided to "
         "decode at offset 4: received 50 bytes, expected 96 bytes"},
        {hex("03 FF 00 08 02 00 00 5A"), std::nullopt,
         "[marlrdp_pdu::tpdu::TpduHeader::read] not enough bytes provided to decode at offset 6: received 2 bytes, expected 5 bytes"},
        {hex("03 FF 00 08 02 F0 13 5A"), 1, nullptr},
    };
    for (const auto& c : cases) {
        ReadCursor src(c.bytes);
        auto r = X224<X224Data>::decode(src);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->pdu.data.size(), *c.data_len);
        }
    }
}

TEST(X224Framing, SizeLimits) {
    // 65528 plus the 7 header bytes is exactly 65535, the largest value the 16-bit packet length
    // can hold.
    std::vector<std::uint8_t> data(65528, 0x42);
    X224<X224Data> max{X224Data::borrowed(data)};
    EXPECT_EQ(max.size(), 65535u);
    auto ok = marlrdp_core::encode_vec(max);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)[2], 0xFF);

    // Growing the vector may move the storage that max borrows, so max must not be used after
    // this, and over is built only afterwards.
    data.push_back(0x42);
    X224<X224Data> over{X224Data::borrowed(data)};
    // Room for all 65536 bytes, so that the length field fails and not the space check.
    std::vector<std::uint8_t> room(65536);
    WriteCursor w(room);
    auto e = over.encode(w);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(),
              "[<marlrdp_pdu::x224::X224<_> as marlrdp_core::encode::Encode>::encode::{{closure}}] invalid `packet "
              "length` at offset 0: too many elements");
    ASSERT_NE(e.error().source(), nullptr);
    // One byte too few for the same PDU: now the space check answers, which shows it runs before
    // the length conversion.
    std::vector<std::uint8_t> less(65535);
    WriteCursor w2(less);
    EXPECT_TRUE(over.encode(w2).error().kind().is<marlrdp_core::error::NotEnoughBytes>());
}

TEST(X224Framing, HeaderWriters) {
    std::vector<std::uint8_t> out(3);
    WriteCursor w(out);
    EXPECT_EQ(tpkt::TpktHeader{7}.write(w).error().to_string(),
              "[marlrdp_pdu::tpkt::TpktHeader::write] not enough bytes provided to encode at offset 0: received 3 "
              "bytes, expected 4 bytes");
    std::vector<std::uint8_t> out5(5);
    WriteCursor w5(out5);
    auto e = tpdu::TpduHeader{6, tpdu::TpduCode::CONNECTION_REQUEST}.write(w5);
    // LI and code take two of the five bytes, then the rest of the connection request header wants
    // 5 with 3 left, at offset 2.
    EXPECT_EQ(e.error().kind(), marlrdp_core::EncodeErrorKind(marlrdp_core::error::NotEnoughBytes{3, 5, 2}));
}
