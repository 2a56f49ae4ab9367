// A processor for the "cliprdr" channel that announces the channel and ignores what arrives, for
// tests of the connection sequence (the clipboard processor itself lives in marlrdp-cliprdr).
#pragma once

#include <string>

#include "marlrdp-svc/svc.h"

namespace marlrdp_connector {

class CliprdrChannel final : public marlrdp_svc::SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = "marlrdp_connector::CliprdrChannel";
    static constexpr int SVC_ORDER = marlrdp_svc::svc_order::CLIPRDR;

    std::string debug_text() const override { return "CliprdrChannel"; }
    marlrdp_svc::ChannelName channel_name() const override { return marlrdp_svc::ChannelName::literal("cliprdr"); }
    marlrdp_svc::ChannelOptions channel_options() const override {
        using O = marlrdp_svc::ChannelOption;
        return O::INITIALIZED | O::ENCRYPT_RDP | O::COMPRESS_RDP | O::SHOW_PROTOCOL;
    }
    marlrdp_svc::SvcResult process(std::span<const std::uint8_t>) override {
        return std::vector<marlrdp_svc::SvcMessage>{};
    }
};

}  // namespace marlrdp_connector
