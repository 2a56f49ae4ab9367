/*
 * Runs the client end of the display control channel in both directions. Incoming payloads are
 * decoded and, if they are capabilities, passed to the optional callback, whose messages become
 * the answer. Outgoing resize requests are built as a one-monitor layout and wrapped for the
 * dynamic channel. Encoding does not consult the ready flag, so waiting for the capabilities is up
 * to the caller.
 */
#include "marlrdp-displaycontrol/client.h"

namespace marlrdp_displaycontrol::client {

marlrdp_dvc::DvcResult DisplayControlClient::process(std::uint32_t, std::span<const std::uint8_t> payload) {
    marlrdp_core::ReadCursor src(payload);
    MARLRDP_TRY_MAP(
        auto decoded, pdu::DisplayControlPdu::decode(src), marlrdp_pdu::pdu_decode_error,
        "<marlrdp_displaycontrol::client::DisplayControlClient as marlrdp_dvc::DvcProcessor>::process::{{closure}}");
    const auto* caps = std::get_if<pdu::DisplayControlCapabilities>(&decoded.value);
    // A layout is valid to decode but flows from client to server, so it is an error here and
    // leaves ready_ as it was.
    if (!caps) {
        return std::unexpected(marlrdp_pdu::pdu_other_error(
            "DisplayControlClient::process", "received unexpected DISPLAYCONTROL_MONITOR_LAYOUT_PDU from server"));
    }
    // Set before the callback runs, so it stays true even if the callback returns an error.
    ready_ = true;
    if (!capabilities_callback_) return marlrdp_dvc::DvcMessages{};
    return capabilities_callback_(*caps);
}

marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> DisplayControlClient::encode_single_primary_monitor(
    std::uint32_t channel_id, std::uint32_t width, std::uint32_t height,
    std::optional<std::uint32_t> desktop_scale_factor,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> physical_size) const {
    MARLRDP_TRY_ASSIGN(auto layout, pdu::DisplayControlMonitorLayout::new_single_primary_monitor(
                                        width, height, desktop_scale_factor, physical_size));
    marlrdp_dvc::DvcMessages messages;
    messages.push_back(marlrdp_dvc::make_dvc_message(pdu::DisplayControlPdu{std::move(layout)}));
    return marlrdp_dvc::encode_dvc_messages(channel_id, std::move(messages), {});
}

}  // namespace marlrdp_displaycontrol::client
