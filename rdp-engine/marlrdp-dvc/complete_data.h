// Reassembly of one dynamic channel's data PDUs into whole messages.
//
//   CompleteData buffer(processor.max_message_size());
//   auto message = buffer.process_data(std::move(data_pdu));   // nothing until the message is whole
//
// A message that arrives in one PDU is handed out as it came (viewing the PDU's bytes); a
// reassembled one is owned. Damaged sequences are dropped, never passed on: a DataFirst while a
// message is in progress abandons the old one; data beyond the announced length abandons the
// message; a message announced larger than the bound is skipped up to its announced end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "marlrdp-core/cow_bytes.h"
#include "marlrdp-core/error.h"
#include "marlrdp-dvc/pdu.h"

namespace marlrdp_dvc::complete_data {

class CompleteData {
public:
    explicit CompleteData(std::size_t max_message_size);

    [[nodiscard]] marlrdp_core::DecodeResult<std::optional<marlrdp_core::CowBytes>> process_data(
        pdu::DrdynvcDataPdu pdu);

    // A message is being collected (or skipped).
    bool in_progress() const { return total_size_ != 0 || received_ != 0; }
    // Messages dropped so far (abandoned sequences and skipped oversized messages).
    std::size_t abandoned() const { return abandoned_; }

private:
    void reset();
    void abandon();

    std::size_t max_message_size_;
    std::vector<std::uint8_t> data_;
    std::size_t total_size_ = 0;
    std::size_t received_ = 0;  // bytes of the current message seen so far (kept or skipped)
    bool skipping_ = false;     // the current message is larger than the bound: count, keep nothing
    std::size_t abandoned_ = 0;
};

}  // namespace marlrdp_dvc::complete_data
