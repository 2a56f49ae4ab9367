// Clipboard PDU vectors: decode, encode (size() equals what is written), and the documented checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "error_fields.h"
#include "marlrdp-cliprdr/pdu.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"

namespace marlrdp_cliprdr::pdu {
namespace {

using marlrdp_cliprdr::testing::expected_of;
using marlrdp_cliprdr::testing::field_of;
using marlrdp_cliprdr::testing::reason_of;

using Bytes = std::vector<std::uint8_t>;

// A failed encode is reported here and yields empty bytes, so the calling test carries on instead
// of dereferencing an error.
Bytes encode(const ClipboardPdu& pdu) {
    auto bytes = marlrdp_core::encode_vec(pdu);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().to_string());
    return bytes ? *bytes : Bytes{};
}

// The InvalidField reason of a failed decode, or "" when it did not fail that way.
template <typename T>
std::string invalid_reason(const marlrdp_core::DecodeResult<T>& r) {
    // Success also gives "", so comparing with a non-empty reason fails when a decode unexpectedly
    // succeeds.
    if (r) return "";
    return reason_of(r.error());
}

// One message in both forms; the same pair serves to check encoding and decoding.
struct Vector {
    const char* what;
    ClipboardPdu pdu;
    Bytes wire;
};

TEST(ClipboardPdu, VectorsRoundTrip) {
    // Each message starts with a 16-bit type, 16-bit flags and a 32-bit dataLen, all
    // little-endian. dataLen leaves out these 8 bytes: the format data request has dataLen 4 and
    // is 12 bytes long. In the file contents requests the optional clip data id makes the
    // difference between 28 and 24, and the 64-bit position 0x100000002 is written low half first,
    // as 2 and then 1. The size answer has dataLen 12: a 4-byte stream id and an 8-byte size,
    // where 258 starts with the bytes 0x02, 0x01.
    const std::vector<Vector> vectors = {
        {"monitor ready", ClipboardPdu::MonitorReady{}, {0x01, 0, 0, 0, 0, 0, 0, 0}},
        {"format list response ok", FormatListResponse::Ok, {0x03, 0, 0x01, 0, 0, 0, 0, 0}},
        {"format list response fail", FormatListResponse::Fail, {0x03, 0, 0x02, 0, 0, 0, 0, 0}},
        {"format data request",
         FormatDataRequest{ClipboardFormatId::CF_UNICODETEXT},
         {0x04, 0, 0, 0, 4, 0, 0, 0, 13, 0, 0, 0}},
        {"format data response", FormatDataResponse::new_string("hi"), {0x05, 0, 0x01, 0, 3, 0, 0, 0, 'h', 'i', 0}},
        {"format data failure", FormatDataResponse::new_error(), {0x05, 0, 0x02, 0, 0, 0, 0, 0}},
        {"capabilities",
         Capabilities::create(ClipboardProtocolVersion::V2(), ClipboardGeneralCapabilityFlag::USE_LONG_FORMAT_NAMES),
         {0x07, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 1, 0, 12, 0, 2, 0, 0, 0, 2, 0, 0, 0}},
        {"lock", ClipboardPdu::LockData{{7}}, {0x0A, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0}},
        {"unlock", ClipboardPdu::UnlockData{{7}}, {0x0B, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0}},
        {"file contents request with clip data id",
         FileContentsRequest{5, 2, FileContentsFlag::RANGE, 0x100000002ULL, 64, 9},
         {0x08, 0, 0, 0, 28, 0, 0, 0, 5, 0, 0,  0, 2, 0, 0, 0, 2, 0,
          0,    0, 2, 0, 0,  0, 1, 0, 0, 0, 64, 0, 0, 0, 9, 0, 0, 0}},
        {"file contents request without clip data id",
         FileContentsRequest{5, 0, FileContentsFlag::SIZE, 0, 8, std::nullopt},
         {0x08, 0, 0, 0, 24, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}},
        {"size answer", FileContentsResponse::new_size_response(3, 258), {0x09, 0, 0x01, 0,    12, 0, 0, 0, 3, 0,
                                                                          0,    0, 0x02, 0x01, 0,  0, 0, 0, 0, 0}},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(v.pdu.size(), v.wire.size());
        EXPECT_EQ(encode(v.pdu), v.wire);
        auto back = marlrdp_core::decode<ClipboardPdu>(v.wire);
        // This has to be an assertion, because the next line dereferences the result; a failure
        // ends the test, so later vectors do not run.
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(*back, v.pdu);
    }
}

TEST(ClipboardPdu, HeaderChecks) {
    // Monitor Ready ignores flags and dataLen and reads exactly 8 bytes.
    const Bytes ready = {0x01, 0, 0xFF, 0xFF, 0x10, 0, 0, 0, 0xAA};
    // The cursor is used directly so that its position can be checked: the ninth byte, 0xAA, must
    // stay unread for whatever follows.
    marlrdp_core::ReadCursor src(ready);
    auto r = ClipboardPdu::decode(src);
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<ClipboardPdu::MonitorReady>(r->value));
    EXPECT_EQ(src.pos(), 8u);

    // These lie just outside 0x01 to 0x0B, the lowest and highest types among the vectors above.
    for (std::uint8_t type : {0, 12}) {
        const Bytes b = {type, 0, 0, 0, 0, 0, 0, 0};
        auto bad = marlrdp_core::decode<ClipboardPdu>(b);
        EXPECT_EQ(invalid_reason(bad), "unknown clipboard PDU type");
        // The error offset is 2 because the 16-bit type has already been read when it is refused.
        EXPECT_EQ(bad.error().kind().offset(), 2u);
    }
    // The response must carry exactly one of OK (1) and FAIL (2): 0 has neither, 3 has both, and 5
    // is OK with another bit added.
    for (std::uint8_t flags : {0, 3, 5}) {
        const Bytes b = {0x03, 0, flags, 0, 0, 0, 0, 0};
        EXPECT_EQ(invalid_reason(marlrdp_core::decode<ClipboardPdu>(b)), "invalid format list message flags");
    }
    const Bytes fail_data = {0x05, 0, 0x03, 0, 1, 0, 0, 0, 'x'};
    auto fd = marlrdp_core::decode<ClipboardPdu>(fail_data);
    ASSERT_TRUE(fd);
    // Flags 3 set both OK and FAIL. Unlike the format list response, this message still decodes,
    // and the failure bit wins.
    EXPECT_TRUE(std::get<FormatDataResponse>(fd->value).is_error);

    // A body shorter than dataLen.
    const Bytes short_list = {0x02, 0, 0, 0, 10, 0, 0, 0, 1, 2};
    auto sl = marlrdp_core::decode<ClipboardPdu>(short_list);
    ASSERT_FALSE(sl);
    EXPECT_TRUE(sl.error().kind().is<marlrdp_core::error::NotEnoughBytes>());
}

TEST(ClipboardPdu, CapabilitySets) {
    // The set's length field says 99 although the set takes 12 bytes; decoding succeeds all the
    // same, so that field does not decide how much is read. Version 3 has no name and is kept as a
    // number.
    Bytes caps = {0x07, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 1, 0, 99, 0, 3, 0, 0, 0, 0x42, 0, 0, 0};
    auto r = marlrdp_core::decode<ClipboardPdu>(caps);
    ASSERT_TRUE(r);
    const auto& c = std::get<Capabilities>(r->value);
    ASSERT_EQ(c.capabilities.size(), 1u);
    EXPECT_EQ(c.capabilities[0].general.version.debug_string(), "Unknown(3)");
    EXPECT_EQ(c.capabilities[0].general.general_flags.bits(), 0x42u);  // unnamed bit kept

    // Offset 12 is the 8-byte header plus the 16-bit set count and its 2 bytes of padding.
    caps[12] = 2;  // capabilitySetType
    EXPECT_EQ(invalid_reason(marlrdp_core::decode<ClipboardPdu>(caps)), "invalid clipboard capability set type");

    // A count larger than the sets present.
    const Bytes many = {0x07, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    EXPECT_FALSE(marlrdp_core::decode<ClipboardPdu>(many));
}

TEST(Capabilities, Downgrade) {
    using F = ClipboardGeneralCapabilityFlag;
    using V = ClipboardProtocolVersion;
    // downgrade changes local in place, so expected describes local after the call.
    struct Case {
        Capabilities local, peer, expected;
    };
    // The lower version wins and only flags common to both sides survive: V2 against V1 gives V1
    // and drops STREAM_FILECLIP_ENABLED. A default-constructed peer brings the result down to V1
    // with no flags. Versions without a name are kept only when both sides agree, so 3 with 3
    // stays 3, but 3 with 4 falls back to V1 rather than to the smaller number.
    const std::vector<Case> cases = {
        {Capabilities::create(V::V2(), F::USE_LONG_FORMAT_NAMES | F::STREAM_FILECLIP_ENABLED),
         Capabilities::create(V::V1(), F::USE_LONG_FORMAT_NAMES),
         Capabilities::create(V::V1(), F::USE_LONG_FORMAT_NAMES)},
        {Capabilities::create(V::V2(), F::USE_LONG_FORMAT_NAMES), Capabilities{}, Capabilities::create(V::V1(), {})},
        {Capabilities::create(V::from_wire(3), F::CAN_LOCK_CLIPDATA),
         Capabilities::create(V::from_wire(3), F::CAN_LOCK_CLIPDATA),
         Capabilities::create(V::from_wire(3), F::CAN_LOCK_CLIPDATA)},
        {Capabilities::create(V::from_wire(3), {}), Capabilities::create(V::from_wire(4), {}),
         Capabilities::create(V::V1(), {})},
    };
    // Each case is copied because downgrade modifies it and the table is const.
    for (auto c : cases) {
        c.local.downgrade(c.peer);
        EXPECT_EQ(c.local, c.expected) << c.local.capabilities[0].general.version.debug_string();
    }
}

TEST(FormatList, LongNamesRoundTrip) {
    const std::vector<ClipboardFormat> formats = {
        ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT),
        ClipboardFormat(ClipboardFormatId{0xC0F1}).with_name("FileGroupDescriptorW"),
    };
    // The second argument chooses long names. get_formats has to be given the same choice, since
    // the list object does not record it.
    auto list = FormatList::new_unicode(formats, true);
    ASSERT_TRUE(list);
    // An entry is a 4-byte id and a terminated UTF-16 name. The unnamed format needs only the
    // 2-byte terminator; the 20-letter name takes 21 units, or 42 bytes.
    EXPECT_EQ(list->format_data.size(), (4u + 2) + (4u + 42));
    auto back = list->get_formats(true);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, formats);

    // A one-byte list whose last entry has no name (4 + 1 bytes) keeps that entry.
    auto ascii = FormatList::new_ascii(
        {ClipboardFormat(ClipboardFormatId{1}).with_name("A"), ClipboardFormat(ClipboardFormatId{7})}, true);
    ASSERT_TRUE(ascii);
    // One byte per character here: 4 + "A" + NUL is 6, and the unnamed entry is 4 + NUL, or 5.
    EXPECT_EQ(ascii->format_data.size(), 6u + 5u);
    auto ascii_back = ascii->get_formats(true);
    ASSERT_TRUE(ascii_back);
    ASSERT_EQ(ascii_back->size(), 2u);
    EXPECT_EQ((*ascii_back)[1], ClipboardFormat(ClipboardFormatId{7}));
    // Through the wire: the ASCII_NAMES flag carries the text form.
    auto wire = encode(*ascii);
    EXPECT_EQ(wire[2], 0x04);
    auto decoded = marlrdp_core::decode<ClipboardPdu>(wire);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(std::get<FormatList>(decoded->value).use_ascii);

    // Fewer bytes than the smallest entry are ignored.
    FormatList tail{marlrdp_core::CowBytes::owned({13, 0, 0, 0, 0, 0, 1, 0, 0}), false};
    // The first entry uses 6 of the 9 bytes; the 3 left cannot hold an id and a terminator, which
    // also need 6.
    auto t = tail.get_formats(true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 1u);

    // A name that is not valid UTF-16 fails the whole list.
    FormatList bad{marlrdp_core::CowBytes::owned({13, 0, 0, 0, 0x00, 0xD8, 0, 0}), false};
    // The name is the single unit 0xD800, a high surrogate with no partner.
    auto b = bad.get_formats(true);
    ASSERT_FALSE(b);
    // The context is compared as literal text, so any change to the string, even the closure
    // suffix, breaks this check.
    EXPECT_EQ(b.error().context(), "marlrdp_cliprdr::pdu::format_list::FormatList<'_>::get_formats::{{closure}}");
    // The cause of the text failure stays reachable through source().
    EXPECT_NE(b.error().source(), nullptr);
}

TEST(FormatList, ShortNamesTruncate) {
    // A short name field is 32 bytes: 16 UTF-16 units or 32 one-byte characters, with one place
    // kept for the terminator. That leaves 15 units or 31 characters.
    const std::string twenty = "abcdefghijklmnopqrst";
    const std::string fifteen = "abcdefghijklmno";
    const std::string forty(40, 'x');
    // A character outside the basic plane at units 14 and 15 is not split.
    const std::string surrogate = std::string("abcdefghijklmn") + "\xF0\x9F\x98\x80";

    // In the last name the pair would fill units 14 and 15, but unit 15 belongs to the terminator.
    // Keeping only the first half would leave invalid UTF-16, so the whole character is dropped
    // and 14 letters remain.
    auto list = FormatList::new_unicode(
        {ClipboardFormat(ClipboardFormatId{1}).with_name(twenty),
         ClipboardFormat(ClipboardFormatId{2}).with_name(fifteen), ClipboardFormat(ClipboardFormatId{3}),
         ClipboardFormat(ClipboardFormatId{4}).with_name(surrogate)},
        false);
    ASSERT_TRUE(list);
    // Every entry takes 4 + 32 bytes whatever its name, so the unnamed one is just as long.
    ASSERT_EQ(list->format_data.size(), 4u * 36);
    auto back = list->get_formats(false);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 4u);
    EXPECT_EQ((*back)[0].name, twenty.substr(0, 15));
    EXPECT_EQ((*back)[1].name, fifteen);
    // A name field that starts with the terminator reads as no name, not as an empty one.
    EXPECT_EQ((*back)[2].name, std::nullopt);
    EXPECT_EQ((*back)[3].name, "abcdefghijklmn");
    const auto bytes = list->format_data.view();
    // The offset skips the first entry (36), this entry's id (4) and fifteen 2-byte units (30).
    EXPECT_EQ(bytes[36 + 4 + 30], 0);  // the terminator of the 15-unit name ends the field
    EXPECT_EQ(bytes[36 + 4 + 31], 0);

    auto ascii = FormatList::new_ascii({ClipboardFormat(ClipboardFormatId{1}).with_name(forty)}, false);
    ASSERT_TRUE(ascii);
    auto ascii_back = ascii->get_formats(false);
    ASSERT_TRUE(ascii_back);
    EXPECT_EQ((*ascii_back)[0].name, std::string(31, 'x'));

    // 40 bytes of entries: one format, the rest ignored.
    FormatList forty_bytes{marlrdp_core::CowBytes::owned(Bytes(40, 0)), false};
    // 40 bytes hold one 36-byte entry; the 4 left over are fewer than an entry and cause no error.
    auto fb = forty_bytes.get_formats(false);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->size(), 1u);
}

TEST(FileContents, RequestChecks) {
    // data_len goes into the header while body_len sets how many bytes really follow, so a case
    // can make the two disagree.
    auto request = [](std::uint32_t data_len, std::int32_t index, std::uint32_t flags, std::uint32_t pos_low,
                      std::uint32_t requested, std::size_t body_len) {
        Bytes b = {0x08, 0, 0, 0};
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(data_len >> (8 * i)));
        auto put = [&b](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        put(1);
        put(static_cast<std::uint32_t>(index));
        put(flags);
        put(pos_low);
        put(0);
        put(requested);
        // The clip data id is written every time; a body_len of 24 cuts it off again in the resize
        // below.
        put(77);
        b.resize(8 + body_len);
        return b;
    };
    struct Case {
        const char* what;
        Bytes wire;
        std::string reason;  // "" = decodes
        std::string field;
    };
    // Some cases break two rules at once to fix the order of the checks. A negative index is
    // reported before the bad flags beside it, and SIZE with RANGE is reported before the wrong
    // cbRequested of 9. Reordering the checks in the decoder would change these reasons.
    const std::vector<Case> cases = {
        {"range with clip data id", request(28, 0, 2, 5, 100, 28), "", ""},
        {"size request", request(24, 0, 1, 0, 8, 24), "", ""},
        {"negative index with bad flags", request(24, -1, 3, 0, 8, 24),
         "file index must be non-negative per MS-RDPECLIP 2.2.5.3", "lindex"},
        {"size and range", request(24, 0, 3, 0, 9, 24),
         "SIZE and RANGE flags are mutually exclusive per MS-RDPECLIP 2.2.5.3", "dwFlags"},
        {"size with cbRequested 9", request(24, 0, 1, 0, 9, 24),
         "SIZE request must have cbRequested=8 per MS-RDPECLIP 2.2.5.3", "cbRequested"},
        {"size at a position", request(24, 0, 1, 4, 8, 24), "SIZE request must have position=0 per MS-RDPECLIP 2.2.5.3",
         "position"},
        {"no flag", request(24, 0, 0, 0, 8, 24), "exactly one of SIZE or RANGE must be set", "dwFlags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = marlrdp_core::decode<ClipboardPdu>(c.wire);
        if (c.reason.empty()) {
            EXPECT_TRUE(r) << r.error().to_string();
        } else {
            EXPECT_EQ(invalid_reason(r), c.reason);
            // A decode that wrongly succeeded has no error to read the field from; the reason
            // check above has already failed by then.
            if (!r) {
                EXPECT_EQ(field_of(r.error()), c.field);
            }
        }
    }
    // dataLen alone tells whether the clip data id is present: 28 reads the 77, 24 gives none.
    auto with_id = marlrdp_core::decode<ClipboardPdu>(request(28, 0, 2, 0, 1, 28));
    EXPECT_EQ(std::get<FileContentsRequest>(with_id->value).data_id, 77u);
    auto without = marlrdp_core::decode<ClipboardPdu>(request(24, 0, 2, 0, 1, 28));
    EXPECT_EQ(std::get<FileContentsRequest>(without->value).data_id, std::nullopt);
    // dataLen 26 asks for the clip data id: 26 body bytes are too few.
    auto short26 = marlrdp_core::decode<ClipboardPdu>(request(26, 0, 2, 0, 1, 26));
    ASSERT_FALSE(short26);
    EXPECT_EQ(expected_of(short26.error()), 28u);
}

TEST(FileContents, ResponsesAndSizes) {
    // dataLen 4 covers just the stream id, so an answer with no data is valid.
    const Bytes empty = {0x09, 0, 0x01, 0, 4, 0, 0, 0, 9, 0, 0, 0};
    auto r = marlrdp_core::decode<ClipboardPdu>(empty);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<FileContentsResponse>(r->value).stream_id, 9u);
    EXPECT_TRUE(std::get<FileContentsResponse>(r->value).data.empty());
    const Bytes three = {0x09, 0, 0x01, 0, 3, 0, 0, 0, 9, 0, 0};
    // Three bytes cannot hold the stream id, and the declared size itself is refused, not reported
    // as a lack of bytes.
    EXPECT_EQ(invalid_reason(marlrdp_core::decode<ClipboardPdu>(three)), "invalid data size");

    // Both lengths are accepted as plain data; the check for exactly 8 bytes comes only when the
    // data is read as a size.
    for (std::size_t n : {7u, 9u}) {
        EXPECT_EQ(invalid_reason(FileContentsResponse::new_data(1, Bytes(n, 1)).data_as_size()),
                  "SIZE response must be exactly 8 bytes per MS-RDPECLIP 2.2.5.4");
    }
    // The bytes are little-endian: 1 + 2 * 256 is 0x201, and the last byte 0x80 sets the top bit,
    // which the unsigned result keeps.
    EXPECT_EQ(FileContentsResponse::new_data(1, {1, 2, 0, 0, 0, 0, 0, 0x80}).data_as_size().value(),
              0x8000000000000201ULL);
}

TEST(TemporaryDirectoryAndText, Limits) {
    // The path field has 260 UTF-16 units including the terminator, so 259 letters are the longest
    // path that create accepts.
    EXPECT_TRUE(ClientTemporaryDirectory::create(std::string(259, 'a')));
    auto too_long = ClientTemporaryDirectory::create(std::string(260, 'a'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().context(), "Encode string (UTF-16)");

    Bytes field;
    // This fills all 260 units and leaves no terminator. create would refuse such a path, but
    // reading one from a peer must stop at the end of the field and return all 260 letters.
    for (int i = 0; i < 260; ++i) field.insert(field.end(), {'b', 0});
    ClientTemporaryDirectory full{marlrdp_core::CowBytes::owned(field)};
    EXPECT_EQ(full.temporary_directory_path().value(), std::string(260, 'b'));
    auto dot = ClientTemporaryDirectory::create(".");
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->temporary_directory_path().value(), ".");
    // The field is written at full width however short the path: 8 header bytes + 520.
    EXPECT_EQ(encode(*dot).size(), 528u);
    field[0] = 0x00;
    field[1] = 0xDC;  // a lone low surrogate
    EXPECT_EQ(invalid_reason(ClientTemporaryDirectory{marlrdp_core::CowBytes::owned(field)}.temporary_directory_path()),
              "failed to decode temp dir path");

    auto empty = FormatDataResponse::new_unicode_string("");
    // Empty text still carries its 2-byte terminator.
    EXPECT_EQ(empty.data.to_vec(), (Bytes{0, 0}));
    EXPECT_EQ(empty.to_unicode_string().value(), "");
    EXPECT_EQ(FormatDataResponse::new_unicode_string("h\xC3\xA9").to_unicode_string().value(), "h\xC3\xA9");
    // Text stops at the first NUL; an odd last byte is ignored.
    EXPECT_EQ(FormatDataResponse::new_data({'a', 0, 0, 0, 'b', 0}).to_unicode_string().value(), "a");
    // The first two bytes form the unit for 'a'; the single 'b' is half a unit and is dropped.
    EXPECT_EQ(FormatDataResponse::new_data({'a', 0, 'b'}).to_unicode_string().value(), "a");
    // The text needs no NUL at the end: without one, everything is taken.
    EXPECT_EQ(FormatDataResponse::new_data({'o', 'k'}).to_string().value(), "ok");
}

TEST(FlagText, FormsAndParsing) {
    using F = ClipboardGeneralCapabilityFlag;
    EXPECT_EQ(to_string(ClipboardGeneralCapabilityFlags{}), "0x0");
    // Bit 0x100 has no name here, so the text lists it in hex after the named flags.
    const auto flags =
        (F::USE_LONG_FORMAT_NAMES | F::CAN_LOCK_CLIPDATA) | ClipboardGeneralCapabilityFlags::from_bits(0x100);
    EXPECT_EQ(to_string(flags), "USE_LONG_FORMAT_NAMES | CAN_LOCK_CLIPDATA | 0x100");
    // Parsing accepts both names and hex, so bits without a name survive the trip through text.
    EXPECT_EQ(parse_general_capability_flags(to_string(flags)), flags);
    // An unknown name gives no value at all, which a caller can tell apart from an empty set of
    // flags.
    EXPECT_EQ(parse_general_capability_flags("NOPE"), std::nullopt);
    EXPECT_EQ(to_string(ClipboardPduFlags(ClipboardPduFlag::RESPONSE_FAIL)), "RESPONSE_FAIL");
}

}  // namespace
}  // namespace marlrdp_cliprdr::pdu
