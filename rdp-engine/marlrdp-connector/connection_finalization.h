// Connection finalization (MS-RDPBCGR 1.3.1.1): Synchronize, Control Cooperate, Control Request
// Control and Font List out, then the server's PDUs until its Font Map.
#pragma once

#include <cstdint>
#include <optional>

#include "marlrdp-connector/sequence.h"
#include "marlrdp-pdu/rdp/finalization_messages.h"

namespace marlrdp_connector {

// Holds the progress of connection finalization as a single enum value that starts at
// SendSynchronize and is advanced by step(). Four steps without input send the client's PDUs, and
// further steps each consume one server frame until is_finished() is true. The ids given to the
// constructor address each PDU sent, so a new share id needs a new object.
class ConnectionFinalizationSequence final : public Sequence {
public:
    enum class State : std::uint8_t {
        Consumed = 0,
        SendSynchronize = 1,
        SendControlCooperate = 2,
        SendRequestControl = 3,
        SendFontList = 4,
        WaitForResponse = 5,
        Finished = 6,
    };

    ConnectionFinalizationSequence(std::uint16_t io_channel_id, std::uint16_t user_channel_id, std::uint32_t share_id)
        : share_id_(share_id), io_channel_id_(io_channel_id), user_channel_id_(user_channel_id) {}

    const marlrdp_pdu::PduHint* next_pdu_hint() const override;
    std::string_view state_name() const override;
    ConnectorResult<Written> step(Bytes input, std::optional<std::uint64_t> received_at_ms,
                                  marlrdp_core::WriteBuf& output) override;

    State state() const { return state_; }
    bool is_finished() const { return state_ == State::Finished; }
    const std::optional<marlrdp_pdu::rdp::finalization_messages::MonitorLayoutPdu>& monitor_layout() const {
        return monitor_layout_;
    }

private:
    ConnectorResult<Written> step_state(State state, Bytes input, marlrdp_core::WriteBuf& output, State& next);

    // Empty unless the server sent a Monitor Layout PDU while the sequence was in WaitForResponse.
    std::optional<marlrdp_pdu::rdp::finalization_messages::MonitorLayoutPdu> monitor_layout_;
    std::uint32_t share_id_;
    std::uint16_t io_channel_id_;
    std::uint16_t user_channel_id_;
    // The constructor does not set this, so each new sequence starts with the Synchronize PDU.
    State state_ = State::SendSynchronize;
};

}  // namespace marlrdp_connector
