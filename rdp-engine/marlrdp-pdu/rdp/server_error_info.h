// Set Error Info PDU (MS-RDPBCGR 2.2.5.1.1) and the error-info codes with their texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::rdp::server_error_info {

// The four ranges of error-info codes.
enum class ErrorInfoCategory {
    ProtocolIndependentCode,               // 0x0000-0x00FF
    ProtocolIndependentLicensingCode,      // 0x0100-0x01FF
    ProtocolIndependentConnectionBrokerCode,  // 0x0400-0x04FF
    RdpSpecificCode,                       // 0x10C9 and up
    Unknown,
};

// One error-info code. `none()` (protocol-independent code 0) means "no error".
struct ErrorInfo {
    std::uint32_t code = 0;

    static constexpr ErrorInfo none() { return ErrorInfo{0}; }
    bool is_none() const { return code == 0; }
    ErrorInfoCategory category() const;
    // "[Protocol independent error] {text}", "[Protocol independent licensing error] {text}",
    // "[Protocol independent connection broker error] {text}", "[RDP specific code] {text}";
    // a code without a text reads "[Unknown code] 0x{code:08X}".
    std::string description() const;
    bool operator==(const ErrorInfo&) const = default;
};

// The text for a code, or empty when the code has none.
std::string_view error_info_text(std::uint32_t code);

struct ServerSetErrorInfoPdu {
    ErrorInfo error_info;

    std::string_view name() const { return "ServerSetErrorInfoPdu"; }
    std::size_t size() const { return 4; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ServerSetErrorInfoPdu> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ServerSetErrorInfoPdu&) const = default;
};

}  // namespace marlrdp_pdu::rdp::server_error_info
