// The Preconnection PDU (sent before the X.224 Connection Request to name the target).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::pcb {

struct PreconnectionBlob {
    static constexpr std::size_t kFixedSize = 16;

    std::uint32_t version = 1;  // 1 or 2; version 1 carries no payload
    std::uint32_t id = 0;
    std::optional<std::string> payload;

    std::string_view name() const { return "PreconnectionBlob"; }
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<PreconnectionBlob> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const PreconnectionBlob&) const = default;
};

}  // namespace marlrdp_pdu::pcb
