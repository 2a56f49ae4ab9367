/*
 * Sends the client's four finalization PDUs one per step, then reads server PDUs until a Font Map
 * arrives. step() takes the state out and passes it to step_state(), which either encodes the next
 * PDU or decodes the input, and names the state that follows. The caller gives input only in
 * WaitForResponse; the send states ignore it. A Monitor Layout received on the way is stored for
 * the owner to read afterwards.
 */
#include "marlrdp-connector/connection_finalization.h"

#include "marlrdp-pdu/rdp/headers.h"

namespace marlrdp_connector {

namespace headers = marlrdp_pdu::rdp::headers;
namespace fm = marlrdp_pdu::rdp::finalization_messages;
using headers::ShareDataPdu;

// Null in the four send states tells the caller to step without waiting for a frame. It is null in
// Finished and Consumed too, where a step returns an error.
const marlrdp_pdu::PduHint* ConnectionFinalizationSequence::next_pdu_hint() const {
    return state_ == State::WaitForResponse ? &marlrdp_pdu::X224_HINT : nullptr;
}

std::string_view ConnectionFinalizationSequence::state_name() const {
    switch (state_) {
        case State::Consumed: return "Consumed";
        case State::SendSynchronize: return "SendSynchronize";
        case State::SendControlCooperate: return "SendControlCooperate";
        case State::SendRequestControl: return "SendRequestControl";
        case State::SendFontList: return "SendFontList";
        case State::WaitForResponse: return "WaitForResponse";
        case State::Finished: return "Finished";
    }
    // Reached only if state_ holds a value outside the enumerators.
    return "Consumed";
}

ConnectorResult<Written> ConnectionFinalizationSequence::step(Bytes input, std::optional<std::uint64_t>,
                                                              marlrdp_core::WriteBuf& output) {
    return step_taking_state(
        state_, [] { return State::Consumed; },
        [&](State taken, State& next) { return step_state(taken, input, output, next); });
}

ConnectorResult<Written> ConnectionFinalizationSequence::step_state(State state, Bytes input,
                                                                    marlrdp_core::WriteBuf& output, State& next) {
    // Encodes one Share Data PDU on the I/O channel and moves on. next is written only after both
    // the encoding and the size conversion succeed, so a failed send never names a following
    // state.
    auto send = [&](ShareDataPdu pdu, State after) -> ConnectorResult<Written> {
        MARLRDP_TRY_MAP(const std::size_t n,
                        headers::encode_share_data(user_channel_id_, io_channel_id_, share_id_, std::move(pdu), output),
                        encode);
        MARLRDP_TRY_ASSIGN(const Written w, Written::from_size(n));
        next = after;
        return w;
    };
    switch (state) {
        case State::Consumed:
            return std::unexpected(general("connection finalization sequence state is consumed (this is a bug)"));
        case State::Finished: return std::unexpected(general("finalization already finished"));
        case State::SendSynchronize:
            return send(ShareDataPdu{ShareDataPdu::Synchronize{fm::SynchronizePdu{user_channel_id_}}},
                        State::SendControlCooperate);
        case State::SendControlCooperate:
            return send(ShareDataPdu{ShareDataPdu::Control{fm::ControlPdu{fm::ControlAction::Cooperate, 0, 0}}},
                        State::SendRequestControl);
        case State::SendRequestControl:
            return send(ShareDataPdu{ShareDataPdu::Control{fm::ControlPdu{fm::ControlAction::RequestControl, 0, 0}}},
                        State::SendFontList);
        case State::SendFontList:
            return send(ShareDataPdu{ShareDataPdu::FontList{
                            fm::FontPdu{0, 0, fm::SequenceFlags::FIRST | fm::SequenceFlags::LAST, 4}}},
                        State::WaitForResponse);
        // The one state that leaves the switch: everything below handles a received frame.
        case State::WaitForResponse: break;
    }

    MARLRDP_TRY_MAP(const auto ctx, marlrdp_pdu::mcs::decode_send_data_indication(input), decode);
    MARLRDP_TRY_MAP(const auto data, headers::decode_share_data(ctx), decode);
    const ShareDataPdu& pdu = data.pdu;

    // Server replies are accepted in any order and number. Synchronize, Cooperate and
    // GrantedControl are not recorded; each just keeps the sequence waiting for the next frame.
    if (pdu.is<ShareDataPdu::Synchronize>()) {
        next = State::WaitForResponse;
    } else if (const auto* c = pdu.get_if<ShareDataPdu::Control>()) {
        switch (c->pdu.action) {
            case fm::ControlAction::Cooperate:
            case fm::ControlAction::GrantedControl: next = State::WaitForResponse; break;
            default: return std::unexpected(general("unexpected control action"));
        }
    } else if (const auto* m = pdu.get_if<ShareDataPdu::MonitorLayout>()) {
        // A later Monitor Layout replaces an earlier one.
        monitor_layout_ = m->pdu;
        next = State::WaitForResponse;
    } else if (const auto* e = pdu.get_if<ShareDataPdu::ServerSetErrorInfo>()) {
        // An error info PDU that carries no error is a normal status message, so only a real code
        // ends the sequence.
        if (!e->pdu.error_info.is_none())
            return std::unexpected(
                reason("ServerSetErrorInfo", "server returned error info: " + e->pdu.error_info.description()));
        next = State::WaitForResponse;
    } else if (pdu.is<ShareDataPdu::FontMap>()) {
        // Font Map alone completes finalization, whether or not the other replies came before it.
        next = State::Finished;
    } else {
        return std::unexpected(general("unexpected server message"));
    }
    return Written::nothing();
}

}  // namespace marlrdp_connector
