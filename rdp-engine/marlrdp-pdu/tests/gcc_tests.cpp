/*
 * Checks the GCC conference data exchanged when an RDP connection is set up: the single client and
 * server blocks, the block lists, and the Conference Create Request and Response around them.
 * Small helpers build server blocks and responses byte by byte, so decoding is tested against
 * input that does not come from the library's own encoder. Client structures are mostly encoded,
 * checked at fixed offsets and sometimes decoded again. Many expected numbers are sums of field
 * sizes, so a change to one layout moves the offsets in several tests.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/gcc/conference_create.h"
#include "marlrdp-pdu/tests/support/gcc_debug.h"
#include "support/engine_hex.h"

using namespace marlrdp_pdu::gcc;
using engine_test::hex;
using engine_test::invalid_field_name;
using engine_test::invalid_field_reason;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

namespace {

// Leaves the optional fields unset, so the body encodes to 128 bytes, or 132 with its block
// header. Other tests build their offsets on that 132.
core_data::client::ClientCoreData basic_core() {
    core_data::client::ClientCoreData core;
    core.version = core_data::RdpVersion{core_data::RdpVersion::V5_PLUS};
    core.desktop_width = 1024;
    core.desktop_height = 768;
    core.color_depth = core_data::client::ColorDepth::Bpp8;
    core.client_name = "corvane";
    return core;
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The length is little-endian and includes the 4-byte header itself: type 0x0C01 with a 4-byte
// body starts 01 0C 08 00.
std::vector<std::uint8_t> block(std::uint16_t type, const std::vector<std::uint8_t>& body) {
    const std::size_t len = body.size() + 4;
    return cat({{static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(len),
                 static_cast<std::uint8_t>(len >> 8)},
                body});
}

const std::vector<std::uint8_t> kServerCore = block(0x0C01, hex("04 00 08 00"));
const std::vector<std::uint8_t> kServerSecurity = block(0x0C02, hex("00 00 00 00 00 00 00 00"));
// I/O channel 1003, a count of one, channel 1004, then two padding bytes that bring the odd count
// of ids to a multiple of four.
const std::vector<std::uint8_t> kServerNetwork = block(0x0C03, hex("EB 03 01 00 EC 03 00 00"));

// A Conference Create Response around the blocks; the two lengths are deliberately wrong.
std::vector<std::uint8_t> response(const std::vector<std::uint8_t>& blocks, const char* tag = "01 01",
                                   const char* result = "00", const char* sets = "01", const char* key = "4D 63 44 6E") {
    // Eleven fixed bytes come first, so the tag sits at 11 and 12, the result at 13, the set count
    // at 14 and the key at 17 to 20. Decoding errors name the offset just past the spoiled part,
    // for example 13 for the tag. Adding or removing a byte here shifts those expected offsets.
    return cat({hex("00 05 00 14 7C 00 01 05 14 76 A6"), hex(tag), hex(result), hex(sets), hex("C0 00"), hex(key),
                hex("02"), blocks});
}

// Decodes bare blocks without the conference framing. Callers pass temporaries and read the result
// afterwards, so the decoded value must not point into these bytes.
marlrdp_core::DecodeResult<ServerGccBlocks> decode_server(const std::vector<std::uint8_t>& blocks) {
    ReadCursor src(blocks);
    return ServerGccBlocks::decode(src);
}

}  // namespace

TEST(GccCore, ClientSizesAndNames) {
    auto core = basic_core();
    EXPECT_EQ(marlrdp_core::encode_vec(core).value().size(), 128u);

    core.client_name = std::string(15, 'N');
    auto bytes = marlrdp_core::encode_vec(core).value();
    // The name field covers bytes 20 to 51, sixteen UTF-16 units. Fifteen letters fill units 0 to
    // 14, and unit 15, at 20 + 30, stays zero as the terminator.
    EXPECT_EQ(bytes[20 + 28], 'N');
    EXPECT_EQ(bytes[20 + 30], 0);
    core.client_name = std::string(20, 'N');
    auto cut = marlrdp_core::encode_vec(core).value();
    // Twenty letters are cut to fifteen without an error, so the output equals the previous one.
    EXPECT_EQ(cut, bytes);
    // A character outside the BMP across the cut (units 14 and 15) is left out whole.
    core.client_name = std::string(14, 'N') + "\xF0\x9F\x98\x80";
    auto pair = marlrdp_core::encode_vec(core).value();
    EXPECT_EQ(pair[20 + 26], 'N');
    EXPECT_EQ(std::vector<std::uint8_t>(pair.begin() + 20 + 28, pair.begin() + 52), std::vector<std::uint8_t>(4, 0));
    core.client_name = "";
    auto empty = marlrdp_core::encode_vec(core).value();
    EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 20, empty.begin() + 52), std::vector<std::uint8_t>(32, 0));

    auto& o = core.optional_data;
    o.post_beta2_color_depth = core_data::client::ColorDepth::Bpp8;
    o.client_product_id = 1;
    // Two fields of 2 bytes each on top of 128.
    EXPECT_EQ(core.size(), 132u);
    o.serial_number = 0;
    o.high_color_depth = core_data::client::HighColorDepth::Bpp24;
    o.supported_color_depths = core_data::client::SupportedColorDepths::from_bits(0xF);
    // Bit 0x8000 is there to check that a flag the library does not name is kept through the round
    // trip.
    o.early_capability_flags = core_data::client::ClientEarlyCapabilityFlags::from_bits(0x8001);
    o.dig_product_id = "id";
    o.connection_type = core_data::client::ConnectionType::Lan;
    // The 80 optional bytes so far are 2 + 2 + 4 + 2 + 2 + 2, then 64 for the product id, whatever
    // its text length, and 2 for the connection type with its padding.
    EXPECT_EQ(core.size(), 128u + 80u);
    o.server_selected_protocol = marlrdp_pdu::nego::SecurityProtocolFlag::HYBRID;
    o.desktop_physical_width = 300;
    o.desktop_physical_height = 200;
    o.desktop_orientation = 0;
    o.desktop_scale_factor = 100;
    o.device_scale_factor = 100;
    // The last six fields add 4 + 4 + 4 + 2 + 4 + 4 = 22 bytes, and the block header another 4,
    // giving 128 + 80 + 22 + 4 = 234.
    EXPECT_EQ(core.size() + 4, 234u);
    auto full = marlrdp_core::encode_vec(core).value();
    EXPECT_EQ(full[207], 0);  // padding after the connection type
    auto back = marlrdp_core::decode<core_data::client::ClientCoreData>(full);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, core);  // unknown early capability bits survive
}

// The fields have no tags on the wire; a reader knows them only by position, so a gap would shift
// what follows. Here the connection type is skipped while the later protocol field is set. Empty
// flags and an empty string still count as present. The refusal comes at offset 206, after 128
// mandatory bytes and 78 optional ones.
TEST(GccCore, OptionalFieldsMustFormAPrefix) {
    auto core = basic_core();
    auto& o = core.optional_data;
    o.post_beta2_color_depth = core_data::client::ColorDepth::Bpp8;
    o.client_product_id = 1;
    o.serial_number = 0;
    o.high_color_depth = core_data::client::HighColorDepth::Bpp24;
    o.supported_color_depths = core_data::client::SupportedColorDepths{};
    o.early_capability_flags = core_data::client::ClientEarlyCapabilityFlags{};
    o.dig_product_id = "";
    o.server_selected_protocol = marlrdp_pdu::nego::SecurityProtocol{};
    auto r = marlrdp_core::encode_vec(core);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "[<marlrdp_pdu::gcc::core_data::client::ClientCoreOptionalData as marlrdp_core::encode::Encode>::encode] "
              "invalid `connectionType` at offset 206: connectionType must be present");
}

TEST(GccCore, ServerBodies) {
    struct Case {
        const char* body;
        bool protocols;
        bool flags;
    };
    // An optional field is read only if its four bytes are all there. Two or three leftover bytes
    // make it absent rather than an error, and a byte after the last field is ignored.
    const Case cases[] = {{"04 00 08 00", false, false},
                          {"04 00 08 00 01 00", false, false},
                          {"04 00 08 00 01 00 00", false, false},
                          {"04 00 08 00 03 00 00 00", true, false},
                          {"04 00 08 00 03 00 00 00 FF FF FF FF 99", true, true}};
    for (const auto& c : cases) {
        auto r = marlrdp_core::decode<core_data::server::ServerCoreData>(hex(c.body));
        ASSERT_TRUE(r) << c.body;
        EXPECT_EQ(r->optional_data.client_requested_protocols.has_value(), c.protocols) << c.body;
        EXPECT_EQ(r->optional_data.early_capability_flags.has_value(), c.flags) << c.body;
    }
    auto all = marlrdp_core::decode<core_data::server::ServerCoreData>(hex("04 00 08 00 03 00 00 00 FF FF FF FF"));
    EXPECT_EQ(all->optional_data.early_capability_flags->bits(), 0xFFFFFFFFu);
    // The version is mandatory, so three bytes fail where a short optional field would not.
    EXPECT_FALSE(marlrdp_core::decode<core_data::server::ServerCoreData>(hex("04 00 08")));
}

TEST(GccSecurity, ServerSecurityCases) {
    // Level 2 with a 32-byte random and a 2-byte certificate: 16 bytes of fixed fields, then the
    // random, then AA BB.
    std::vector<std::uint8_t> with_random = hex("00 00 00 00 02 00 00 00 20 00 00 00 02 00 00 00");
    with_random.resize(16 + 32, 0x11);
    with_random.push_back(0xAA);
    with_random.push_back(0xBB);
    struct Case {
        std::vector<std::uint8_t> body;
        const char* error_reason;
    };
    // The certificate length 0x0401 is 1025. No random or certificate bytes follow, yet the
    // expected error is about the length, so lengths are judged before the data is read.
    std::vector<std::uint8_t> cert1025 = hex("01 00 00 00 02 00 00 00 20 00 00 00 01 04 00 00");
    // With method and level both zero the body ends after eight bytes, so the trailing DE AD is
    // ignored. A random length of 0x1F, 31, is refused because it has to be 32.
    const Case cases[] = {
        {hex("00 00 00 00 00 00 00 00 DE AD"), nullptr},
        {with_random, nullptr},
        {hex("04 00 00 00 00 00 00 00"), "invalid encryption method"},
        {hex("00 00 00 00 05 00 00 00"), "invalid encryption level"},
        {hex("01 00 00 00 02 00 00 00 1F 00 00 00 00 00 00 00"), "Invalid server random length"},
        {cert1025, "Invalid server certificate length"},
    };
    for (const auto& c : cases) {
        auto r = marlrdp_core::decode<ServerSecurityData>(c.body);
        if (c.error_reason) {
            ASSERT_FALSE(r);
            EXPECT_EQ(invalid_field_reason(r.error()), c.error_reason);
        } else {
            ASSERT_TRUE(r) << r.error();
        }
    }
    EXPECT_EQ(marlrdp_core::decode<ServerSecurityData>(cases[0].body).value(), ServerSecurityData::no_security());
    auto level2 = marlrdp_core::decode<ServerSecurityData>(with_random).value();
    EXPECT_EQ(level2.server_cert, hex("AA BB"));
    EXPECT_TRUE(level2.server_random.has_value());
    EXPECT_EQ(marlrdp_core::encode_vec(level2).value(), with_random);
    // A level other than zero requires the two length fields even when the method is zero.
    EXPECT_FALSE(marlrdp_core::decode<ServerSecurityData>(hex("00 00 00 00 02 00 00 00")));
}

TEST(GccNetwork, ChannelNamesAndBlocks) {
    EXPECT_EQ(ChannelName::from_utf8("cliprdr")->as_bytes(), (std::array<std::uint8_t, 8>{'c', 'l', 'i', 'p', 'r', 'd', 'r', 0}));
    // Names hold at most seven characters and a zero byte; longer ones are cut silently.
    EXPECT_EQ(ChannelName::from_utf8("abcdefghijkl")->as_str(), "abcdefg");
    EXPECT_EQ(ChannelName::from_utf8("ab\xC3\xA9"), std::nullopt);
    // Characters past the cut are not checked, so the non-ASCII one here does no harm, whereas the
    // one within the first seven above is refused.
    EXPECT_EQ(ChannelName::from_utf8("abcdefg\xC3\xA9"), ChannelName::literal("abcdefg"));
    // Raw bytes may lack the terminating zero. The name is then kept, but it has no text form.
    EXPECT_EQ(ChannelName::from_raw({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}).as_str(), std::nullopt);

    ClientNetworkData net;
    // More than the 31 channels a block can carry; encoding drops the surplus instead of failing.
    net.channels.assign(40, ChannelDef{ChannelName::literal("rdpsnd"), network_data::ChannelOption::INITIALIZED});
    ClientGccBlocks blocks{basic_core(), {}, net, {}, {}, {}, {}, {}};
    auto bytes = marlrdp_core::encode_vec(blocks).value();
    // Core 132, security 12 and network 4 + 4 + 31 x 12 = 380. The network block therefore starts
    // at 144, with its length at 146 and its count at 148.
    ASSERT_EQ(bytes.size(), 132u + 12u + 380u);
    EXPECT_EQ(bytes[144 + 2], 380 & 0xFF);
    EXPECT_EQ(bytes[144 + 3], 380 >> 8);
    EXPECT_EQ(bytes[144 + 4], 31);

    // Three ids make 2 + 2 + 6 = 10 bytes, padded to 12; two ids make 8 and need no padding.
    // Decoding must also accept an odd count without the padding, as the next case shows.
    EXPECT_EQ((ServerNetworkData{{1, 2, 3}, 1003}.size()), 12u);
    EXPECT_EQ((ServerNetworkData{{1, 2}, 1003}.size()), 8u);
    auto no_pad = marlrdp_core::decode<ServerNetworkData>(hex("EB 03 03 00 EC 03 ED 03 EE 03"));
    ASSERT_TRUE(no_pad);
    EXPECT_EQ(no_pad->channel_ids, (std::vector<std::uint16_t>{1004, 1005, 1006}));

    auto bad_options = marlrdp_core::decode<ChannelDef>(hex("63 6C 69 70 72 64 72 00 01 00 00 00"));
    EXPECT_EQ(invalid_field_reason(bad_options.error()), "invalid channel options");
}

TEST(GccOtherBlocks, ClusterMonitorsAndMultitransport) {
    cluster_data::ClientClusterData cluster{cluster_data::RedirectionFlag::REDIRECTION_SUPPORTED,
                                            cluster_data::RedirectionVersion::V4, 0};
    // 0x0D is the support bit, 1, plus version 4 stored as 3 shifted left by two, 12. In the
    // refused value below, 0x18 holds 6 in the version bits.
    EXPECT_EQ(marlrdp_core::encode_vec(cluster).value(), hex("0D 00 00 00 00 00 00 00"));
    EXPECT_EQ(marlrdp_core::decode<cluster_data::ClientClusterData>(hex("0D 00 00 00 00 00 00 00")).value(), cluster);
    EXPECT_EQ(invalid_field_name(marlrdp_core::decode<cluster_data::ClientClusterData>(hex("18 00 00 00 00 00 00 00")).error()),
              "redirVersion");

    // A monitor to the left of the origin, so signed coordinates must survive. The edges are
    // inclusive: -1920 to -1 is 1920 pixels.
    Monitor left{-1920, 0, -1, 1079, monitor_data::MonitorFlag::PRIMARY};
    EXPECT_EQ(marlrdp_core::decode<Monitor>(marlrdp_core::encode_vec(left).value()).value(), left);
    ClientMonitorData monitors{std::vector<Monitor>(16, left)};
    // Sixteen monitors of 20 bytes, 8 bytes of flags and count, and the 4-byte block header make
    // 332.
    EXPECT_EQ(monitors.size() + 4, 332u);
    EXPECT_TRUE(marlrdp_core::encode_vec(monitors));
    // The seventeenth monitor is an encoding error here, unlike the extended monitor list further
    // down, which is cut to sixteen.
    monitors.monitors.push_back(left);
    EXPECT_EQ(marlrdp_core::encode_vec(monitors).error().to_string(),
              "[<marlrdp_pdu::gcc::monitor_data::ClientMonitorData as marlrdp_core::encode::Encode>::encode] invalid "
              "`nMonitors`: too many monitors");
    EXPECT_EQ(ClientMonitorData{}.size() + 4, 12u);

    using monitor_extended_data::ExtendedMonitorInfo;
    ExtendedMonitorInfo portrait{300, 200, monitor_extended_data::MonitorOrientation::PortraitFlipped, 100, 100};
    auto e = marlrdp_core::encode_vec(portrait).value();
    // The orientation is stored in degrees: flipped portrait is 270, 0x010E, in little-endian
    // order at bytes 8 and 9. 45 fits the field but is not one of the accepted angles.
    EXPECT_EQ(e[8], 0x0E);
    EXPECT_EQ(e[9], 0x01);
    e[8] = 45;
    e[9] = 0;
    EXPECT_EQ(invalid_field_reason(marlrdp_core::decode<ExtendedMonitorInfo>(e).error()), "invalid monitor orientation");
    ClientMonitorExtendedData ext{std::vector<ExtendedMonitorInfo>(20, portrait)};
    auto ext_bytes = marlrdp_core::encode_vec(ext).value();
    // Of twenty entries sixteen are written: 16 x 20, plus 12 bytes of flags, entry size and
    // count, plus the block header.
    EXPECT_EQ(ext_bytes.size() + 4, 336u);
    EXPECT_EQ(ext_bytes[8], 16);
    // The second field gives an entry size of 24 where an entry takes 20, so the data is refused
    // before the count of 255 matters.
    EXPECT_EQ(invalid_field_reason(
                  marlrdp_core::decode<ClientMonitorExtendedData>(hex("00 00 00 00 18 00 00 00 FF 00 00 00")).error()),
              "invalid size");

    auto mt = marlrdp_core::decode<MultiTransportChannelData>(hex("00 00 FF FF"));
    EXPECT_EQ(mt->flags.bits(), 0xFFFF0000u);
}

TEST(GccConference, RequestLengths) {
    // Core with optional data sized so that the blocks are 115 bytes: impossible with a 132-byte
    // core, so measure the framing with cluster-free sets of known sizes instead.
    auto blocks = ClientGccBlocks{basic_core(), {}, {}, {}, {}, {}, {}, {}};
    ASSERT_EQ(blocks.size(), 132u + 12u);
    auto request = conference_create::ConferenceCreateRequest::make(blocks).value();
    auto bytes = marlrdp_core::encode_vec(request).value();
    // Both user-data lengths exceed 127 and so take two bytes each; size() has to allow for that
    // to match the output.
    EXPECT_EQ(bytes.size(), request.size());
    // n = 144: user-data length 80 90; L = 12 + 2 + 144 = 158: 80 9E.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 23),
              hex("00 05 00 14 7C 00 01 80 9E 00 08 00 10 00 01 C0 00 44 75 63 61 80 90"));
    EXPECT_EQ(bytes[23], 0x01);  // core block first
    EXPECT_EQ(bytes[24], 0xC0);
    EXPECT_EQ(bytes[23 + 132], 0x02);  // then security
    auto back = marlrdp_core::decode<conference_create::ConferenceCreateRequest>(bytes);
    ASSERT_TRUE(back) << back.error();
    // Also shows that blocks left out of the request come back absent, not as default values.
    EXPECT_EQ(back->gcc_blocks(), blocks);
}

TEST(GccConference, MultitransportBeforeMonitorExtended) {
    ClientGccBlocks blocks{basic_core(), {}, {}, {}, {}, {}, MultiTransportChannelData{}, ClientMonitorExtendedData{}};
    auto bytes = marlrdp_core::encode_vec(blocks).value();
    // Multitransport, type 0xC00A, is written ahead of the extended monitors, type 0xC008, so the
    // order does not follow the type numbers. It takes 8 bytes, which puts the next block at 152.
    EXPECT_EQ(bytes[144], 0x0A);
    EXPECT_EQ(bytes[145], 0xC0);
    EXPECT_EQ(bytes[152], 0x08);
    EXPECT_EQ(bytes[153], 0xC0);
}

TEST(GccConference, ResponseDecodeCases) {
    const auto good = cat({kServerCore, kServerSecurity, kServerNetwork});
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    constexpr const char* ctx =
        "[<marlrdp_pdu::gcc::conference_create::ConferenceCreateResponse as marlrdp_core::decode::Decode<'_>>::decode] ";
    const Case cases[] = {
        {response(good), nullptr},
        {response(good, "01 02"), "invalid `ConferenceCreateResponse::tag` at offset 13: Got unexpected ConferenceCreateResponse tag"},
        {response(good, "01 01", "01"), "invalid `ConferenceCreateResponse::result` at offset 14: Got invalid ConferenceCreateResponse result"},
        {response(good, "01 01", "00", "02"),
         "invalid `ConferenceCreateResponse` at offset 15: Got invalid ConferenceCreateResponse number of sets (expected 1)"},
        {response(good, "01 01", "00", "01", "4D 63 44 6F"),
         "invalid `ConferenceCreateResponse` at offset 21: Got invalid H221NonStandard server-to-client key"},
    };
    for (const auto& c : cases) {
        ReadCursor src(c.bytes);
        auto r = conference_create::ConferenceCreateResponse::decode(src);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), std::string(ctx) + c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            // The user id travels as an offset from 1001: 0x76A6 is 30374, which gives 31375.
            EXPECT_EQ(r->user_id(), 0x76A6 + 1001);
            EXPECT_EQ(r->gcc_blocks().channel_ids(), std::vector<std::uint16_t>{1004});
        }
    }
    // The object identifier announces five bytes and none follow. The outer error text says
    // little, so the cause is checked through source().
    const auto empty_oid = hex("00 05");
    ReadCursor src(empty_oid);
    auto r = conference_create::ConferenceCreateResponse::decode(src);
    EXPECT_EQ(r.error().to_string(), "[value] other ()");
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_EQ(r.error().source()->to_string(), "not enough bytes to read PEM element: 0 bytes availables, required 1 bytes");
}

TEST(GccServerBlocks, DispatchAndRequiredBlocks) {
    struct Case {
        std::vector<std::uint8_t> blocks;
        const char* error;  // the reason, or nullptr
    };
    // The blocks 0x0C06 and 0x0C09 are stepped over by their length without upsetting their
    // neighbours. A length of 4, a header with no body, is refused, and so is a length beyond the
    // input. When several required blocks are missing, the core is reported before security and
    // network.
    const Case cases[] = {
        {cat({kServerCore, block(0x0C06, hex("FF")), block(0x0C09, hex("FF FF")), kServerSecurity, kServerNetwork}), nullptr},
        {cat({kServerCore, hex("06 0C 04 00")}), "invalid UserDataHeader length"},
        {cat({kServerCore, hex("06 0C 10 00 01")}), "not enough"},
        {cat({kServerSecurity}), "required GCC core is absent"},
        {cat({kServerCore, kServerNetwork}), "required GCC security is absent"},
        {cat({kServerCore, kServerSecurity}), "required GCC network is absent"},
        {cat({kServerCore, kServerSecurity, kServerNetwork, block(0x0C04, hex("EF"))}), "not enough"},
    };
    for (const auto& c : cases) {
        auto r = decode_server(c.blocks);
        if (!c.error) {
            ASSERT_TRUE(r) << r.error();
        } else if (std::string_view(c.error) == "not enough") {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().kind().is<marlrdp_core::error::NotEnoughBytes>()) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(invalid_field_reason(r.error()), c.error);
        }
    }
    // When a block type appears twice the later one wins: channels 1008 and 1009 replace 1004.
    auto two_networks = decode_server(cat({kServerCore, kServerSecurity, kServerNetwork,
                                           block(0x0C03, hex("EB 03 02 00 F0 03 F1 03"))}));
    EXPECT_EQ(two_networks->channel_ids(), (std::vector<std::uint16_t>{1008, 1009}));
    auto msg = decode_server(cat({kServerCore, kServerSecurity, kServerNetwork, block(0x0C04, hex("F0 03 77"))}));
    EXPECT_EQ(msg->message_channel->mcs_message_channel_id, 1008);
    // The reported offset 0 counts from the start of the block's body, not from the start of the
    // whole list.
    auto short_msg = decode_server(cat({kServerCore, kServerSecurity, kServerNetwork, block(0x0C04, hex("EF"))}));
    EXPECT_EQ(short_msg.error().to_string(),
              "[<marlrdp_pdu::gcc::message_channel_data::ServerMessageChannelData as marlrdp_core::decode::Decode<'_>>::"
              "decode] not enough bytes provided to decode at offset 0: received 1 bytes, expected 2 bytes");
    // The core body ends after its version. The security block that follows must not be taken for
    // the missing optional fields, so each block is decoded within its own length.
    auto core_only = decode_server(cat({block(0x0C01, hex("04 00 08 00")), kServerSecurity, kServerNetwork}));
    EXPECT_FALSE(core_only->core.optional_data.client_requested_protocols);
}

TEST(GccConference, SizeInvariants) {
    // 144 (core and security) + 12 + 20 x 3268 (monitors) + 8 (message channel) = 65524 bytes.
    ClientGccBlocks big{basic_core(), {}, {}, {}, ClientMonitorData{std::vector<Monitor>(3268)}, ClientMessageChannelData{}, {}, {}};
    ASSERT_EQ(big.size(), 65524u);
    auto refused = conference_create::ConferenceCreateRequest::make(big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(),
              marlrdp_core::DecodeErrorKind(marlrdp_core::error::InvalidField{
                  "gcc_blocks", "gcc_blocks.size() + CONFERENCE_REQUEST_CONNECT_PDU_SIZE > u16::MAX", std::nullopt}));
    // Removing the 8-byte message channel leaves 65516 bytes. Since 65524 is refused and 65516
    // accepted, the constant that make() adds must lie between 12 and 19.
    big.message_channel.reset();
    auto accepted = conference_create::ConferenceCreateRequest::make(big);
    ASSERT_TRUE(accepted);
    // Accepted, but the PER lengths of the framing carry 15 bits: encoding refuses it.
    auto encoded = marlrdp_core::encode_vec(*accepted);
    ASSERT_FALSE(encoded);
    // 3268 monitors are also far over the limit of sixteen, but the framing length is checked
    // before the blocks are written, so this is the error that appears.
    EXPECT_EQ(invalid_field_name(encoded.error()), "gccBlocksLen");
}

TEST(GccDebug, TypeNameAndFieldsInOrder) {
    EXPECT_EQ(debug_string(ServerNetworkData{{1004, 1005}, 1003}),
              "ServerNetworkData { channel_ids: [1004, 1005], io_channel: 1003 }");
    // The version prints in decimal, 0x00080004 being 524292, while flag types print in
    // hexadecimal.
    EXPECT_EQ(debug_string(core_data::RdpVersion{0x00080004}), "RdpVersion(524292)");
    EXPECT_EQ(debug_string(ChannelDef{ChannelName::literal("cliprdr"), network_data::ChannelOption::COMPRESS_RDP}),
              "ChannelDef { name: ChannelName(\"cliprdr\"), options: ChannelOptions(0x800000) }");
    // The certificate is shown only by its byte count, not its content.
    EXPECT_EQ(debug_string(ServerSecurityData::no_security()),
              "ServerSecurityData { encryption_method: EncryptionMethod(0x0), encryption_level: None, server_random: "
              "None, server_cert: [0 bytes] }");
    // A type without fields prints as its bare name, with no braces.
    EXPECT_EQ(debug_string(ClientMessageChannelData{}), "ClientMessageChannelData");
}
