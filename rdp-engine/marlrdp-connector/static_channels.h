// The dynamic-channel transport ("drdynvc") as a bare processor until its channel module takes
// over: it announces its channel and ignores what arrives on it. The clipboard channel is
// marlrdp_cliprdr::CliprdrClient (marlrdp-cliprdr/cliprdr.h).
#pragma once

#include <string>

#include "marlrdp-svc/svc.h"

namespace marlrdp_connector {

class DrdynvcChannel final : public marlrdp_svc::SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = "marlrdp_connector::DrdynvcChannel";
    static constexpr int SVC_ORDER = marlrdp_svc::svc_order::DRDYNVC;

    std::string debug_text() const override { return "DrdynvcChannel"; }
    marlrdp_svc::ChannelName channel_name() const override { return marlrdp_svc::ChannelName::literal("drdynvc"); }
    marlrdp_svc::ChannelOptions channel_options() const override {
        using O = marlrdp_svc::ChannelOption;
        return O::INITIALIZED | O::ENCRYPT_RDP | O::COMPRESS_RDP;
    }
    marlrdp_svc::SvcResult process(std::span<const std::uint8_t>) override { return std::vector<marlrdp_svc::SvcMessage>{}; }
};

}  // namespace marlrdp_connector
