// MCS channel connection (MS-RDPBCGR 1.3.1.1): Erect Domain, Attach User, one Channel Join per
// channel, and the confirms.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "marlrdp-connector/sequence.h"

namespace marlrdp_connector {

class ChannelConnectionSequence final : public Sequence {
public:
    using ChannelIds = std::set<std::uint16_t>;

    struct Consumed {};
    struct SendErectDomainRequest {};
    struct SendAttachUserRequest {};
    struct WaitAttachUserConfirm {};
    struct SendChannelJoinRequests {
        std::uint16_t user_channel_id = 0;
        ChannelIds join;
    };
    struct WaitChannelJoinConfirms {
        std::uint16_t user_channel_id = 0;
        ChannelIds remaining;
    };
    struct AllJoined {
        std::uint16_t user_channel_id = 0;
    };
    using State = std::variant<Consumed, SendErectDomainRequest, SendAttachUserRequest, WaitAttachUserConfirm,
                               SendChannelJoinRequests, WaitChannelJoinConfirms, AllJoined>;

    // Joins the I/O channel, the given channels and (later) the user channel.
    ChannelConnectionSequence(std::uint16_t io_channel_id, std::vector<std::uint16_t> channel_ids);
    // Without a join list (the server skips channel joins): Erect Domain and Attach User only.
    static ChannelConnectionSequence skip_channel_join();

    const marlrdp_pdu::PduHint* next_pdu_hint() const override;
    std::string_view state_name() const override;
    ConnectorResult<Written> step(Bytes input, std::optional<std::uint64_t> received_at_ms,
                                  marlrdp_core::WriteBuf& output) override;

    const State& state() const { return state_; }
    std::optional<std::uint16_t> all_joined_user_channel_id() const {
        if (const auto* s = std::get_if<AllJoined>(&state_)) return s->user_channel_id;
        return std::nullopt;
    }

private:
    ChannelConnectionSequence() = default;
    ConnectorResult<Written> step_state(State state, Bytes input, marlrdp_core::WriteBuf& output, State& next);

    State state_ = SendErectDomainRequest{};
    std::optional<ChannelIds> pending_join_;
};

}  // namespace marlrdp_connector
