// The client half of the dynamic-channel multiplexer: the static channel "drdynvc".
//
//   auto dvc = std::make_unique<marlrdp_dvc::client::DrdynvcClient>();
//   dvc->with_dynamic_channel(std::make_unique<DisplayControlClient>(callback));
//   connector.with_static_channel(std::move(dvc));
//   ...
//   auto* client =
//   static_channels.get_by_type_id_mut<DrdynvcClient>()->channel_processor_downcast_mut<DrdynvcClient>(); if (auto
//   found = client->get_dvc_mut<DisplayControlClient>()) {
//       auto [display, channel_id] = *found;            // channel_id: the open channel's id
//   }
//
// The server drives it: every operation returns the static-channel messages to send and never
// sends anything by itself. Processors are found by their static type name (DVC_TYPE_NAME).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marlrdp-dvc/complete_data.h"
#include "marlrdp-dvc/dvc.h"
#include "marlrdp-dvc/pdu.h"
#include "marlrdp-svc/svc.h"

namespace marlrdp_dvc::client {

using pdu::SoftSyncTunnelType;

// Gives out the processor for a server's Create Request.
class DvcChannelListener {
public:
    virtual ~DvcChannelListener() = default;
    virtual std::string_view channel_name() const = 0;
    virtual std::unique_ptr<DvcClientProcessor> create() = 0;
    virtual bool is_available() const = 0;
};

// Gives out one processor, once. The channel name is the processor's, kept from construction.
class OnceListener final : public DvcChannelListener {
public:
    explicit OnceListener(std::unique_ptr<DvcClientProcessor> processor)
        : name_(processor->channel_name()), processor_(std::move(processor)) {}
    std::string_view channel_name() const override { return name_; }
    std::unique_ptr<DvcClientProcessor> create() override { return std::move(processor_); }
    bool is_available() const override { return processor_ != nullptr; }

private:
    std::string name_;
    std::unique_ptr<DvcClientProcessor> processor_;
};

// One open channel. Destroying it calls the processor's close(id) when the channel had started.
class DynamicVirtualChannel {
public:
    explicit DynamicVirtualChannel(std::unique_ptr<DvcClientProcessor> processor);
    ~DynamicVirtualChannel();
    DynamicVirtualChannel(const DynamicVirtualChannel&) = delete;
    DynamicVirtualChannel& operator=(const DynamicVirtualChannel&) = delete;

    std::optional<std::uint32_t> channel_id() const { return channel_id_; }
    void set_channel_id(std::uint32_t id) { channel_id_ = id; }
    DvcClientProcessor& processor() { return *processor_; }
    const DvcClientProcessor& processor() const { return *processor_; }
    complete_data::CompleteData& complete_data() { return complete_data_; }

private:
    complete_data::CompleteData complete_data_;
    std::optional<std::uint32_t> channel_id_;
    std::unique_ptr<DvcClientProcessor> processor_;
};

struct ListenerEntry {
    std::optional<std::string_view> type_id;
    std::unique_ptr<DvcChannelListener> listener;
};

class DynamicChannelSet {
public:
    using ChannelPtr = std::unique_ptr<DynamicVirtualChannel>;

    const DynamicVirtualChannel* get_by_type_id(std::string_view type_id) const;
    DynamicVirtualChannel* get_by_type_id_mut(std::string_view type_id);
    const DynamicVirtualChannel* get_by_channel_id(std::uint32_t id) const;
    DynamicVirtualChannel* get_by_channel_id_mut(std::uint32_t id);
    // Taken out, not destroyed; the type's entry goes only if it names this id.
    ChannelPtr remove_by_channel_id(std::uint32_t id);
    bool has_listener_by_type_id(std::string_view type_id) const;
    // Adopts a channel opened by other means; `start` runs and its messages are discarded.
    [[nodiscard]] marlrdp_pdu::PduResult<void> attach_established_channel(
        std::uint32_t id, std::unique_ptr<DvcClientProcessor> processor);

    std::map<std::string, ListenerEntry, std::less<>>& listeners() { return listeners_; }
    std::map<std::uint32_t, ChannelPtr>& channels() { return channels_; }
    const std::map<std::uint32_t, ChannelPtr>& channels() const { return channels_; }
    std::map<std::string_view, std::uint32_t>& channel_ids_by_type() { return channel_ids_by_type_; }
    const std::map<std::string_view, std::uint32_t>& channel_ids_by_type() const { return channel_ids_by_type_; }

private:
    // Destroyed in reverse: channels (with close) before listeners.
    std::map<std::string, ListenerEntry, std::less<>> listeners_;
    std::map<std::uint32_t, ChannelPtr> channels_;
    std::map<std::string_view, std::uint32_t> channel_ids_by_type_;
};

class DrdynvcClient final : public marlrdp_svc::SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = "marlrdp_dvc::client::DrdynvcClient";
    static constexpr int SVC_ORDER = marlrdp_svc::svc_order::DRDYNVC;

    DrdynvcClient() = default;

    // Registers the processor under its channel name (replacing an entry of the same name).
    template <DvcClientProcessorType T>
    DrdynvcClient& with_dynamic_channel(std::unique_ptr<T> processor) {
        std::string name(processor->channel_name());
        ListenerEntry entry{T::DVC_TYPE_NAME, std::make_unique<OnceListener>(std::move(processor))};
        channels_.listeners().insert_or_assign(std::move(name), std::move(entry));
        return *this;
    }

    // The open channel of processor type T and its id; none before it started.
    template <DvcClientProcessorType T>
    std::optional<std::pair<const T*, std::uint32_t>> get_dvc() const {
        const auto* ch = channels_.get_by_type_id(T::DVC_TYPE_NAME);
        if (!ch || !ch->channel_id() || ch->processor().dvc_type_name() != T::DVC_TYPE_NAME) return std::nullopt;
        return std::pair<const T*, std::uint32_t>(static_cast<const T*>(&ch->processor()), *ch->channel_id());
    }
    template <DvcClientProcessorType T>
    std::optional<std::pair<T*, std::uint32_t>> get_dvc_mut() {
        auto* ch = channels_.get_by_type_id_mut(T::DVC_TYPE_NAME);
        if (!ch || !ch->channel_id() || ch->processor().dvc_type_name() != T::DVC_TYPE_NAME) return std::nullopt;
        return std::pair<T*, std::uint32_t>(static_cast<T*>(&ch->processor()), *ch->channel_id());
    }

    std::optional<SoftSyncTunnelType> tunnel_for_channel(std::uint32_t channel_id) const;
    bool has_channels_on_tunnel(SoftSyncTunnelType tunnel) const;
    void enable_soft_sync_tunnel(SoftSyncTunnelType tunnel) { available_tunnels_.insert(tunnel); }
    void disable_soft_sync_tunnel(SoftSyncTunnelType tunnel) { available_tunnels_.erase(tunnel); }

    // Closes a channel from the client side: the Close PDU to send, none for an unknown id.
    std::optional<marlrdp_svc::SvcMessage> close_channel(std::uint32_t channel_id);

    struct TunnelOutput {
        std::vector<marlrdp_svc::SvcMessage> messages;
        std::uint32_t channel_id = 0;
    };
    // One DRDYNVC PDU that arrived over a multitransport tunnel (data PDUs only).
    [[nodiscard]] marlrdp_pdu::PduResult<TunnelOutput> process_tunnel(SoftSyncTunnelType tunnel,
                                                                      std::span<const std::uint8_t> payload);

    DynamicChannelSet& dynamic_channels() { return channels_; }
    const DynamicChannelSet& dynamic_channels() const { return channels_; }

    // SvcProcessor
    std::string debug_text() const override;
    marlrdp_svc::ChannelName channel_name() const override { return marlrdp_svc::ChannelName::literal("drdynvc"); }
    marlrdp_svc::ChannelOptions channel_options() const override {
        using O = marlrdp_svc::ChannelOption;
        return O::INITIALIZED | O::ENCRYPT_RDP | O::COMPRESS_RDP;
    }
    marlrdp_svc::SvcResult start() override { return std::vector<marlrdp_svc::SvcMessage>{}; }
    marlrdp_svc::SvcResult process(std::span<const std::uint8_t> payload) override;

private:
    marlrdp_svc::SvcMessage create_capabilities_response(pdu::CapsVersion version);
    marlrdp_svc::SvcResult process_create(const pdu::CreateRequestPdu& request);
    marlrdp_svc::SvcResult process_soft_sync_request(const pdu::SoftSyncRequestPdu& request);
    marlrdp_svc::SvcResult process_data(pdu::DrdynvcDataPdu pdu);

    DynamicChannelSet channels_;
    std::set<SoftSyncTunnelType> available_tunnels_;
    std::map<std::uint32_t, SoftSyncTunnelType> channel_tunnels_;
    bool caps_answered_ = false;
    bool soft_sync_answered_ = false;
};

}  // namespace marlrdp_dvc::client
