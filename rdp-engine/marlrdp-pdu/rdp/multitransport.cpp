/*
 * Encodes and decodes the server's request for a side transport and the client's answer to it.
 * Both messages have a fixed size, so each method checks the whole length once and then handles
 * the fields in wire order, security header first. The request id appears in both, which lets an
 * answer be matched to its request.
 */
#include "marlrdp-pdu/rdp/multitransport.h"

namespace marlrdp_pdu::rdp::multitransport {

using marlrdp_core::DecodeError;

EncodeResult<void> MultitransportRequestPdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("MultitransportRequestPdu::encode", dst, SIZE);
    MARLRDP_TRY_VOID(security_header.encode(dst));
    dst.write_u32(request_id);
    dst.write_u16(static_cast<std::uint16_t>(requested_protocol));
    dst.write_u16(0);
    dst.write_array(security_cookie);
    return {};
}

DecodeResult<MultitransportRequestPdu> MultitransportRequestPdu::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "MultitransportRequestPdu::decode";
    MARLRDP_ENSURE_SIZE(CTX, src, SIZE);
    MultitransportRequestPdu pdu;
    MARLRDP_TRY_ASSIGN(pdu.security_header, headers::BasicSecurityHeader::decode(src));
    // The flag identifies the message, so it is tested before any field behind the header is
    // interpreted.
    if (!pdu.security_header.flags.contains(headers::SecurityFlag::TransportReq)) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(CTX, "securityHeader", "SEC_TRANSPORT_REQ missing", src.pos()));
    }
    pdu.request_id = src.read_u32();
    const std::uint16_t protocol = src.read_u16();
    // Checked before the cast, so a decoded request holds one of the two named enumerators;
    // 0x0002, for example, is an error.
    if (protocol != 0x0001 && protocol != 0x0004) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(CTX, "requestedProtocol", "unsupported protocol", src.pos()));
    }
    pdu.requested_protocol = static_cast<RequestedProtocol>(protocol);
    // Passes over the two bytes encode() fills with zero, which puts the cookie at offset 12.
    src.advance(2);
    pdu.security_cookie = src.read_array<16>();
    return pdu;
}

EncodeResult<void> MultitransportResponsePdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("MultitransportResponsePdu::encode", dst, SIZE);
    MARLRDP_TRY_VOID(security_header.encode(dst));
    dst.write_u32(request_id);
    dst.write_u32(hr_response);
    return {};
}

DecodeResult<MultitransportResponsePdu> MultitransportResponsePdu::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("MultitransportResponsePdu::decode", src, SIZE);
    MultitransportResponsePdu pdu;
    MARLRDP_TRY_ASSIGN(pdu.security_header, headers::BasicSecurityHeader::decode(src));
    pdu.request_id = src.read_u32();
    // Taken as it comes, success or failure; judging the value is left to the caller.
    pdu.hr_response = src.read_u32();
    return pdu;
}

}  // namespace marlrdp_pdu::rdp::multitransport
