/*
 * Checks the wire format of the dynamic channel PDUs in both directions, mostly against literal
 * bytes. The first byte holds Cmd in its high four bits, Sp in the next two and cbId in the low
 * two; the tests vary these fields and the lengths behind them. Failures are tables of input and
 * expected error text, while accepted input is decoded, inspected and often encoded again. Server
 * and client PDUs have separate decoders, so a command that is valid one way can be unsupported
 * the other way.
 */
#include <gtest/gtest.h>

#include "marlrdp-dvc/pdu.h"
#include "marlrdp-dvc/tests/support/dvc_test_support.h"

using namespace marlrdp_dvc::pdu;
using dvc_test::Bytes;
using dvc_test::bytes;
using dvc_test::what;

namespace {

// Data PDUs in the result view b, so a caller that reads their data must keep b alive.
DecodeResult<DrdynvcServerPdu> decode_server(const Bytes& b) {
    ReadCursor src(b);
    return DrdynvcServerPdu::decode(src);
}
DecodeResult<DrdynvcClientPdu> decode_client(const Bytes& b) {
    ReadCursor src(b);
    return DrdynvcClientPdu::decode(src);
}
// An encode failure is recorded and gives empty bytes, so the comparison in the caller fails too
// instead of reading a missing value.
template <typename T>
Bytes encode(const T& pdu) {
    auto r = marlrdp_core::encode_vec(pdu);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    return r ? *r : Bytes{};
}

// expected is the exact text of the error, so the field name and the byte counts are checked along
// with the kind of failure.
struct DecodeFailure {
    const char* what_for;
    Bytes input;
    std::string expected;
};

TEST(DrdynvcPdu, ServerDecodeFailures) {
    // Pad and version are complete, but 6 of the 8 bytes of the four two-byte charges are present.
    const Bytes caps_short = dvc_test::concat(bytes({0x50, 0x00, 0x02, 0x00}), Bytes(6, 0));
    // NotEnoughBytes gives bytes left / bytes needed, counted after the header byte has been read.
    // A DataFirst with header 0x24 needs a one-byte id and a two-byte length, so two remaining
    // bytes give 2/3. The capabilities PDU first needs its pad and two-byte version, 3 in all, and
    // asks for the charges later, once the version is known.
    const DecodeFailure cases[] = {
        {"empty", {}, "NotEnoughBytes(0/1)"},
        {"Cmd 0", bytes({0x00}), "Cmd: invalid cmd"},
        {"Cmd 10", bytes({0xA0}), "Cmd: invalid cmd"},
        {"Cmd 15", bytes({0xF0, 1}), "Cmd: invalid cmd"},
        {"DataFirstCompressed", bytes({0x60, 0x03, 0x10, 0xAA}), "Unsupported Cmd=DataFirstCompressed"},
        {"DataCompressed", bytes({0x70, 0x03, 0xAA}), "Unsupported Cmd=DataCompressed"},
        {"Soft-Sync Response to a client", bytes({0x90, 0, 0, 0, 0, 0}), "Unsupported Cmd=SoftSyncResponse"},
        {"Close with cbId 3", bytes({0x43}), "FieldType: invalid field type"},
        {"Close without its id", bytes({0x40}), "NotEnoughBytes(0/1)"},
        {"Close with a short 4-byte id", bytes({0x42, 1, 2, 3}), "NotEnoughBytes(3/4)"},
        {"Create without its id", bytes({0x11, 0x03}), "NotEnoughBytes(1/2)"},
        {"DataFirst short of id and length", bytes({0x24, 0x03, 0x01}), "NotEnoughBytes(2/3)"},
        {"DataFirst with Sp 3", bytes({0x2C, 0x03, 0xFF}), "FieldType: invalid field type"},
        {"Data without its id", bytes({0x31, 0x03}), "NotEnoughBytes(1/2)"},
        {"Caps shorter than its version", bytes({0x50, 0x00, 0x01}), "NotEnoughBytes(2/3)"},
        {"Caps V2 without all charges", caps_short, "NotEnoughBytes(6/8)"},
        {"Caps version 4", bytes({0x50, 0x00, 0x04, 0x00}), "CapsVersion: invalid version"},
        {"Caps version 0", bytes({0x50, 0x00, 0x00, 0x00}), "CapsVersion: invalid version"},
        {"Create name not UTF-8", bytes({0x10, 0x03, 0xFF, 0xFE, 0x00}), "buffer: Failed to decode UTF8 string"},
    };
    for (const auto& c : cases) {
        auto r = decode_server(c.input);
        ASSERT_FALSE(r.has_value()) << c.what_for;
        EXPECT_EQ(what(r.error()), c.expected) << c.what_for;
    }
}

TEST(DrdynvcPdu, ServerDecodeVariants) {
    {
        auto r = decode_server(bytes({0x50, 0x00, 0x01, 0x00}));
        ASSERT_TRUE(r);
        auto& caps = std::get<CapabilitiesRequestPdu>(r->value);
        EXPECT_EQ(caps.version, CapsVersion::V1);
        EXPECT_EQ(r->name(), "DYNVC_CAPS_VERSION1");
        // Version 1 carries no charges, so the PDU ends after the version.
        EXPECT_EQ(r->size(), 4u);
    }
    {
        // A non-zero Pad is accepted; bytes after the charges are ignored.
        auto r = decode_server(bytes({0x50, 0x7F, 0x03, 0x00, 1, 0, 2, 0, 3, 0, 4, 0, 0xEE}));
        ASSERT_TRUE(r);
        auto& caps = std::get<CapabilitiesRequestPdu>(r->value);
        EXPECT_EQ(caps.version, CapsVersion::V3);
        EXPECT_EQ(caps.charges, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
        // The pad comes back as 0 and the extra 0xEE is gone: neither is kept by the decoded
        // value.
        EXPECT_EQ(encode(*r), bytes({0x50, 0x00, 0x03, 0x00, 1, 0, 2, 0, 3, 0, 4, 0}));
        EXPECT_EQ(r->name(), "DYNVC_CAPS_VERSION3");
    }
    {
        auto r = decode_server(bytes({0x30, 0x03}));
        ASSERT_TRUE(r);
        auto& data = std::get<DrdynvcDataPdu>(r->value);
        EXPECT_EQ(data.channel_id(), 3u);
        // A Data PDU with nothing after its channel ID is valid and carries empty data.
        EXPECT_TRUE(data.data().empty());
    }
    {
        // Sp 1: a two-byte Length.
        const Bytes input = bytes({0x24, 0x03, 0xB8, 0x0B, 0xAA, 0xBB});  // the data views it
        auto r = decode_server(input);
        ASSERT_TRUE(r);
        auto& first = std::get<DataFirstPdu>(std::get<DrdynvcDataPdu>(r->value).value);
        // 0xB8 0x0B is little-endian 0x0BB8, which is 3000. Two bytes of data follow, so the
        // announced length is not compared with them here.
        EXPECT_EQ(first.length, 3000u);
        EXPECT_EQ(first.data.to_vec(), bytes({0xAA, 0xBB}));
        EXPECT_EQ(encode(*r), bytes({0x24, 0x03, 0xB8, 0x0B, 0xAA, 0xBB}));
    }
    {
        // Create without a NUL takes the rest; after a NUL the rest is ignored.
        auto r = decode_server(bytes({0x10, 0x03, 'a', 'b'}));
        ASSERT_TRUE(r);
        EXPECT_EQ(std::get<CreateRequestPdu>(r->value).channel_name, "ab");
        r = decode_server(bytes({0x11, 0x2C, 0x01, 'a', 0, 'x', 'y'}));
        ASSERT_TRUE(r);
        // cbId 1 gives a two-byte id: 0x2C 0x01 is 0x012C, or 300.
        EXPECT_EQ(std::get<CreateRequestPdu>(r->value).channel_id, 300u);
        EXPECT_EQ(std::get<CreateRequestPdu>(r->value).channel_name, "a");
        EXPECT_EQ(encode(*r), bytes({0x11, 0x2C, 0x01, 'a', 0}));
    }
    {
        // A Close keeps the width it came with; bytes after the id are ignored.
        auto r = decode_server(bytes({0x41, 0x05, 0x00, 0x99}));
        ASSERT_TRUE(r);
        // 5 would fit in one byte, but the decoded header still says two and the encoder follows
        // the header.
        EXPECT_EQ(encode(*r), bytes({0x41, 0x05, 0x00}));
    }
}

TEST(DrdynvcPdu, NarrowestWidthAndWriteLimits) {
    // The values lie on both sides of the one-byte and two-byte limits, with the largest 32-bit
    // value at the end.
    const std::pair<std::uint32_t, std::uint8_t> ids[] = {{0, 0},     {255, 0},   {256, 1},
                                                          {65535, 1}, {65536, 2}, {0xFFFFFFFF, 2}};
    for (auto [id, cb] : ids) {
        const auto close = ClosePdu::build(id);
        EXPECT_EQ(close.header.cb_id.value, cb) << id;
        // One header byte plus the id, so 2, 3 or 5 bytes in all.
        EXPECT_EQ(close.size(), 1 + close.header.cb_id.size_of_val());
        auto back = decode_server(encode(DrdynvcServerPdu{close}));
        ASSERT_TRUE(back);
        EXPECT_EQ(std::get<ClosePdu>(back->value).channel_id, id);
    }
    // Built directly rather than through build, so the header can claim a one-byte id that 256
    // does not fit in. The encoder has to report this and not cut the value down to 0.
    const ClosePdu narrow{Header::build(Cmd::Close, FieldType::u8()), 256};
    Bytes out(narrow.size());
    WriteCursor dst(out);
    auto r = narrow.encode(dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(what(r.error()), "FieldType::encode: too many elements");
    EXPECT_NE(r.error().source(), nullptr);

    // Every encoder checks the whole size first.
    const auto create = CreateRequestPdu::build(3, "Microsoft::Windows::RDS::DisplayControl");
    // One byte short of the whole PDU. The PDU is 42 bytes (header, id, 39 characters and the
    // NUL), so the error reads 41/42.
    Bytes small(create.size() - 1);
    WriteCursor tight(small);
    auto e = create.encode(tight);
    ASSERT_FALSE(e);
    EXPECT_EQ(what(e.error()),
              "NotEnoughBytes(" + std::to_string(small.size()) + "/" + std::to_string(create.size()) + ")");
    // The cursor has not moved, so a refused PDU leaves no partial output behind.
    EXPECT_EQ(tight.pos(), 0u);
}

TEST(DrdynvcPdu, SoftSyncRequest) {
    // With no channel lists, Length is 8: its own four bytes, two of Flags and two of
    // NumberOfTunnels. Flags is 1 here and 3 once there is a list.
    EXPECT_EQ(encode(SoftSyncRequestPdu{}), bytes({0x80, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    const SoftSyncRequestPdu one{{{SoftSyncTunnelType{1}, {5, 7}}}};
    // Length is 22: the fixed 8, then four bytes of tunnel type, two of id count and two ids of
    // four bytes. The header and the pad are not counted, so the PDU is 24 bytes long.
    const Bytes wire = bytes({0x80, 0x00, 22, 0, 0, 0, 0x03, 0x00, 0x01, 0x00,  //
                              1,    0,    0,  0, 2, 0, 5,    0,    0,    0,    7, 0, 0, 0});
    EXPECT_EQ(encode(one), wire);
    EXPECT_EQ(one.size(), wire.size());
    auto back = decode_server(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<SoftSyncRequestPdu>(back->value), one);

    // Returns a copy of the valid request with one byte replaced, so each failure below has a
    // single cause. Offset 2 is Length, 6 is Flags, 8 the number of tunnels and 14 the id count.
    auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes b = wire;
        b[at] = v;
        return b;
    };
    // Two lists without any ids, Length 8 + 2 * 6 = 20, so the repeated tunnel type is the one
    // thing wrong.
    const Bytes dup_tunnel = bytes({0x80, 0, 20, 0, 0, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    // The two lists name different tunnels, which shows that an id must be unique over the whole
    // request and not just within its list.
    const Bytes dup_id = bytes({0x80, 0, 28, 0, 0, 0, 3, 0, 2, 0,  //
                                1,    0, 0,  0, 1, 0, 5, 0, 0, 0,  //
                                2,    0, 0,  0, 1, 0, 5, 0, 0, 0});
    const Bytes dup_id_same_list = bytes({0x80, 0, 22, 0, 0, 0, 3, 0, 1, 0, 1, 0, 0, 0, 2, 0, 5, 0, 0, 0, 5, 0, 0, 0});
    // Length is 9 and matches the bytes present, so the length check passes and the extra byte is
    // found after the lists have been read.
    Bytes trailing = bytes({0x80, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0xEE});
    // The counts are checked against the bytes that remain. Three tunnels need at least 3 * 6 = 18
    // bytes where 14 are left, and three ids need 12 where 8 are left. The fixed part needs 9
    // bytes after the header, which is why the short input reports 7/9.
    const DecodeFailure cases[] = {
        {"cbId set", with(0, 0x81), "Header: cbId and Sp must be zero"},
        {"Sp set", with(0, 0x84), "Header: cbId and Sp must be zero"},
        {"short", bytes({0x80, 0, 8, 0, 0, 0, 1, 0}), "NotEnoughBytes(7/9)"},
        {"Pad", with(1, 1), "Pad: must be zero"},
        {"Length one more", with(2, 23), "Length: does not match the bytes following the pad field"},
        {"Flags 0x0002", with(6, 0x02), "Flags: SOFT_SYNC_TCP_FLUSHED must be set"},
        {"too many tunnels", with(8, 3), "NumberOfTunnels: does not fit in the remaining bytes"},
        {"ids past the end", with(14, 3), "NotEnoughBytes(8/12)"},
        {"tunnel type twice", dup_tunnel, "TunnelType: appears in more than one channel list"},
        {"id in two lists", dup_id, "ListOfDVCIds: channel ID appears in more than one channel list"},
        {"id twice in a list", dup_id_same_list, "ListOfDVCIds: channel ID appears in more than one channel list"},
        {"byte after the last list", trailing, "Length: contains trailing bytes"},
    };
    for (const auto& c : cases) {
        auto r = decode_server(c.input);
        ASSERT_FALSE(r.has_value()) << c.what_for;
        EXPECT_EQ(what(r.error()), c.expected) << c.what_for;
    }

    // The encoder refuses what the decoder would refuse, before writing anything.
    const SoftSyncRequestPdu twice{{{SoftSyncTunnelType{1}, {5}}, {SoftSyncTunnelType{1}, {6}}}};
    EXPECT_EQ(what(twice.validate().error()), "TunnelType: appears in more than one channel list");
    const SoftSyncRequestPdu shared{{{SoftSyncTunnelType{1}, {5}}, {SoftSyncTunnelType{2}, {5}}}};
    EXPECT_EQ(what(shared.validate().error()), "ListOfDVCIds: channel ID appears in more than one channel list");
    // One more than the two-byte id count can hold.
    SoftSyncRequestPdu many{{{SoftSyncTunnelType{1}, std::vector<std::uint32_t>(65536)}}};
    // The ids are made distinct, since a vector of zeros would also break the rule against
    // duplicates and the count would not be the sole cause.
    for (std::uint32_t i = 0; i < 65536; ++i) many.channel_lists[0].channel_ids[i] = i;
    EXPECT_EQ(what(many.validate().error()), "NumberOfDVCs: too many elements");
}

TEST(DrdynvcPdu, SoftSyncResponse) {
    // A four-byte count follows the pad, then four bytes for each tunnel type.
    const Bytes wire = bytes({0x90, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    auto r = decode_client(wire);
    ASSERT_TRUE(r);
    const auto& rsp = std::get<SoftSyncResponsePdu>(r->value);
    ASSERT_EQ(rsp.tunnels_to_switch.size(), 1u);
    EXPECT_EQ(rsp.tunnels_to_switch[0].value, 1u);
    EXPECT_EQ(encode(*r), wire);

    // Too few and too many bytes give different errors: two announced tunnels need 8 bytes where 4
    // are left, while one announced tunnel with 5 bytes left does not match. The Soft-Sync Request
    // is well formed, but this decoder does not take it, just as the server decoder refuses the
    // response.
    const DecodeFailure cases[] = {
        {"trailing byte", dvc_test::concat(wire, bytes({0})), "NumberOfTunnels: does not match the remaining bytes"},
        {"two announced", bytes({0x90, 0, 2, 0, 0, 0, 1, 0, 0, 0}),
         "NumberOfTunnels: does not fit in the remaining bytes"},
        {"header 0x91", bytes({0x91, 0, 1, 0, 0, 0, 1, 0, 0, 0}), "Header: cbId and Sp must be zero"},
        {"pad", bytes({0x90, 1, 0, 0, 0, 0}), "Pad: must be zero"},
        {"short", bytes({0x90, 0, 0, 0}), "NotEnoughBytes(3/5)"},
        {"duplicate", bytes({0x90, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}),
         "TunnelsToSwitch: contains a duplicate tunnel type"},
        {"Soft-Sync Request to a server", bytes({0x80, 0, 8, 0, 0, 0, 1, 0, 0, 0}), "Unsupported Cmd=SoftSyncRequest"},
        {"Create Response short", bytes({0x10, 0x03, 0, 0, 0}), "NotEnoughBytes(4/5)"},
    };
    for (const auto& c : cases) {
        auto d = decode_client(c.input);
        ASSERT_FALSE(d.has_value()) << c.what_for;
        EXPECT_EQ(what(d.error()), c.expected) << c.what_for;
    }
    const SoftSyncResponsePdu dup{{SoftSyncTunnelType{1}, SoftSyncTunnelType{1}}};
    EXPECT_EQ(what(dup.validate().error()), "TunnelsToSwitch: contains a duplicate tunnel type");
}

TEST(DrdynvcPdu, ClientPdusRoundTrip) {
    // The data PDUs own their bytes, so the array does not depend on temporaries. The DataFirst
    // announces 70000 but carries 20 bytes: decoding one PDU does not require the whole message.
    const DrdynvcClientPdu pdus[] = {
        {CapabilitiesResponsePdu::build(CapsVersion::V2)},
        {CreateResponsePdu::build(3, CreationStatus{CreationStatus::NO_LISTENER})},
        {CreateResponsePdu::build(70000, CreationStatus{0})},
        {ClosePdu::build(300)},
        {DrdynvcDataPdu{DataFirstPdu::build(3, 70000, marlrdp_core::CowBytes::owned(dvc_test::pattern(20)))}},
        {DrdynvcDataPdu{DataPdu::build(65536, marlrdp_core::CowBytes::owned(dvc_test::pattern(3)))}},
        {SoftSyncResponsePdu{{SoftSyncTunnelType{1}, SoftSyncTunnelType{2}}}},
    };
    for (const auto& p : pdus) {
        const Bytes wire = encode(p);
        EXPECT_EQ(wire.size(), p.size()) << p.name();
        auto back = decode_client(wire);
        ASSERT_TRUE(back) << p.name();
        // back may view wire while p owns its data, so equality has to go by content and not by
        // ownership.
        EXPECT_EQ(*back, p) << p.debug_string();
    }
    EXPECT_EQ(encode(pdus[0]), bytes({0x50, 0x00, 0x02, 0x00}));
    // The status is little-endian: 0x01 0x00 0x00 0xC0 is 0xC0000001, the value of NO_LISTENER.
    EXPECT_EQ(encode(pdus[1]), bytes({0x10, 0x03, 0x01, 0x00, 0x00, 0xC0}));
    EXPECT_EQ(encode(pdus[3]), bytes({0x41, 0x2C, 0x01}));
}

TEST(DrdynvcPdu, TextForms) {
    const auto create = CreateRequestPdu::build(3, "X");
    EXPECT_EQ(
        create.debug_string(),
        "CreateRequestPdu { header: Header { cb_id: FieldType(0), sp: FieldType(0), cmd: Create }, channel_id: 3, "
        "channel_name: \"X\" }");
    EXPECT_EQ(SoftSyncTunnelType{1}.debug_string(), "SoftSyncTunnelType(1)");
    EXPECT_EQ(DrdynvcServerPdu{CapabilitiesRequestPdu::new_v1()}.debug_string(),
              "Capabilities(V1 { header: Header { cb_id: FieldType(0), sp: FieldType(0), cmd: Capability } })");
    // In the same order as pdus below; the loop pairs the two by index.
    const char* names[] = {"DYNVC_CAPS_RSP", "DYNVC_CREATE_RSP", "DYNVC_CLOSE", "DYNVC_DATA",
                           "DYNVC_SOFT_SYNC_RESPONSE"};
    const DrdynvcClientPdu pdus[] = {{CapabilitiesResponsePdu::build(CapsVersion::V1)},
                                     {CreateResponsePdu::build(1, {})},
                                     {ClosePdu::build(1)},
                                     {DrdynvcDataPdu{DataPdu::build(1, {})}},
                                     {SoftSyncResponsePdu{}}};
    for (std::size_t i = 0; i < std::size(pdus); ++i) EXPECT_EQ(pdus[i].name(), names[i]);
}

}  // namespace
