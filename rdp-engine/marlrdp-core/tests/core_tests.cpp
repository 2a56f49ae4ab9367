/*
 * Checks the core codec pieces with GoogleTest: cursors, encode and decode helpers, the write
 * buffer, padding, error texts, bit flags and downcasting. Small PDU types and error mappers
 * defined first serve as inputs; some obey the codec contracts and others break them on purpose.
 * The tests share no mutable state, so they can run in any order. What a read past the end does
 * depends on kStrictCursor, so the lenient results and the aborts are checked under opposite
 * conditions.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "marlrdp-core/core.h"

using namespace marlrdp_core;

namespace {

// An encoder of chosen length writing A0, A1, A2 and so on, so a test can tell each byte's place.
// With fail set it returns its error before touching the cursor.
struct FixedPdu {
    std::size_t n = 0;
    bool fail = false;
    EncodeResult<void> encode(WriteCursor& dst) const {
        if (fail) return std::unexpected(other<EncodeError>("FixedPdu::encode", "refused"));
        // Checks the room first, so a short cursor gives NotEnoughBytes and not an overrun.
        MARLRDP_ENSURE_SIZE("FixedPdu::encode", dst, n);
        for (std::size_t i = 0; i < n; ++i) dst.write_u8(static_cast<std::uint8_t>(0xA0 + i));
        return {};
    }
    std::string_view name() const { return "FixedPdu"; }
    std::size_t size() const { return n; }
};
static_assert(Encode<FixedPdu>);

// A well-behaved decoder: one check covers both fields, 2 + 4 = 6 bytes, before either is read.
struct Pair {
    std::uint16_t a = 0;
    std::uint32_t b = 0;
    static DecodeResult<Pair> decode(ReadCursor& src) {
        MARLRDP_ENSURE_SIZE("Pair::decode", src, 6);
        // Initialisers in braces are evaluated left to right, so a takes the first two bytes and b
        // the next four. Function arguments would not give that order.
        return Pair{src.read_u16(), src.read_u32()};
    }
};
static_assert(Decode<Pair>);

// A decoder with a missing length check: a u16 tag, then a u32 read unchecked.
struct Careless {
    std::uint32_t v = 0;
    static DecodeResult<Careless> decode(ReadCursor& src) {
        // Covers the tag alone. Given 5 bytes, the u32 starts at offset 2 and finds 3 of its 4
        // bytes.
        MARLRDP_ENSURE_SIZE("Careless::decode", src, 2);
        src.read_u16();
        return Careless{src.read_u32()};
    }
    // The result is a plain integer that views nothing of the input, so the same decoder serves as
    // the owning form.
    static DecodeResult<Careless> decode_owned(ReadCursor& src) { return decode(src); }
};

// The error a caller layer maps a codec error into.
struct Wrapped {
    std::string how;
    DecodeError inner;
};
// The error comes last because MARLRDP_TRY_MAP appends it after the arguments given at the call.
Wrapped wrap(std::string how, DecodeError e) { return {std::move(how), std::move(e)}; }
// Maps a failed decode to Wrapped and otherwise adds the fields: bytes 1 0 2 0 0 0 give 1 + 2 = 3.
marlrdp_error::Result<std::uint32_t, Wrapped> pair_sum(std::span<const std::uint8_t> bytes) {
    MARLRDP_TRY_MAP(const Pair p, decode<Pair>(bytes), wrap, "pair");
    return p.a + p.b;
}
marlrdp_error::Result<void, Wrapped> has_pair(std::span<const std::uint8_t> bytes) {
    MARLRDP_TRY_MAP_VOID(decode<Pair>(bytes), wrap, "has pair");
    return {};
}
// A mapper without extra arguments; it covers the case where the macro must leave out the comma
// before the error.
Wrapped bare(DecodeError e) { return {"bare", std::move(e)}; }
marlrdp_error::Result<std::uint16_t, Wrapped> pair_a(std::span<const std::uint8_t> bytes) {
    MARLRDP_TRY_MAP(const Pair p, decode<Pair>(bytes), bare);
    return p.a;
}

}  // namespace

TEST(ReadCursor, ByteOrdersAndRemaining) {
    const std::array<std::uint8_t, 6> bytes{1, 2, 3, 4, 5, 6};
    ReadCursor c(bytes);
    EXPECT_EQ(c.read_u16(), 0x0201);
    ReadCursor be(bytes);
    EXPECT_EQ(be.read_u16_be(), 0x0102);
    // The first read left c at offset 2, so this takes bytes 3 4 5 6, lowest first. The cursor be
    // has its own position and does not disturb it.
    EXPECT_EQ(c.read_u32(), 0x06050403u);
    EXPECT_EQ(c.remaining(), 0u);
    // Asking for the rest at the very end gives an empty span and does not count as an overrun.
    EXPECT_TRUE(c.read_remaining().empty());
    EXPECT_FALSE(c.overrun());
}

TEST(ReadCursor, ReadRemainingAndStreamRead) {
    std::vector<std::uint8_t> bytes(10);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    ReadCursor c(bytes);
    c.advance(3);
    auto rest = c.read_remaining();
    ASSERT_EQ(rest.size(), 7u);
    EXPECT_EQ(rest[0], 3);
    // Taking the rest also moves the position to the end: 3 skipped + 7 read = 10.
    EXPECT_EQ(c.pos(), 10u);

    ReadCursor s(bytes);
    s.advance(6);
    std::array<std::uint8_t, 10> buf{};
    // The stream form returns what there is: 4 bytes from offset 6, then 0 at the end, although
    // the buffer has room for 10.
    EXPECT_EQ(s.read(buf), 4u);
    EXPECT_EQ(buf[0], 6);
    EXPECT_EQ(s.read(buf), 0u);
}

// The cursors view two bytes of a three-byte array, so a read that left the view would bring in
// 0x33.
TEST(ReadCursor, PrimitivesNeverLeaveTheView) {
    const std::array<std::uint8_t, 3> bytes{0x11, 0x22, 0x33};
    if constexpr (!kStrictCursor) {
        ReadCursor c(std::span<const std::uint8_t>(bytes).first(2));
        EXPECT_EQ(c.read_u32(), 0u);  // too short: zero, position at the end
        EXPECT_TRUE(c.overrun());
        EXPECT_EQ(c.pos(), 2u);
        EXPECT_EQ(c.read_u8(), 0u);
        EXPECT_TRUE(c.read_slice(5).empty());
        auto arr = ReadCursor(std::span<const std::uint8_t>(bytes).first(2)).read_array<4>();
        // read_array keeps the bytes that exist and fills up with zeros, whereas the short
        // read_u32 above gave zero for the whole value.
        EXPECT_EQ(arr, (std::array<std::uint8_t, 4>{0x11, 0x22, 0, 0}));
    }
    // The lenient forms are the same in every build.
    ReadCursor p(std::span<const std::uint8_t>(bytes).first(2));
    // Peeking is cut to the 2 bytes present and does not move the cursor, which is why the read
    // below still gets both.
    EXPECT_EQ(p.peek_slice(5).size(), 2u);
    EXPECT_EQ(p.peek_array<4>(), (std::array<std::uint8_t, 4>{0x11, 0x22, 0, 0}));
    std::array<std::uint8_t, 4> into{};
    EXPECT_EQ(p.read(into), 2u);
    EXPECT_FALSE(p.overrun());

    std::array<std::uint8_t, 4> out{9, 9, 9, 9};
    // The cursor may use three of the four bytes; the 9s show which ones were left alone.
    WriteCursor w(std::span<std::uint8_t>(out).first(3));
    w.write_u16(0x0102);
    w.write_u16(0x0304);  // does not fit: nothing written
    EXPECT_TRUE(w.overrun());
    // The third byte had room for half of the second value yet stays 9: a write that does not fit
    // is dropped whole.
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{2, 1, 9, 9}));
    // The refused write still moves the position to the end, so later writes find no room either.
    EXPECT_EQ(w.remaining(), 0u);
}

// In the sanitizer and fuzz builds a read past the end is a crash, also on a cursor over a slice.
TEST(ReadCursorDeathTest, StrictBuildsAbortOnAReadPastTheEnd) {
    // GTEST_SKIP returns from the test, so a lenient build does not reach the death checks.
    if constexpr (!kStrictCursor) GTEST_SKIP() << "lenient cursor in this build";
    // This style starts the test program anew for each death check instead of going on in a forked
    // copy of the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::array<std::uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    const auto read_u32_of_3 = [&] {
        ReadCursor c(std::span<const std::uint8_t>(bytes).first(3));
        (void)c.read_u32();
    };
    // The text is a pattern searched for in the error output, so the shorter ones below need to
    // match only part of the message.
    EXPECT_DEATH(read_u32_of_3(), "ReadCursor::read past the end: 4 bytes wanted at offset 0, 3 remain");
    const auto sub_cursor = [&] {
        ReadCursor outer(bytes);
        outer.advance(2);
        // The u16 uses 2 of the inner 4 bytes. The u32 after it would still lie inside the outer
        // array, at indexes 4 to 7, but the inner cursor must stop it at its own end. The offset
        // reported, 2, counts from the start of the inner slice.
        ReadCursor inner(outer.read_slice(4));  // bytes 2..5: a length field said 4
        (void)inner.read_u16();
        (void)inner.read_u32_be();
    };
    EXPECT_DEATH(sub_cursor(), "ReadCursor::read_be past the end: 4 bytes wanted at offset 2, 2 remain");
    // The u32 leaves 4 of 8 bytes, one fewer than the slice asks for.
    const auto slice_too_long = [&] {
        ReadCursor outer(bytes);
        (void)outer.read_u32();
        (void)outer.read_slice(5);
    };
    EXPECT_DEATH(slice_too_long(), "read_slice past the end: 5 bytes wanted at offset 4, 4 remain");
    EXPECT_DEATH(ReadCursor(bytes).advance(9), "advance past the end");
    EXPECT_DEATH((void)ReadCursor(std::span<const std::uint8_t>(bytes).first(1)).peek_u16(), "peek past the end");
    EXPECT_DEATH((void)ReadCursor(std::span<const std::uint8_t>(bytes).first(2)).read_array<3>(), "read_array past");
}

TEST(WriteCursor, LittleAndBigEndian) {
    std::array<std::uint8_t, 8> out{};
    WriteCursor w(out);
    w.write_u16_be(0x0102);
    w.write_u32(0x06050403);
    w.write_array(std::array<std::uint8_t, 2>{7, 8});
    // Big-endian 0x0102 gives 1 2 and little-endian 0x06050403 gives 3 4 5 6, so a swapped byte
    // order would break the rising sequence.
    EXPECT_EQ(out, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Encode, EncodeVec) {
    auto empty = encode_vec(FixedPdu{0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // A PDU of size 0 succeeds without allocating.
    EXPECT_EQ(empty->capacity(), 0u);
    auto v = encode_vec(FixedPdu{3});
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2}));
    auto failed = encode_vec(FixedPdu{3, true});
    ASSERT_FALSE(failed);
    // The encoder's own error is returned before the size check runs, so the context is the one it
    // chose and not the PDU name.
    EXPECT_EQ(failed.error().to_string(), "[FixedPdu::encode] other (refused)");
}

TEST(Encode, EncodeBufGrowsAndKeepsCountOnFailure) {
    WriteBuf buf;
    buf.write_slice(std::vector<std::uint8_t>(12, 0x55));  // initialised length 12
    // Rewind the output to 10 bytes: the last two stay as scratch.
    buf.clear();
    // clear resets the written count but keeps the 12 initialised bytes, so after this write 10
    // are output and 2 are scratch.
    buf.write_slice(std::vector<std::uint8_t>(10, 0x11));
    ASSERT_EQ(buf.initialized_len(), 12u);
    // Starts at the written count, 10, and not at the initialised length: the PDU covers the 2
    // scratch bytes and 12 new ones, ending at 24.
    auto n = encode_buf(FixedPdu{14}, buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 14u);
    EXPECT_EQ(buf.written_len(), 24u);
    EXPECT_EQ(buf.initialized_len(), 24u);
    EXPECT_EQ(buf.written()[10], 0xA0);
    EXPECT_EQ(buf.written()[23], 0xA0 + 13);

    auto bad = encode_buf(FixedPdu{4, true}, buf);
    EXPECT_FALSE(bad);
    // encode_buf advances the count only after the encode and the size check succeed, so a refusal
    // leaves it at 24.
    EXPECT_EQ(buf.written_len(), 24u);

    DynEncode* dyn = nullptr;
    auto boxed = make_dyn_encode(FixedPdu{2});
    dyn = boxed.get();
    // T is DynEncode here, so size, encode and name are virtual calls into the box. The raw
    // pointer is valid only while boxed lives. The count becomes 24 + 2 = 26.
    auto m = encode_buf(*dyn, buf);
    ASSERT_TRUE(m);
    EXPECT_EQ(buf.written_len(), 26u);
}

// An encoder whose size() differs from what it writes is refused by both entry points, and
// encode_buf then leaves the buffer's written count as it was.
TEST(Encode, SizeMustMatchWhatIsWritten) {
    // Claims one size and writes another, without checking for room, so that only
    // check_encoded_size can notice.
    struct LyingPdu {
        std::size_t claimed = 0;
        std::size_t writes = 0;
        EncodeResult<void> encode(WriteCursor& dst) const {
            for (std::size_t i = 0; i < writes; ++i) dst.write_u8(0x42);  // no size check of its own
            return {};
        }
        std::string_view name() const { return "LyingPdu"; }
        std::size_t size() const { return claimed; }
    };
    struct Case {
        LyingPdu pdu;
        const char* text;
    };
    // With 4 claimed, 6 writes overrun the 4-byte cursor and 3 writes stop at pos 3. The last case
    // writes nothing at all.
    for (const Case& c : {Case{{4, 6}, "[LyingPdu] other (encoded more bytes than its size)"},
                          Case{{4, 3}, "[LyingPdu] other (encoded fewer bytes than its size)"},
                          Case{{1, 0}, "[LyingPdu] other (encoded fewer bytes than its size)"}}) {
        SCOPED_TRACE(c.text);
        auto v = encode_vec(c.pdu);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().to_string(), c.text);

        WriteBuf buf;
        // Output already in the buffer, whose count of 5 must survive the failed append.
        buf.write_slice(std::vector<std::uint8_t>(5, 0x11));
        auto n = encode_buf(c.pdu, buf);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().to_string(), c.text);
        EXPECT_EQ(buf.written_len(), 5u);
        // Also behind the polymorphic interface.
        auto boxed = make_dyn_encode(c.pdu);
        EXPECT_FALSE(encode_buf(*boxed, buf));
    }
    // A matching size must pass, which shows that the check does not refuse every PDU of this
    // type.
    auto honest = encode_vec(LyingPdu{2, 2});
    ASSERT_TRUE(honest);
    EXPECT_EQ(*honest, (std::vector<std::uint8_t>{0x42, 0x42}));
}

TEST(WriteBuf, ClearGivesBackLargeAllocations) {
    WriteBuf a;
    a.reserve_capacity(65536);
    a.reserve_zeroed(2000);
    a.advance(2000);
    a.clear();
    EXPECT_EQ(a.written_len(), 0u);
    EXPECT_EQ(a.initialized_len(), 2000u);
    // With only 2000 bytes initialised, clear cuts the capacity from 65536 to 16384.
    EXPECT_EQ(a.capacity(), 16384u);

    WriteBuf b;
    b.reserve_capacity(65536);
    // Reserved but not advanced over: these bytes count as initialised although none is written.
    // clear keeps room for all 40000, so the capacity stops there and not at 16384.
    b.reserve_zeroed(40000);
    b.clear();
    EXPECT_EQ(b.capacity(), 40000u);
    EXPECT_EQ(b.initialized_len(), 40000u);
}

TEST(Padding, WritesZeros) {
    std::array<std::uint8_t, 16> out;
    // A non-zero background proves that the zeros come from write_padding and that byte 15 is not
    // touched.
    out.fill(0xFF);
    WriteCursor w(out);
    // 15 = 8 + 4 + 2 + 1 takes each branch of the loop once.
    write_padding(w, 15);
    EXPECT_EQ(w.pos(), 15u);
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[15], 0xFF);
    write_padding(w, 0);
    EXPECT_EQ(w.pos(), 15u);
}

TEST(Decode, ShortInputReportsWhereTheFixedPartStarts) {
    const std::array<std::uint8_t, 7> bytes{0, 0, 1, 2, 3, 4, 5};
    ReadCursor c(bytes);
    c.advance(2);
    auto r = Pair::decode(c);
    ASSERT_FALSE(r);
    // Two of 7 bytes are skipped, so 5 remain where 6 are needed, and the offset is where the
    // fixed part begins.
    EXPECT_EQ(r.error().kind(), DecodeErrorKind(error::NotEnoughBytes{5, 6, 2}));
    EXPECT_EQ(r.error().to_string(),
              "[Pair::decode] not enough bytes provided to decode at offset 2: received 5 bytes, expected 6 bytes");
    // The size check fails before the first read, so the cursor has not moved.
    EXPECT_EQ(c.pos(), 2u);
}

// A decoder that read past the end of its cursor fails in every decode helper, at its first such read.
TEST(Decode, AReadPastTheEndIsNotEnoughBytes) {
    if constexpr (kStrictCursor) GTEST_SKIP() << "strict cursor: the read aborts (see ReadCursorDeathTest)";
    const std::array<std::uint8_t, 5> bytes{1, 0, 2, 3, 4};
    // The tag takes 2 of 5 bytes, then the u32 wants 4 at offset 2 and 3 remain.
    const auto expected = DecodeErrorKind(error::NotEnoughBytes{3, 4, 2});
    auto r = decode<Careless>(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), expected);
    // The decoder itself reported success, so the error comes from the helper and carries the
    // helper's name as context.
    EXPECT_EQ(r.error().context(), "marlrdp_core::decode");
    auto owned = decode_owned<Careless>(bytes);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error().kind(), expected);
    ReadCursor c(bytes);
    auto cursor = decode_cursor<Careless>(c);
    ASSERT_FALSE(cursor);
    EXPECT_EQ(cursor.error().kind(), expected);
    // A later read past the end does not move the point reported.
    c.read_u64();
    EXPECT_EQ(c.overrun_pos(), 2u);
    EXPECT_EQ(c.overrun_wanted(), 4u);
    // Enough bytes: the value as before.
    const std::array<std::uint8_t, 6> whole{1, 0, 2, 3, 4, 5};
    ASSERT_TRUE(decode<Careless>(whole));
    // The tag is skipped and the value is built from bytes 2 3 4 5, lowest first.
    EXPECT_EQ(decode<Careless>(whole)->v, 0x05040302u);
}

TEST(CodecErrors, TryMapPassesTheErrorOnThroughTheMapper) {
    const std::array<std::uint8_t, 6> whole{1, 0, 2, 0, 0, 0};
    EXPECT_EQ(pair_sum(whole).value(), 3u);
    EXPECT_TRUE(has_pair(whole).has_value());
    EXPECT_EQ(pair_a(whole).value(), 1u);
    const auto short_input = std::span<const std::uint8_t>(whole).first(5);
    // One byte short of Pair's 6, found by its own check at offset 0 before any read.
    const auto not_enough = DecodeErrorKind(error::NotEnoughBytes{5, 6, 0});
    struct Case {
        Wrapped error;
        const char* how;
    };
    // Each call has to fail, since error() on a result that holds a value is undefined behaviour.
    const Case cases[] = {
        {pair_sum(short_input).error(), "pair"},
        {has_pair(short_input).error(), "has pair"},
        {pair_a(short_input).error(), "bare"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.error.how, k.how);
        EXPECT_EQ(k.error.inner.kind(), not_enough);
        // The mappers add their label and move the error along unchanged, so it still names the
        // decoder that failed.
        EXPECT_EQ(k.error.inner.context(), "Pair::decode");
    }
}

TEST(CodecErrors, TextsOfEveryKind) {
    struct Case {
        DecodeErrorKind kind;
        const char* text;
    };
    // The kinds with an offset appear with one, except the message type, which shows that a
    // missing offset drops the whole " at offset" part.
    const Case cases[] = {
        {error::NotEnoughBytes{2, 4, 0}, "not enough bytes provided to decode at offset 0: received 2 bytes, expected 4 bytes"},
        {error::InvalidField{"packetLength", "too small", 4}, "invalid `packetLength` at offset 4: too small"},
        {error::UnexpectedMessageType{5, std::nullopt}, "invalid message type (5)"},
        {error::UnsupportedVersion{2, 1}, "unsupported version (2) at offset 1"},
        {error::UnsupportedValue{"channel", "7", 3}, "unsupported channel (7) at offset 3"},
        {error::Other{""}, "other ()"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.kind.to_string(), c.text);
    // The same kind in the encode direction differs only in the word "encode"; the field error
    // below reads alike in both.
    EXPECT_EQ(EncodeErrorKind(error::NotEnoughBytes{2, 4, std::nullopt}).to_string(),
              "not enough bytes provided to encode: received 2 bytes, expected 4 bytes");
    EXPECT_EQ(EncodeErrorKind(error::InvalidField{"a", "b", 1}).to_string(), "invalid `a` at offset 1: b");
}

TEST(CodecErrors, ConstructorsRecordTheirOwnPosition) {
    auto a = not_enough_bytes<DecodeError>("x", 0, 1, 0);
    auto b = not_enough_bytes<DecodeError>("y", 0, 1, 0);
    // The two calls stand on different lines yet record one location, because it is taken inside
    // the constructor function and not at the caller.
    EXPECT_EQ(a.location().line(), b.location().line());
    EXPECT_STREQ(a.location().file_name(), b.location().file_name());
    auto withsrc = invalid_field_err_with_source<DecodeError>("ctx", "f", "r", 1, NotEnoughBytesError(0, 1));
    ASSERT_NE(withsrc.source(), nullptr);
    EXPECT_EQ(withsrc.source()->to_string(), "not enough bytes for operation: received 0 bytes, expected 1 bytes");
    // The display text leaves out the attached cause; debug_string below includes it.
    EXPECT_EQ(withsrc.to_string(), "[ctx] invalid `f` at offset 1: r");
    EXPECT_EQ(withsrc.debug_string(),
              "Error { context: \"ctx\", kind: InvalidField { field: \"f\", reason: \"r\", offset: Some(1) }, source: "
              "Some(\"not enough bytes for operation: received 0 bytes, expected 1 bytes\") }");
}

TEST(BitFlags, KeepsUnnamedBits) {
    enum class F : std::uint8_t { A = 1, B = 2 };
    using Fs = BitFlags<F>;
    // 0x83 is A, B and bit 7, which F does not name.
    auto f = Fs::from_bits(0x83);
    EXPECT_TRUE(f.contains(F::A));
    EXPECT_TRUE(f.contains(Fs(F::A) | Fs(F::B)));
    f.remove(F::A);
    // Removing A clears bit 0 only: 0x83 becomes 0x82, with the unnamed bit kept.
    EXPECT_EQ(f.bits(), 0x82);
    f.set(F::A, true);
    EXPECT_EQ(f.bits(), 0x83);
}

TEST(AsAny, Downcast) {
    struct Base : AsAny {};
    struct A : Base {};
    struct B : Base {};
    A a;
    // Through this pointer the static type is only AsAny, so downcast has to go by the object's
    // real type: A is found, and its sibling B gives null.
    AsAny* any = a.as_any_mut();
    EXPECT_NE(downcast<A>(any), nullptr);
    EXPECT_EQ(downcast<B>(any), nullptr);
}
