/*
 * Runs the client end of dynamic channels inside one static channel. Each incoming payload is
 * decoded and dispatched by PDU kind: a create request turns a registered listener's processor
 * into an open channel, data is reassembled and given to that processor, and its replies are
 * encoded as static-channel messages for the caller to send. The channel set holds listeners, open
 * channels by id, and an index from processor type to id. After a Soft-Sync request is accepted,
 * the channels it assigned take data only through process_tunnel, and both routes end in
 * process_data.
 */
#include "marlrdp-dvc/client.h"

namespace marlrdp_dvc::client {

using marlrdp_pdu::pdu_decode_error;
using marlrdp_pdu::pdu_encode_error;
using marlrdp_pdu::pdu_other_error;
using marlrdp_svc::SvcMessage;
using marlrdp_svc::SvcResult;

namespace {
// Decode and encode failures carry the closure form of the context; errors raised directly in
// process carry the plain form.
constexpr std::string_view kProcessClosure =
    "<marlrdp_dvc::client::DrdynvcClient as marlrdp_svc::SvcProcessor>::process::{{closure}}";
constexpr std::string_view kProcessCtx = "<marlrdp_dvc::client::DrdynvcClient as marlrdp_svc::SvcProcessor>::process";
}  // namespace

// DynamicVirtualChannel

DynamicVirtualChannel::DynamicVirtualChannel(std::unique_ptr<DvcClientProcessor> processor)
    : complete_data_(processor->max_message_size()), processor_(std::move(processor)) {}

DynamicVirtualChannel::~DynamicVirtualChannel() {
    // The id is set only after a successful start, so a processor whose start failed is destroyed
    // without a close call.
    if (processor_ && channel_id_) processor_->close(*channel_id_);
}

// DynamicChannelSet

const DynamicVirtualChannel* DynamicChannelSet::get_by_type_id(std::string_view type_id) const {
    // Two steps, type to id and id to channel, so an index entry whose channel is gone also gives
    // nullptr.
    auto it = channel_ids_by_type_.find(type_id);
    return it == channel_ids_by_type_.end() ? nullptr : get_by_channel_id(it->second);
}
DynamicVirtualChannel* DynamicChannelSet::get_by_type_id_mut(std::string_view type_id) {
    auto it = channel_ids_by_type_.find(type_id);
    return it == channel_ids_by_type_.end() ? nullptr : get_by_channel_id_mut(it->second);
}
const DynamicVirtualChannel* DynamicChannelSet::get_by_channel_id(std::uint32_t id) const {
    auto it = channels_.find(id);
    return it == channels_.end() ? nullptr : it->second.get();
}
DynamicVirtualChannel* DynamicChannelSet::get_by_channel_id_mut(std::uint32_t id) {
    auto it = channels_.find(id);
    return it == channels_.end() ? nullptr : it->second.get();
}

DynamicChannelSet::ChannelPtr DynamicChannelSet::remove_by_channel_id(std::uint32_t id) {
    auto it = channels_.find(id);
    if (it == channels_.end()) return nullptr;
    // Moved out before the erase so the channel outlives its map entry; the processor's close runs
    // when the caller drops the returned pointer.
    ChannelPtr channel = std::move(it->second);
    channels_.erase(it);
    auto type = channel_ids_by_type_.find(channel->processor().dvc_type_name());
    // If channels 4 and 9 share a type and the index names 9, removing 4 leaves the entry, and
    // lookup by type still finds 9.
    if (type != channel_ids_by_type_.end() && type->second == id) channel_ids_by_type_.erase(type);
    return channel;
}

bool DynamicChannelSet::has_listener_by_type_id(std::string_view type_id) const {
    for (const auto& [name, entry] : listeners_) {
        // A registered name is not enough: a OnceListener stops being available once it has given
        // out its processor.
        if (entry.type_id == type_id && entry.listener->is_available()) return true;
    }
    return false;
}

marlrdp_pdu::PduResult<void> DynamicChannelSet::attach_established_channel(
    std::uint32_t id, std::unique_ptr<DvcClientProcessor> processor) {
    // Tested before start runs, so a duplicate id leaves the existing channel untouched and the
    // new processor unstarted.
    if (channels_.contains(id)) {
        return std::unexpected(pdu_other_error("marlrdp_dvc::client::DynamicChannelSet::attach_established_channel",
                                               "dynamic channel ID is already attached"));
    }
    auto channel = std::make_unique<DynamicVirtualChannel>(std::move(processor));
    auto started = channel->processor().start(id);
    if (!started) return std::unexpected(std::move(started).error());
    channel->set_channel_id(id);
    channels_.emplace(id, std::move(channel));
    return {};
}

// DrdynvcClient

std::optional<SoftSyncTunnelType> DrdynvcClient::tunnel_for_channel(std::uint32_t channel_id) const {
    auto it = channel_tunnels_.find(channel_id);
    if (it == channel_tunnels_.end()) return std::nullopt;
    return it->second;
}

bool DrdynvcClient::has_channels_on_tunnel(SoftSyncTunnelType tunnel) const {
    for (const auto& [id, t] : channel_tunnels_) {
        if (t == tunnel) return true;
    }
    return false;
}

std::optional<SvcMessage> DrdynvcClient::close_channel(std::uint32_t channel_id) {
    auto channel = channels_.remove_by_channel_id(channel_id);
    if (!channel) return std::nullopt;
    // Destroys the channel now, so the processor's close has run before the Close PDU is built.
    channel.reset();
    channel_tunnels_.erase(channel_id);
    return SvcMessage(pdu::DrdynvcClientPdu{pdu::ClosePdu::build(channel_id)});
}

std::string DrdynvcClient::debug_text() const {
    std::string out = "DrdynvcClient([";
    bool first = true;
    for (const auto& [id, channel] : channels_.channels()) {
        if (!first) out += ", ";
        first = false;
        out += channel->processor().channel_name();
    }
    return out + "])";
}

SvcMessage DrdynvcClient::create_capabilities_response(pdu::CapsVersion version) {
    // Remembered so that process_create does not add a second, unrequested capabilities response.
    caps_answered_ = true;
    return SvcMessage(pdu::DrdynvcClientPdu{pdu::CapabilitiesResponsePdu::build(version)});
}

SvcResult DrdynvcClient::process(std::span<const std::uint8_t> payload) {
    marlrdp_core::ReadCursor src(payload);
    MARLRDP_TRY_MAP(auto decoded, pdu::DrdynvcServerPdu::decode(src), pdu_decode_error, kProcessClosure);

    if (auto* caps = std::get_if<pdu::CapabilitiesRequestPdu>(&decoded.value)) {
        // Version 3 would promise compressed data (DYNVC_DATA_FIRST_COMPRESSED and
        // DYNVC_DATA_COMPRESSED), which this client does not decode: answer at most version 2.
        const auto version = caps->version == pdu::CapsVersion::V1 ? pdu::CapsVersion::V1 : pdu::CapsVersion::V2;
        std::vector<SvcMessage> out;
        out.push_back(create_capabilities_response(version));
        return out;
    }
    if (auto* create = std::get_if<pdu::CreateRequestPdu>(&decoded.value)) return process_create(*create);
    if (auto* close = std::get_if<pdu::ClosePdu>(&decoded.value)) {
        std::vector<SvcMessage> out;
        auto channel = channels_.remove_by_channel_id(close->channel_id);
        // A close for an id that is not open is answered with nothing and is not an error.
        if (!channel) return out;
        channel.reset();
        out.push_back(SvcMessage(pdu::DrdynvcClientPdu{pdu::ClosePdu::build(close->channel_id)}));
        return out;
    }
    if (auto* data = std::get_if<pdu::DrdynvcDataPdu>(&decoded.value)) {
        // Once a channel has been assigned to a tunnel, data for it on the static channel is an
        // error, not a fallback route.
        if (channel_tunnels_.contains(data->channel_id())) {
            return std::unexpected(
                pdu_other_error(kProcessCtx, "received TCP data for a channel selected by Soft-Sync"));
        }
        return process_data(std::move(*data));
    }
    return process_soft_sync_request(std::get<pdu::SoftSyncRequestPdu>(decoded.value));
}

SvcResult DrdynvcClient::process_create(const pdu::CreateRequestPdu& request) {
    std::vector<SvcMessage> out;
    // A create request may arrive before any capabilities request; a version 2 response then goes
    // out ahead of the create response.
    if (!caps_answered_) out.push_back(create_capabilities_response(pdu::CapsVersion::V2));

    const std::uint32_t id = request.channel_id;
    // Stays in place when the name is unknown, when the listener has no processor left to give, or
    // when start fails.
    pdu::CreationStatus status{pdu::CreationStatus::NO_LISTENER};
    std::optional<DvcMessages> start_messages;

    auto entry = channels_.listeners().find(request.channel_name);
    if (entry != channels_.listeners().end()) {
        if (auto processor = entry->second.listener->create()) {
            // Indexed before start; if start fails, remove_by_channel_id below takes this entry
            // out again because it names the same id.
            if (entry->second.type_id) channels_.channel_ids_by_type()[*entry->second.type_id] = id;
            // An open channel with the same id is replaced (and closed).
            channels_.channels()[id] = std::make_unique<DynamicVirtualChannel>(std::move(processor));
            auto& channel = *channels_.channels()[id];
            auto started = channel.processor().start(id);
            if (started) {
                // From here the channel counts as started: get_dvc can return it and its
                // destructor will call close.
                channel.set_channel_id(id);
                status.value = pdu::CreationStatus::OK;
                start_messages = std::move(*started);
            } else {
                // "DVC start failed; removing channel and reporting NO_LISTENER"
                channels_.remove_by_channel_id(id).reset();
            }
        }
    }

    // The create response precedes the processor's first messages, so the server learns that the
    // channel is open before receiving data on it.
    out.push_back(SvcMessage(pdu::DrdynvcClientPdu{pdu::CreateResponsePdu::build(id, status)}));
    if (start_messages && !start_messages->empty()) {
        MARLRDP_TRY_MAP(auto encoded, encode_dvc_messages(id, std::move(*start_messages), {}), pdu_encode_error,
                        kProcessClosure);
        for (auto& m : encoded) out.push_back(std::move(m));
    }
    return out;
}

SvcResult DrdynvcClient::process_soft_sync_request(const pdu::SoftSyncRequestPdu& request) {
    constexpr std::string_view ctx = "marlrdp_dvc::client::DrdynvcClient::process_soft_sync_request";
    if (soft_sync_answered_) return std::unexpected(pdu_other_error(ctx, "received duplicate Soft-Sync request"));
    // Built aside and stored only at the end, so a request rejected halfway changes no routing.
    std::map<std::uint32_t, SoftSyncTunnelType> assignment;
    pdu::SoftSyncResponsePdu response;
    for (const auto& list : request.channel_lists) {
        // One unavailable tunnel rejects the whole request, whereas a list naming an unopened
        // channel is merely skipped.
        if (!available_tunnels_.contains(list.tunnel_type)) {
            return std::unexpected(pdu_other_error(ctx, "soft-sync request selected an unavailable tunnel"));
        }
        bool all_open = true;
        for (auto id : list.channel_ids) {
            if (!channels_.get_by_channel_id(id)) {
                all_open = false;
                break;
            }
        }
        // A list is taken whole or not at all. With channels 3 and 5 open, a list of 3 and 4 is
        // skipped while a list of 5 is accepted, so the response names only the second list's
        // tunnel.
        if (!all_open) continue;
        for (auto id : list.channel_ids) assignment[id] = list.tunnel_type;
        response.tunnels_to_switch.push_back(list.tunnel_type);
    }
    channel_tunnels_ = std::move(assignment);
    // Set only on success, so a request that failed above does not make a later one count as a
    // duplicate.
    soft_sync_answered_ = true;
    std::vector<SvcMessage> out;
    out.push_back(SvcMessage(pdu::DrdynvcClientPdu{std::move(response)}));
    return out;
}

SvcResult DrdynvcClient::process_data(pdu::DrdynvcDataPdu data) {
    const std::uint32_t id = data.channel_id();
    auto* channel = channels_.get_by_channel_id_mut(id);
    if (!channel) {
        return std::unexpected(pdu_other_error("marlrdp_dvc::client::DrdynvcClient::process_data::{{closure}}",
                                               "access to non existing DVC channel"));
    }
    // Each channel has its own reassembly state, so fragments of different channels can interleave
    // without mixing.
    MARLRDP_TRY_MAP(auto complete, channel->complete_data().process_data(std::move(data)), pdu_decode_error,
                    "marlrdp_dvc::client::DynamicVirtualChannel::process::{{closure}}");
    // The message still lacks fragments: the processor is not called and there is nothing to send.
    if (!complete) return std::vector<SvcMessage>{};
    auto replies = channel->processor().process(id, complete->view());
    if (!replies) return std::unexpected(std::move(replies).error());
    MARLRDP_TRY_MAP(auto encoded, encode_dvc_messages(id, std::move(*replies), {}), pdu_encode_error,
                    "marlrdp_dvc::client::DrdynvcClient::process_data::{{closure}}");
    return encoded;
}

marlrdp_pdu::PduResult<DrdynvcClient::TunnelOutput> DrdynvcClient::process_tunnel(
    SoftSyncTunnelType tunnel, std::span<const std::uint8_t> payload) {
    marlrdp_core::ReadCursor src(payload);
    MARLRDP_TRY_MAP(auto decoded, pdu::DrdynvcServerPdu::decode(src), pdu_decode_error,
                    "marlrdp_dvc::client::DrdynvcClient::process_tunnel::{{closure}}");
    auto* data = std::get_if<pdu::DrdynvcDataPdu>(&decoded.value);
    // Capabilities, create, close and Soft-Sync PDUs are handled only in process, so control
    // traffic stays on the static channel.
    if (!data) {
        return std::unexpected(pdu_other_error("marlrdp_dvc::client::DrdynvcClient::process_tunnel",
                                               "only DVC data is permitted on a multitransport tunnel"));
    }
    const std::uint32_t id = data->channel_id();
    auto it = channel_tunnels_.find(id);
    if (it == channel_tunnels_.end()) {
        return std::unexpected(pdu_other_error("marlrdp_dvc::client::DrdynvcClient::process_tunnel::{{closure}}",
                                               "received tunneled data for a channel not selected by Soft-Sync"));
    }
    // Being assigned to some tunnel is not enough; the data must arrive on the very tunnel
    // recorded for this channel.
    if (it->second != tunnel) {
        return std::unexpected(
            pdu_other_error("marlrdp_dvc::client::DrdynvcClient::process_tunnel",
                            "received tunneled data on a tunnel not selected for the dynamic channel"));
    }
    // Calls process_data directly, because process would refuse data for a channel that has a
    // tunnel.
    auto messages = process_data(std::move(*data));
    if (!messages) return std::unexpected(std::move(messages).error());
    // The id goes back with the replies so the caller can tell which channel they belong to.
    return TunnelOutput{std::move(*messages), id};
}

}  // namespace marlrdp_dvc::client
