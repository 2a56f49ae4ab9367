// The 4-byte TPKT header: version 3, a reserved byte, the big-endian packet length (>= 7).
#pragma once

#include <cstdint>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::tpkt {

struct TpktHeader {
    static constexpr std::size_t kSize = 4;
    static constexpr std::uint8_t kVersion = 3;

    // The whole packet in bytes, these 4 included.
    std::uint16_t packet_length = 0;

    static marlrdp_core::DecodeResult<TpktHeader> read(marlrdp_core::ReadCursor& src);
    marlrdp_core::EncodeResult<void> write(marlrdp_core::WriteCursor& dst) const;
    bool operator==(const TpktHeader&) const = default;
};

}  // namespace marlrdp_pdu::tpkt
