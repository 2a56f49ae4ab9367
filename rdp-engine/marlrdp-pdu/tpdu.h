// The X.224 TPDU header: li, code, then the fixed part of the code (3 bytes for Data, 7 otherwise).
#pragma once

#include <cstdint>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/tpkt.h"

namespace marlrdp_pdu::tpdu {

struct TpduCode {
    std::uint8_t value = 0;

    static const TpduCode CONNECTION_REQUEST;
    static const TpduCode CONNECTION_CONFIRM;
    static const TpduCode DATA;

    constexpr std::size_t header_fixed_part_size() const { return value == 0xF0 ? 3 : 7; }
    // Equal codes pass; otherwise UnexpectedMessageType with the received code.
    marlrdp_core::DecodeResult<void> check_expected(TpduCode expected) const;
    constexpr bool operator==(const TpduCode&) const = default;
};

inline constexpr TpduCode TpduCode::CONNECTION_REQUEST{0xE0};
inline constexpr TpduCode TpduCode::CONNECTION_CONFIRM{0xD0};
inline constexpr TpduCode TpduCode::DATA{0xF0};

struct TpduHeader {
    // Header bytes after the li byte itself.
    std::uint8_t li = 0;
    TpduCode code;

    std::size_t fixed_part_size() const { return code.header_fixed_part_size(); }
    // The variable part that follows the fixed part (never negative).
    std::size_t variable_part_size() const {
        const std::size_t total = std::size_t{li} + 1;
        return total > fixed_part_size() ? total - fixed_part_size() : 0;
    }

    // Consumes the fixed part (3 or 7 bytes) and no more.
    static marlrdp_core::DecodeResult<TpduHeader> read(marlrdp_core::ReadCursor& src, const tpkt::TpktHeader& tpkt);
    marlrdp_core::EncodeResult<void> write(marlrdp_core::WriteCursor& dst) const;
    bool operator==(const TpduHeader&) const = default;
};

}  // namespace marlrdp_pdu::tpdu
