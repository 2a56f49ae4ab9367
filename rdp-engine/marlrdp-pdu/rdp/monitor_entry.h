// The 20-byte monitor definition (TS_MONITOR_DEF) as the Monitor Layout PDU carries it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlrdp_pdu::rdp {

struct MonitorEntry {
    static constexpr std::size_t SIZE = 20;
    static constexpr std::uint32_t PRIMARY = 0x00000001;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::uint32_t flags = 0;
    bool operator==(const MonitorEntry&) const = default;
};

}  // namespace marlrdp_pdu::rdp
