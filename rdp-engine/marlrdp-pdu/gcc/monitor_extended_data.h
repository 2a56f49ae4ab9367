// Client monitor-extended data (0xC008): the physical attributes of each monitor.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::gcc::monitor_extended_data {

// The values go over the wire unchanged, so they must stay the angles that
// ExtendedMonitorInfo::decode accepts.
enum class MonitorOrientation : std::uint32_t { Landscape = 0, Portrait = 90, LandscapeFlipped = 180, PortraitFlipped = 270 };

inline constexpr std::size_t kMaxEntries = 16;

struct ExtendedMonitorInfo {
    // Five 32-bit fields. The number is also sent in the block itself as the record size, and
    // decode demands it back.
    static constexpr std::size_t kSize = 20;
    std::uint32_t physical_width = 0;
    std::uint32_t physical_height = 0;
    MonitorOrientation orientation = MonitorOrientation::Landscape;
    std::uint32_t desktop_scale_factor = 0;
    std::uint32_t device_scale_factor = 0;

    std::string_view name() const { return "ExtendedMonitorInfo"; }
    std::size_t size() const { return kSize; }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ExtendedMonitorInfo> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ExtendedMonitorInfo&) const = default;
};

struct ClientMonitorExtendedData {
    std::vector<ExtendedMonitorInfo> extended_monitors_info;  // at most the first 16 are written

    std::string_view name() const { return "ClientMonitorExtendedData"; }
    // The one place where the cut is made: 3 entries give 3, 20 give 16. Both size() and encode
    // use it, which keeps the block length, the count and the records in step.
    std::size_t written_count() const {
        return extended_monitors_info.size() < kMaxEntries ? extended_monitors_info.size() : kMaxEntries;
    }
    // The 12 is for the flags, the record size and the count; three entries make 72 bytes.
    std::size_t size() const { return 12 + ExtendedMonitorInfo::kSize * written_count(); }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ClientMonitorExtendedData> decode(marlrdp_core::ReadCursor& src);
    // Compares the full vector, including entries that encode leaves out. A value with 17 entries
    // is thus unequal to the one decoded from its own output.
    bool operator==(const ClientMonitorExtendedData&) const = default;
};

}  // namespace marlrdp_pdu::gcc::monitor_extended_data
