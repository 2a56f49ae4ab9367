// The client end of the pen and touch input channel "Microsoft::Windows::RDS::Input" (MS-RDPEI).
//
//   auto input = std::make_unique<RdpeiClient>(pdu::RdpInputProtocolVersion::V300,
//                                              pdu::CsReadyFlag::SHOW_TOUCH_VISUALS, 10);
//   dvc.with_dynamic_channel(std::move(input));
//   ...  // the server's SC_READY is answered with CS_READY; then, while ready and not suspended:
//   auto messages = client->encode_touch_event(channel_id, std::move(touch));   // for "drdynvc"
//
// The client refuses input until the handshake and while the server has suspended it; pen input
// needs a negotiated version of 2.0 or newer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "marlrdp-dvc/dvc.h"
#include "marlrdp-rdpei/pdu.h"
#include "marlrdp-svc/svc.h"

namespace marlrdp_rdpei {

// The channel name MS-RDPEI assigns to the input channel.
inline constexpr std::string_view CHANNEL_NAME = "Microsoft::Windows::RDS::Input";

namespace client {

class RdpeiClient final : public marlrdp_dvc::DvcClientProcessor {
public:
    static constexpr std::string_view DVC_TYPE_NAME = "marlrdp_rdpei::client::RdpeiClient";

    RdpeiClient(pdu::RdpInputProtocolVersion highest_version, pdu::CsReadyFlags requested_flags,
                std::uint16_t max_touch_contacts)
        : highest_version_(highest_version),
          requested_flags_(requested_flags),
          max_touch_contacts_(max_touch_contacts) {}

    // An SC_READY has been answered.
    bool is_ready() const { return ready_; }
    // The server has suspended input.
    bool is_suspended() const { return suspended_; }
    // The version in force after the last SC_READY (V100 before any).
    pdu::RdpInputProtocolVersion negotiated_version() const { return negotiated_; }
    std::optional<pdu::ScReadyFeatures> server_features() const { return server_features_; }

    // The messages to send on "drdynvc", or an encode error when the input cannot go now.
    [[nodiscard]] marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> encode_touch_event(
        std::uint32_t channel_id, pdu::TouchEventPdu touch) const;
    [[nodiscard]] marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> encode_pen_event(
        std::uint32_t channel_id, pdu::PenEventPdu pen) const;
    // Needs readiness only: a suspension does not stop it.
    [[nodiscard]] marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> encode_dismiss_hovering(
        std::uint32_t channel_id, std::uint8_t contact_id) const;

    // DvcProcessor
    std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
    std::string_view channel_name() const override { return CHANNEL_NAME; }
    // The client speaks first only in answer to SC_READY.
    marlrdp_dvc::DvcResult start(std::uint32_t) override { return marlrdp_dvc::DvcMessages{}; }
    marlrdp_dvc::DvcResult process(std::uint32_t channel_id, std::span<const std::uint8_t> payload) override;

private:
    pdu::RdpInputProtocolVersion highest_version_;
    pdu::CsReadyFlags requested_flags_;
    std::uint16_t max_touch_contacts_;
    std::optional<pdu::ScReadyFeatures> server_features_;
    pdu::RdpInputProtocolVersion negotiated_ = pdu::RdpInputProtocolVersion::V100;
    bool ready_ = false;
    bool suspended_ = false;
};

}  // namespace client
}  // namespace marlrdp_rdpei
