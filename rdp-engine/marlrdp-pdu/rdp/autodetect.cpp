/*
 * Converts auto-detect requests and responses between their structs and wire bytes, alone or
 * behind a basic security header. Both directions start with the same six bytes: header length,
 * type id, sequence number and message type. Encoding checks the room that size() reports and then
 * visits the variant, so size() and the branches of encode must agree byte for byte. Decoding
 * reads the six bytes, lets the message type pick the alternative and compares the header length
 * with that type before it reads further. The PDU wrappers handle the security header first and
 * then pass on the same cursor.
 */
#include "marlrdp-pdu/rdp/autodetect.h"

namespace marlrdp_pdu::rdp::autodetect {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {
constexpr std::string_view CTX_REQ_DEC = "AutoDetectRequest::decode";
constexpr std::string_view CTX_REQ_ENC = "AutoDetectRequest::encode";
constexpr std::string_view CTX_RSP_DEC = "AutoDetectResponse::decode";
constexpr std::string_view CTX_RSP_ENC = "AutoDetectResponse::encode";

// Builds the decode error for a bad field. Callers pass the cursor position as it stands after the
// reads, so a wrong type id reports a position two bytes past the start of the message, not the
// offset of the field.
DecodeError invalid(std::string_view ctx, std::string_view field, std::string_view reason, std::size_t pos) {
    return marlrdp_core::invalid_field<DecodeError>(ctx, field, reason, pos);
}

// The header length is the six common bytes plus four per value: two values give 6 + 8 = 14
// (0x0E), three give 6 + 12 = 18 (0x12). size(), encode and decode share this, so a new result
// type has to be added here and in the value branches of encode and decode together.
std::uint8_t netchar_header_len(std::uint16_t type) { return type == RequestType::NETCHAR_ALL ? 0x12 : 0x0E; }
}  // namespace

// Relies on a sequence_number member in each alternative; a new alternative without one does not
// compile.
std::uint16_t AutoDetectRequest::sequence_number() const {
    return std::visit([](const auto& r) { return r.sequence_number; }, value);
}

std::size_t AutoDetectRequest::size() const {
    return std::visit(
        [](const auto& r) -> std::size_t {
            using T = std::decay_t<decltype(r)>;
            // A payload message is the six common bytes, a two-byte length and the data, so 100
            // payload bytes give 108. A stop has the length field only when its optional is set: a
            // present but empty payload gives 8, an absent one 6.
            if constexpr (std::is_same_v<T, BandwidthMeasurePayload>) return 8 + r.payload.size();
            else if constexpr (std::is_same_v<T, BandwidthMeasureStop>) return r.payload ? 8 + r.payload->size() : 6;
            else if constexpr (std::is_same_v<T, NetworkCharacteristicsResult>) return netchar_header_len(r.request_type);
            else return 6;
        },
        value);
}

EncodeResult<void> AutoDetectRequest::encode(WriteCursor& dst) const {
    // This is the one room check for all the branches below; their writes do not check again.
    MARLRDP_ENSURE_SIZE(CTX_REQ_ENC, dst, size());
    return std::visit(
        [&dst](const auto& r) -> EncodeResult<void> {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, RttRequest> || std::is_same_v<T, BandwidthMeasureStart>) {
                dst.write_u8(6);
                dst.write_u8(TYPE_ID_AUTODETECT_REQUEST);
                dst.write_u16(r.sequence_number);
                dst.write_u16(r.request_type);
            } else if constexpr (std::is_same_v<T, BandwidthMeasurePayload>) {
                // The length goes out in 16 bits, so 65535 bytes is the largest payload and the
                // cast below would cut a larger one. Nothing has been written when this fails.
                if (r.payload.size() > 0xFFFF) {
                    return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX_REQ_ENC, "payloadLength", "too many elements", dst.pos()));
                }
                // The header length counts the two-byte length field but not the data behind it,
                // so it stays 8 whatever the payload size.
                dst.write_u8(8);
                dst.write_u8(TYPE_ID_AUTODETECT_REQUEST);
                dst.write_u16(r.sequence_number);
                dst.write_u16(RequestType::BW_PAYLOAD);
                dst.write_u16(static_cast<std::uint16_t>(r.payload.size()));
                dst.write_slice(r.payload);
            } else if constexpr (std::is_same_v<T, BandwidthMeasureStop>) {
                if (r.payload && r.payload->size() > 0xFFFF) {
                    return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX_REQ_ENC, "payloadLength", "too many elements", dst.pos()));
                }
                // Decode learns from this byte whether a payload follows, so it must agree with
                // the test of the same optional below. An empty payload still writes 8 and a zero
                // length, and a connect-time stop then decodes it as present, not as absent.
                dst.write_u8(r.payload ? 8 : 6);
                dst.write_u8(TYPE_ID_AUTODETECT_REQUEST);
                dst.write_u16(r.sequence_number);
                dst.write_u16(r.request_type);
                if (r.payload) {
                    dst.write_u16(static_cast<std::uint16_t>(r.payload->size()));
                    dst.write_slice(*r.payload);
                }
            } else {
                // The remaining alternative is NetworkCharacteristicsResult. Its request type
                // decides which values go out and in which order: an unset value that the type
                // carries is written as 0, and a set value that it does not carry is dropped.
                dst.write_u8(netchar_header_len(r.request_type));
                dst.write_u8(TYPE_ID_AUTODETECT_REQUEST);
                dst.write_u16(r.sequence_number);
                dst.write_u16(r.request_type);
                if (r.request_type == RequestType::NETCHAR_BANDWIDTH_AND_AVERAGE_RTT) {
                    dst.write_u32(r.bandwidth_kbps.value_or(0));
                    dst.write_u32(r.average_rtt_ms.value_or(0));
                } else if (r.request_type == RequestType::NETCHAR_ALL) {
                    dst.write_u32(r.base_rtt_ms.value_or(0));
                    dst.write_u32(r.bandwidth_kbps.value_or(0));
                    dst.write_u32(r.average_rtt_ms.value_or(0));
                } else {
                    // Takes any type but the two above, in step with the 14 bytes that
                    // netchar_header_len gives for it.
                    dst.write_u32(r.base_rtt_ms.value_or(0));
                    dst.write_u32(r.average_rtt_ms.value_or(0));
                }
            }
            return {};
        },
        value);
}

DecodeResult<AutoDetectRequest> AutoDetectRequest::decode(ReadCursor& src) {
    // Covers the four reads up to the message type; anything longer gets its own check once the
    // type is known.
    MARLRDP_ENSURE_SIZE(CTX_REQ_DEC, src, 6);
    const std::uint8_t header_len = src.read_u8();
    const std::uint8_t type_id = src.read_u8();
    if (type_id != TYPE_ID_AUTODETECT_REQUEST) {
        return std::unexpected(invalid(CTX_REQ_DEC, "headerTypeId", "not an auto-detect request", src.pos()));
    }
    const std::uint16_t seq = src.read_u16();
    const std::uint16_t type = src.read_u16();
    switch (type) {
        case RequestType::RTT_CONNECT_TIME:
        case RequestType::RTT_CONTINUOUS:
            // The length must match exactly. A longer header is refused, because its extra bytes
            // would otherwise stay on the cursor for the next reader.
            if (header_len != 6) return std::unexpected(invalid(CTX_REQ_DEC, "headerLength", "invalid length", src.pos()));
            return AutoDetectRequest{RttRequest{seq, type}};
        case RequestType::BW_START_CONNECT_TIME:
        case RequestType::BW_START_CONTINUOUS:
        case RequestType::BW_START_LOSSY_UDP:
            if (header_len != 6) return std::unexpected(invalid(CTX_REQ_DEC, "headerLength", "invalid length", src.pos()));
            return AutoDetectRequest{BandwidthMeasureStart{seq, type}};
        case RequestType::BW_PAYLOAD: {
            if (header_len != 8) return std::unexpected(invalid(CTX_REQ_DEC, "headerLength", "invalid length", src.pos()));
            MARLRDP_ENSURE_SIZE(CTX_REQ_DEC, src, 2);
            const std::uint16_t len = src.read_u16();
            // A second check is needed because the payload size is known only now. A length of 0
            // passes and gives an empty payload.
            MARLRDP_ENSURE_SIZE(CTX_REQ_DEC, src, len);
            return AutoDetectRequest{BandwidthMeasurePayload{seq, src.read_slice(len)}};
        }
        case RequestType::BW_STOP_CONNECT_TIME:
        case RequestType::BW_STOP_CONTINUOUS:
        case RequestType::BW_STOP_LOSSY_UDP: {
            // Starts without a payload and lets the header length decide: 6 leaves it absent, 8
            // announces a length field and data, and any other value is an error.
            BandwidthMeasureStop stop{seq, type, std::nullopt};
            if (header_len == 8) {
                // Of the three stop types sharing this case, only the connect-time one may carry a
                // payload, so a header length of 8 is refused for the other two.
                if (type != RequestType::BW_STOP_CONNECT_TIME) {
                    return std::unexpected(invalid(CTX_REQ_DEC, "headerLength", "payload on a non-connect-time stop", src.pos()));
                }
                MARLRDP_ENSURE_SIZE(CTX_REQ_DEC, src, 2);
                const std::uint16_t len = src.read_u16();
                MARLRDP_ENSURE_SIZE(CTX_REQ_DEC, src, len);
                stop.payload = src.read_slice(len);
            } else if (header_len != 6) {
                return std::unexpected(invalid(CTX_REQ_DEC, "headerLength", "invalid length", src.pos()));
            }
            return AutoDetectRequest{stop};
        }
        case RequestType::NETCHAR_BASE_AND_AVERAGE_RTT:
        case RequestType::NETCHAR_BANDWIDTH_AND_AVERAGE_RTT:
        case RequestType::NETCHAR_ALL: {
            // Past this test header_len is 14 or 18, so the subtraction of 6 below cannot wrap. It
            // leaves 8 or 12 bytes, which is two or three 32-bit values.
            if (header_len != netchar_header_len(type)) {
                return std::unexpected(invalid(CTX_REQ_DEC, "headerLength", "invalid length", src.pos()));
            }
            NetworkCharacteristicsResult r{seq, type, std::nullopt, std::nullopt, std::nullopt};
            MARLRDP_ENSURE_SIZE(CTX_REQ_DEC, src, std::size_t{header_len} - 6);
            // The read order has to mirror encode: base round trip, then bandwidth, then average.
            // The value that a type lacks stays unset, which keeps it distinct from a received 0.
            if (type == RequestType::NETCHAR_BASE_AND_AVERAGE_RTT) {
                r.base_rtt_ms = src.read_u32();
                r.average_rtt_ms = src.read_u32();
            } else if (type == RequestType::NETCHAR_BANDWIDTH_AND_AVERAGE_RTT) {
                r.bandwidth_kbps = src.read_u32();
                r.average_rtt_ms = src.read_u32();
            } else {
                r.base_rtt_ms = src.read_u32();
                r.bandwidth_kbps = src.read_u32();
                r.average_rtt_ms = src.read_u32();
            }
            return AutoDetectRequest{r};
        }
        default:
            return std::unexpected(invalid(CTX_REQ_DEC, "requestType", "unsupported auto-detect request type", src.pos()));
    }
}

std::size_t AutoDetectResponse::size() const {
    // An RTT response is just the six common bytes; the other two add a pair of 32-bit values, 6 +
    // 8 = 14.
    return std::holds_alternative<RttResponse>(value) ? 6 : 14;
}

EncodeResult<void> AutoDetectResponse::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(CTX_RSP_ENC, dst, size());
    std::visit(
        [&dst](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, RttResponse>) {
                dst.write_u8(6);
                dst.write_u8(TYPE_ID_AUTODETECT_RESPONSE);
                dst.write_u16(r.sequence_number);
                dst.write_u16(ResponseType::RTT);
            } else if constexpr (std::is_same_v<T, BandwidthMeasureResults>) {
                dst.write_u8(0x0E);
                dst.write_u8(TYPE_ID_AUTODETECT_RESPONSE);
                dst.write_u16(r.sequence_number);
                dst.write_u16(r.response_type);
                dst.write_u32(r.time_delta);
                dst.write_u32(r.byte_count);
            } else {
                dst.write_u8(0x0E);
                dst.write_u8(TYPE_ID_AUTODETECT_RESPONSE);
                dst.write_u16(r.sequence_number);
                // The message type of NetworkCharacteristicsSync. Decode compares with the same
                // literal, so the two must change together.
                dst.write_u16(0x0018);
                dst.write_u32(r.bandwidth_kbps);
                dst.write_u32(r.rtt_ms);
            }
        },
        value);
    return {};
}

DecodeResult<AutoDetectResponse> AutoDetectResponse::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX_RSP_DEC, src, 6);
    const std::uint8_t header_len = src.read_u8();
    const std::uint8_t type_id = src.read_u8();
    if (type_id != TYPE_ID_AUTODETECT_RESPONSE) {
        return std::unexpected(invalid(CTX_RSP_DEC, "headerTypeId", "not an auto-detect response", src.pos()));
    }
    const std::uint16_t seq = src.read_u16();
    const std::uint16_t type = src.read_u16();
    // Handled first because it is the one response with a six-byte header; what follows can then
    // assume 14.
    if (type == ResponseType::RTT) {
        if (header_len != 6) return std::unexpected(invalid(CTX_RSP_DEC, "headerLength", "invalid length", src.pos()));
        return AutoDetectResponse{RttResponse{seq}};
    }
    // Tested before the type is known to be supported, so an unknown type with another header
    // length is reported as a bad headerLength and not as a bad responseType.
    if (header_len != 0x0E) return std::unexpected(invalid(CTX_RSP_DEC, "headerLength", "invalid length", src.pos()));
    MARLRDP_ENSURE_SIZE(CTX_RSP_DEC, src, 8);
    // Both remaining responses share this layout, and the type gives the pair its meaning: time
    // delta and byte count for bandwidth results, bandwidth and round trip time for a sync.
    const std::uint32_t a = src.read_u32();
    const std::uint32_t b = src.read_u32();
    if (type == ResponseType::BW_RESULTS_CONNECT_TIME || type == ResponseType::BW_RESULTS_CONTINUOUS) {
        return AutoDetectResponse{BandwidthMeasureResults{seq, type, a, b}};
    }
    if (type == 0x0018) return AutoDetectResponse{NetworkCharacteristicsSync{seq, a, b}};
    return std::unexpected(invalid(CTX_RSP_DEC, "responseType", "unsupported auto-detect response type", src.pos()));
}

// The stored security header goes out as it is. The flag that decode asks for is set by default
// but not added here, so a caller that replaces the header has to keep it.
EncodeResult<void> AutoDetectReqPdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(security_header.encode(dst));
    return request.encode(dst);
}

// The flag is tested before the body is read, so a PDU of another kind is refused without being
// parsed as a request. Other flags are not looked at and stay in the returned header.
DecodeResult<AutoDetectReqPdu> AutoDetectReqPdu::decode(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto header, headers::BasicSecurityHeader::decode(src));
    if (!header.flags.contains(headers::SecurityFlag::AutodetectReq)) {
        return std::unexpected(invalid("AutoDetectReqPdu::decode", "securityHeader", "SEC_AUTODETECT_REQ missing", src.pos()));
    }
    MARLRDP_TRY_ASSIGN(auto request, AutoDetectRequest::decode(src));
    return AutoDetectReqPdu{header, std::move(request)};
}

// The header must come first, since decode reads the two parts in that order from one cursor.
EncodeResult<void> AutoDetectRspPdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(security_header.encode(dst));
    return response.encode(dst);
}

// A response is told from a request twice: by this security flag and then by the type id inside
// the body.
DecodeResult<AutoDetectRspPdu> AutoDetectRspPdu::decode(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto header, headers::BasicSecurityHeader::decode(src));
    if (!header.flags.contains(headers::SecurityFlag::AutodetectRsp)) {
        return std::unexpected(invalid("AutoDetectRspPdu::decode", "securityHeader", "SEC_AUTODETECT_RSP missing", src.pos()));
    }
    MARLRDP_TRY_ASSIGN(auto response, AutoDetectResponse::decode(src));
    return AutoDetectRspPdu{header, std::move(response)};
}

}  // namespace marlrdp_pdu::rdp::autodetect
