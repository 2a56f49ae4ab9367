// The client end of the display control channel "Microsoft::Windows::RDS::DisplayControl".
//
//   auto display = std::make_unique<DisplayControlClient>();           // capabilities ignored
//   dvc.with_dynamic_channel(std::move(display));                      // before connecting
//   ...
//   if (auto found = dvc.get_dvc_mut<DisplayControlClient>(); found && found->first->is_ready()) {
//       auto [w, h] = pdu::MonitorLayoutEntry::adjust_display_size(width, height);
//       auto messages = found->first->encode_single_primary_monitor(found->second, w, h, std::nullopt, std::nullopt);
//       // send *messages on the static channel "drdynvc"
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "marlrdp-displaycontrol/pdu.h"
#include "marlrdp-dvc/dvc.h"
#include "marlrdp-svc/svc.h"

namespace marlrdp_displaycontrol::client {

class DisplayControlClient final : public marlrdp_dvc::DvcClientProcessor {
public:
    static constexpr std::string_view DVC_TYPE_NAME = "marlrdp_displaycontrol::client::DisplayControlClient";
    static constexpr std::string_view CHANNEL_NAME = "Microsoft::Windows::RDS::DisplayControl";

    // Called for every capabilities message; what it returns is sent on the channel.
    using CapabilitiesCallback =
        std::move_only_function<marlrdp_dvc::DvcResult(const pdu::DisplayControlCapabilities&)>;

    // Without a callback the capabilities are ignored and nothing is answered.
    explicit DisplayControlClient(CapabilitiesCallback callback = {}) : capabilities_callback_(std::move(callback)) {}

    // A capabilities message has been received.
    bool is_ready() const { return ready_; }

    // One primary monitor of the given size as the static-channel messages for "drdynvc".
    [[nodiscard]] marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> encode_single_primary_monitor(
        std::uint32_t channel_id, std::uint32_t width, std::uint32_t height,
        std::optional<std::uint32_t> desktop_scale_factor,
        std::optional<std::pair<std::uint32_t, std::uint32_t>> physical_size) const;

    // DvcProcessor
    std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
    std::string_view channel_name() const override { return CHANNEL_NAME; }
    marlrdp_dvc::DvcResult start(std::uint32_t) override { return marlrdp_dvc::DvcMessages{}; }
    marlrdp_dvc::DvcResult process(std::uint32_t channel_id, std::span<const std::uint8_t> payload) override;
    // No display control message is larger than a layout of 1024 monitors.
    std::size_t max_message_size() const override { return pdu::MAX_PDU_SIZE; }

private:
    CapabilitiesCallback capabilities_callback_;
    bool ready_ = false;
};

}  // namespace marlrdp_displaycontrol::client
