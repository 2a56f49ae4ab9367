/*
 * Checks the display control server alone, then together with its client over dynamic channels.
 * The first two tests call the server directly: start must yield one fixed capabilities message,
 * and process must hand a decoded layout to the handler while returning no reply. The loopback
 * test wires a real client and server together, so capabilities travel one way before a resize
 * travels the other. A recording handler writes into storage shared with the test, which is how
 * results stay visible after the server has taken ownership of the handler.
 */
#include <gtest/gtest.h>

#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-displaycontrol/server.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-dvc/server.h"
#include "marlrdp-dvc/tests/support/dvc_test_support.h"
#include "marlrdp-dvc/tests/support/loopback.h"

using namespace marlrdp_displaycontrol;
using dvc_test::Bytes;

namespace {

struct Layouts {
    std::vector<pdu::DisplayControlMonitorLayout> received;
};

class Handler final : public server::MonitorLayoutHandler {
public:
    // The list is shared because the server owns the handler through a unique_ptr, leaving the
    // test no other way to reach what was recorded.
    explicit Handler(std::shared_ptr<Layouts> out) : out_(std::move(out)) {}
    void handle_monitor_layout(pdu::DisplayControlMonitorLayout layout) override {
        out_->received.push_back(std::move(layout));
    }

private:
    std::shared_ptr<Layouts> out_;
};

Bytes encoded(const marlrdp_dvc::DvcMessages& messages, std::size_t i) {
    return *marlrdp_core::encode_vec(*messages.at(i));
}

TEST(DisplayControlServer, AnnouncesOneMonitorOfAtMost3840By2400) {
    auto layouts = std::make_shared<Layouts>();
    server::DisplayControlServer display(std::make_unique<Handler>(layouts));
    EXPECT_EQ(display.channel_name(), "Microsoft::Windows::RDS::DisplayControl");
    // Two ids on the same object show that the announcement neither depends on the channel id nor
    // changes when start runs again.
    for (std::uint32_t id : {1u, 7u}) {
        auto start = display.start(id);
        ASSERT_TRUE(start);
        ASSERT_EQ(start->size(), 1u);
        // Five little-endian 32-bit fields: type 5, total length 20, one monitor, then 0x0F00 =
        // 3840 and 0x0960 = 2400.
        EXPECT_EQ(encoded(*start, 0),
                  dvc_test::bytes({5, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x0F, 0, 0, 0x60, 0x09, 0, 0}));
    }
}

TEST(DisplayControlServer, HandsLayoutsOverAsDecoded) {
    auto layouts = std::make_shared<Layouts>();
    server::DisplayControlServer display(std::make_unique<Handler>(layouts));

    // Two primary monitors, which a client could not construct, reach the handler unchanged.
    auto a = *pdu::MonitorLayoutEntry::new_primary(1920, 1080);
    auto b = *pdu::MonitorLayoutEntry::new_primary(800, 600);
    // Places the second monitor at the right edge of the first, which spans x from 0 to 1919, so
    // the two differ in position as well as size.
    b.left = 1920;
    const pdu::DisplayControlMonitorLayout two{{a, b}};
    const Bytes message = *marlrdp_core::encode_vec(pdu::DisplayControlPdu{two});
    auto r = display.process(3, message);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    ASSERT_EQ(layouts->received.size(), 1u);
    EXPECT_EQ(layouts->received[0], two);

    // Capabilities from the client: no reply, nothing for the handler.
    const Bytes caps =
        *marlrdp_core::encode_vec(pdu::DisplayControlPdu{*pdu::DisplayControlCapabilities::create(2, 100, 100)});
    auto ignored = display.process(3, caps);
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(ignored->empty());

    Bytes unknown = caps;
    // Only the low byte of the type field changes, so the length and body stay well formed and the
    // type alone causes the decode error.
    unknown[0] = 3;
    auto e = display.process(3, unknown);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind().kind, marlrdp_pdu::PduErrorKind::Case::Decode);
    EXPECT_EQ(
        e.error().context(),
        "<marlrdp_displaycontrol::server::DisplayControlServer as marlrdp_dvc::DvcProcessor>::process::{{closure}}");
    EXPECT_EQ(dvc_test::inner_what(e.error()), "Type: Unknown display control PDU type");
    // Still the one layout from the first message: neither the capabilities nor the failed decode
    // reached the handler.
    EXPECT_EQ(layouts->received.size(), 1u);
}

// Client and server over the dynamic channel layer: the server's capabilities make the client
// ready, and the client's resize arrives at the server's handler.
TEST(DisplayControlLoopback, CapabilitiesThenResize) {
    auto layouts = std::make_shared<Layouts>();
    // The client's callback holds a reference to this vector, so it is declared before the link
    // that owns the client and is destroyed after it.
    std::vector<pdu::DisplayControlCapabilities> seen;
    auto dvc_client = std::make_unique<marlrdp_dvc::client::DrdynvcClient>();
    dvc_client->with_dynamic_channel(std::make_unique<client::DisplayControlClient>(
        [&seen](const pdu::DisplayControlCapabilities& caps) -> marlrdp_dvc::DvcResult {
            seen.push_back(caps);
            return marlrdp_dvc::DvcMessages{};
        }));
    auto dvc_server = std::make_unique<marlrdp_dvc::server::DrdynvcServer>();
    ASSERT_TRUE(dvc_server->add_dynamic_channel(
        std::make_unique<server::DisplayControlServer>(std::make_unique<Handler>(layouts))));

    dvc_test::Loopback link(std::move(dvc_client), std::move(dvc_server));
    link.start();
    ASSERT_TRUE(link.errors.empty()) << link.errors[0];
    ASSERT_EQ(seen.size(), 1u);
    // One monitor times 3840 times 2400 gives 9216000, so the limits survived the trip through
    // both channel layers.
    EXPECT_EQ(seen[0].max_monitor_area, 9216000u);

    auto found = link.client<marlrdp_dvc::client::DrdynvcClient>()->get_dvc<client::DisplayControlClient>();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->first->is_ready());
    // The channel id found with the client is passed along because the encoded messages must be
    // addressed to that open channel.
    auto resize = found->first->encode_single_primary_monitor(found->second, 2560, 1440, 150, std::pair{600u, 340u});
    ASSERT_TRUE(resize);
    link.to_server(std::move(*resize));
    ASSERT_TRUE(link.errors.empty()) << link.errors[0];
    ASSERT_EQ(layouts->received.size(), 1u);
    const auto& monitor = layouts->received[0].monitors.at(0);
    EXPECT_TRUE(monitor.is_primary);
    EXPECT_EQ(monitor.width, 2560u);
    EXPECT_EQ(monitor.height, 1440u);
    EXPECT_EQ(monitor.desktop_scale_factor, 150u);
    EXPECT_EQ(monitor.physical_width, 600u);
}

}  // namespace
