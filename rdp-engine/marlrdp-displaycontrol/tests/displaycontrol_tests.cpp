/*
 * Checks the display control messages and the client built on them, from single fields up to a
 * client driven by the dynamic channel layer. Small builders write wire bytes by hand, so encoding
 * and decoding are compared with an independent layout instead of with each other. The message
 * tests use tables of inputs, with an empty expected string standing for success and other strings
 * giving the exact error. The client tests then feed the same hand-built bytes to process and
 * watch the ready state, which the server's capabilities turn on.
 */
#include <gtest/gtest.h>

#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-displaycontrol/pdu.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-dvc/tests/support/dvc_test_support.h"

using namespace marlrdp_displaycontrol::pdu;
using dvc_test::Bytes;
using dvc_test::what;
using marlrdp_displaycontrol::client::DisplayControlClient;

namespace {

// Appends the low byte first, so 1920 (0x780) becomes 80 07 00 00.
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) put32(b, v);
    return b;
}
// The default length 20 is the 8-byte header plus the 12-byte body. Passing another length changes
// only the header field, not the bytes produced, which is how a case makes the two disagree.
Bytes caps_message(std::uint32_t n, std::uint32_t a, std::uint32_t b, std::uint32_t length = 20) {
    return words({5, length, n, a, b});
}
// Ten 32-bit words make the 40 bytes of an entry: flags, left, top, width, height, two physical
// sides, orientation and two scale factors. Flags 1 marks the primary monitor.
Bytes entry(std::uint32_t flags, std::uint32_t width, std::uint32_t height) {
    return words({flags, 0, 0, width, height, 0, 0, 0, 0, 0});
}
// The length counts the 8-byte header, 8 bytes for entry size and entry count, then 40 bytes an
// entry, so one entry gives 56. Callers that need a bad field patch the result or use words
// directly.
Bytes layout_message(std::initializer_list<Bytes> entries) {
    Bytes b = words(
        {2, static_cast<std::uint32_t>(16 + 40 * entries.size()), 40, static_cast<std::uint32_t>(entries.size())});
    for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
    return b;
}
DecodeResult<DisplayControlPdu> decode(const Bytes& b) {
    ReadCursor src(b);
    return DisplayControlPdu::decode(src);
}

// Besides the messages themselves, the table pins the order of the decoder's checks, because
// several inputs break more than one rule and just one error is expected.
TEST(DisplayControlPdu, DecodeTable) {
    struct Case {
        const char* what_for;
        Bytes input;
        std::string expected;  // empty: decodes
    };
    // Length 21 agrees with the 21 bytes present, so the length check passes and the leftover byte
    // is noticed after the body is decoded. In mismatched the header still says 20 for 21 bytes,
    // which fails earlier, at the length check.
    Bytes long_caps = caps_message(1, 2, 3, 21);
    long_caps.push_back(0);
    Bytes mismatched = caps_message(1, 2, 3, 20);
    mismatched.push_back(0);
    Bytes bad_size = layout_message({entry(1, 1920, 1080)});
    // Byte 8 is the first after the header, the low byte of the entry size word, so 40 becomes 41
    // while the rest of the message stays valid.
    bad_size[8] = 41;
    // The message claims 1025 entries but carries none. Getting the monitor count error instead of
    // NotEnoughBytes shows that the count is checked before entries are read.
    Bytes too_many = words({2, 16, 40, 1025});
    // The two-primaries and no-primary layouts are expected to decode: the rule of exactly one
    // primary belongs to DisplayControlMonitorLayout::create, not to the decoder. Odd widths are
    // refused here, whereas the entry constructors round them down.
    const Case cases[] = {
        {"capabilities", caps_message(1, 3840, 2400), ""},
        {"capabilities at the limits", caps_message(1024, 16384, 16384), ""},
        {"capabilities of zero", caps_message(0, 0, 0), ""},
        {"short header", words({5}), "NotEnoughBytes(4/8)"},
        {"Length 7, unknown type", words({9, 7}), "Length: Display control PDU length is too small"},
        {"Length beyond the bytes", caps_message(1, 2, 3, 24),
         "Length: Display control PDU length does not match the payload size"},
        {"extra byte, Length 20", mismatched, "Length: Display control PDU length does not match the payload size"},
        {"extra byte, Length 21", long_caps, "Length: trailing bytes after display control PDU body"},
        {"unknown type", words({3, 8}), "Type: Unknown display control PDU type"},
        {"short capabilities", words({5, 16, 1, 2}), "NotEnoughBytes(8/12)"},
        {"1025 monitors", caps_message(1025, 1, 1), "NumMonitors: Too many monitors"},
        {"area factor 16385", caps_message(1, 16385, 1), "MaxMonitorAreaFactor: Invalid monitor area factor"},
        {"layout", layout_message({entry(1, 1920, 1080)}), ""},
        {"two primaries", layout_message({entry(1, 1920, 1080), entry(1, 800, 600)}), ""},
        {"no primary", layout_message({entry(0, 1920, 1080)}), ""},
        {"entry size 41", bad_size, "MonitorLayoutSize: Monitor layout size is invalid"},
        {"1025 entries", too_many, "NumMonitors: Too many monitors"},
        {"entries past the end", words({2, 16, 40, 1}), "NotEnoughBytes(0/40)"},
        {"odd width", layout_message({entry(1, 201, 1080)}), "Width: Monitor width cannot be odd"},
        {"narrow", layout_message({entry(1, 198, 1080)}), "Width: Monitor width is out of range"},
        {"wide", layout_message({entry(1, 8194, 1080)}), "Width: Monitor width is out of range"},
        {"tall", layout_message({entry(1, 1920, 8193)}), "Height: Monitor height is out of range"},
    };
    for (const auto& c : cases) {
        auto r = decode(c.input);
        if (c.expected.empty()) {
            ASSERT_TRUE(r) << c.what_for << ": " << r.error().to_string();
            // Encoding the decoded value must give back the input byte for byte, so a field lost
            // or reordered on either side shows up here.
            EXPECT_EQ(*marlrdp_core::encode_vec(*r), c.input) << c.what_for;
            EXPECT_EQ(r->size(), c.input.size()) << c.what_for;
        } else {
            ASSERT_FALSE(r) << c.what_for;
            EXPECT_EQ(what(r.error()), c.expected) << c.what_for;
        }
    }
    auto big = decode(caps_message(1024, 16384, 16384));
    // 1024 × 16384 × 16384 is 2^38, which does not fit in 32 bits; the product has to be computed
    // in 64 bits.
    EXPECT_EQ(std::get<DisplayControlCapabilities>(big->value).max_monitor_area, 274877906944ull);
    auto err = decode(caps_message(1025, 1, 1));
    // The context names the shared area calculation, although the error surfaced through decoding.
    EXPECT_EQ(err.error().context(), "marlrdp_displaycontrol::pdu::calculate_monitor_area");
    auto small = decode(words({9, 7}));
    EXPECT_EQ(
        small.error().context(),
        "<marlrdp_displaycontrol::pdu::DisplayControlPdu as marlrdp_core::decode::Decode<'_>>::decode::{{closure}}");
}

TEST(DisplayControlPdu, EntryConstructionAndQueries) {
    struct Size {
        std::uint32_t w, h;
        std::string expected;  // "" = ok
        std::uint32_t built_w;
    };
    // Rounding comes before the range check: 8193 becomes 8192 and passes, while 199 becomes 198
    // and fails. 8194 is already even, so it stays too wide. Heights are not required to be even.
    const Size sizes[] = {
        {201, 600, "", 200},
        {8193, 600, "", 8192},
        {199, 600, "Width: Monitor width is out of range", 0},
        {8194, 600, "Width: Monitor width is out of range", 0},
        {800, 199, "Height: Monitor height is out of range", 0},
        {800, 8193, "Height: Monitor height is out of range", 0},
    };
    for (const auto& s : sizes) {
        auto e = MonitorLayoutEntry::new_primary(s.w, s.h);
        if (s.expected.empty()) {
            ASSERT_TRUE(e) << s.w;
            EXPECT_EQ(e->width, s.built_w);
        } else {
            ASSERT_FALSE(e) << s.w;
            EXPECT_EQ(what(e.error()), s.expected);
            EXPECT_EQ(e.error().context(), "marlrdp_displaycontrol::pdu::MonitorLayoutEntry::new_impl");
        }
    }

    const auto primary = *MonitorLayoutEntry::new_primary(800, 600);
    // A primary monitor is tied to the origin, while a secondary one accepts the same offset.
    EXPECT_EQ(what(primary.with_position(10, 0).error()), "Position: Primary monitor position must be (0, 0)");
    const auto secondary = *MonitorLayoutEntry::new_secondary(800, 600);
    auto moved = secondary.with_position(10, 0);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->position(), (std::pair<std::int32_t, std::int32_t>{10, 0}));
    // Writing the field directly goes around with_position. The query then reports no position for
    // a primary away from the origin, instead of returning the invalid pair.
    MonitorLayoutEntry off = primary;
    off.left = 5;
    EXPECT_EQ(off.position(), std::nullopt);

    // One side is valid in each call, so the error must name the side at fault. The limits 10 and
    // 10000 are themselves accepted, as the pair below shows.
    EXPECT_EQ(what(primary.with_physical_dimensions(9, 500).error()), "PhysicalWidth: Physical width is out of range");
    EXPECT_EQ(what(primary.with_physical_dimensions(500, 10001).error()),
              "PhysicalHeight: Physical height is out of range");
    // A new entry holds zeros for the physical size, and the query reads them as absent.
    EXPECT_EQ(primary.physical_dimensions(), std::nullopt);
    EXPECT_EQ(primary.with_physical_dimensions(10, 10000)->physical_dimensions(),
              (std::pair<std::uint32_t, std::uint32_t>{10, 10000}));
    EXPECT_EQ(what(primary.with_desktop_scale_factor(99).error()),
              "DesktopScaleFactor: Desktop scale factor is out of range");
    auto scaled = primary.with_desktop_scale_factor(500);
    EXPECT_EQ(scaled->desktop_scale_factor_value(), 500u);
    // Setting the desktop scale alone leaves the device scale at 0. The single-monitor layout
    // constructor is the one that fills in both.
    EXPECT_EQ(scaled->device_scale_factor, 0u);

    // Each side is clamped to 200 to 8192 and the width is also made even: 1921 × 50 becomes 1920
    // × 200. The largest 32-bit value guards against arithmetic that wraps before clamping.
    const std::pair<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> adjust[] = {
        {{1921, 50}, {1920, 200}},
        {{9001, 9000}, {8192, 8192}},
        {{0, 0}, {200, 200}},
        {{201, 8192}, {200, 8192}},
        {{0xFFFFFFFF, 0xFFFFFFFF}, {8192, 8192}}};
    for (const auto& [in, out] : adjust) {
        EXPECT_EQ(MonitorLayoutEntry::adjust_display_size(in.first, in.second), out);
        auto built = MonitorLayoutEntry::new_primary(out.first, out.second);
        ASSERT_TRUE(built);
        EXPECT_EQ(built->width, out.first);  // accepted unchanged
    }
}

// Covers the layout constructors, the size limit of a full layout and the debug text.
TEST(DisplayControlPdu, Layouts) {
    struct Case {
        std::uint32_t w, h;
        std::optional<std::uint32_t> scale;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> physical;
        std::string expected;
        std::uint32_t width, orientation, desktop_scale, device_scale;
    };
    // Orientation is 0 only when the requested width exceeds the height, so a square gets 90. For
    // 1001 × 1000 it is 0 although the stored width is rounded to 1000, so the comparison uses the
    // width before rounding. The last case breaks both width and scale, and the width error wins.
    const Case cases[] = {
        {1920, 1080, {}, {}, "", 1920, 0, 0, 0},
        {1080, 1920, {}, {}, "", 1080, 90, 0, 0},
        {1000, 1000, {}, {}, "", 1000, 90, 0, 0},
        {1001, 1000, {}, {}, "", 1000, 0, 0, 0},
        {1920, 1080, 100, {}, "", 1920, 0, 100, 100},
        {1920, 1080, 99, {}, "DesktopScaleFactor: Desktop scale factor is out of range", 0, 0, 0, 0},
        {1920, 1080, 501, {}, "DesktopScaleFactor: Desktop scale factor is out of range", 0, 0, 0, 0},
        {1920, 1080, {}, std::pair{9u, 500u}, "PhysicalWidth: Physical width is out of range", 0, 0, 0, 0},
        {1920, 1080, {}, std::pair{500u, 10001u}, "PhysicalHeight: Physical height is out of range", 0, 0, 0, 0},
        {100, 1080, 600, {}, "Width: Monitor width is out of range", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto layout = DisplayControlMonitorLayout::new_single_primary_monitor(c.w, c.h, c.scale, c.physical);
        if (!c.expected.empty()) {
            ASSERT_FALSE(layout) << c.w << "x" << c.h;
            EXPECT_EQ(what(layout.error()), c.expected);
            continue;
        }
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->monitors.size(), 1u);
        const auto& m = layout->monitors[0];
        EXPECT_TRUE(m.is_primary);
        EXPECT_EQ(m.left, 0);
        EXPECT_EQ(m.top, 0);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.h);
        EXPECT_EQ(m.orientation, c.orientation);
        EXPECT_EQ(m.desktop_scale_factor, c.desktop_scale);
        EXPECT_EQ(m.device_scale_factor, c.device_scale);
    }

    auto one = DisplayControlMonitorLayout::new_single_primary_monitor(1920, 1080, std::nullopt, std::nullopt);
    // The encoded layout must equal the hand-built message, so the encoder is checked without help
    // from the decoder.
    const Bytes wire = *marlrdp_core::encode_vec(DisplayControlPdu{*one});
    EXPECT_EQ(wire, layout_message({entry(1, 1920, 1080)}));
    EXPECT_EQ(wire.size(), 56u);

    // An empty list has no primary monitor and fails by the same rule as two primaries.
    EXPECT_EQ(what(DisplayControlMonitorLayout::create({}).error()),
              "PrimaryMonitor: There must be exactly one primary monitor");
    const auto p = *MonitorLayoutEntry::new_primary(800, 600);
    EXPECT_EQ(what(DisplayControlMonitorLayout::create({p, p}).error()),
              "PrimaryMonitor: There must be exactly one primary monitor");
    std::vector<MonitorLayoutEntry> many(1025, *MonitorLayoutEntry::new_secondary(800, 600));
    // With one primary in place, the count of 1025 is the only rule broken. Removing the last
    // entry drops a secondary one and leaves exactly 1024, the largest layout accepted.
    many[0] = p;
    EXPECT_EQ(what(DisplayControlMonitorLayout::create(many).error()), "NumMonitors: Too many monitors");
    many.pop_back();
    auto full = DisplayControlMonitorLayout::create(many);
    ASSERT_TRUE(full);
    DisplayControlPdu biggest{*full};
    // 8 + 8 + 40 × 1024 is 40976 bytes, so the constant is an exact bound for a full layout.
    EXPECT_EQ(biggest.size(), MAX_PDU_SIZE);
    EXPECT_EQ(marlrdp_core::encode_vec(biggest)->size(), MAX_PDU_SIZE);

    EXPECT_EQ(DisplayControlPdu{*DisplayControlCapabilities::create(1, 2, 3)}.debug_string(),
              "Caps(DisplayControlCapabilities { max_num_monitors: 1, max_monitor_area_factor_a: 2, "
              "max_monitor_area_factor_b: 3, max_monitor_area: 6 })");
}

// The client

struct Calls {
    // Capabilities in the order the callback got them, including those it went on to refuse.
    std::vector<DisplayControlCapabilities> seen;
    // Tests switch this on between messages to make later callbacks return an error.
    bool fail = false;
};

// The callback holds its own shared_ptr, so the record stays alive as long as the client does and
// the test can read and change it from outside. It records before it checks fail, which lets a
// refused call still be counted.
std::unique_ptr<DisplayControlClient> recording_client(std::shared_ptr<Calls> calls) {
    return std::make_unique<DisplayControlClient>(
        [calls](const DisplayControlCapabilities& caps) -> marlrdp_dvc::DvcResult {
            calls->seen.push_back(caps);
            if (calls->fail) return std::unexpected(marlrdp_pdu::pdu_other_error("callback", "refused"));
            return marlrdp_dvc::DvcMessages{};
        });
}

// One client goes through the messages in sequence, so the ready state and call count asserted at
// each step depend on the steps before.
TEST(DisplayControlClient, ReceivesCapabilities) {
    auto calls = std::make_shared<Calls>();
    auto client = recording_client(calls);
    EXPECT_EQ(client->channel_name(), "Microsoft::Windows::RDS::DisplayControl");
    EXPECT_TRUE(client->start(3)->empty());
    // Closing does not make the client ready, and the same object goes on to process messages
    // below.
    client->close(3);
    EXPECT_FALSE(client->is_ready());

    // A message that fails to decode must reach neither the ready flag nor the callback. The
    // channel error wraps the decode error, so the inner text is compared.
    auto refused = client->process(3, caps_message(1025, 1, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind().kind, marlrdp_pdu::PduErrorKind::Case::Decode);
    EXPECT_EQ(dvc_test::inner_what(refused.error()), "NumMonitors: Too many monitors");
    EXPECT_FALSE(client->is_ready());
    EXPECT_TRUE(calls->seen.empty());

    // A layout is well formed but travels only from client to server, so the client refuses it and
    // stays unready.
    auto layout = client->process(3, layout_message({entry(1, 1920, 1080)}));
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error().kind(),
              marlrdp_pdu::PduErrorKind::other("received unexpected DISPLAYCONTROL_MONITOR_LAYOUT_PDU from server"));
    EXPECT_FALSE(client->is_ready());

    auto ok = client->process(3, caps_message(1, 3840, 2400));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->empty());
    EXPECT_TRUE(client->is_ready());
    ASSERT_EQ(calls->seen.size(), 1u);
    EXPECT_EQ(calls->seen[0].max_monitor_area, 1ull * 3840 * 2400);

    calls->fail = true;
    EXPECT_FALSE(client->process(3, caps_message(1, 3840, 2400)));
    // Readiness gained from the earlier message survives the failed callback, and the count of two
    // shows that the callback did run.
    EXPECT_TRUE(client->is_ready());
    EXPECT_EQ(calls->seen.size(), 2u);

    // A failing callback from the start still leaves the client ready.
    auto second = recording_client(calls);
    EXPECT_FALSE(second->process(3, caps_message(1, 3840, 2400)));
    EXPECT_TRUE(second->is_ready());

    // Without a callback the client still becomes ready and has nothing to send.
    DisplayControlClient silent;
    EXPECT_TRUE(silent.process(3, caps_message(1, 3840, 2400))->empty());
    EXPECT_TRUE(silent.is_ready());
}

// This client has received no capabilities, yet encoding works: encode_single_primary_monitor does
// not require readiness, so checking is_ready is up to the caller.
TEST(DisplayControlClient, EncodesASinglePrimaryMonitor) {
    DisplayControlClient client;
    auto messages = client.encode_single_primary_monitor(3, 1920, 1080, std::nullopt, std::nullopt);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_TRUE((*messages)[0].flags().is_empty());
    const Bytes wire = *(*messages)[0].encode_unframed_pdu();
    // The channel's data header comes first, with channel id 3 as its second byte, and then the
    // 56-byte message.
    EXPECT_EQ(wire, dvc_test::concat(dvc_test::bytes({0x30, 0x03}), layout_message({entry(1, 1920, 1080)})));

    auto narrow = client.encode_single_primary_monitor(3, 100, 1080, std::nullopt, std::nullopt);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(what(narrow.error()), "Width: Monitor width is out of range");
    auto scale = client.encode_single_primary_monitor(3, 1920, 1080, 600, std::nullopt);
    ASSERT_FALSE(scale);
    EXPECT_EQ(what(scale.error()), "DesktopScaleFactor: Desktop scale factor is out of range");
    // The context is that of the validator itself, so errors from building the layout come back
    // directly instead of wrapped as in process.
    EXPECT_EQ(scale.error().context(), "marlrdp_displaycontrol::pdu::validate_desktop_scale_factor");
}

// Through the dynamic channel client: opened by name, readied by the server's capabilities, found
// by type for a resize.
TEST(DisplayControlClient, BehindTheDynamicChannelClient) {
    marlrdp_dvc::client::DrdynvcClient dvc;
    dvc.with_dynamic_channel(std::make_unique<DisplayControlClient>());
    // A registered client cannot be found by type until the server has opened its channel.
    EXPECT_FALSE(dvc.get_dvc<DisplayControlClient>());

    const Bytes create = *marlrdp_core::encode_vec(marlrdp_dvc::pdu::DrdynvcServerPdu{
        marlrdp_dvc::pdu::CreateRequestPdu::build(7, "Microsoft::Windows::RDS::DisplayControl")});
    auto created = dvc.process(create);
    ASSERT_TRUE(created);
    // The reply to the create request carries channel id 7 and a zero status, meaning the channel
    // was accepted.
    EXPECT_EQ(dvc_test::unframed(*created).back(), dvc_test::bytes({0x10, 0x07, 0, 0, 0, 0}));
    EXPECT_EQ(dvc.debug_text(), "DrdynvcClient([Microsoft::Windows::RDS::DisplayControl])");

    // The pair holds the client and its channel id. It is kept across the next process call, so
    // the readiness check below looks at the same object that received the capabilities.
    auto found = dvc.get_dvc_mut<DisplayControlClient>();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, 7u);
    EXPECT_FALSE(found->first->is_ready());

    const Bytes caps = dvc_test::concat(dvc_test::bytes({0x30, 0x07}), caps_message(1, 3840, 2400));
    auto answered = dvc.process(caps);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->empty());
    EXPECT_TRUE(found->first->is_ready());

    auto resize = found->first->encode_single_primary_monitor(found->second, 1280, 720, std::nullopt, std::nullopt);
    ASSERT_TRUE(resize);
    auto batch = marlrdp_dvc::DvcMessageBatch::try_new(7, std::move(*resize));
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->messages().size(), 1u);

    // A message larger than any display control message is dropped by reassembly.
    const Bytes oversized = *marlrdp_core::encode_vec(
        marlrdp_dvc::pdu::DrdynvcServerPdu{marlrdp_dvc::pdu::DrdynvcDataPdu{marlrdp_dvc::pdu::DataFirstPdu::build(
            7, static_cast<std::uint32_t>(MAX_PDU_SIZE + 1), marlrdp_core::CowBytes::owned(Bytes(1590, 0)))}});
    // The first fragment declares a total of 40977 bytes, one above the limit, but brings only
    // 1590. The drop therefore follows from the declared total, and process still succeeds, so the
    // channel remains registered for the lookup below.
    ASSERT_TRUE(dvc.process(oversized));
    auto& buffer = dvc.dynamic_channels().get_by_channel_id_mut(7)->complete_data();
    EXPECT_EQ(buffer.abandoned(), 1u);
}

}  // namespace
