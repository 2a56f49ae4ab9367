/*
 * Answers the server's handshake and lets input out only when the channel's state permits.
 * Messages from the server enter through process, which updates ready_, suspended_ and
 * negotiated_. The encode methods are const: they test that state, then wrap their PDU through
 * encode_one. An SC_READY must therefore have been processed before any of them can succeed.
 */
#include "marlrdp-rdpei/client.h"

#include <algorithm>

namespace marlrdp_rdpei::client {

using marlrdp_core::EncodeError;
using pdu::RdpInputProtocolVersion;

namespace {

marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> encode_one(std::uint32_t channel_id,
                                                                            pdu::RdpeiPdu message) {
    marlrdp_dvc::DvcMessages messages;
    messages.push_back(marlrdp_dvc::make_dvc_message(std::move(message)));
    return marlrdp_dvc::encode_dvc_messages(channel_id, std::move(messages), {});
}

}  // namespace

marlrdp_dvc::DvcResult RdpeiClient::process(std::uint32_t, std::span<const std::uint8_t> payload) {
    marlrdp_core::ReadCursor src(payload);
    MARLRDP_TRY_MAP(auto decoded, pdu::RdpeiPdu::decode(src), marlrdp_pdu::pdu_decode_error,
                    "<marlrdp_rdpei::client::RdpeiClient as marlrdp_dvc::DvcProcessor>::process::{{closure}}");
    if (auto* ready = std::get_if<pdu::ScReadyPdu>(&decoded.value)) {
        const RdpInputProtocolVersion server = ready->protocol_version;
        server_features_ = ready->supported_features;
        // A repeated SC_READY starts afresh and lifts any earlier suspension.
        suspended_ = false;
        RdpInputProtocolVersion version = highest_version_;
        // A copy, so that a flag dropped for an old server is still requested if a later SC_READY
        // names a newer one.
        pdu::CsReadyFlags flags = requested_flags_;
        if (server == RdpInputProtocolVersion::V100) {
            // A 1.0 server does not know the flag (MS-RDPEI 2.2.3.2).
            version = RdpInputProtocolVersion::V100;
            flags.remove(pdu::CsReadyFlag::DISABLE_TIMESTAMP_INJECTION);
        } else if (server == RdpInputProtocolVersion::V101) {
            version = std::min(highest_version_, RdpInputProtocolVersion::V101);
        }
        // For servers newer than 1.1 the reply announces the client's own highest version, and the
        // lower of the two comes into force: a V300 client with a V200 server sends V300 but works
        // at V200.
        negotiated_ = std::min(version, server);
        // Set before the reply has gone out, so the caller must send the returned messages ahead
        // of any input.
        ready_ = true;
        marlrdp_dvc::DvcMessages out;
        out.push_back(
            marlrdp_dvc::make_dvc_message(pdu::RdpeiPdu{pdu::CsReadyPdu{flags, version, max_touch_contacts_}}));
        return out;
    }
    if (std::holds_alternative<pdu::SuspendInput>(decoded.value)) {
        suspended_ = true;
        return marlrdp_dvc::DvcMessages{};
    }
    if (std::holds_alternative<pdu::ResumeInput>(decoded.value)) {
        suspended_ = false;
        return marlrdp_dvc::DvcMessages{};
    }
    // What remains are PDUs that decode properly but travel only from client to server. They are
    // an error and leave the state unchanged.
    return std::unexpected(marlrdp_pdu::pdu_other_error("RdpeiClient::process",
                                                        "received unexpected client-to-server RDPEI PDU from server"));
}

marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> RdpeiClient::encode_touch_event(
    std::uint32_t channel_id, pdu::TouchEventPdu touch) const {
    if (!ready_) return std::unexpected(marlrdp_core::other<EncodeError>("RdpeiClient", "rdpei channel is not ready"));
    if (suspended_) return std::unexpected(marlrdp_core::other<EncodeError>("RdpeiClient", "rdpei input is suspended"));
    return encode_one(channel_id, pdu::RdpeiPdu{std::move(touch)});
}

marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> RdpeiClient::encode_pen_event(
    std::uint32_t channel_id, pdu::PenEventPdu pen) const {
    if (!ready_) return std::unexpected(marlrdp_core::other<EncodeError>("RdpeiClient", "rdpei channel is not ready"));
    if (suspended_) return std::unexpected(marlrdp_core::other<EncodeError>("RdpeiClient", "rdpei input is suspended"));
    // Compares the version in force, not the client's highest: a V300 client facing a V101 server
    // may send touch but not pen events.
    if (negotiated_ < RdpInputProtocolVersion::V200) {
        return std::unexpected(marlrdp_core::other<EncodeError>(
            "RdpeiClient::encode_pen_event", "pen frames not allowed for negotiated protocol version"));
    }
    return encode_one(channel_id, pdu::RdpeiPdu{std::move(pen)});
}

marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> RdpeiClient::encode_dismiss_hovering(
    std::uint32_t channel_id, std::uint8_t contact_id) const {
    if (!ready_) {
        return std::unexpected(
            marlrdp_core::other<EncodeError>("RdpeiClient::encode_dismiss_hovering", "rdpei channel is not ready"));
    }
    return encode_one(channel_id, pdu::RdpeiPdu{pdu::DismissHoveringTouchContactPdu{contact_id}});
}

}  // namespace marlrdp_rdpei::client
