// Server Heartbeat PDU of the message channel (MS-RDPBCGR 2.2.16.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/rdp/headers.h"

namespace marlrdp_pdu::rdp::heartbeat {

struct HeartbeatPdu {
    static constexpr std::size_t SIZE = 4 + 4;
    headers::BasicSecurityHeader security_header{headers::SecurityFlags(headers::SecurityFlag::Heartbeat)};
    std::uint8_t period = 0;  // seconds; 0 turns heartbeats off
    std::uint8_t count1 = 0;  // missed beats before a warning
    std::uint8_t count2 = 0;  // missed beats before a reconnect

    std::string_view name() const { return "HeartbeatPdu"; }
    std::size_t size() const { return SIZE; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<HeartbeatPdu> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const HeartbeatPdu&) const = default;
};

}  // namespace marlrdp_pdu::rdp::heartbeat
