// Client monitor data (0xC005): each monitor's rectangle in the virtual desktop. Monitor is also
// the monitor definition of the Monitor Layout PDU.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::gcc::monitor_data {

enum class MonitorFlag : std::uint32_t { PRIMARY = 0x1 };
MARLRDP_BITFLAGS_OPERATORS(MonitorFlag)
using MonitorFlags = marlrdp_core::BitFlags<MonitorFlag>;

// Enforced by both encode and decode of ClientMonitorData; Monitor itself knows nothing of it.
inline constexpr std::size_t kMaxMonitors = 16;

struct Monitor {
    // Four signed coordinates and the flags word, 4 bytes apiece. Encode and decode check this
    // size once and then move all five fields, so a new field must be added here too.
    static constexpr std::size_t kSize = 20;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    MonitorFlags flags;

    std::string_view name() const { return "Monitor"; }
    std::size_t size() const { return kSize; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<Monitor> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const Monitor&) const = default;
};

struct ClientMonitorData {
    std::vector<Monitor> monitors;  // at most 16

    std::string_view name() const { return "ClientMonitorData"; }
    // The 8 covers the flags and the count, so two monitors take 48 bytes. Every monitor is
    // counted, even in a list above the limit, which encode then refuses.
    std::size_t size() const { return 8 + Monitor::kSize * monitors.size(); }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ClientMonitorData> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ClientMonitorData&) const = default;
};

}  // namespace marlrdp_pdu::gcc::monitor_data
