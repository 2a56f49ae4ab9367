/*
 * Announces fixed monitor limits when the channel opens and passes decoded client layouts to the
 * owner's handler. Both directions go through DisplayControlPdu: start wraps the capabilities in
 * it for sending, and process decodes a payload as one whole message, turning a decode failure
 * into a channel error.
 */
#include "marlrdp-displaycontrol/server.h"

namespace marlrdp_displaycontrol::server {

marlrdp_dvc::DvcResult DisplayControlServer::start(std::uint32_t) {
    // 1 × 3840 × 2400 is within every limit of calculate_monitor_area.
    pdu::DisplayControlCapabilities caps{
        MAX_NUM_MONITORS, MAX_MONITOR_AREA_FACTOR_A, MAX_MONITOR_AREA_FACTOR_B,
        std::uint64_t{MAX_NUM_MONITORS} * MAX_MONITOR_AREA_FACTOR_A * MAX_MONITOR_AREA_FACTOR_B};
    marlrdp_dvc::DvcMessages out;
    out.push_back(marlrdp_dvc::make_dvc_message(pdu::DisplayControlPdu{caps}));
    return out;
}

marlrdp_dvc::DvcResult DisplayControlServer::process(std::uint32_t, std::span<const std::uint8_t> payload) {
    marlrdp_core::ReadCursor src(payload);
    MARLRDP_TRY_MAP(
        auto decoded, pdu::DisplayControlPdu::decode(src), marlrdp_pdu::pdu_decode_error,
        "<marlrdp_displaycontrol::server::DisplayControlServer as marlrdp_dvc::DvcProcessor>::process::{{closure}}");
    if (auto* layout = std::get_if<pdu::DisplayControlMonitorLayout>(&decoded.value)) {
        // The layout is moved out of the decoded message. With a null handler it is dropped and
        // the call still succeeds.
        if (handler_) handler_->handle_monitor_layout(std::move(*layout));
    }
    return marlrdp_dvc::DvcMessages{};
}

}  // namespace marlrdp_displaycontrol::server
