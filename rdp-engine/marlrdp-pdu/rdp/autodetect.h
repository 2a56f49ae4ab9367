// Auto-detect request and response PDUs of the message channel (MS-RDPBCGR 2.2.14).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/rdp/headers.h"

namespace marlrdp_pdu::rdp::autodetect {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

// The second byte of a message. Each decode refuses the id of the other direction, so a request is
// not taken for a response even where the layouts match.
inline constexpr std::uint8_t TYPE_ID_AUTODETECT_REQUEST = 0x00;
inline constexpr std::uint8_t TYPE_ID_AUTODETECT_RESPONSE = 0x01;

// Plain 16-bit values, so they can be stored in request_type, switched on and written without a
// cast. A new value also needs a case in AutoDetectRequest::decode, which refuses types it does
// not list.
struct RequestType {
    static constexpr std::uint16_t RTT_CONNECT_TIME = 0x1001;
    static constexpr std::uint16_t RTT_CONTINUOUS = 0x0001;
    static constexpr std::uint16_t BW_START_CONNECT_TIME = 0x1014;
    static constexpr std::uint16_t BW_START_CONTINUOUS = 0x0014;
    static constexpr std::uint16_t BW_START_LOSSY_UDP = 0x0114;
    static constexpr std::uint16_t BW_PAYLOAD = 0x0002;
    static constexpr std::uint16_t BW_STOP_CONNECT_TIME = 0x002B;
    static constexpr std::uint16_t BW_STOP_CONTINUOUS = 0x0429;
    static constexpr std::uint16_t BW_STOP_LOSSY_UDP = 0x0629;
    static constexpr std::uint16_t NETCHAR_BASE_AND_AVERAGE_RTT = 0x0840;
    static constexpr std::uint16_t NETCHAR_BANDWIDTH_AND_AVERAGE_RTT = 0x0880;
    static constexpr std::uint16_t NETCHAR_ALL = 0x08C0;
};

// Zero is a valid type here, unlike among the request types, so a zeroed type field still reads as
// an RTT response.
struct ResponseType {
    static constexpr std::uint16_t RTT = 0x0000;
    static constexpr std::uint16_t BW_RESULTS_CONNECT_TIME = 0x0003;
    static constexpr std::uint16_t BW_RESULTS_CONTINUOUS = 0x000B;
};

// Encode writes request_type as stored; it has to be one of the two RTT types for decode to return
// this struct again.
struct RttRequest {
    std::uint16_t sequence_number = 0;
    std::uint16_t request_type = 0;
    bool operator==(const RttRequest&) const = default;
};
// Has the same wire layout as RttRequest. Only request_type tells them apart, so a start that held
// an RTT type would decode as an RttRequest.
struct BandwidthMeasureStart {
    std::uint16_t sequence_number = 0;
    std::uint16_t request_type = 0;
    bool operator==(const BandwidthMeasureStart&) const = default;
};
// Needs no request_type, because encode writes BW_PAYLOAD for it.
struct BandwidthMeasurePayload {
    std::uint16_t sequence_number = 0;
    // A view, not a copy: after decode it refers to the input, so that buffer must outlive this
    // struct. Encode takes at most 65535 bytes.
    std::span<const std::uint8_t> payload;
    bool operator==(const BandwidthMeasurePayload& o) const {
        // Compares the bytes and not the addresses. std::span has no operator==, so this one
        // cannot be defaulted.
        return sequence_number == o.sequence_number && std::ranges::equal(payload, o.payload);
    }
};
struct BandwidthMeasureStop {
    std::uint16_t sequence_number = 0;
    std::uint16_t request_type = 0;
    // Unset means that there is no length field at all, which differs from an empty payload:
    // header length 6 against 8. The span does not own its bytes.
    std::optional<std::span<const std::uint8_t>> payload;
    bool operator==(const BandwidthMeasureStop& o) const {
        // Presence is compared first, so both optionals are set by the time they are dereferenced.
        // An absent payload and an empty one are unequal.
        return sequence_number == o.sequence_number && request_type == o.request_type &&
               payload.has_value() == o.payload.has_value() && (!payload || std::ranges::equal(*payload, *o.payload));
    }
};
// request_type says which of the three values are on the wire; decode leaves the others unset.
// Encode writes 0 for an unset value that the type carries, so it comes back as 0 and the result
// no longer compares equal to the original.
struct NetworkCharacteristicsResult {
    std::uint16_t sequence_number = 0;
    std::uint16_t request_type = 0;
    std::optional<std::uint32_t> base_rtt_ms;
    std::optional<std::uint32_t> bandwidth_kbps;
    std::optional<std::uint32_t> average_rtt_ms;
    bool operator==(const NetworkCharacteristicsResult&) const = default;
};
struct RttResponse {
    std::uint16_t sequence_number = 0;
    bool operator==(const RttResponse&) const = default;
};
struct BandwidthMeasureResults {
    std::uint16_t sequence_number = 0;
    // Encode writes this as stored, and decode returns this struct for just the two BW_RESULTS
    // types.
    std::uint16_t response_type = ResponseType::BW_RESULTS_CONNECT_TIME;
    std::uint32_t time_delta = 0;
    std::uint32_t byte_count = 0;
    bool operator==(const BandwidthMeasureResults&) const = default;
};
struct NetworkCharacteristicsSync {
    std::uint16_t sequence_number = 0;
    std::uint32_t bandwidth_kbps = 0;
    std::uint32_t rtt_ms = 0;
    bool operator==(const NetworkCharacteristicsSync&) const = default;
};
// Holds one request of any kind; the active alternative picks the layout in size() and encode. A
// default-constructed one is an RttRequest with request_type 0, which decode refuses, so set the
// type before encoding.
struct AutoDetectRequest {
    using RttRequest = autodetect::RttRequest;
    using BandwidthMeasureStart = autodetect::BandwidthMeasureStart;
    using BandwidthMeasurePayload = autodetect::BandwidthMeasurePayload;
    using BandwidthMeasureStop = autodetect::BandwidthMeasureStop;
    using NetworkCharacteristicsResult = autodetect::NetworkCharacteristicsResult;
    using Variant = std::variant<RttRequest, BandwidthMeasureStart, BandwidthMeasurePayload, BandwidthMeasureStop,
                                 NetworkCharacteristicsResult>;
    Variant value;

    // Null when another alternative is active. Otherwise the pointer leads into value and must not
    // be used after value changes to another alternative.
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    std::uint16_t sequence_number() const;

    std::string_view name() const { return "AutoDetectRequest"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<AutoDetectRequest> decode(ReadCursor& src);
    bool operator==(const AutoDetectRequest&) const = default;
};

// A default-constructed response is an RttResponse with sequence number 0, which is a complete
// message as it stands.
struct AutoDetectResponse {
    using RttResponse = autodetect::RttResponse;
    using BandwidthMeasureResults = autodetect::BandwidthMeasureResults;
    using NetworkCharacteristicsSync = autodetect::NetworkCharacteristicsSync;
    using Variant = std::variant<RttResponse, BandwidthMeasureResults, NetworkCharacteristicsSync>;
    Variant value;

    std::string_view name() const { return "AutoDetectResponse"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<AutoDetectResponse> decode(ReadCursor& src);
    bool operator==(const AutoDetectResponse&) const = default;
};

// Auto-Detect Request PDU: the security header (SEC_AUTODETECT_REQ) and one request.
struct AutoDetectReqPdu {
    // Preset so that a PDU built from just a request passes the flag test in decode.
    headers::BasicSecurityHeader security_header{headers::SecurityFlags(headers::SecurityFlag::AutodetectReq)};
    AutoDetectRequest request;

    std::string_view name() const { return "AutoDetectReqPdu"; }
    // The room that encode needs for header and body together; payload bytes count in full.
    std::size_t size() const { return headers::BasicSecurityHeader::SIZE + request.size(); }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<AutoDetectReqPdu> decode(ReadCursor& src);
    bool operator==(const AutoDetectReqPdu&) const = default;
};

// Auto-Detect Response PDU: the security header (SEC_AUTODETECT_RSP) and one response.
struct AutoDetectRspPdu {
    // Preset to the flag that AutoDetectRspPdu::decode requires.
    headers::BasicSecurityHeader security_header{headers::SecurityFlags(headers::SecurityFlag::AutodetectRsp)};
    AutoDetectResponse response;

    std::string_view name() const { return "AutoDetectRspPdu"; }
    std::size_t size() const { return headers::BasicSecurityHeader::SIZE + response.size(); }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<AutoDetectRspPdu> decode(ReadCursor& src);
    bool operator==(const AutoDetectRspPdu&) const = default;
};

}  // namespace marlrdp_pdu::rdp::autodetect
