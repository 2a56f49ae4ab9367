/*
 * Pins the exact bytes that the BER and PER primitives write, and the values and errors they give
 * when reading. The write tests send short lambdas through one helper that returns just the bytes
 * produced, then compare them with hex text. The read tests build a cursor over a hex buffer and
 * check the value, or the error's kind, field or full text. Most inputs sit on either side of a
 * size boundary, where the encoding changes form or is refused.
 */
#include <gtest/gtest.h>

#include <functional>

#include "marlrdp-pdu/ber.h"
#include "marlrdp-pdu/per.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu;
using engine_test::hex;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

namespace {

// Runs one write on a fresh buffer and trims it to the cursor position. The callers drop the
// write's own result, so a failed write shows up here as missing bytes.
std::vector<std::uint8_t> written(const std::function<void(WriteCursor&)>& write) {
    // 16 bytes leave room to spare: the longest encoding expected from this helper is 6 bytes.
    std::vector<std::uint8_t> out(16);
    WriteCursor w(out);
    write(w);
    out.resize(w.pos());
    return out;
}

}  // namespace

TEST(Ber, Writes) {
    struct Case {
        std::function<void(WriteCursor&)> write;
        const char* bytes;
    };
    // Lengths up to 127 take one byte; 128 needs the 81 prefix and 256 the 82 prefix. An integer
    // whose top bit is set gains a leading 00 so that it does not read as negative, as 0x80 does
    // in 02 02 00 80. Tag 101 is too big for the low five bits, so it follows 7F in its own byte,
    // while tag 5 fits as 0x60 + 5 = 0x65.
    const Case cases[] = {
        {[](WriteCursor& w) { (void)ber::write_length(w, 127); }, "7F"},
        {[](WriteCursor& w) { (void)ber::write_length(w, 128); }, "81 80"},
        {[](WriteCursor& w) { (void)ber::write_length(w, 255); }, "81 FF"},
        {[](WriteCursor& w) { (void)ber::write_length(w, 256); }, "82 01 00"},
        {[](WriteCursor& w) { (void)ber::write_integer(w, 0x7F); }, "02 01 7F"},
        {[](WriteCursor& w) { (void)ber::write_integer(w, 0x80); }, "02 02 00 80"},
        {[](WriteCursor& w) { (void)ber::write_integer(w, 0x7FFF); }, "02 02 7F FF"},
        {[](WriteCursor& w) { (void)ber::write_integer(w, 0x8000); }, "02 03 00 80 00"},
        {[](WriteCursor& w) { (void)ber::write_integer(w, 0xFFFF); }, "02 03 00 FF FF"},
        {[](WriteCursor& w) { (void)ber::write_integer(w, 0x800000); }, "02 04 00 80 00 00"},
        {[](WriteCursor& w) { (void)ber::write_bool(w, true); }, "01 01 FF"},
        {[](WriteCursor& w) { (void)ber::write_application_tag(w, 101, 300); }, "7F 65 82 01 2C"},
        {[](WriteCursor& w) { (void)ber::write_application_tag(w, 5, 10); }, "65 0A"},
        {[](WriteCursor& w) { (void)ber::write_enumerated(w, 2); }, "0A 01 02"},
        {[](WriteCursor& w) { (void)ber::write_octet_string(w, hex("AA BB")); }, "04 02 AA BB"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.write), hex(c.bytes)) << c.bytes;
    // The size covers tag, length and content: 1 + 1 + 4, the fourth content byte being the
    // leading zero.
    EXPECT_EQ(ber::sizeof_integer(0x800000), 6u);
}

TEST(Ber, Reads) {
    auto length = [](const char* h) {
        auto b = hex(h);
        ReadCursor c(b);
        return ber::read_length(c);
    };
    // Lengths need not be in their shortest form: 5 would fit in one byte, yet both long forms are
    // accepted.
    EXPECT_EQ(length("81 05").value(), 5);
    EXPECT_EQ(length("82 00 05").value(), 5);
    // 80 announces a long form with zero length bytes. The offset is 1 because the first byte has
    // already been consumed.
    EXPECT_EQ(length("80").error().to_string(),
              "[marlrdp_pdu::ber::read_length] invalid `len` at offset 1: invalid length of the length");
    EXPECT_FALSE(length("83 00 00 01"));
    EXPECT_EQ(length("").error().to_string(),
              "[marlrdp_pdu::ber::read_length] not enough bytes provided to decode at offset 0: received 0 bytes, "
              "expected 1 bytes");

    // Eight content bytes are read as one big-endian number, but a five-byte integer is refused
    // even though it would fit in 64 bits.
    auto i8 = hex("02 08 01 02 03 04 05 06 07 08");
    ReadCursor c8(i8);
    EXPECT_EQ(ber::read_integer(c8).value(), 0x0102030405060708u);
    auto i5 = hex("02 05 01 02 03 04 05");
    ReadCursor c5(i5);
    EXPECT_EQ(engine_test::invalid_field_reason(ber::read_integer(c5).error()),
              "invalid integer len");
    // A true value need not be FF on reading, although the writer emits FF.
    auto b = hex("01 01 02");
    ReadCursor cb(b);
    EXPECT_TRUE(ber::read_bool(cb).value());

    auto tag = [](const char* h) {
        auto bytes = hex(h);
        ReadCursor c(bytes);
        return ber::read_application_tag(c, 102);
    };
    // 0x66 is tag 102, and 81 90 is the length 144. The two failures below separate a wrong first
    // byte from a wrong tag number: 66 lacks the leading 7F, and 65 is tag 101.
    EXPECT_EQ(tag("7F 66 81 90").value(), 144);
    EXPECT_EQ(engine_test::invalid_field_name(tag("66 05").error()), "identifier");
    EXPECT_EQ(engine_test::invalid_field_name(tag("7F 65 05").error()), "tagnum");

    auto e1 = hex("0A 01 10");
    ReadCursor ce1(e1);
    // The second argument is an exclusive bound: 0x10 is 16, which is already refused when 16 is
    // passed.
    EXPECT_EQ(ber::read_enumerated(ce1, 16).error().to_string(),
              "[marlrdp_pdu::ber::read_enumerated] invalid `enumerated` at offset 3: invalid enumerated value");
    auto e2 = hex("0A 02 00 00");
    ReadCursor ce2(e2);
    EXPECT_EQ(engine_test::invalid_field_reason(ber::read_enumerated(ce2, 16).error()),
              "invalid enumerated len");
    auto wrong = hex("05 01 00");
    ReadCursor cw(wrong);
    // The context names the tag reader, not read_integer, because the inner error is passed up
    // unchanged.
    EXPECT_EQ(ber::read_integer(cw).error().to_string(),
              "[marlrdp_pdu::ber::read_universal_tag] invalid `identifier` at offset 1: invalid universal tag identifier");
    auto os = hex("04 02 AA BB");
    ReadCursor co(os);
    EXPECT_EQ(ber::read_octet_string(co).value(), hex("AA BB"));
}

// 65536 is one more than a two-byte length can hold. The output has room for 70000 bytes, so the
// failure must come from the length and not from lack of space; the inner cause stays reachable
// through source().
TEST(Ber, OctetStringOverLimit) {
    std::vector<std::uint8_t> big(65536);
    std::vector<std::uint8_t> out(70000);
    WriteCursor w(out);
    auto r = ber::write_octet_string(w, big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().context(), "marlrdp_pdu::ber::write_octet_string::{{closure}}");
    EXPECT_NE(r.error().source(), nullptr);
}

TEST(Per, WritesAndReads) {
    // From 128 on, the top bit marks a two-byte length and the other 15 bits hold the value:
    // 0x1234 becomes 0x9234.
    EXPECT_EQ(written([](WriteCursor& w) { (void)per::write_length(w, 127); }), hex("7F"));
    EXPECT_EQ(written([](WriteCursor& w) { (void)per::write_length(w, 128); }), hex("80 80"));
    EXPECT_EQ(written([](WriteCursor& w) { (void)per::write_length(w, 0x1234); }), hex("92 34"));
    EXPECT_EQ(written([](WriteCursor& w) { per::write_u32(w, 255); }), hex("01 FF"));
    EXPECT_EQ(written([](WriteCursor& w) { per::write_u32(w, 256); }), hex("02 01 00"));
    // After one and two bytes the next size is four: 65536 would fit in three, but the reader
    // refuses that length.
    EXPECT_EQ(written([](WriteCursor& w) { per::write_u32(w, 65536); }), hex("04 00 01 00 00"));
    // The first two components share one byte, so six components give a length of 5.
    EXPECT_EQ(written([](WriteCursor& w) { per::write_object_id(w, {0, 0, 20, 124, 0, 1}); }), hex("05 00 14 7C 00 01"));
    // The length is stored less the minimum, so one digit with minimum 1 gives 00. Digits are
    // packed two to a byte, high nibble first, and an odd count leaves a zero low nibble, as in 12
    // 30.
    EXPECT_EQ(written([](WriteCursor& w) { (void)per::write_numeric_string(w, "1", 1); }), hex("00 10"));
    EXPECT_EQ(written([](WriteCursor& w) { (void)per::write_numeric_string(w, "123", 0); }), hex("03 12 30"));

    auto len = hex("92 34");
    ReadCursor cl(len);
    auto l = per::read_length(cl).value();
    EXPECT_EQ(l.value, 0x1234);
    EXPECT_EQ(l.bytes_used, 2u);

    auto u32 = [](const char* h) {
        auto b = hex(h);
        ReadCursor c(b);
        return per::read_u32(c);
    };
    // A zero length is accepted and reads as 0.
    EXPECT_EQ(u32("00").value(), 0u);
    EXPECT_EQ(u32("03 01 02 03").error().to_string(), "invalid length: U32 with length greater than 4 bytes");

    // The stored value is an offset from the minimum 1001: 7 gives 1008. FC 16 is 64534 and lands
    // exactly on 65535, so FC 17 is the first to overflow.
    auto u16 = [](const char* h) {
        auto b = hex(h);
        ReadCursor c(b);
        return per::read_u16(c, 1001);
    };
    EXPECT_EQ(u16("00 07").value(), 1008);
    EXPECT_EQ(u16("FC 17").error().kind(), per::PerError::Kind::Overflow);
    EXPECT_EQ(u16("FC 16").value(), 65535);
    std::vector<std::uint8_t> out(2);
    WriteCursor w(out);
    // 1000 lies below the minimum, so there is no non-negative offset to store.
    EXPECT_EQ(per::write_u16(w, 1000, 1001).error().kind(), per::PerError::Kind::Underflow);

    auto oid = hex("05 00 14 7C 00 01");
    ReadCursor co(oid);
    EXPECT_EQ(per::read_object_id(co).value(), (per::ObjectId{0, 0, 20, 124, 0, 1}));
    auto oid6 = hex("06 00 14 7C 00 01 00");
    ReadCursor co6(oid6);
    EXPECT_EQ(per::read_object_id(co6).error().to_string(), "invalid length: invalid OID length advertised");

    auto e = hex("10");
    ReadCursor ce(e);
    EXPECT_EQ(per::read_enum(ce, 16).error().kind(), per::PerError::Kind::UnexpectedEnumVariant);
    // A default cursor holds no bytes, which gives the case of 0 available and 1 required.
    ReadCursor empty;
    EXPECT_EQ(per::read_enum(empty, 16).error(), per::PerError::not_enough_bytes(0, 1));
    EXPECT_EQ(per::PerError::not_enough_bytes(3, 5).to_string(),
              "not enough bytes to read PEM element: 3 bytes availables, required 5 bytes");
    EXPECT_EQ(per::PerError::not_enough_bytes(3, 5).debug_string(), "NotEnoughBytes { available: 3, required: 5 }");
}

TEST(Per, LengthsBeyondFifteenBitsAreRefused) {
    std::vector<std::uint8_t> out(40000);
    WriteCursor w(out);
    EXPECT_EQ(per::write_length(w, 32768).error().kind(), per::PerError::Kind::InvalidLength);
    EXPECT_EQ(per::write_long_length(w, 40000).error().kind(), per::PerError::Kind::InvalidLength);
    // Both refusals must come before any byte is written, or the next write would follow a partial
    // length.
    EXPECT_EQ(w.pos(), 0u);
    ASSERT_TRUE(per::write_length(w, 32767));
    // 32767 is 0x7FFF, and the two-byte marker turns it into 0xFFFF.
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFF);
    WriteCursor w2(out);
    std::vector<std::uint8_t> big(32768);
    // The limit applies to the size less the minimum: 32768 bytes with minimum 0 do not fit in 15
    // bits, but with minimum 1 the stored length is 32767 and the same data passes.
    EXPECT_EQ(per::write_octet_string(w2, big, 0).error().kind(), per::PerError::Kind::OctetStringTooBig);
    EXPECT_TRUE(per::write_octet_string(w2, big, 1));
    EXPECT_EQ(per::write_octet_string(w2, {}, 1).error().kind(), per::PerError::Kind::OctetStringTooSmall);
}
