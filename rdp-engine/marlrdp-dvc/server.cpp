/*
 * Runs the server end of the dynamic channel multiplexer: it advertises capabilities, asks the
 * client to create each registered channel, and passes reassembled channel data to the processor
 * that owns the channel. A channel moves from Pending to Creation when its request is built, then
 * to Opened or CreationFailed on the client's answer, and data is accepted only while Opened.
 * Soft-Sync adds a second path: request_reliable_udp records which channels are to move, the
 * client's response confirms it, and from then on their data must enter through process_tunnel
 * instead of process. Both paths join in process_data, so reassembly and replies work the same
 * way.
 */
#include "marlrdp-dvc/server.h"

#include <limits>

namespace marlrdp_dvc::server {

using marlrdp_core::DecodeError;
using marlrdp_pdu::pdu_decode_error;
using marlrdp_pdu::pdu_encode_error;
using marlrdp_pdu::pdu_other_error;
using marlrdp_svc::SvcMessage;
using marlrdp_svc::SvcResult;

namespace {
// Context strings attached to errors. Those ending in {{closure}} go with decode, encode and
// channel lookup errors, the plain ones with protocol and state errors.
constexpr std::string_view kProcessClosure =
    "<marlrdp_dvc::server::DrdynvcServer as marlrdp_svc::SvcProcessor>::process::{{closure}}";
constexpr std::string_view kProcessCtx = "<marlrdp_dvc::server::DrdynvcServer as marlrdp_svc::SvcProcessor>::process";
constexpr std::string_view kDataClosure = "marlrdp_dvc::server::DrdynvcServer::process_data::{{closure}}";
constexpr std::string_view kTunnelCtx = "marlrdp_dvc::server::DrdynvcServer::process_tunnel";
constexpr std::string_view kSoftSyncCtx = "marlrdp_dvc::server::DrdynvcServer::process_soft_sync_response";
constexpr std::string_view kRequestCtx = "marlrdp_dvc::server::DrdynvcServer::request_reliable_udp";

// A data or Create Response PDU naming a channel the server does not have.
marlrdp_pdu::PduError invalid_channel_id(std::string_view context) {
    // Reported as a decode error although the PDU itself parsed: the id proves wrong only when it
    // is looked up.
    return pdu_decode_error(
        context, marlrdp_core::invalid_field<DecodeError>("DRDYNVC", "", "invalid channel id", std::nullopt));
}

constexpr marlrdp_svc::ChannelFlags kShowProtocol{marlrdp_svc::ChannelFlag::SHOW_PROTOCOL};
}  // namespace

std::string ChannelState::to_string() const {
    switch (kind) {
        case Kind::Pending:
            return "Pending";
        case Kind::Creation:
            return "Creation";
        case Kind::Opened:
            return "Opened";
        case Kind::CreationFailed:
            return "CreationFailed(" + std::to_string(status) + ")";
    }
    // Reached only if kind holds a value outside its enumerators; the switch has no default.
    return "Pending";
}

// DynamicChannel

DynamicChannel::DynamicChannel(std::uint32_t channel_id, std::unique_ptr<DvcServerProcessor> processor)
    : complete_data_(processor->max_message_size()), processor_(std::move(processor)), channel_id_(channel_id) {}

// Destroying the channel is what tells the processor it is closed, so dropping the pointer is
// enough. A channel that is still pending, or whose creation failed, goes away without a close
// call.
DynamicChannel::~DynamicChannel() {
    if (processor_ && state_.kind == ChannelState::Kind::Opened) processor_->close(channel_id_);
}

// DynamicChannelAllocator

marlrdp_pdu::PduResult<std::uint32_t> DynamicChannelAllocator::reserve_channel() {
    // The largest id is refused rather than handed out, which keeps the increment below from
    // wrapping to 0 and reusing ids of live channels.
    if (next_channel_id_ == std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(pdu_other_error("marlrdp_dvc::server::DynamicChannelAllocator::reserve_channel",
                                               "dynamic channels reaches `u32::MAX`"));
    }
    return next_channel_id_++;
}

// The map keeps ownership. The pointer survives insertion of other channels, but not removal or
// replacement of this one.
const DynamicChannel* DynamicChannelAllocator::get(std::uint32_t channel_id) const {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : it->second.get();
}
DynamicChannel* DynamicChannelAllocator::get_mut(std::uint32_t channel_id) {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : it->second.get();
}
void DynamicChannelAllocator::insert(ChannelPtr channel) {
    const std::uint32_t id = channel->channel_id();
    // An id already present would have its old channel destroyed here; ids from reserve_channel do
    // not repeat.
    channels_[id] = std::move(channel);
}
DynamicChannelAllocator::ChannelPtr DynamicChannelAllocator::remove(std::uint32_t channel_id) {
    auto it = channels_.find(channel_id);
    if (it == channels_.end()) return nullptr;
    // Ownership leaves the map before the erase, so the channel lives on and the caller decides
    // when its destructor, and with it the processor's close, runs.
    ChannelPtr channel = std::move(it->second);
    channels_.erase(it);
    return channel;
}

// DrdynvcServer

marlrdp_pdu::PduResult<std::uint32_t> DrdynvcServer::add_processor(std::string_view type,
                                                                   std::unique_ptr<DvcServerProcessor> processor) {
    // When ids run out, this returns before anything is registered.
    MARLRDP_TRY_ASSIGN(const std::uint32_t id, channels_.reserve_channel());
    channels_.insert(std::make_unique<DynamicChannel>(id, std::move(processor)));
    // A type registered twice maps to the newest id; the older channel stays reachable by its own
    // id.
    channel_ids_by_type_[type] = id;
    return id;
}

SvcMessage DrdynvcServer::as_svc_msg_with_flag(pdu::DrdynvcServerPdu pdu) {
    return SvcMessage(std::move(pdu)).with_flags(kShowProtocol);
}

// Gives, for instance, "DrdynvcServer([3:echo (Opened), 4:clip (Pending)])".
std::string DrdynvcServer::debug_text() const {
    std::string out = "DrdynvcServer([";
    bool first = true;
    for (const auto& [id, channel] : channels_.channels()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(id);
        out += ":";
        out += channel->processor().channel_name();
        out += " (";
        out += channel->state().to_string();
        out += ")";
    }
    return out + "])";
}

// Only the capabilities go out here. Create Requests wait for the client's answer, which arrives
// through process.
SvcResult DrdynvcServer::start() {
    std::vector<SvcMessage> out;
    out.push_back(as_svc_msg_with_flag({pdu::CapabilitiesRequestPdu::new_v2({0, 0, 0, 0})}));
    return out;
}

bool DrdynvcServer::is_channel_opened(std::uint32_t channel_id) const {
    const auto* ch = channels_.get(channel_id);
    return ch && ch->state().kind == ChannelState::Kind::Opened;
}

// Answers from the requested set, so a channel reports its tunnel as soon as request_reliable_udp
// succeeds. Incoming data is judged by tunneled_channels_ instead, which is filled only once the
// client responds.
std::optional<SoftSyncTunnelType> DrdynvcServer::tunnel_for_outgoing_channel(std::uint32_t channel_id) const {
    auto it = soft_sync_channels_.find(channel_id);
    if (it == soft_sync_channels_.end()) return std::nullopt;
    return it->second;
}

DynamicChannelAllocator::ChannelPtr DrdynvcServer::remove_by_channel_id(std::uint32_t channel_id) {
    auto channel = channels_.remove(channel_id);
    if (!channel) return nullptr;
    auto type = channel_ids_by_type_.find(channel->processor().dvc_type_name());
    // The type entry goes only if it still names this channel. With one type registered as 4 and
    // then 7, removing 4 must leave the entry pointing to 7.
    if (type != channel_ids_by_type_.end() && type->second == channel_id) channel_ids_by_type_.erase(type);
    return channel;
}

std::optional<SvcMessage> DrdynvcServer::close_channel(std::uint32_t channel_id) {
    auto channel = remove_by_channel_id(channel_id);
    if (!channel) return std::nullopt;
    // Destroys the channel now, so an opened processor sees its close before the Close PDU is
    // built.
    channel.reset();
    soft_sync_channels_.erase(channel_id);
    tunneled_channels_.erase(channel_id);
    return as_svc_msg_with_flag({pdu::ClosePdu::build(channel_id)});
}

// Every check comes before the first change of state, so a refused request leaves the earlier
// Soft-Sync state intact. For ids 3 and 5, both map to RELIABLE_UDP and the request carries one
// list of 6 + 4 * 2 = 14 bytes.
marlrdp_pdu::PduResult<SvcMessage> DrdynvcServer::request_reliable_udp(std::span<const std::uint32_t> channel_ids) {
    if (channel_ids.empty()) {
        return std::unexpected(pdu_other_error(kRequestCtx, "soft-sync requires at least one dynamic channel"));
    }
    if (soft_sync_requested_)
        return std::unexpected(pdu_other_error(kRequestCtx, "soft-sync has already been requested"));
    std::set<std::uint32_t> seen;
    for (const std::uint32_t id : channel_ids) {
        if (!is_channel_opened(id)) {
            return std::unexpected(
                pdu_other_error(kRequestCtx, "Soft-Sync requested for a dynamic channel that is not open"));
        }
        if (!seen.insert(id).second) {
            return std::unexpected(
                pdu_other_error(kRequestCtx, "soft-sync channel list contains a duplicate channel ID"));
        }
    }
    soft_sync_channels_.clear();
    for (const std::uint32_t id : channel_ids) soft_sync_channels_[id] = RELIABLE_UDP;
    requested_tunnels_ = {RELIABLE_UDP};
    // Recorded when the message is built, not when it is sent, so the caller has to send the
    // returned message: another request will be refused.
    soft_sync_requested_ = true;
    soft_sync_answered_ = false;
    pdu::SoftSyncRequestPdu request;
    request.channel_lists.push_back({RELIABLE_UDP, std::vector<std::uint32_t>(channel_ids.begin(), channel_ids.end())});
    return as_svc_msg_with_flag({std::move(request)});
}

// Takes one complete client PDU from the static channel and returns the messages to send back,
// possibly none.
SvcResult DrdynvcServer::process(std::span<const std::uint8_t> payload) {
    marlrdp_core::ReadCursor src(payload);
    MARLRDP_TRY_MAP(auto decoded, pdu::DrdynvcClientPdu::decode(src), pdu_decode_error, kProcessClosure);

    if (std::holds_alternative<pdu::CapabilitiesResponsePdu>(decoded.value)) return process_capabilities();
    if (auto* create = std::get_if<pdu::CreateResponsePdu>(&decoded.value)) return process_create_response(*create);
    if (auto* close = std::get_if<pdu::ClosePdu>(&decoded.value)) {
        // The channel's tunnel entries stay: only close_channel and a new request change them.
        remove_by_channel_id(close->channel_id).reset();
        // A close from the client is not answered with a Close PDU.
        return std::vector<SvcMessage>{};
    }
    if (auto* data = std::get_if<pdu::DrdynvcDataPdu>(&decoded.value)) {
        // Tests the confirmed set, so data on the static channel is still accepted between the
        // Soft-Sync request and its response.
        if (tunneled_channels_.contains(data->channel_id())) {
            return std::unexpected(
                pdu_other_error(kProcessCtx, "received TCP data for a channel selected by Soft-Sync"));
        }
        return process_data(std::move(*data));
    }
    // The other four alternatives have returned above, so this get cannot throw. A new alternative
    // in the variant needs its own branch before this line.
    return process_soft_sync_response(std::get<pdu::SoftSyncResponsePdu>(decoded.value));
}

SvcResult DrdynvcServer::process_capabilities() {
    // The client's version is neither checked nor kept: it only permits the Create Requests.
    std::vector<SvcMessage> out;
    for (auto& [id, channel] : channels_.channels_mut()) {
        // Skipping channels past Pending means a repeated capabilities response does not request
        // them again.
        if (channel->state().kind != ChannelState::Kind::Pending) continue;
        std::string name(channel->processor().channel_name());
        out.push_back(as_svc_msg_with_flag({pdu::CreateRequestPdu::build(id, std::move(name))}));
        // process_create_response accepts an answer only in this state.
        channel->set_state(ChannelState::creation());
    }
    return out;
}

SvcResult DrdynvcServer::process_create_response(const pdu::CreateResponsePdu& response) {
    const std::uint32_t id = response.channel_id;
    auto* channel = channels_.get_mut(id);
    if (!channel) return std::unexpected(invalid_channel_id(kProcessClosure));
    // Also catches a second answer for the same channel, since the first one moved it to Opened or
    // CreationFailed.
    if (channel->state().kind != ChannelState::Kind::Creation) {
        return std::unexpected(pdu_other_error(kProcessCtx, "invalid channel state"));
    }
    if (response.creation_status.value != pdu::CreationStatus::OK) {
        // "DVC channel creation failed"
        channel->set_state(ChannelState::creation_failed(response.creation_status.value));
        // The failed channel stays in the map with its status, so later data for it is refused for
        // its state, not as an unknown id.
        return std::vector<SvcMessage>{};
    }
    // Set before start runs: if start fails, the channel is still Opened and its processor gets a
    // close call on destruction.
    channel->set_state(ChannelState::opened());
    auto started = channel->processor().start(id);
    if (!started) return std::unexpected(std::move(started).error());
    MARLRDP_TRY_MAP(auto encoded, encode_dvc_messages(id, std::move(*started), kShowProtocol), pdu_encode_error,
                    kProcessClosure);
    return encoded;
}

SvcResult DrdynvcServer::process_soft_sync_response(const pdu::SoftSyncResponsePdu& response) {
    if (!soft_sync_requested_)
        return std::unexpected(pdu_other_error(kSoftSyncCtx, "received unexpected Soft-Sync response"));
    if (soft_sync_answered_)
        return std::unexpected(pdu_other_error(kSoftSyncCtx, "received duplicate Soft-Sync response"));
    // The whole list is checked before anything changes, so a refused response does not count as
    // the answer and a valid one may still follow.
    for (const auto& tunnel : response.tunnels_to_switch) {
        if (!requested_tunnels_.contains(tunnel)) {
            return std::unexpected(pdu_other_error(kSoftSyncCtx, "soft-sync response selected an unrequested tunnel"));
        }
    }
    // The set folds repeated tunnels into one. An empty response is valid too: it selects nothing,
    // and all channels keep sending their data over the static channel.
    const std::set<SoftSyncTunnelType> selected(response.tunnels_to_switch.begin(), response.tunnels_to_switch.end());
    tunneled_channels_.clear();
    for (const auto& [id, tunnel] : soft_sync_channels_) {
        if (selected.contains(tunnel)) tunneled_channels_[id] = tunnel;
    }
    soft_sync_answered_ = true;
    return std::vector<SvcMessage>{};
}

// Shared by process and process_tunnel, which must first check that the data came by the right
// path; that is not tested here.
SvcResult DrdynvcServer::process_data(pdu::DrdynvcDataPdu data) {
    const std::uint32_t id = data.channel_id();
    auto* channel = channels_.get_mut(id);
    if (!channel) return std::unexpected(invalid_channel_id(kDataClosure));
    if (channel->state().kind != ChannelState::Kind::Opened) {
        return std::unexpected(
            pdu_other_error("marlrdp_dvc::server::DrdynvcServer::process_data", "invalid channel state"));
    }
    MARLRDP_TRY_MAP(auto complete, channel->complete_data().process_data(std::move(data)), pdu_decode_error,
                    kDataClosure);
    // No value means the message still lacks fragments. A first PDU announcing 3000 bytes but
    // carrying 1500 ends here, and the channel keeps the partial data for the next call.
    if (!complete) return std::vector<SvcMessage>{};
    // The view is backed by complete, which lives only until this function returns, so a processor
    // must copy what it wants to keep.
    auto replies = channel->processor().process(id, complete->view());
    if (!replies) return std::unexpected(std::move(replies).error());
    MARLRDP_TRY_MAP(auto encoded, encode_dvc_messages(id, std::move(*replies), kShowProtocol), pdu_encode_error,
                    kDataClosure);
    return encoded;
}

SvcResult DrdynvcServer::process_tunnel(std::span<const std::uint8_t> bytes) {
    marlrdp_core::ReadCursor src(bytes);
    MARLRDP_TRY_MAP(auto decoded, pdu::DrdynvcClientPdu::decode(src), pdu_decode_error,
                    "marlrdp_dvc::server::DrdynvcServer::process_tunnel::{{closure}}");
    auto* data = std::get_if<pdu::DrdynvcDataPdu>(&decoded.value);
    // Capability, create, close and Soft-Sync responses are accepted only through process.
    if (!data)
        return std::unexpected(pdu_other_error(kTunnelCtx, "only DVC data is permitted on a multitransport tunnel"));
    // Mirrors the test in process: at any moment a channel's data is accepted by one path only.
    // Before the client's response the set has no entry for a newly requested channel, so its
    // tunneled data is refused.
    if (!tunneled_channels_.contains(data->channel_id())) {
        return std::unexpected(
            pdu_other_error(kTunnelCtx, "received tunneled data for a channel not selected by Soft-Sync"));
    }
    return process_data(std::move(*data));
}

}  // namespace marlrdp_dvc::server
