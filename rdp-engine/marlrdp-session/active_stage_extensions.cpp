// Active-stage operations the application does not call: a polite shutdown, a full redraw, pen and
// touch input, and dynamic channels on the reliable UDP multitransport tunnel.
#include <algorithm>

#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-rdpei/client.h"
#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/events.h"

namespace marlrdp_session::active_stage {

namespace {

using marlrdp_dvc::client::DrdynvcClient;
using marlrdp_pdu::rdp::headers::ShareDataPdu;
using marlrdp_rdpei::client::RdpeiClient;

// Shared by the enable, disable and in-use calls below, so the three cannot end up naming
// different tunnels.
constexpr marlrdp_dvc::pdu::SoftSyncTunnelType kReliableUdp{marlrdp_dvc::pdu::SoftSyncTunnelType::UDPFECR};

// Open: the processor's readiness; not open: false while its listener waits, otherwise none.
template <typename T, typename Ready>
std::optional<bool> channel_ready(const x224::Processor& x224, Ready ready) {
    // An open channel answers for itself, so its result is its ready flag and never none.
    if (const auto found = x224.get_dvc<T>()) return ready(*found->first);
    const auto* dvc = x224.get_svc_processor<DrdynvcClient>();
    // A registered listener means the channel can still be created by the server, so the caller
    // gets false and may ask again. None is left for two cases: no dynamic-channel client at all,
    // or one that has no listener for this type.
    if (dvc && dvc->dynamic_channels().has_listener_by_type_id(T::DVC_TYPE_NAME)) return false;
    return std::nullopt;
}

}  // namespace

// Builds the request through the slow-path processor and returns it as one frame. It changes no
// state here, so the session goes on as before until the server reacts.
SessionResult<std::vector<ActiveStageOutput>> ActiveStage::graceful_shutdown() {
    marlrdp_core::WriteBuf buf;
    MARLRDP_TRY_VOID(x224_.encode_static(buf, ShareDataPdu{ShareDataPdu::ShutdownRequest{}}));
    std::vector<ActiveStageOutput> out;
    out.push_back({ActiveStageOutput::OutgoingFrame{buf.to_vec()}});
    return out;
}

SessionResult<std::vector<Bytes>> ActiveStage::request_full_redraw(std::uint16_t width, std::uint16_t height,
                                                                   bool refresh_rect, bool suppress_output) {
    // The PDUs take inclusive edges, hence the minus one: 1920 x 1080 gives 0, 0, 1919, 1079.
    // Raising a zero size to 1 first keeps 0 - 1 from wrapping to 65535; a width of 0 gives a
    // right edge of 0.
    const marlrdp_pdu::geometry::InclusiveRectangle desktop{
        0, 0, static_cast<std::uint16_t>(std::max(width, std::uint16_t{1}) - 1),
        static_cast<std::uint16_t>(std::max(height, std::uint16_t{1}) - 1)};
    std::vector<ShareDataPdu> pdus;
    // Suppress Output wins when both flags are set. With neither flag the list stays empty and the
    // result is a success without frames.
    if (suppress_output) {
        // The order matters: no rectangle turns updates off and the desktop rectangle turns them
        // on again. Sent the other way round, the pair would leave the server suppressing its
        // output.
        pdus.push_back({ShareDataPdu::SuppressOutput{{std::nullopt}}});
        pdus.push_back({ShareDataPdu::SuppressOutput{{desktop}}});
    } else if (refresh_rect) {
        pdus.push_back({ShareDataPdu::RefreshRectangle{{{desktop}}}});
    }
    std::vector<Bytes> frames;
    for (auto& pdu : pdus) {
        // A fresh buffer for each PDU keeps them separate frames in the order above. If one fails
        // to encode, the frames already built are dropped with it, so the caller never holds half
        // of the pair.
        marlrdp_core::WriteBuf buf;
        MARLRDP_TRY_VOID(x224_.encode_static(buf, std::move(pdu)));
        frames.push_back(buf.to_vec());
    }
    return frames;
}

// Finds the channel by the processor type rather than by name.
SessionResult<Bytes> ActiveStage::encode_dvc_messages(const std::vector<marlrdp_svc::SvcMessage>& messages) const {
    return x224_.process_svc_processor_messages(marlrdp_svc::StaticChannelKey::of<DrdynvcClient>(), messages);
}

// Only the lambda differs from rdpei_ready(); channel_ready() supplies the answers for a channel
// that is not open.
std::optional<bool> ActiveStage::display_control_ready() const {
    return channel_ready<marlrdp_displaycontrol::client::DisplayControlClient>(
        x224_, [](const auto& display) { return display.is_ready(); });
}

std::optional<bool> ActiveStage::rdpei_ready() const {
    return channel_ready<RdpeiClient>(x224_, [](const RdpeiClient& input) { return input.is_ready(); });
}

// Folds the three states of rdpei_ready() into one yes or no and adds the suspension test, so a
// channel still waiting for the server is simply false here.
bool ActiveStage::rdpei_can_send_touch() const {
    const auto found = x224_.get_dvc<RdpeiClient>();
    return found && found->first->is_ready() && !found->first->is_suspended();
}

namespace {

// The pen and touch input encoded by `encode`, batched for its channel and sent like a resize.
template <typename Encode>
SessionResult<Bytes> send_rdpei(ActiveStage& stage, const RdpeiClient& input, std::uint32_t channel_id, Encode encode) {
    // Three steps, each of which can fail: encode the event for this channel, tie the messages to
    // the channel id as one batch, then frame the batch for the static channel. `encode` is called
    // exactly once, which the callers that move their frames in the lambda rely on.
    MARLRDP_TRY_MAP(auto messages, encode(input, channel_id), session_encode);
    MARLRDP_TRY_MAP(const auto batch, marlrdp_dvc::DvcMessageBatch::try_new(channel_id, std::move(messages)),
                    session_pdu);
    return stage.encode_dvc_batch_over_tcp(batch);
}

}  // namespace

// Every reason not to send is a debug event and none, so an error in the result can only come from
// encoding or framing.
std::optional<SessionResult<Bytes>> ActiveStage::encode_rdpei_pen(std::vector<marlrdp_rdpei::pdu::PenFrame> frames) {
    const auto found = x224_.get_dvc<RdpeiClient>();
    if (!found) {
        MARLRDP_DEBUG("Could not encode RDPEI pen: Input Virtual Channel is not available");
        return std::nullopt;
    }
    const auto [input, channel_id] = *found;
    if (!input->is_ready()) {
        MARLRDP_DEBUG("Could not encode RDPEI pen: channel is not ready");
        return std::nullopt;
    }
    if (input->is_suspended()) {
        MARLRDP_DEBUG("Could not encode RDPEI pen: input is suspended");
        return std::nullopt;
    }
    // Pen events need at least protocol version V200; on an older negotiated version the frames
    // are dropped here and nothing is written.
    if (input->negotiated_version() < marlrdp_rdpei::pdu::RdpInputProtocolVersion::V200) {
        MARLRDP_DEBUG("Could not encode RDPEI pen: pen not allowed for negotiated version");
        return std::nullopt;
    }
    // `frames` is captured by reference and moved out inside the lambda. That is valid because
    // send_rdpei() runs it once, before this method returns.
    return send_rdpei(*this, *input, channel_id, [&frames](const RdpeiClient& c, std::uint32_t id) {
        return c.encode_pen_event(id, marlrdp_rdpei::pdu::PenEventPdu{0, std::move(frames)});
    });
}

// Handles refusal differently from the pen method: none means only that the channel is not open.
std::optional<SessionResult<Bytes>> ActiveStage::encode_rdpei_touch(
    std::vector<marlrdp_rdpei::pdu::TouchFrame> frames) {
    const auto found = x224_.get_dvc<RdpeiClient>();
    if (!found) {
        MARLRDP_DEBUG("Could not encode RDPEI touch: Input Virtual Channel is not available");
        return std::nullopt;
    }
    const auto [input, channel_id] = *found;
    // Open but not ready, or suspended, is an error inside the optional, so the caller must look
    // at both layers of the result.
    if (!input->is_ready()) return SessionResult<Bytes>(std::unexpected(session_general("RDPEI channel is not ready")));
    if (input->is_suspended())
        return SessionResult<Bytes>(std::unexpected(session_general("RDPEI input is suspended")));
    return send_rdpei(*this, *input, channel_id, [&frames](const RdpeiClient& c, std::uint32_t id) {
        return c.encode_touch_event(id, marlrdp_rdpei::pdu::TouchEventPdu{0, std::move(frames)});
    });
}

// One test covers a closed channel and one that is not ready yet, so both give none with the same
// debug text.
std::optional<SessionResult<Bytes>> ActiveStage::encode_rdpei_dismiss_hovering(std::uint8_t contact_id) {
    const auto found = x224_.get_dvc<RdpeiClient>();
    if (!found || !found->first->is_ready()) {
        MARLRDP_DEBUG("Could not encode RDPEI dismiss hovering: channel is not ready");
        return std::nullopt;
    }
    return send_rdpei(*this, *found->first, found->second, [contact_id](const RdpeiClient& c, std::uint32_t id) {
        return c.encode_dismiss_hovering(id, contact_id);
    });
}

// Takes bytes that arrived through a tunnel instead of the "drdynvc" static channel. The same
// client handles both ways, so channel state is shared between them.
SessionResult<DrdynvcClient::TunnelOutput> ActiveStage::process_dvc_tunnel(std::uint32_t tunnel_type,
                                                                           std::span<const std::uint8_t> bytes) {
    auto* dvc = x224_.get_svc_processor_mut<DrdynvcClient>();
    if (!dvc) return std::unexpected(session_general("DRDYNVC static channel is not available"));
    MARLRDP_TRY_MAP(auto out, dvc->process_tunnel(marlrdp_dvc::pdu::SoftSyncTunnelType{tunnel_type}, bytes),
                    session_pdu);
    return out;
}

std::optional<marlrdp_dvc::pdu::SoftSyncTunnelType> ActiveStage::dvc_tunnel_for_channel(
    std::uint32_t channel_id) const {
    const auto* dvc = x224_.get_svc_processor<DrdynvcClient>();
    // None can mean that there is no client or that the client names no tunnel for this channel.
    return dvc ? dvc->tunnel_for_channel(channel_id) : std::nullopt;
}

SessionResult<void> ActiveStage::enable_reliable_udp_dvc_tunnel() {
    auto* dvc = x224_.get_svc_processor_mut<DrdynvcClient>();
    if (!dvc) return std::unexpected(session_general("DRDYNVC static channel is not available"));
    // Only updates the client's state; no frame is returned, so there is nothing for the caller to
    // write.
    dvc->enable_soft_sync_tunnel(kReliableUdp);
    return {};
}

SessionResult<void> ActiveStage::disable_reliable_udp_dvc_tunnel() {
    auto* dvc = x224_.get_svc_processor_mut<DrdynvcClient>();
    if (!dvc) return std::unexpected(session_general("DRDYNVC static channel is not available"));
    dvc->disable_soft_sync_tunnel(kReliableUdp);
    return {};
}

bool ActiveStage::reliable_udp_dvc_tunnel_in_use() const {
    const auto* dvc = x224_.get_svc_processor<DrdynvcClient>();
    // A missing client is false here, whereas enabling or disabling the tunnel without one is an
    // error.
    return dvc && dvc->has_channels_on_tunnel(kReliableUdp);
}

}  // namespace marlrdp_session::active_stage
