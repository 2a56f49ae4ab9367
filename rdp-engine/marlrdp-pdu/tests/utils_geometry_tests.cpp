/*
 * Pins down the string conversions, the small integer helpers and the rectangle type of the PDU
 * library. The string tests cover length calculation, writing and reading, and compare the exact
 * cursor position or untouched buffer bytes, since callers go on parsing from where a call stops.
 * Two policies for malformed text are kept apart: cursor reads fail, while the byte-level UTF-16
 * conversions substitute U+FFFD. Rectangle tests check the wire bytes, the error texts and the
 * arithmetic with inclusive edges.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/geometry.h"
#include "marlrdp-pdu/rdp/detail/text.h"
#include "marlrdp-pdu/utf16.h"
#include "marlrdp-pdu/utils.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu;
using engine_test::hex;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;
using utils::StringEncoding;

TEST(StringCodecs, EncodedLengths) {
    // The accented letter takes two bytes in UTF-8 but one UTF-16 unit: 6 bytes plus a terminator
    // make 7, and 5 units plus a terminator make 6 units or 12 bytes.
    EXPECT_EQ(utils::encoded_str_len("h\xC3\xA9llo", StringEncoding::Ansi, true), 7u);
    EXPECT_EQ(utils::encoded_str_len("h\xC3\xA9llo", StringEncoding::Utf16, true), 12u);
    EXPECT_EQ(utf16::null_terminated_utf16_encoded_len("ab"), 6u);
    const std::vector<std::string> list{"a", "b"};
    // Each string carries its own terminator and one more closes the list: a, 0, b, 0, 0 is 5
    // units, which UTF-16 doubles to 10 bytes.
    EXPECT_EQ(utils::encoded_multistring_len(list, StringEncoding::Ansi), 5u);
    EXPECT_EQ(utils::encoded_multistring_len(list, StringEncoding::Utf16), 10u);
}

TEST(StringCodecs, EncodeUtf16TerminatedAndShortRoom) {
    std::vector<std::uint8_t> out(6);
    WriteCursor w(out);
    auto n = utils::encode_string(w, "ab", StringEncoding::Utf16, true);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 6u);
    EXPECT_EQ(out, hex("61 00 62 00 00 00"));

    // One byte too few. The fill value 0xEE shows that the room is checked before anything is
    // written, so a failed call leaves the buffer as it was.
    std::vector<std::uint8_t> small(5, 0xEE);
    WriteCursor s(small);
    auto err = utils::encode_string(s, "ab", StringEncoding::Utf16, true);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().to_string(),
              "[Encode string (UTF-16)] not enough bytes provided to encode at offset 0: received 5 bytes, expected 6 bytes");
    EXPECT_EQ(small, std::vector<std::uint8_t>(5, 0xEE));
}

TEST(StringCodecs, ReadCases) {
    struct Case {
        const char* bytes;
        StringEncoding enc;
        bool terminated;
        std::string text;
        std::size_t consumed;
    };
    // A terminated read stops after the first zero and counts it as consumed; an unterminated read
    // takes the rest, trims trailing zeros but keeps inner ones. UTF-16 is scanned in whole units,
    // so in 61 00 00 62 00 00 the zero pair at offset 1 is no terminator and 0x6200 is read as a
    // character. An odd last byte stays unread, and empty input gives an empty string even when a
    // terminator is asked for.
    const Case cases[] = {
        {"61 62 00 63", StringEncoding::Ansi, true, "ab", 3},
        {"61 62 00 00", StringEncoding::Ansi, false, "ab", 4},
        {"61 00 62", StringEncoding::Ansi, false, std::string("a\0b", 3), 3},
        {"61 00 62 00 63", StringEncoding::Utf16, false, "ab", 4},
        {"61 00 00 00 62 00", StringEncoding::Utf16, true, "a", 4},
        {"61 00 00 62 00 00", StringEncoding::Utf16, true, "a\xE6\x88\x80", 6},
        {"", StringEncoding::Utf16, true, "", 0},
    };
    for (const auto& c : cases) {
        const auto bytes = hex(c.bytes);
        ReadCursor src(bytes);
        auto r = utils::read_string_from_cursor(src, c.enc, c.terminated);
        ASSERT_TRUE(r) << c.bytes;
        EXPECT_EQ(*r, c.text) << c.bytes;
        EXPECT_EQ(src.pos(), c.consumed) << c.bytes;
    }
}

// The bytes are consumed before they are validated, so both the reported offset and the cursor
// stand at 3, after the input, and not at the bad byte at index 1.
TEST(StringCodecs, InvalidUtf8ConsumesAndFails) {
    const auto bytes = hex("61 FF 62");
    ReadCursor src(bytes);
    auto r = utils::read_string_from_cursor(src, StringEncoding::Ansi, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "[UTF8 decode] invalid `buffer` at offset 3: Failed to decode UTF8 string");
    EXPECT_EQ(src.pos(), 3u);
    // 0xD800 is a high surrogate with no partner; the cursor read rejects it.
    const auto lone = hex("00 D8 00 00");
    ReadCursor s16(lone);
    auto r16 = utils::read_string_from_cursor(s16, StringEncoding::Utf16, true);
    ASSERT_FALSE(r16);
    EXPECT_EQ(r16.error().context(), "UTF16 decode");
}

TEST(StringCodecs, Multistrings) {
    const auto bytes = hex("61 00 62 00 00");
    ReadCursor src(bytes);
    auto list = utils::read_multistring_from_cursor(src, StringEncoding::Ansi);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(src.pos(), 5u);
    // A single terminator is an empty list, not a list with one empty string.
    const auto lone = hex("00");
    ReadCursor empty(lone);
    EXPECT_TRUE(utils::read_multistring_from_cursor(empty, StringEncoding::Ansi)->empty());

    std::vector<std::uint8_t> out(10);
    WriteCursor w(out);
    const std::vector<std::string> ab{"a", "b"};
    ASSERT_TRUE(utils::write_multistring_to_cursor(w, ab, StringEncoding::Utf16));
    EXPECT_EQ(out, hex("61 00 00 00 62 00 00 00 00 00"));
    // Unlike encode_string, room is checked piece by piece: the string and its zero fill both
    // bytes, and the error comes at offset 2, where the closing zero would go.
    std::vector<std::uint8_t> tight(2);
    WriteCursor t(tight);
    auto err = utils::write_multistring_to_cursor(t, std::vector<std::string>{"a"}, StringEncoding::Ansi);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().to_string(),
              "[Encode multistring (UTF-8)] not enough bytes provided to encode at offset 2: received 0 bytes, "
              "expected 1 bytes");
}

TEST(StringCodecs, Utf16BytesAndNumbers) {
    // U+1F600 lies above the 16-bit range and becomes the surrogate pair D83D DE00, each unit low
    // byte first.
    EXPECT_EQ(utils::to_utf16_bytes("A\xF0\x9F\x98\x80"), hex("41 00 3D D8 00 DE"));
    // The unpaired D800 turns into U+FFFD and the odd last byte 43 is dropped. The literal is
    // split because B is a hex digit and would otherwise be read as part of the \xBD escape.
    EXPECT_EQ(utils::from_utf16_bytes(hex("41 00 00 D8 42 00 43")), "A\xEF\xBF\xBD" "B");
    // The low half comes first: 2 shifted left by 32 equals 1 shifted left by 33, and the low 1 is
    // added.
    EXPECT_EQ(utils::combine_u64(1, 2), (std::uint64_t{1} << 33) + 1);
    EXPECT_EQ(utils::split_u64((std::uint64_t{1} << 33) + 1), std::make_pair(1u, 2u));
    EXPECT_EQ(utils::strict_sum({1, 2, 3}), 6u);
    EXPECT_EQ(utils::checked_sum({}).error().to_string(), "[checked_sum] other (empty array provided to checked_sum)");
    const std::size_t big[] = {SIZE_MAX, 1};
    EXPECT_EQ(utils::checked_sum(big).error().to_string(), "[checked_sum] other (overflow detected during addition)");
}

TEST(StringCodecs, DataPduTextUsesTheSameConversions) {
    namespace detail = rdp::detail;
    // Each byte that starts no valid UTF-8 sequence becomes one U+FFFD, wherever it stands.
    const std::string broken = "\xE2\x82X\xC0\x80\xE2\x82";
    EXPECT_EQ(utf16::encode_utf16_units(broken),
              (std::vector<std::uint16_t>{0xFFFD, 0xFFFD, 'X', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_EQ(detail::utf8_to_utf16(broken), u"\uFFFD\uFFFDX\uFFFD\uFFFD\uFFFD\uFFFD");
    // The length is in bytes and leaves out a terminator: seven units make 14.
    EXPECT_EQ(detail::utf16_len(broken), 14u);
    std::vector<std::uint8_t> out(detail::utf16_len("A\xF0\x9F\x98\x80"));
    WriteCursor w(out);
    detail::write_utf16(w, "A\xF0\x9F\x98\x80");
    EXPECT_EQ(out, utils::to_utf16_bytes("A\xF0\x9F\x98\x80"));
    // Stops at the first zero unit; unpaired surrogates and an odd last byte as from_utf16_bytes.
    EXPECT_EQ(detail::utf16le_to_utf8(hex("41 00 00 D8 42 00 00 00 43 00")), "A\xEF\xBF\xBD" "B");
    EXPECT_EQ(detail::utf16le_to_utf8(hex("41 00 3D D8 00 DE 43")), "A\xF0\x9F\x98\x80");
}

TEST(Rectangles, WireFormAndErrors) {
    const auto bytes = hex("0A 00 14 00 1E 00 28 00");
    auto r = marlrdp_core::decode<geometry::InclusiveRectangle>(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (geometry::InclusiveRectangle{10, 20, 30, 40}));
    EXPECT_EQ(marlrdp_core::encode_vec(*r).value(), bytes);
    EXPECT_EQ((geometry::InclusiveRectangle{0, 0, 63, 63}.debug_string()),
              "InclusiveRectangle { left: 0, top: 0, right: 63, bottom: 63 }");

    // One byte short of the four 16-bit fields; the size is checked as a whole, so the error
    // stands at offset 0.
    auto shortr = marlrdp_core::decode<geometry::ExclusiveRectangle>(std::span(bytes).first(7));
    ASSERT_FALSE(shortr);
    EXPECT_EQ(shortr.error().to_string(),
              "[<marlrdp_pdu::geometry::ExclusiveRectangle as marlrdp_core::decode::Decode<'_>>::decode] not enough "
              "bytes provided to decode at offset 0: received 7 bytes, expected 8 bytes");
    std::vector<std::uint8_t> out(7);
    WriteCursor w(out);
    EXPECT_EQ(geometry::InclusiveRectangle{}.encode(w).error().context(),
              "<marlrdp_pdu::geometry::InclusiveRectangle as marlrdp_core::encode::Encode>::encode");
}

TEST(Rectangles, UnionAndIntersect) {
    using R = geometry::InclusiveRectangle;
    EXPECT_EQ((R{0, 0, 9, 9}.union_with(R{20, 5, 29, 7})), (R{0, 0, 29, 9}));
    // Edges belong to the rectangle, so two that share just the corner 9,9 intersect in one pixel,
    // while a left edge of 10 against a right edge of 9 shares nothing.
    EXPECT_EQ((R{0, 0, 9, 9}.intersect(R{9, 9, 20, 20})), (R{9, 9, 9, 9}));
    EXPECT_EQ((R{0, 0, 9, 9}.intersect(R{10, 0, 20, 9})), std::nullopt);
    // Width is right minus left plus one, so equal edges still span one pixel.
    EXPECT_EQ((R{0, 0, 0, 0}.width()), 1u);
}
