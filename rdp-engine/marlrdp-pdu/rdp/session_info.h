// Save Session Info PDU (MS-RDPBCGR 2.2.10.1) with its four info types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::rdp::session_info {

using marlrdp_core::DecodeResult;
using marlrdp_core::ReadCursor;

// The numbers are the wire values and also match the order of the alternatives in
// InfoData::Variant.
enum class InfoType : std::uint32_t {
    Logon = 0,
    LogonLong = 1,
    PlainNotify = 2,
    LogonExtended = 3,
};

// TS_LOGON_INFO (576 bytes).
struct LogonInfoVersion1 {
    std::string domain;
    std::string user_name;
    std::uint32_t session_id = 0;
    bool operator==(const LogonInfoVersion1&) const = default;
};

// TS_LOGON_INFO_VERSION_2.
struct LogonInfoVersion2 {
    std::uint32_t session_id = 0;
    std::string domain;
    std::string user_name;
    bool operator==(const LogonInfoVersion2&) const = default;
};

// Carries no data, since decode only skips padding for this type. Any two values compare equal.
struct PlainNotify {
    bool operator==(const PlainNotify&) const = default;
};

// The server auto-reconnect cookie (ARC_SC_PRIVATE_PACKET).
struct ServerAutoReconnect {
    // The size on the wire, including the length and version words that are checked but not
    // stored. Do not replace it with sizeof: the members here take only 4 + 16 = 20 bytes.
    static constexpr std::size_t SIZE = 28;
    std::uint32_t logon_id = 0;
    std::array<std::uint8_t, 16> random_bits{};
    bool operator==(const ServerAutoReconnect&) const = default;
};

// Both values are kept as received, without a range check, so handle unknown codes.
struct LogonErrorsInfo {
    std::uint32_t error_type = 0;  // ErrorNotificationType
    std::uint32_t error_data = 0;  // ErrorNotificationData
    bool operator==(const LogonErrorsInfo&) const = default;
};

struct LogonExFlags {
    static constexpr std::uint32_t AUTO_RECONNECT_COOKIE = 0x00000001;
    static constexpr std::uint32_t LOGON_ERRORS = 0x00000002;
};

// TS_LOGON_INFO_EXTENDED.
struct LogonInfoExtended {
    // After decode the two known bits agree with the optionals below. Other bits are kept, but no
    // data is read for them.
    std::uint32_t present_fields_flags = 0;  // LogonExFlags, every bit kept
    std::optional<ServerAutoReconnect> auto_reconnect;
    std::optional<LogonErrorsInfo> errors_info;
    bool operator==(const LogonInfoExtended&) const = default;
};

struct InfoData {
    using Variant = std::variant<LogonInfoVersion1, LogonInfoVersion2, PlainNotify, LogonInfoExtended>;
    Variant value;
    bool is_logon_extended() const { return std::holds_alternative<LogonInfoExtended>(value); }
    bool operator==(const InfoData&) const = default;
};

// decode sets info_type and info_data from the same number. Code that builds or changes a value by
// hand has to keep the two in step.
struct SaveSessionInfoPdu {
    InfoType info_type = InfoType::Logon;
    InfoData info_data;

    std::string_view name() const { return "SaveSessionInfoPdu"; }
    static DecodeResult<SaveSessionInfoPdu> decode(ReadCursor& src);
    bool operator==(const SaveSessionInfoPdu&) const = default;
};

}  // namespace marlrdp_pdu::rdp::session_info
