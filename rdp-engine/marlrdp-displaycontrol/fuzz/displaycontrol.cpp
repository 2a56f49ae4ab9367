// Display control messages. The input is one message: whatever decodes must re-encode to its
// size and decode again to the same value; the client and the server must take it without harm; and the
// input's first bytes as a requested size must give a layout that encodes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-displaycontrol/server.h"

namespace {
class Layouts final : public marlrdp_displaycontrol::server::MonitorLayoutHandler {
public:
    void handle_monitor_layout(marlrdp_displaycontrol::pdu::DisplayControlMonitorLayout layout) override {
        if (layout.monitors.size() > marlrdp_displaycontrol::pdu::MAX_MONITORS) std::abort();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marlrdp_displaycontrol;
    const std::span<const std::uint8_t> in(data, size);
    marlrdp_core::ReadCursor src(in);
    if (auto pdu = pdu::DisplayControlPdu::decode(src)) {
        auto bytes = marlrdp_core::encode_vec(*pdu);
        if (!bytes || bytes->size() != pdu->size()) std::abort();
        marlrdp_core::ReadCursor again(*bytes);
        auto back = pdu::DisplayControlPdu::decode(again);
        if (!back || !(*back == *pdu)) std::abort();
        (void)pdu->debug_string();
    }

    client::DisplayControlClient display;
    (void)display.process(1, in);
    server::DisplayControlServer display_server(std::make_unique<Layouts>());
    (void)display_server.process(1, in);

    if (size >= 8) {
        marlrdp_core::ReadCursor sizes(in);
        const std::uint32_t w = sizes.read_u32();
        const std::uint32_t h = sizes.read_u32();
        const auto [aw, ah] = pdu::MonitorLayoutEntry::adjust_display_size(w, h);
        auto messages = display.encode_single_primary_monitor(3, aw, ah, std::nullopt, std::nullopt);
        if (!messages || messages->size() != 1) std::abort();
        (void)display.encode_single_primary_monitor(3, w, h, std::nullopt, std::nullopt);
    }
    return 0;
}
