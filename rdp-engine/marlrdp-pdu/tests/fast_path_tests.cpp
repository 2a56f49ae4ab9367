/*
 * Covers the fast path in both directions: output from the server and input from the client. On
 * the output side a header gives the data length, an update PDU gives a code and a body, and
 * decode_with_code turns the two into a typed update; the slow-path functions are tested here too
 * because they yield the same types. On the input side a checked list of events is encoded into
 * one PDU and decoded again. Most tests compare exact bytes, so a change in layout or in the
 * chosen length form shows up at once.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/fast_path.h"
#include "marlrdp-pdu/input/fast_path.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu::fast_path;
using namespace marlrdp_pdu::surface_commands;
using engine_test::hex;
using marlrdp_core::ReadCursor;
using marlrdp_core::error::InvalidField;
using marlrdp_core::error::NotEnoughBytes;

TEST(FastPathOutput, Header) {
    {
        const auto bytes = hex("00 08 01 02 03 04 05 06");
        ReadCursor src(bytes);
        auto h = FastPathHeader::decode(src);
        ASSERT_TRUE(h.has_value());
        // The length on the wire counts the header itself: 8 less the 2 header bytes leaves 6.
        EXPECT_EQ(h->data_length, 6u);
        EXPECT_EQ(src.pos(), 2u);
        EXPECT_EQ(marlrdp_core::encode_vec(*h).value(), hex("00 08"));
    }
    {
        const auto bytes = hex("80 81 2C");
        ReadCursor src(bytes);
        auto h = FastPathHeader::decode(src);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->flags, EncryptionFlags::ENCRYPTED);
        // The top bit of 81 selects the two-byte length, and the rest reads 0x012C = 300. The
        // header then takes 3 bytes, which leaves 297.
        EXPECT_EQ(h->data_length, 0x12Cu - 3);
        EXPECT_EQ(marlrdp_core::encode_vec(*h).value(), hex("80 81 2C"));
    }
    // A short length written in the long form keeps its form.
    const auto forced = hex("00 80 10");
    ReadCursor fsrc(forced);
    auto f = FastPathHeader::decode(fsrc);
    ASSERT_TRUE(f.has_value());
    // 0x10 would fit in one byte, so the decoder has to remember the long form or encoding would
    // give a shorter header than it read.
    EXPECT_TRUE(f->forced_long_length);
    EXPECT_EQ(marlrdp_core::encode_vec(*f).value(), forced);
    // In turn: low bits set in the first byte, no length at all, a total of 1 that is smaller than
    // the header, and a long length without its second byte.
    for (const char* bad : {"03 08", "00", "00 01", "00 80"}) {
        const auto b = hex(bad);
        ReadCursor src(b);
        EXPECT_FALSE(FastPathHeader::decode(src).has_value()) << bad;
    }
}

TEST(FastPathOutput, UpdatePduErrorKinds) {
    struct Case {
        const char* bytes;
        bool invalid_field;  // else NotEnoughBytes
    };
    // The low nibble of the first byte is the update code, and its top bits say whether a
    // compression byte follows, as in 81. Bad values must be told apart from input that merely
    // ends too early.
    const Case cases[] = {
        {"07 00 00", true},              // code 7
        {"0D 00 00", true},              // code 13
        {"81 05 00 00", true},           // compression type 5
        {"01 05 00 00 00", false},       // size past the end
        {"01 05", false},                // truncated size
        {"81", false},                   // missing compression byte
        {"", false},
    };
    for (const auto& c : cases) {
        const auto bytes = hex(c.bytes);
        ReadCursor src(bytes);
        auto r = FastPathUpdatePdu::decode(src);
        ASSERT_FALSE(r.has_value()) << c.bytes;
        // Testing both kinds for each case also rules out an error of some third kind.
        EXPECT_EQ(r.error().kind().is<InvalidField>(), c.invalid_field) << c.bytes;
        EXPECT_EQ(r.error().kind().is<NotEnoughBytes>(), !c.invalid_field) << c.bytes;
    }
}

TEST(FastPathOutput, UpdatePduFields) {
    // Fragment "first" of a compressed bitmap update (flags 0x60, type RDP6.1), then a hidden pointer.
    const auto bytes = hex("A1 63 02 00 AA BB 05 00 00");
    ReadCursor src(bytes);
    auto a = FastPathUpdatePdu::decode(src);
    ASSERT_TRUE(a.has_value());
    // A1 packs three fields: code 1 in the low nibble, fragment state 2 in the next two bits and
    // the compression marker 2 on top.
    EXPECT_EQ(a->update_code, UpdateCode::Bitmap);
    EXPECT_EQ(a->fragmentation, Fragmentation::First);
    EXPECT_TRUE(a->compression_used());
    // The compression byte 63 is split into flags 0x60 and type 3, and compression_byte() joins
    // them again.
    EXPECT_EQ(a->compression_flags, 0x60);
    EXPECT_EQ(a->compression_type, 0x03);
    EXPECT_EQ(a->compression_byte(), 0x63);
    // The data stays as it was sent: this layer neither decompresses nor joins fragments.
    EXPECT_EQ(std::vector<std::uint8_t>(a->data.begin(), a->data.end()), hex("AA BB"));
    // The same cursor goes on into the next update, so the first decode must have consumed exactly
    // its announced size.
    auto b = FastPathUpdatePdu::decode(src);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->update_code, UpdateCode::HiddenPointer);
    EXPECT_FALSE(b->compression_used());
    EXPECT_EQ(src.remaining(), 0u);
    // The second update has no compression byte, so writing one for it would break the comparison
    // with the input.
    std::vector<std::uint8_t> again = marlrdp_core::encode_vec(*a).value();
    auto tail = marlrdp_core::encode_vec(*b).value();
    again.insert(again.end(), tail.begin(), tail.end());
    EXPECT_EQ(again, bytes);
}

TEST(FastPathOutput, BitmapUpdate) {
    // Two rectangles: an uncompressed 2x1 at 16 bpp, and a compressed one with its TS_CD_HEADER.
    const auto bytes = hex(
        "01 00 02 00"
        "00 00 00 00 01 00 00 00 02 00 01 00 10 00 00 00 04 00 11 22 33 44"
        "0A 00 14 00 0A 00 14 00 04 00 01 00 20 00 01 00 0A 00 00 00 02 00 04 00 10 00 EE FF");
    auto u = FastPathUpdate::decode_with_code(UpdateCode::Bitmap, bytes);
    ASSERT_TRUE(u.has_value()) << u.error().to_string();
    const auto& rects = std::get<FastPathUpdate::Bitmap>(u->value).data.rectangles;
    ASSERT_EQ(rects.size(), 2u);
    // Right and bottom are inclusive here, so 0 to 1 is two pixels wide. Surface commands use
    // exclusive edges instead.
    EXPECT_EQ(rects[0].rectangle, (marlrdp_pdu::geometry::InclusiveRectangle{0, 0, 1, 0}));
    EXPECT_FALSE(rects[0].is_compressed());
    EXPECT_EQ(rects[0].bitmap_data.size(), 4u);
    EXPECT_TRUE(rects[1].is_compressed());
    ASSERT_TRUE(rects[1].compressed_data_header.has_value());
    // The announced length 0A counts the 8-byte compression header and the 2 data bytes. The
    // header is stored apart, so bitmap_data holds just EE FF.
    EXPECT_EQ(rects[1].compressed_data_header->main_body_size, 2);
    EXPECT_EQ(rects[1].compressed_data_header->uncompressed_size, 16);
    EXPECT_EQ(std::vector<std::uint8_t>(rects[1].bitmap_data.begin(), rects[1].bitmap_data.end()), hex("EE FF"));
    EXPECT_EQ(marlrdp_core::encode_vec(std::get<FastPathUpdate::Bitmap>(u->value).data).value(), bytes);

    // The same body arrives in a slow-path Update.
    EXPECT_EQ(read_graphics_update_type(bytes).value(), GraphicsUpdateType::Bitmap);
    EXPECT_EQ(decode_slow_path_bitmap(bytes).value(), std::get<FastPathUpdate::Bitmap>(u->value).data);

    // A truncated bitmap is NotEnoughBytes; a wrong update type is InvalidField.
    auto cut = std::span<const std::uint8_t>(bytes).first(bytes.size() - 1);
    EXPECT_TRUE(FastPathUpdate::decode_with_code(UpdateCode::Bitmap, cut).error().kind().is<NotEnoughBytes>());
    const auto wrong = hex("02 00 00 00");
    EXPECT_TRUE(FastPathUpdate::decode_with_code(UpdateCode::Bitmap, wrong).error().kind().is<InvalidField>());
    // A compressed rectangle whose length cannot hold its header.
    const auto short_hdr = hex("01 00 01 00 00 00 00 00 00 00 00 00 01 00 01 00 10 00 01 00 04 00 00 00 00 00");
    EXPECT_TRUE(FastPathUpdate::decode_with_code(UpdateCode::Bitmap, short_hdr).error().kind().is<InvalidField>());
}

TEST(FastPathOutput, SurfaceCommandsAndFrameMarkers) {
    // The body carries no command count, so decoding goes on until the bytes run out. The marker
    // without an id stands last, as four more bytes after it would look like its id.
    const auto bytes = hex(
        "04 00 00 00 07 00 00 00"                                // frame begin, id 7
        "01 00 00 00 00 00 40 00 40 00 20 00 00 03 40 00 40 00 03 00 00 00 C0 CC 00"  // set surface bits, RemoteFX
        "04 00 01 00 07 00 00 00"                                // frame end, id 7
        "04 00 01 00");                                          // a marker without an id
    auto u = FastPathUpdate::decode_with_code(UpdateCode::SurfaceCommands, bytes);
    ASSERT_TRUE(u.has_value()) << u.error().to_string();
    const auto& cmds = std::get<FastPathUpdate::SurfaceCommands>(u->value).commands;
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(std::get<SurfaceCommand::FrameMarker>(cmds[0].value).pdu.frame_id, 7u);
    const auto* bits = cmds[1].get_if<SurfaceCommand::SetSurfaceBits>();
    ASSERT_NE(bits, nullptr);
    // The right edge is exclusive, so 64 from a left edge of 0 is the full width and matches the
    // 0x40 in the bitmap part.
    EXPECT_EQ(bits->pdu.destination.right, 64);
    EXPECT_EQ(bits->pdu.extended_bitmap_data.codec_id, 3);
    EXPECT_EQ(bits->pdu.extended_bitmap_data.bpp, 32);
    EXPECT_EQ(bits->pdu.extended_bitmap_data.data.size(), 3u);
    EXPECT_EQ(std::get<SurfaceCommand::FrameMarker>(cmds[2].value).pdu.frame_action, FrameAction::End);
    EXPECT_FALSE(std::get<SurfaceCommand::FrameMarker>(cmds[3].value).pdu.frame_id.has_value());

    std::vector<std::uint8_t> again;
    for (const auto& c : cmds) {
        auto b = marlrdp_core::encode_vec(c).value();
        again.insert(again.end(), b.begin(), b.end());
    }
    // The last marker must come back as four bytes: a missing id is left out and not written as
    // zero.
    EXPECT_EQ(again, bytes);

    // 2 is none of the three command types, so the command is refused rather than skipped.
    const auto bad_type = hex("02 00 00 00");
    EXPECT_TRUE(FastPathUpdate::decode_with_code(UpdateCode::SurfaceCommands, bad_type).error().kind().is<InvalidField>());
    // A stream command that announces 9 data bytes but carries one.
    const auto short_data = hex("06 00 00 00 00 00 40 00 40 00 20 00 00 03 40 00 40 00 09 00 00 00 C0");
    EXPECT_TRUE(FastPathUpdate::decode_with_code(UpdateCode::SurfaceCommands, short_data).error().kind().is<NotEnoughBytes>());
}

TEST(FastPathOutput, OtherUpdateBodies) {
    const auto orders = hex("01 00 AB");
    // Orders are kept as raw bytes, including the leading count, and are not parsed here.
    EXPECT_EQ(std::get<FastPathUpdate::Orders>(FastPathUpdate::decode_with_code(UpdateCode::Orders, orders).value().value).bytes.size(), 3u);
    // The palette body is not checked against a layout: the bytes of the orders sample are
    // accepted as they are.
    EXPECT_NE(FastPathUpdate::decode_with_code(UpdateCode::Palette, orders).value().get_if<FastPathUpdate::Palette>(), nullptr);
    // Hidden and default pointers are told by the code alone, so an empty body is valid.
    EXPECT_NE(FastPathUpdate::decode_with_code(UpdateCode::HiddenPointer, {}).value().get_if<FastPathUpdate::PointerHidden>(), nullptr);
    EXPECT_NE(FastPathUpdate::decode_with_code(UpdateCode::DefaultPointer, {}).value().get_if<FastPathUpdate::PointerDefault>(), nullptr);
    const auto pos = hex("64 00 32 00");
    const auto p = FastPathUpdate::decode_with_code(UpdateCode::PositionPointer, pos).value();
    EXPECT_EQ(std::get<FastPathUpdate::PointerPosition>(p.value).position, (Point16{100, 50}));
    const auto cached = hex("03 00");
    EXPECT_EQ(std::get<FastPathUpdate::CachedPointer>(FastPathUpdate::decode_with_code(UpdateCode::CachedPointer, cached).value().value).cache_index, 3);
    // A 1x1 colour pointer: cache 2, hot spot (0, 0), AND mask 2 bytes, XOR mask 4 bytes.
    const auto color = hex("02 00 00 00 00 00 01 00 01 00 02 00 04 00 FF 00 00 00 80 00");
    const auto c = FastPathUpdate::decode_with_code(UpdateCode::ColorPointer, color);
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    EXPECT_EQ(std::get<FastPathUpdate::ColorPointer>(c->value).attribute.cache_index, 2);
    // A new pointer is the 16-bit depth, here 0x18 = 24, followed by the colour pointer body, so
    // the bytes above are reused.
    auto new_pointer = hex("18 00");
    new_pointer.insert(new_pointer.end(), color.begin(), color.end());
    const auto np = FastPathUpdate::decode_with_code(UpdateCode::NewPointer, new_pointer);
    ASSERT_TRUE(np.has_value()) << np.error().to_string();
    EXPECT_EQ(std::get<FastPathUpdate::NewPointer>(np->value).attribute.xor_bpp, 24);

    // Synchronize is a known update code, yet it has no typed body here. The decode fails with a
    // named field, so callers must be ready for an error on this code.
    auto sync = FastPathUpdate::decode_with_code(UpdateCode::Synchronize, {});
    ASSERT_FALSE(sync.has_value());
    const auto* f = sync.error().kind().get_if<InvalidField>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->field, "updateCode");
    EXPECT_EQ(f->reason, "unsupported fast-path update code");
    // Only one of the two 16-bit coordinates is present.
    const auto short_pos = hex("64 00");
    EXPECT_TRUE(FastPathUpdate::decode_with_code(UpdateCode::PositionPointer, short_pos).error().kind().is<NotEnoughBytes>());
}

TEST(FastPathOutput, SlowPathPointerBodies) {
    struct Case {
        const char* bytes;
        // Position of the expected alternative in the FastPathUpdate variant. Reordering the
        // alternatives breaks these numbers even when decoding is still right.
        std::size_t index;
    };
    // Each body starts with a 16-bit message type and two more bytes before the payload. For type
    // 1 the payload is a little-endian 32-bit number: 0 hides the pointer and 0x7F00 restores the
    // default.
    const Case cases[] = {
        {"01 00 00 00 00 00 00 00", 4},  // system: null pointer -> hidden
        {"01 00 00 00 00 7F 00 00", 5},  // system: default
        {"03 00 00 00 0A 00 14 00", 6},  // position
        {"07 00 00 00 05 00", 8},        // cached
    };
    for (const auto& c : cases) {
        const auto bytes = hex(c.bytes);
        auto r = decode_slow_path_pointer(bytes);
        ASSERT_TRUE(r.has_value()) << c.bytes;
        EXPECT_EQ(r->value.index(), c.index) << c.bytes;
    }
    // In turn: an unknown system pointer, an unknown message type, a position cut in half and a
    // header cut in half.
    for (const char* bad : {"01 00 00 00 01 00 00 00", "02 00 00 00", "03 00 00 00 0A 00", "01 00"}) {
        const auto bytes = hex(bad);
        EXPECT_FALSE(decode_slow_path_pointer(bytes).has_value()) << bad;
    }
    const auto bad_update = hex("04 00");
    EXPECT_FALSE(read_graphics_update_type(bad_update).has_value());
    // Reading the type succeeds for Synchronize, although decode_with_code refuses the matching
    // fast-path code.
    const auto sync_update = hex("03 00 00 00");
    EXPECT_EQ(read_graphics_update_type(sync_update).value(), GraphicsUpdateType::Synchronize);
}

namespace in = marlrdp_pdu::input;
using in::fast_path::FastPathInput;
using in::fast_path::FastPathInputEvent;

TEST(FastPathInputPdu, EncodesEvents) {
    using E = FastPathInputEvent;
    {
        auto pdu = FastPathInput::create({E{E::KeyboardEvent{in::fast_path::KeyboardFlags::RELEASE, 0x1E}}});
        ASSERT_TRUE(pdu.has_value());
        // The first byte holds the event count shifted left by two, so 1 becomes 04, and the
        // second is the total length. The event byte 01 has event code 0 in its top three bits and
        // the release flag below.
        EXPECT_EQ(marlrdp_core::encode_vec(*pdu).value(), hex("04 04 01 1E"));
    }
    {
        // A wheel turn of -120 units: 0x0200 | 0x188; a horizontal turn of +255.
        auto pdu = FastPathInput::create({E{E::MouseEvent{{in::PointerFlags::VERTICAL_WHEEL, -120, 10, 20}}},
                                          E{E::MouseEvent{{in::PointerFlags::HORIZONTAL_WHEEL, 255, 0, 0}}},
                                          E{E::MouseEvent{{in::PointerFlags::DOWN | in::PointerFlags::LEFT_BUTTON, 0, 5, 6}}}});
        ASSERT_TRUE(pdu.has_value());
        const auto bytes = marlrdp_core::encode_vec(*pdu).value();
        // 0C is three events, and 17 is 23 bytes: 2 of header and 7 for each mouse event. The turn
        // of -120 is stored in 9 bits as 512 - 120 = 392 = 0x188.
        EXPECT_EQ(bytes, hex("0C 17 20 88 03 0A 00 14 00 20 FF 04 00 00 00 00 20 00 90 05 00 06 00"));
        ReadCursor src(bytes);
        auto back = FastPathInput::decode(src);
        ASSERT_TRUE(back.has_value());
        // Equality after decoding also proves that the negative wheel value gets its sign back
        // from the 9 bits.
        EXPECT_EQ(*back, *pdu);
    }
    {
        auto pdu = FastPathInput::create({E{E::UnicodeKeyboardEvent{0, 0x00E9}}, E{E::MouseEventEx{{in::PointerXFlags::DOWN | in::PointerXFlags::BUTTON1, 1, 2}}},
                                          E{E::MouseEventRel{{in::PointerFlags::MOVE, -3, 4}}}, E{E::QoeEvent{0x01020304}},
                                          E{E::SyncEvent{in::fast_path::SynchronizeFlags::NUM_LOCK}}});
        ASSERT_TRUE(pdu.has_value());
        const auto bytes = marlrdp_core::encode_vec(*pdu).value();
        // Five events give 14, and 19 is 25 bytes in all. The event code sits in the top three
        // bits of each event's first byte, so the events can differ in size. Sync is a single
        // byte, 62: code 3 with its flag 2 in the low bits. The relative move of -3 is written as
        // FD FF.
        EXPECT_EQ(bytes, hex("14 19 80 E9 00 40 01 80 01 00 02 00 A0 00 08 FD FF 04 00 C0 04 03 02 01 62"));
        ReadCursor src(bytes);
        EXPECT_EQ(FastPathInput::decode(src).value(), *pdu);
    }
}

TEST(FastPathInputPdu, EventCountsAndLongLength) {
    using E = FastPathInputEvent;
    // The count is checked on creation and must lie between 1 and 255, as the separate count byte
    // can hold no more.
    auto none = FastPathInput::create({});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().to_string(), "[FastPathInput::new] other (invalid number of input events)");
    EXPECT_FALSE(FastPathInput::create(std::vector<E>(256, E{E::SyncEvent{0}})).has_value());

    // 16 events need the count byte; 255 mouse events need the two-byte length.
    auto sixteen = FastPathInput::create(std::vector<E>(16, E{E::KeyboardEvent{0, 0x1C}}));
    ASSERT_TRUE(sixteen.has_value());
    const auto bytes16 = marlrdp_core::encode_vec(*sixteen).value();
    EXPECT_EQ(bytes16.size(), 3u + 32);
    // The count field in the first byte has four bits, so 16 does not fit. It is left at 0 and the
    // count goes into a third byte, 10. The length 23 is 35: 3 bytes of header and 16 events of 2
    // bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes16.begin(), bytes16.begin() + 3), hex("00 23 10"));

    auto many = FastPathInput::create(std::vector<E>(255, E{E::MouseEvent{{in::PointerFlags::MOVE, 0, 1, 1}}}));
    ASSERT_TRUE(many.has_value());
    const auto bytes = marlrdp_core::encode_vec(*many).value();
    // size() has to allow for the longer length field and the count byte, or it would disagree
    // with what encoding produces.
    ASSERT_EQ(bytes.size(), many->size());
    // First byte, two-byte length, count byte and 255 events of 7 bytes make 1789, which is
    // 0x06FD. The length bytes are therefore 86, with the long-form bit set, and FD.
    const std::size_t total = 1 + 2 + 1 + 255 * 7;
    EXPECT_EQ(bytes.size(), total);
    EXPECT_EQ(bytes[1], 0x80 | (total >> 8));
    EXPECT_EQ(bytes[2], total & 0xFF);
    EXPECT_EQ(bytes[3], 255);
    ReadCursor src(bytes);
    EXPECT_EQ(FastPathInput::decode(src).value(), *many);

    // A wheel value outside the 9-bit range cannot be encoded.
    auto wide = FastPathInput::create({E{E::MouseEvent{{in::PointerFlags::VERTICAL_WHEEL, -300, 0, 0}}}});
    // Creating the PDU checks the number of events but not their values, so -300, below the 9-bit
    // minimum of -256, is refused only on encoding.
    ASSERT_TRUE(wide.has_value());
    EXPECT_FALSE(marlrdp_core::encode_vec(*wide).has_value());
}
