// Slow-path operations the application does not call: static share-data PDUs, messages for a
// static channel found by name, and the multitransport response.
#include "marlrdp-session/x224.h"

namespace marlrdp_session::x224 {

// Wraps the PDU with the session's user channel, I/O channel and share id, and returns the byte
// count the encoder reports. The PDU is taken by value because it is moved into that encoder.
SessionResult<std::size_t> Processor::encode_static(marlrdp_core::WriteBuf& output,
                                                    marlrdp_pdu::rdp::headers::ShareDataPdu pdu) const {
    MARLRDP_TRY_MAP(const std::size_t written,
                    marlrdp_pdu::rdp::headers::encode_share_data(user_channel_id_, io_channel_id_, share_id_,
                                                                 std::move(pdu), output),
                    session_encode);
    return written;
}

SessionResult<Bytes> Processor::process_svc_messages_by_name(
    const marlrdp_svc::ChannelName& name, const std::vector<marlrdp_svc::SvcMessage>& messages) const {
    // Empty in two cases: no channel has this name, or one does but has no id attached yet. Both
    // end in the error below.
    const auto id = static_channels_.get_channel_id_by_channel_name(name);
    if (!id) return std::unexpected(session_reason("SVC", "channel not found"));
    // The set's current chunk limit is used, so a changed limit applies from the next call.
    return process_svc_messages(messages, *id, user_channel_id_, static_channels_.maximum_chunk_size());
}

SessionResult<Bytes> Processor::encode_multitransport_response(
    const marlrdp_pdu::rdp::multitransport::MultitransportResponsePdu& pdu) const {
    // The response travels on the message channel, not the I/O channel, so without its id nothing
    // is encoded.
    if (!message_channel_id_)
        return std::unexpected(session_reason("message channel", "no message channel negotiated"));
    marlrdp_core::WriteBuf buf;
    MARLRDP_TRY_MAP_VOID(marlrdp_pdu::mcs::encode_send_data_request(user_channel_id_, *message_channel_id_, pdu, buf),
                         session_encode);
    return buf.to_vec();
}

}  // namespace marlrdp_session::x224
