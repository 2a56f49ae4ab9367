/*
 * Checks the RDPEI message codec against literal byte arrays, since a round trip alone would miss
 * an encoder and a decoder that are wrong in the same way. Messages open with a six-byte header, a
 * 16-bit event id and a 32-bit length that counts the header too, both little-endian. The tests go
 * from whole messages through decode failures and encode failures down to contact flags and their
 * text forms. Failures are compared by text and by context string, so both are part of what the
 * codec must keep stable.
 */
#include <gtest/gtest.h>

#include "marlrdp-dvc/tests/support/dvc_test_support.h"
#include "marlrdp-rdpei/pdu.h"

using namespace marlrdp_rdpei::pdu;
using dvc_test::Bytes;
using dvc_test::bytes;

namespace {

// Decodes the first PDU in the buffer and ignores bytes after it, because the cursor is local.
// Tests that care where decoding stopped build their own ReadCursor.
DecodeResult<RdpeiPdu> decode(const Bytes& b) {
    ReadCursor src(b);
    return RdpeiPdu::decode(src);
}

// A touch contact with every optional field, and a pen contact likewise.
TouchContact full_touch() {
    // The coordinates are picked for their encoded widths: x = -200 needs two bytes and y = 70000
    // needs three, so a decoder that assumes a fixed width loses its place. Later size checks
    // depend on these values.
    TouchContact c;
    c.contact_id = 3;
    c.fields_present = TouchContactDataFlag::CONTACTRECT_PRESENT | TouchContactDataFlag::ORIENTATION_PRESENT;
    c.fields_present |= TouchContactDataFlag::PRESSURE_PRESENT;
    c.x = -200;
    c.y = 70000;
    c.contact_flags = TouchContactFlag::DOWN | TouchContactFlag::INRANGE;
    c.contact_flags |= TouchContactFlag::INCONTACT;
    // The rectangle mixes widths as well: -4 and 4 fit in one byte, while 100 is above 63 and
    // takes two.
    c.contact_rect_left = -4;
    c.contact_rect_top = -4;
    c.contact_rect_right = 100;
    c.contact_rect_bottom = 4;
    c.orientation = 90;
    c.pressure = 1024;
    return c;
}
PenContact full_pen() {
    PenContact c;
    c.device_id = 1;
    // Five bits for the five optional values set below. A bit without its value makes encoding
    // fail, and a value without its bit is left off the wire.
    c.fields_present = PenContactDataFlags::from_bits(0x1F);
    c.x = 10;
    c.y = 20;
    c.contact_flags = PenContactFlag::UPDATE | PenContactFlag::INRANGE;
    c.pen_flags = PenFlag::BARREL_PRESSED | PenFlag::INVERTED;
    c.pressure = 512;
    c.rotation = 359;
    c.tilt_x = -90;
    c.tilt_y = 45;
    return c;
}

// Whether supportedFeatures is there follows from pduLength alone: 10 is the header plus a
// four-byte version, 14 leaves four more bytes for the features.
TEST(RdpeiPdu, FixedMessages) {
    // SC_READY with and without supportedFeatures; undefined feature bits are dropped.
    auto v100 = decode(bytes({1, 0, 10, 0, 0, 0, 0, 0, 1, 0}));
    ASSERT_TRUE(v100);
    EXPECT_EQ(std::get<ScReadyPdu>(v100->value), (ScReadyPdu{RdpInputProtocolVersion::V100, std::nullopt}));
    // The features word is 3 here, but only bit 0 has a name, so the decoded set holds one flag
    // and encoding it again writes 1.
    auto with_features = decode(bytes({1, 0, 14, 0, 0, 0, 0, 0, 3, 0, 3, 0, 0, 0}));
    ASSERT_TRUE(with_features);
    EXPECT_EQ(std::get<ScReadyPdu>(with_features->value).supported_features,
              ScReadyFeatures(ScReadyFeature::MULTIPEN_INJECTION_SUPPORTED));
    EXPECT_EQ(marlrdp_core::encode_vec(std::get<ScReadyPdu>(with_features->value)),
              bytes({1, 0, 14, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0}));

    const CsReadyPdu ready{CsReadyFlag::SHOW_TOUCH_VISUALS | CsReadyFlag::ENABLE_MULTIPEN_INJECTION,
                           RdpInputProtocolVersion::V200, 10};
    // Header, flags 5, version 0x00020000, then 10 contacts as a 16-bit number: 6 + 4 + 4 + 2 =
    // 16, the pduLength.
    const Bytes ready_wire = bytes({2, 0, 16, 0, 0, 0, 5, 0, 0, 0, 0, 0, 2, 0, 10, 0});
    EXPECT_EQ(marlrdp_core::encode_vec(RdpeiPdu{ready}), ready_wire);
    EXPECT_EQ(std::get<CsReadyPdu>(decode(ready_wire)->value), ready);

    // Suspend and resume carry no body, so their pduLength is just the header's 6 and the event id
    // alone tells them apart.
    EXPECT_EQ(marlrdp_core::encode_vec(RdpeiPdu{SuspendInput{}}), bytes({4, 0, 6, 0, 0, 0}));
    EXPECT_EQ(marlrdp_core::encode_vec(RdpeiPdu{ResumeInput{}}), bytes({5, 0, 6, 0, 0, 0}));
    EXPECT_TRUE(std::holds_alternative<ResumeInput>(decode(bytes({5, 0, 6, 0, 0, 0}))->value));
    EXPECT_EQ(marlrdp_core::encode_vec(RdpeiPdu{DismissHoveringTouchContactPdu{9}}), bytes({6, 0, 7, 0, 0, 0, 9}));

    // encodeTime 1 and frameCount 0 are one byte each, giving 6 + 2 = 8. An event without frames
    // is valid and decodes to an empty list.
    auto empty_touch = decode(bytes({3, 0, 8, 0, 0, 0, 1, 0}));
    ASSERT_TRUE(empty_touch);
    EXPECT_EQ(std::get<TouchEventPdu>(empty_touch->value), (TouchEventPdu{1, {}}));
}

TEST(RdpeiPdu, DecodeFailures) {
    // Each row is a wire image with the error text and context it must give. NotEnoughBytes(a/b)
    // means that a bytes were there and b were needed, so 4/6 is a buffer that ends inside the
    // header.
    const struct {
        Bytes wire;
        const char* error;
        const char* context;
    } cases[] = {
        {bytes({7, 0, 6, 0, 0, 0}), "eventId: unknown RDPINPUT event id",
         "marlrdp_rdpei::pdu::RdpInputEventId::from_u16"},
        {bytes({1, 0, 5, 0, 0, 0}), "pduLength: less than header size",
         "<marlrdp_rdpei::pdu::RdpInputHeader as marlrdp_core::decode::Decode<'_>>::decode"},
        {bytes({1, 0, 10, 0}), "NotEnoughBytes(4/6)",
         "<marlrdp_rdpei::pdu::RdpeiPdu as marlrdp_core::decode::Decode<'_>>::decode"},
        // Shorter than its pduLength.
        {bytes({2, 0, 16, 0, 0, 0, 0, 0, 0, 0}), "NotEnoughBytes(10/16)",
         "<marlrdp_rdpei::pdu::RdpeiPdu as marlrdp_core::decode::Decode<'_>>::decode"},
        {bytes({1, 0, 10, 0, 0, 0, 0, 0, 4, 0}), "protocolVersion: unknown RDPINPUT protocol version",
         "marlrdp_rdpei::pdu::RdpInputProtocolVersion::from_u32"},
        // A pduLength too small for the PDU's fields: the fields are read from inside it only.
        {bytes({1, 0, 8, 0, 0, 0, 0, 0, 1, 0}), "NotEnoughBytes(2/4)",
         "<marlrdp_rdpei::pdu::ScReadyPdu as marlrdp_core::decode::Decode<'_>>::decode"},
        {bytes({6, 0, 6, 0, 0, 0, 1}), "NotEnoughBytes(0/1)",
         "<marlrdp_rdpei::pdu::DismissHoveringTouchContactPdu as marlrdp_core::decode::Decode<'_>>::decode"},
        // A touch event announcing 32767 frames with room for one half frame.
        {bytes({3, 0, 10, 0, 0, 0, 1, 0xFF, 0xFF, 0x00}), "NotEnoughBytes(0/1)",
         "<marlrdp_rdpei::pdu::varint::EightByteUnsigned as marlrdp_core::decode::Decode<'_>>::decode"},
    };
    // The error text is streamed into the assertions because the rows have no names. A failed
    // ASSERT ends the whole test, so later rows are not tried.
    for (const auto& c : cases) {
        auto r = decode(c.wire);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(dvc_test::what(r.error()), c.error);
        // The context tells which layer refused the input: the outer RdpeiPdu for a short buffer,
        // the inner type when its own fields do not fit inside pduLength.
        EXPECT_EQ(r.error().context(), c.context) << c.error;
    }

    // A type decoded directly checks its event id.
    const Bytes cs = bytes({2, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    ReadCursor src(cs);
    auto wrong = ScReadyPdu::decode(src);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(dvc_test::what(wrong.error()), "eventId: expected EVENTID_SC_READY");
    // A fresh cursor over the same bytes makes this attempt independent of where the failed decode
    // left the first one.
    ReadCursor again(cs);
    EXPECT_EQ(dvc_test::what(HeaderOnlyPdu::decode(again).error()),
              "eventId: expected EVENTID_SUSPEND_INPUT or EVENTID_RESUME_INPUT");
}

// Several PDUs can follow each other in one buffer, so a decoder has to stop at the end given by
// pduLength and not at the last field it understood.
TEST(RdpeiPdu, DecodingConsumesExactlyOnePduLength) {
    // An SC_READY of pduLength 12 (two bytes after its fields), then a RESUME_INPUT.
    const Bytes two = bytes({1, 0, 12, 0, 0, 0, 0, 0, 2, 0, 0xEE, 0xEE, 5, 0, 6, 0, 0, 0});
    ReadCursor src(two);
    auto first = RdpeiPdu::decode(src);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<ScReadyPdu>(first->value).protocol_version, RdpInputProtocolVersion::V200);
    // The fields end at offset 10, but the cursor must stand at 12. Stopping at 10 would make the
    // two 0xEE bytes the next event id. Two spare bytes are also too few for supportedFeatures,
    // and that is no error.
    EXPECT_EQ(src.pos(), 12u);
    auto second = RdpeiPdu::decode(src);
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<ResumeInput>(second->value));
    EXPECT_TRUE(src.is_empty());
}

TEST(RdpeiPdu, TouchAndPenEventsRoundTrip) {
    // One frame with a full contact and one with none, so the decoder has to find the second frame
    // exactly where the variable-width first one ends.
    const TouchEventPdu touch{1000, {TouchFrame{0, {full_touch()}}, TouchFrame{16, {}}}};
    auto wire = marlrdp_core::encode_vec(RdpeiPdu{touch});
    ASSERT_TRUE(wire) << wire.error().to_string();
    // header, encodeTime 1000 (43 E8), frameCount 2, then contactCount 1, frameOffset 0, the contact.
    EXPECT_EQ(Bytes(wire->begin(), wire->begin() + 13),
              bytes({3, 0, static_cast<int>(wire->size()), 0, 0, 0, 0x43, 0xE8, 0x02, 0x01, 0x00, 0x03, 0x07}));
    // size() has to match what encode writes: 6 for the header, 2 and 1 for encodeTime and
    // frameCount, 19 for the first frame and 2 for the empty one, 30 in all.
    EXPECT_EQ(touch.size(), wire->size());
    EXPECT_EQ(std::get<TouchEventPdu>(decode(*wire)->value), touch);

    // Two contacts in one frame, so that the second is read from the end of the first one's
    // optional fields.
    const PenEventPdu pen{5, {PenFrame{7, {full_pen(), full_pen()}}}};
    auto pen_wire = marlrdp_core::encode_vec(RdpeiPdu{pen});
    ASSERT_TRUE(pen_wire) << pen_wire.error().to_string();
    // The first byte is the low half of the event id, and 8 marks a pen event.
    EXPECT_EQ((*pen_wire)[0], 8);
    EXPECT_EQ(std::get<PenEventPdu>(decode(*pen_wire)->value), pen);

    // A field held but not named is not written.
    TouchContact unnamed = full_touch();
    // The optional values stay set in the struct while all their bits are cleared. fields_present
    // alone decides what is written.
    unnamed.fields_present = {};
    const TouchEventPdu lean{0, {TouchFrame{0, {unnamed}}}};
    auto lean_wire = marlrdp_core::encode_vec(lean);
    ASSERT_TRUE(lean_wire);
    // header, encodeTime, frameCount, contactCount, frameOffset; id, fieldsPresent, x (2), y (3), contactFlags.
    EXPECT_EQ(lean_wire->size(), 6u + 4 + 1 + 1 + 2 + 3 + 1);
}

// The PDU is 16 bytes: 6 of header and 10 of fields that end with the two-byte contactFlags. No
// byte is left for optional fields, so treating a bit of 0x78 as a present field would make the
// decode fail.
TEST(RdpeiPdu, UndefinedBitsAreDroppedWhenDecoding) {
    // contactFlags 0xC1 (as FOUR_BYTE_UNSIGNED 40 C1), fieldsPresent 0x78 of which none is defined.
    const Bytes wire = bytes({3, 0, 16, 0, 0, 0, 0, 1, 1, 0, 9, 0x78, 0, 0, 0x40, 0xC1});
    auto r = decode(wire);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& contact = std::get<TouchEventPdu>(r->value).frames.at(0).contacts.at(0);
    // Of 0xC1 only bit 0 survives. 0x80 and 0x40 have no meaning for touch and are dropped rather
    // than refused.
    EXPECT_EQ(contact.contact_flags, TouchContactFlags(TouchContactFlag::DOWN));
    EXPECT_TRUE(contact.fields_present.is_empty());
}

TEST(RdpeiPdu, EncodeFailures) {
    // Takes error() without testing for success, so it may only be given PDUs that are bound to
    // fail.
    auto field_error = [](const auto& pdu) { return marlrdp_core::encode_vec(pdu).error(); };

    // CONTACTRECT_PRESENT covers all four edges, so one missing edge is an error even though the
    // other three are set.
    TouchContact missing = full_touch();
    missing.contact_rect_top.reset();
    auto e = field_error(TouchEventPdu{0, {TouchFrame{0, {missing}}}});
    EXPECT_EQ(dvc_test::what(e), "contactRectTop: missing");
    EXPECT_EQ(e.context(), "<marlrdp_rdpei::pdu::TouchContact as marlrdp_core::encode::Encode>::encode::{{closure}}");

    PenContact missing_tilt = full_pen();
    // The bit for the tilt is still set while the value is gone, and encoding must name the
    // missing field instead of writing a default.
    missing_tilt.tilt_y.reset();
    EXPECT_EQ(dvc_test::what(field_error(PenEventPdu{0, {PenFrame{0, {missing_tilt}}}})), "tiltY: missing");

    TouchEventPdu many;
    // Two limits apply to the frame count. 32768 still fits 16 bits but is one above the 32767
    // that the two-byte integer can hold, so the integer's own range error comes back as the
    // source.
    many.frames.resize(32768);
    e = field_error(many);
    EXPECT_EQ(e.context(), "frameCount");
    EXPECT_EQ(dvc_test::what(e), "Other: ");
    ASSERT_NE(e.source(), nullptr);
    EXPECT_NE(e.source()->to_string().find("value out of range"), std::string::npos);
    // 65536 does not even fit 16 bits, so the count is refused earlier, with a different text and
    // context.
    many.frames.resize(65536);
    e = field_error(many);
    EXPECT_EQ(dvc_test::what(e), "frameCount: too many elements");
    EXPECT_EQ(e.context(), "<marlrdp_rdpei::pdu::TouchEventPdu as marlrdp_core::encode::Encode>::encode::{{closure}}");

    // The contact count of a frame has the same 16-bit limit, reported from the frame and not from
    // the event around it.
    PenFrame crowded;
    crowded.contacts.resize(65536);
    e = field_error(PenEventPdu{0, {crowded}});
    EXPECT_EQ(dvc_test::what(e), "contactCount: too many elements");
    EXPECT_EQ(e.context(), "<marlrdp_rdpei::pdu::PenFrame as marlrdp_core::encode::Encode>::encode::{{closure}}");

    // Each setter moves one field one step past its range: 2^29 for x, minus 2^29 for y, 2^14 for
    // the rectangle and 2^30 for the pressure. The context must then be the wire name of that
    // field.
    const struct {
        void (*set)(TouchContact&);
        const char* field;
    } ranges[] = {
        {[](TouchContact& c) { c.x = 536870912; }, "x"},
        {[](TouchContact& c) { c.y = -536870912; }, "y"},
        {[](TouchContact& c) { c.contact_rect_bottom = 16384; }, "contactRectBottom"},
        {[](TouchContact& c) { c.pressure = 0x40000000; }, "pressure"},
    };
    for (const auto& r : ranges) {
        // A new contact for each row, so the value from an earlier row cannot be what fails.
        TouchContact c = full_touch();
        r.set(c);
        EXPECT_EQ(field_error(TouchEventPdu{0, {TouchFrame{0, {c}}}}).context(), r.field);
    }
    // The same check for fields outside a contact: encodeTime stops below 2^30 and frameOffset
    // below 2^61.
    EXPECT_EQ(field_error(TouchEventPdu{0x40000000, {}}).context(), "encodeTime");
    EXPECT_EQ(field_error(TouchEventPdu{0, {TouchFrame{0x2000000000000000, {}}}}).context(), "frameOffset");

    TouchContact edge = full_touch();
    edge.x = -536870911;
    EXPECT_EQ(edge.size(), full_touch().size() + 2);  // -200 takes two bytes, -536870911 four
}

// Legality belongs to the whole combination, not to single bits: 0x19 is accepted, but 0x09 and
// 0x01 are not, and 0x3A is refused although 0x1A and 0x22 both pass. 0x42 is where the two kinds
// differ, as only a pen may have 0x40.
TEST(RdpeiPdu, LegalContactStates) {
    const struct {
        std::uint32_t bits;
        bool touch;
        bool pen;
    } cases[] = {
        {0x19, true, true},  {0x1A, true, true},   {0x0A, true, true},   {0x0C, true, true},   {0x02, true, true},
        {0x04, true, true},  {0x22, true, true},   {0x24, true, true},   {0x01, false, false}, {0x09, false, false},
        {0x42, false, true}, {0x00, false, false}, {0x3A, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_legal(TouchContactFlags::from_bits(c.bits)), c.touch) << c.bits;
        EXPECT_EQ(is_legal(PenContactFlags::from_bits(c.bits)), c.pen) << c.bits;
    }
}

TEST(RdpeiPdu, FlagTextForms) {
    const CsReadyFlags flags = CsReadyFlag::SHOW_TOUCH_VISUALS | CsReadyFlag::DISABLE_TIMESTAMP_INJECTION;
    EXPECT_EQ(debug_string(flags), "CsReadyFlags(SHOW_TOUCH_VISUALS | DISABLE_TIMESTAMP_INJECTION)");
    EXPECT_EQ(debug_string(CsReadyFlags{}), "CsReadyFlags(0x0)");
    // from_bits keeps bits that have no name, unlike decoding from the wire. Text shows them as a
    // hex remainder, so 0x81 prints as one name and 0x80, and parsing that text gives the same
    // value back.
    const PenFlags odd = PenFlags::from_bits(0x81);
    EXPECT_EQ(display_string(odd), "BARREL_PRESSED | 0x80");
    EXPECT_EQ(parse_flags<PenFlag>("BARREL_PRESSED | 0x80"), odd);
    EXPECT_EQ(parse_flags<CsReadyFlag>(display_string(flags)), flags);
    EXPECT_EQ(parse_flags<PenFlag>(""), PenFlags{});
    // Names must match in full. BARREL is only the start of BARREL_PRESSED, and one bad part fails
    // the whole text although INVERTED is known.
    EXPECT_FALSE(parse_flags<PenFlag>("BARREL | INVERTED"));
    EXPECT_FALSE(parse_flags<TouchContactDataFlag>("0x10000"));
    EXPECT_EQ(flag_from_name<TouchContactFlag>("INCONTACT"), TouchContactFlag::INCONTACT);
    EXPECT_EQ(to_string(RdpInputProtocolVersion::V101), "V101");
}

}  // namespace
