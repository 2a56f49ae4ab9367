/*
 * Runs the client side of the MCS channel connection as a state machine in which each step either
 * writes requests or reads one confirm. The state passes by value through step_state, which sets
 * next on success paths only. The channels to join wait in pending_join_ until the attach confirm
 * supplies the user channel, then travel inside the state itself, first as requests to send and
 * then as confirms still due. Without such a list the sequence ends at the attach confirm.
 */
#include "marlrdp-connector/channel_connection.h"

#include <string>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/mcs.h"

namespace marlrdp_connector {

namespace mcs = marlrdp_pdu::mcs;
using marlrdp_pdu::x224::X224;

namespace {

// Lists the ids in ascending order for error messages: 1004 and 1003 give "{1003, 1004}", and an
// empty set gives "{}".
std::string set_text(const ChannelConnectionSequence::ChannelIds& ids) {
    std::string out = "{";
    bool first = true;
    for (auto id : ids) {
        if (!first) out += ", ";
        out += std::to_string(id);
        first = false;
    }
    return out + "}";
}

// Wraps the PDU in its X.224 frame before encoding; the returned size is what step_state reports
// as written.
template <typename T>
ConnectorResult<std::size_t> write_pdu(const T& pdu, marlrdp_core::WriteBuf& output) {
    MARLRDP_TRY_MAP(const std::size_t n, marlrdp_core::encode_buf(X224<T>{pdu}, output), encode);
    return n;
}

// Decodes one framed PDU from the start of input. Bytes after that frame are not examined here.
template <typename T>
ConnectorResult<T> read_pdu(Bytes input) {
    marlrdp_core::ReadCursor src(input);
    MARLRDP_TRY_MAP(auto frame, X224<T>::decode(src), decode);
    return std::move(frame.pdu);
}

}  // namespace

// Passing the ids through a set drops duplicates and sorts them: I/O channel 1003 with channels
// 1005, 1004, 1004 becomes {1003, 1004, 1005}. Joins are therefore requested in numeric order, not
// in the caller's order.
ChannelConnectionSequence::ChannelConnectionSequence(std::uint16_t io_channel_id, std::vector<std::uint16_t> channel_ids)
    : pending_join_(ChannelIds(channel_ids.begin(), channel_ids.end())) {
    pending_join_->insert(io_channel_id);
}

// Leaves pending_join_ as nullopt, which is distinct from an empty channel list: the other
// constructor still inserts the I/O channel.
ChannelConnectionSequence ChannelConnectionSequence::skip_channel_join() { return ChannelConnectionSequence(); }

const marlrdp_pdu::PduHint* ChannelConnectionSequence::next_pdu_hint() const {
    // Only the two waiting states need bytes from the server; a null hint covers the sending
    // states as well as the finished and consumed ones.
    if (std::holds_alternative<WaitAttachUserConfirm>(state_) || std::holds_alternative<WaitChannelJoinConfirms>(state_))
        return &marlrdp_pdu::X224_HINT;
    return nullptr;
}

std::string_view ChannelConnectionSequence::state_name() const {
    // Indexed by the variant's index, so the names must stay in the order of the alternatives in
    // State.
    static constexpr std::string_view names[] = {"Consumed",           "SendErectDomainRequest", "SendAttachUserRequest",
                                                 "WaitAttachUserConfirm", "SendChannelJoinRequests",
                                                 "WaitChannelJoinConfirms", "AllJoined"};
    return names[state_.index()];
}

ConnectorResult<Written> ChannelConnectionSequence::step(Bytes input, std::optional<std::uint64_t>,
                                                         marlrdp_core::WriteBuf& output) {
    return step_taking_state(
        state_, [] { return State{Consumed{}}; },
        [&](State taken, State& next) { return step_state(std::move(taken), input, output, next); });
}

ConnectorResult<Written> ChannelConnectionSequence::step_state(State state, Bytes input, marlrdp_core::WriteBuf& output,
                                                               State& next) {
    if (std::holds_alternative<Consumed>(state))
        return std::unexpected(general("channel connection sequence state is consumed (this is a bug)"));
    if (std::holds_alternative<SendErectDomainRequest>(state)) {
        MARLRDP_TRY_ASSIGN(const std::size_t n, write_pdu(mcs::ErectDomainPdu{0, 0}, output));
        // Erect Domain has no confirm in MCS, so the next step writes again without reading input.
        next = SendAttachUserRequest{};
        return Written::from_size(n);
    }
    if (std::holds_alternative<SendAttachUserRequest>(state)) {
        MARLRDP_TRY_ASSIGN(const std::size_t n, write_pdu(mcs::AttachUserRequest{}, output));
        next = WaitAttachUserConfirm{};
        return Written::from_size(n);
    }
    if (std::holds_alternative<WaitAttachUserConfirm>(state)) {
        MARLRDP_TRY_ASSIGN(const mcs::AttachUserConfirm confirm, read_pdu<mcs::AttachUserConfirm>(input));
        // A refused attach leaves the client without a user channel: nothing after it can work.
        if (confirm.result != 0)
            return std::unexpected(reason("AttachUserConfirm", "MCS Attach User Confirm refused the attach: result " +
                                                                   std::to_string(confirm.result)));
        const std::uint16_t user_channel_id = confirm.initiator_id;
        // Takes the list out and leaves nullopt behind, as the state owns the ids from here on.
        auto join = std::exchange(pending_join_, std::nullopt);
        if (!join) {
            next = AllJoined{user_channel_id};
            return Written::nothing();
        }
        // The server assigns the user channel id in this confirm, so it could not be added any
        // earlier.
        join->insert(user_channel_id);
        next = SendChannelJoinRequests{user_channel_id, std::move(*join)};
        return Written::nothing();
    }
    if (auto* s = std::get_if<SendChannelJoinRequests>(&state)) {
        std::size_t total = 0;
        // All requests go out in a single step, while the confirms are read one per step. With
        // three ids, this step writes three PDUs and three reading steps follow.
        for (auto id : s->join) {
            MARLRDP_TRY_ASSIGN(const std::size_t n, write_pdu(mcs::ChannelJoinRequest{s->user_channel_id, id}, output));
            total += n;
        }
        MARLRDP_TRY_ASSIGN(const Written w, Written::from_size(total));
        // The ids just requested become the set of confirms still owed.
        next = WaitChannelJoinConfirms{s->user_channel_id, std::move(s->join)};
        return w;
    }
    if (auto* s = std::get_if<WaitChannelJoinConfirms>(&state)) {
        MARLRDP_TRY_ASSIGN(const mcs::ChannelJoinConfirm confirm, read_pdu<mcs::ChannelJoinConfirm>(input));
        // A mismatching initiator is tolerated (some servers echo another id); the channel ids are not.
        if (s->remaining.find(confirm.requested_channel_id) == s->remaining.end()) {
            return std::unexpected(
                reason("ChannelJoinConfirm", "unexpected requested_channel_id in MCS Channel Join Confirm: got " +
                                                 std::to_string(confirm.requested_channel_id) +
                                                 ", expected one of: " + set_text(s->remaining)));
        }
        // Removing the id makes a second confirm for the same channel fail the lookup above.
        s->remaining.erase(confirm.requested_channel_id);
        if (confirm.channel_id != confirm.requested_channel_id) {
            return std::unexpected(reason(
                "ChannelJoinConfirm", "a channel was joined with a different channel ID than requested: requested " +
                                          std::to_string(confirm.requested_channel_id) + ", got " +
                                          std::to_string(confirm.channel_id)));
        }
        // A refused join means the channel carries nothing: fail rather than run without it.
        if (confirm.result != 0) {
            return std::unexpected(reason("ChannelJoinConfirm", "MCS Channel Join Confirm refused channel " +
                                                                    std::to_string(confirm.requested_channel_id) +
                                                                    ": result " + std::to_string(confirm.result)));
        }
        // Confirms may arrive in any order: with {1003, 1004, 1007} remaining, the third valid one
        // empties the set and ends the sequence.
        if (s->remaining.empty()) {
            next = AllJoined{s->user_channel_id};
        } else {
            next = WaitChannelJoinConfirms{s->user_channel_id, std::move(s->remaining)};
        }
        return Written::nothing();
    }
    // Only AllJoined gets this far, since each other state has returned above.
    return std::unexpected(general("all channels are already joined"));
}

}  // namespace marlrdp_connector
