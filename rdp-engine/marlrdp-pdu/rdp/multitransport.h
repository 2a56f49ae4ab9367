// Initiate Multitransport Request and Response PDUs of the message channel (MS-RDPBCGR 2.2.15).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/rdp/headers.h"

namespace marlrdp_pdu::rdp::multitransport {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

// The values go onto the wire as 16 bits. MultitransportRequestPdu::decode() lists the same two
// numbers by hand, so a new enumerator must be added there too or it will be rejected.
enum class RequestedProtocol : std::uint16_t {
    UdpFecReliable = 0x0001,  // INITITATE_REQUEST_PROTOCOL_UDPFECR
    UdpFecLossy = 0x0004,     // INITITATE_REQUEST_PROTOCOL_UDPFECL
};

inline constexpr std::uint32_t S_OK = 0x00000000;
// An HRESULT with the top bit set means failure, as here; S_OK has it clear.
inline constexpr std::uint32_t E_ABORT = 0x80004004;

struct MultitransportRequestPdu {
    // Header 4, request id 4, protocol 2, reserved 2 and cookie 16 make 28 bytes.
    static constexpr std::size_t SIZE = 4 + 4 + 2 + 2 + 16;
    // Preset so that a newly built request carries the flag its own decode() insists on.
    headers::BasicSecurityHeader security_header{headers::SecurityFlags(headers::SecurityFlag::TransportReq)};
    std::uint32_t request_id = 0;
    RequestedProtocol requested_protocol = RequestedProtocol::UdpFecReliable;
    std::array<std::uint8_t, 16> security_cookie{};

    std::string_view name() const { return "MultitransportRequestPdu"; }
    std::size_t size() const { return SIZE; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<MultitransportRequestPdu> decode(ReadCursor& src);
    bool operator==(const MultitransportRequestPdu&) const = default;
};

struct MultitransportResponsePdu {
    // Header, request id and result take 4 bytes each, 12 in all.
    static constexpr std::size_t SIZE = 4 + 4 + 4;
    headers::BasicSecurityHeader security_header{headers::SecurityFlags(headers::SecurityFlag::TransportRsp)};
    std::uint32_t request_id = 0;
    // Starts as a failure, so a response whose result was not set does not report success.
    std::uint32_t hr_response = E_ABORT;

    std::string_view name() const { return "MultitransportResponsePdu"; }
    std::size_t size() const { return SIZE; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<MultitransportResponsePdu> decode(ReadCursor& src);
    bool operator==(const MultitransportResponsePdu&) const = default;
};

}  // namespace marlrdp_pdu::rdp::multitransport
