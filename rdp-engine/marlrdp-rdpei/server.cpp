/*
 * Runs the server side of the input channel: start announces the configured version and features,
 * then process decodes each payload and passes the message to the handler by its type. No state is
 * kept between payloads, so messages are not checked for order.
 */
#include "marlrdp-rdpei/server.h"

namespace marlrdp_rdpei::server {

marlrdp_dvc::DvcResult RdpeiServer::start(std::uint32_t) {
    marlrdp_dvc::DvcMessages out;
    out.push_back(marlrdp_dvc::make_dvc_message(pdu::RdpeiPdu{pdu::ScReadyPdu{version_, features_}}));
    return out;
}

marlrdp_dvc::DvcResult RdpeiServer::process(std::uint32_t, std::span<const std::uint8_t> payload) {
    marlrdp_core::ReadCursor src(payload);
    auto decoded = pdu::RdpeiPdu::decode(src);
    if (!decoded) {
        return std::unexpected(marlrdp_pdu::pdu_decode_error(
            "<marlrdp_rdpei::server::RdpeiServer as marlrdp_dvc::DvcProcessor>::process::{{closure}}",
            std::move(decoded).error()));
    }
    auto& value = decoded->value;
    if (auto* ready = std::get_if<pdu::CsReadyPdu>(&value)) {
        if (handler_) handler_->cs_ready(*ready);
    } else if (auto* touch = std::get_if<pdu::TouchEventPdu>(&value)) {
        // The decoded message is not used again, so its frames are moved instead of copied.
        // Without a handler, valid input is dropped and still succeeds.
        if (handler_) handler_->touch(std::move(*touch));
    } else if (auto* pen = std::get_if<pdu::PenEventPdu>(&value)) {
        if (handler_) handler_->pen(std::move(*pen));
    } else if (auto* dismiss = std::get_if<pdu::DismissHoveringTouchContactPdu>(&value)) {
        if (handler_) handler_->dismiss_hovering(dismiss->contact_id);
    } else {
        // Reached by SC_READY, suspend and resume.
        return std::unexpected(marlrdp_pdu::pdu_other_error(
            "RdpeiServer::process", "received unexpected server-to-client RDPEI PDU from client"));
    }
    return marlrdp_dvc::DvcMessages{};
}

}  // namespace marlrdp_rdpei::server
