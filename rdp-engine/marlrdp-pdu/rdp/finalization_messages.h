// Connection-finalization data PDUs (MS-RDPBCGR 2.2.1.14 - 2.2.1.22, 2.2.12.1): Synchronize,
// Control, Font List / Font Map, Monitor Layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/gcc/monitor_data.h"

namespace marlrdp_pdu::rdp::finalization_messages {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

inline constexpr std::uint16_t SYNCMSGTYPE_SYNC = 0x0001;

// Synchronize: messageType (always SYNCMSGTYPE_SYNC on the wire) and targetUser.
struct SynchronizePdu {
    std::uint16_t target_user_id = 0;

    std::string_view name() const { return "SynchronizePdu"; }
    std::size_t size() const { return 4; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<SynchronizePdu> decode(ReadCursor& src);
    bool operator==(const SynchronizePdu&) const = default;
};

// The values are contiguous, and ControlPdu::decode relies on that with its test for 1 to 4. A new
// action outside that range needs a change there too.
enum class ControlAction : std::uint16_t {
    RequestControl = 1,
    GrantedControl = 2,
    Detach = 3,
    Cooperate = 4,
};

// Both ids are carried for every action; neither direction checks that they suit the action.
struct ControlPdu {
    ControlAction action = ControlAction::Cooperate;
    std::uint16_t grant_id = 0;
    std::uint32_t control_id = 0;

    std::string_view name() const { return "ControlPdu"; }
    std::size_t size() const { return 8; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ControlPdu> decode(ReadCursor& src);
    bool operator==(const ControlPdu&) const = default;
};

// Bits for FontPdu::flags. A list sent in a single part is both first and last, so it carries
// 0x0003.
struct SequenceFlags {
    static constexpr std::uint16_t FIRST = 0x0001;
    static constexpr std::uint16_t LAST = 0x0002;
};

// Font List (client) and Font Map (server): four u16 in this order.
struct FontPdu {
    // None of the four values is checked against the others, in either direction.
    std::uint16_t number = 0;
    std::uint16_t total_number = 0;
    std::uint16_t flags = 0;  // SequenceFlags
    std::uint16_t entry_size = 0;

    std::string_view name() const { return "FontPdu"; }
    std::size_t size() const { return 8; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<FontPdu> decode(ReadCursor& src);
    bool operator==(const FontPdu&) const = default;
};

using Monitor = gcc::monitor_data::Monitor;

// Monitor Layout: monitorCount u32 then 20 bytes per monitor.
struct MonitorLayoutPdu {
    // Applied both when encoding and when decoding, so the largest body is 4 + 16 * 20 = 324
    // bytes.
    static constexpr std::uint32_t MAX_MONITORS = 16;
    std::vector<Monitor> monitors;

    std::string_view name() const { return "MonitorLayoutPdu"; }
    // Grows with the list, unlike the fixed sizes above, so take it after the last monitor has
    // been added; two monitors give 44.
    std::size_t size() const { return 4 + monitors.size() * Monitor::kSize; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<MonitorLayoutPdu> decode(ReadCursor& src);
    bool operator==(const MonitorLayoutPdu&) const = default;
};

}  // namespace marlrdp_pdu::rdp::finalization_messages
