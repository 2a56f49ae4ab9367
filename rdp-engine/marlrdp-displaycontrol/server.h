// The server end of the display control channel "Microsoft::Windows::RDS::DisplayControl".
//
//   class Layouts final : public DisplayControlServer::MonitorLayoutHandler {
//       void handle_monitor_layout(pdu::DisplayControlMonitorLayout layout) override { ... }
//   };
//   drdynvc_server.add_dynamic_channel(std::make_unique<DisplayControlServer>(std::make_unique<Layouts>()));
//
// When the channel opens it announces one monitor of at most 3840 × 2400 pixels; every layout the
// client sends goes to the handler as decoded (only the per-entry checks of the decoder apply).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "marlrdp-displaycontrol/pdu.h"
#include "marlrdp-dvc/dvc.h"
#include "marlrdp-dvc/server.h"

namespace marlrdp_displaycontrol::server {

// The owner's receiver of the client's monitor layouts.
class MonitorLayoutHandler {
public:
    virtual ~MonitorLayoutHandler() = default;
    virtual void handle_monitor_layout(pdu::DisplayControlMonitorLayout layout) = 0;
};

class DisplayControlServer final : public marlrdp_dvc::server::DvcServerProcessor {
public:
    static constexpr std::string_view DVC_TYPE_NAME = "marlrdp_displaycontrol::server::DisplayControlServer";
    static constexpr std::string_view CHANNEL_NAME = "Microsoft::Windows::RDS::DisplayControl";
    static constexpr std::uint32_t MAX_NUM_MONITORS = 1;
    static constexpr std::uint32_t MAX_MONITOR_AREA_FACTOR_A = 3840;
    static constexpr std::uint32_t MAX_MONITOR_AREA_FACTOR_B = 2400;

    explicit DisplayControlServer(std::unique_ptr<MonitorLayoutHandler> handler) : handler_(std::move(handler)) {}

    // DvcProcessor
    std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
    std::string_view channel_name() const override { return CHANNEL_NAME; }
    // The capabilities message.
    marlrdp_dvc::DvcResult start(std::uint32_t channel_id) override;
    // A layout goes to the handler; a client's capabilities are ignored. Nothing is answered.
    marlrdp_dvc::DvcResult process(std::uint32_t channel_id, std::span<const std::uint8_t> payload) override;
    std::size_t max_message_size() const override { return pdu::MAX_PDU_SIZE; }

private:
    std::unique_ptr<MonitorLayoutHandler> handler_;
};

}  // namespace marlrdp_displaycontrol::server
