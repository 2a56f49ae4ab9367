/*
 * Sorts one I/O channel message into a multitransport request, a deactivation or a data PDU. It
 * peeks at the first two words to choose the decoder, then decodes from the first byte with a
 * fresh cursor.
 */
#include "marlrdp-pdu/rdp/io_channel.h"

namespace marlrdp_pdu::rdp::io_channel {

using marlrdp_core::DecodeError;

marlrdp_core::DecodeResult<IoChannelPdu> decode_io_channel(std::span<const std::uint8_t> user_data) {
    static constexpr std::string_view CTX = "decode_io_channel";
    marlrdp_core::ReadCursor peek(user_data);
    MARLRDP_ENSURE_SIZE(CTX, peek, 4);
    const std::uint16_t first = peek.read_u16();
    const std::uint16_t second = peek.read_u16();
    // Bits 4 to 15 of a pduType hold the protocol version, so 0x0017 masks to 0x0010 and matches.
    // The test is needed because the first word of a Share Control PDU is its length, and a length
    // such as 0x0012 also contains the SEC_TRANSPORT_REQ bit.
    const bool share_control_type = (second & 0xFFF0) == 0x0010;
    if ((first & static_cast<std::uint16_t>(headers::SecurityFlag::TransportReq)) && !share_control_type) {
        marlrdp_core::ReadCursor src(user_data);
        MARLRDP_TRY_ASSIGN(auto pdu, multitransport::MultitransportRequestPdu::decode(src));
        return IoChannelPdu{IoChannelPdu::MultitransportRequest{pdu}};
    }
    marlrdp_core::ReadCursor src(user_data);
    MARLRDP_TRY_ASSIGN(headers::ShareControlHeader header, headers::ShareControlHeader::decode(src));
    if (header.share_control_pdu.get_if<headers::ServerDeactivateAll>()) {
        return IoChannelPdu{IoChannelPdu::DeactivateAll{header.share_id}};
    }
    // The pointer refers into the local header, so the fields are put into the result before it
    // goes away.
    if (const auto* data = header.share_control_pdu.get_if<headers::ShareDataHeader>()) {
        const std::uint8_t type = data->share_data_pdu.pdu_type();
        return IoChannelPdu{IoChannelPdu::Data{data->share_data_pdu, data->compression_flags, data->compression_type, type,
                                               header.share_id}};
    }
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(CTX, "pduType", "unexpected Share Control PDU type",
                                                                    std::nullopt));
}

}  // namespace marlrdp_pdu::rdp::io_channel
