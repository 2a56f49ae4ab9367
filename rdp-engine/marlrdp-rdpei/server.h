// The server end of the pen and touch input channel "Microsoft::Windows::RDS::Input" (MS-RDPEI).
//
//   class Input final : public RdpeiHandler {
//       void touch(pdu::TouchEventPdu pdu) override { ... }
//   };
//   drdynvc_server.add_dynamic_channel(std::make_unique<RdpeiServer>(pdu::RdpInputProtocolVersion::V300,
//                                                                    std::nullopt, std::make_unique<Input>()));
//
// The channel opens with SC_READY; every input PDU of the client goes to the handler whole, and
// the server never answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "marlrdp-dvc/server.h"
#include "marlrdp-rdpei/client.h"
#include "marlrdp-rdpei/pdu.h"

namespace marlrdp_rdpei::server {

// The host's receiver of client input. Every operation ignores its input unless overridden.
class RdpeiHandler {
public:
    virtual ~RdpeiHandler() = default;
    virtual void cs_ready(pdu::CsReadyPdu pdu) { (void)pdu; }
    virtual void touch(pdu::TouchEventPdu pdu) { (void)pdu; }
    virtual void pen(pdu::PenEventPdu pdu) { (void)pdu; }
    virtual void dismiss_hovering(std::uint8_t contact_id) { (void)contact_id; }
};

class RdpeiServer final : public marlrdp_dvc::server::DvcServerProcessor {
public:
    static constexpr std::string_view DVC_TYPE_NAME = "marlrdp_rdpei::server::RdpeiServer";

    RdpeiServer(pdu::RdpInputProtocolVersion version, std::optional<pdu::ScReadyFeatures> features,
                std::unique_ptr<RdpeiHandler> handler)
        : version_(version), features_(features), handler_(std::move(handler)) {}

    // DvcProcessor
    std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
    std::string_view channel_name() const override { return CHANNEL_NAME; }
    // SC_READY with the configured version and features.
    marlrdp_dvc::DvcResult start(std::uint32_t channel_id) override;
    marlrdp_dvc::DvcResult process(std::uint32_t channel_id, std::span<const std::uint8_t> payload) override;

private:
    pdu::RdpInputProtocolVersion version_;
    std::optional<pdu::ScReadyFeatures> features_;
    std::unique_ptr<RdpeiHandler> handler_;
};

}  // namespace marlrdp_rdpei::server
