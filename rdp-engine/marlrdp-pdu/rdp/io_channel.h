// What arrives on the I/O channel after the connection sequence: a Share Control PDU (Deactivate
// All, or a Data PDU) or, from some servers, an Initiate Multitransport Request.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "marlrdp-core/error.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-pdu/rdp/multitransport.h"

namespace marlrdp_pdu::rdp::io_channel {

struct IoChannelPdu {
    struct Data {
        headers::ShareDataPdu pdu;
        std::uint8_t compression_flags = 0;
        std::uint8_t compression_type = 0;
        std::uint8_t pdu_type = 0;  // pduType2
        std::uint32_t share_id = 0;
    };
    struct DeactivateAll {
        std::uint32_t share_id = 0;
    };
    struct MultitransportRequest {
        multitransport::MultitransportRequestPdu pdu;
    };
    std::variant<Data, DeactivateAll, MultitransportRequest> value;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
};

// Data whose first word is a security header with SEC_TRANSPORT_REQ and whose second word is no
// Share Control pduType is a multitransport request; anything else must be a Share Control PDU of
// type Deactivate All or Data (other types are an error).
marlrdp_core::DecodeResult<IoChannelPdu> decode_io_channel(std::span<const std::uint8_t> user_data);

}  // namespace marlrdp_pdu::rdp::io_channel
