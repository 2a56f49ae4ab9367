// A graphics pipeline message as the server sends it (RDPGFX_HEADER and its body) and the
// capability sets (MS-RDPEGFX 2.2.3), with the client's filter for a client without H.264.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_egfx::pdu {

// One message: cmdId, flags, pduLength (the whole message) and the encoded body.
struct GfxPdu {
    static constexpr std::size_t HEADER_SIZE = 8;
    std::uint16_t cmd_id = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> body;

    std::string_view name() const { return "RDPGFX_HEADER"; }
    std::size_t size() const { return HEADER_SIZE + body.size(); }
    // Writes exactly size() bytes; fails only when the destination is too short.
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
};

enum class CapabilityVersion : std::uint32_t {
    V8 = 0x00080004,
    V8_1 = 0x00080105,
    V10 = 0x000A0002,
    V10_1 = 0x000A0100,
    V10_2 = 0x000A0200,
    V10_3 = 0x000A0301,
    V10_4 = 0x000A0400,
    V10_5 = 0x000A0502,
    V10_6 = 0x000A0600,
    V10_6Err = 0x000A0601,
    V10_7 = 0x000A0701,
};

inline constexpr std::uint32_t CAPS_AVC420_ENABLED = 0x10;
inline constexpr std::uint32_t CAPS_AVC_DISABLED = 0x20;

struct CapabilitySet {
    CapabilityVersion version = CapabilityVersion::V8;
    std::optional<std::uint32_t> flags;  // absent for 10.1 only
    bool operator==(const CapabilitySet&) const = default;
};

// Keeps, in order, what a client without an H.264 decoder may offer: version 8 always, 8.1
// without AVC420_ENABLED, never 10.1, every later version only with AVC_DISABLED.
void filter_capabilities_without_h264(std::vector<CapabilitySet>& sets);

}  // namespace marlrdp_egfx::pdu
