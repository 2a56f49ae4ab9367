/*
 * Writes a message's header and body, and removes the capability sets that would offer H.264.
 */
#include "marlrdp-egfx/pdu/gfx_pdu.h"

#include <algorithm>

namespace marlrdp_egfx::pdu {

marlrdp_core::EncodeResult<void> GfxPdu::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_egfx::pdu::GfxPdu as Encode>::encode", dst, size());
    dst.write_u16(cmd_id);
    dst.write_u16(flags);
    // Counts the header as well: a 12-byte body gives 20.
    dst.write_u32(static_cast<std::uint32_t>(size()));
    dst.write_slice(body);
    return {};
}

void filter_capabilities_without_h264(std::vector<CapabilitySet>& sets) {
    std::erase_if(sets, [](const CapabilitySet& set) {
        // Absent flags count as 0, so a set that needs AVC_DISABLED is removed without them. A V10
        // set with 0x20 stays.
        const auto flags = set.flags.value_or(0);
        switch (set.version) {
            case CapabilityVersion::V8:
                return false;
            case CapabilityVersion::V8_1:
                return (flags & CAPS_AVC420_ENABLED) != 0;
            case CapabilityVersion::V10_1:
                return true;
            default:
                return (flags & CAPS_AVC_DISABLED) == 0;
        }
    });
}

}  // namespace marlrdp_egfx::pdu
