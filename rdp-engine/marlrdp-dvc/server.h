// The server half of the dynamic-channel multiplexer (MS-RDPEDYC): the static channel "drdynvc"
// as a server-side session registers it.
//
//   auto dvc = std::make_unique<marlrdp_dvc::server::DrdynvcServer>();
//   auto id = dvc->add_dynamic_channel(std::make_unique<DisplayControlServer>(std::move(handler)));
//   // start() announces the capabilities; the client's Capabilities Response makes the server ask
//   // it to open every channel still pending; the Create Response opens (or fails) the channel.
//   auto messages = dvc->process(reassembled_drdynvc_message);      // send them on "drdynvc"
//
// Channel ids come from a counter and are never reused; running out of them is an error for the
// caller. Like the client, the server never sends anything itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "marlrdp-dvc/complete_data.h"
#include "marlrdp-dvc/dvc.h"
#include "marlrdp-dvc/pdu.h"
#include "marlrdp-svc/svc.h"

namespace marlrdp_dvc::server {

using pdu::SoftSyncTunnelType;

// A DvcProcessor of the server side (movable between threads; adds no operation).
class DvcServerProcessor : public DvcProcessor {};

template <typename T>
concept DvcServerProcessorType = std::is_base_of_v<DvcServerProcessor, T> && requires {
    { T::DVC_TYPE_NAME } -> std::convertible_to<std::string_view>;
};

struct ChannelState {
    enum class Kind : std::uint8_t { Pending, Creation, Opened, CreationFailed };
    Kind kind = Kind::Pending;
    std::uint32_t status = 0;  // CreationFailed only: the client's creation status

    static ChannelState pending() { return {Kind::Pending, 0}; }
    static ChannelState creation() { return {Kind::Creation, 0}; }
    static ChannelState opened() { return {Kind::Opened, 0}; }
    static ChannelState creation_failed(std::uint32_t status) { return {Kind::CreationFailed, status}; }

    // "Pending", "Creation", "Opened", "CreationFailed(3221225473)"
    std::string to_string() const;
    bool operator==(const ChannelState&) const = default;
};

// One registered channel. Destroying an opened channel calls its processor's close(id).
class DynamicChannel {
public:
    DynamicChannel(std::uint32_t channel_id, std::unique_ptr<DvcServerProcessor> processor);
    ~DynamicChannel();
    DynamicChannel(const DynamicChannel&) = delete;
    DynamicChannel& operator=(const DynamicChannel&) = delete;

    std::uint32_t channel_id() const { return channel_id_; }
    const ChannelState& state() const { return state_; }
    void set_state(ChannelState state) { state_ = state; }
    DvcServerProcessor& processor() { return *processor_; }
    const DvcServerProcessor& processor() const { return *processor_; }
    complete_data::CompleteData& complete_data() { return complete_data_; }

private:
    complete_data::CompleteData complete_data_;
    ChannelState state_ = ChannelState::pending();
    std::unique_ptr<DvcServerProcessor> processor_;
    std::uint32_t channel_id_;
};

// The channel table and the id counter.
class DynamicChannelAllocator {
public:
    using ChannelPtr = std::unique_ptr<DynamicChannel>;

    explicit DynamicChannelAllocator(std::uint32_t first_channel_id = 1) : next_channel_id_(first_channel_id) {}

    // The next id, unique over the allocator's life; u32::MAX is never handed out, and asking once
    // every other id is used is an error.
    [[nodiscard]] marlrdp_pdu::PduResult<std::uint32_t> reserve_channel();
    const DynamicChannel* get(std::uint32_t channel_id) const;
    DynamicChannel* get_mut(std::uint32_t channel_id);
    void insert(ChannelPtr channel);
    // Taken out of the table, not destroyed.
    ChannelPtr remove(std::uint32_t channel_id);

    // In ascending id order.
    const std::map<std::uint32_t, ChannelPtr>& channels() const { return channels_; }
    std::map<std::uint32_t, ChannelPtr>& channels_mut() { return channels_; }
    std::uint32_t next_channel_id() const { return next_channel_id_; }

private:
    std::map<std::uint32_t, ChannelPtr> channels_;
    std::uint32_t next_channel_id_;
};

class DrdynvcServer final : public marlrdp_svc::SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = "marlrdp_dvc::server::DrdynvcServer";
    static constexpr int SVC_ORDER = marlrdp_svc::svc_order::DRDYNVC;
    // The reliable UDP multitransport tunnel (MS-RDPEMT).
    static constexpr SoftSyncTunnelType RELIABLE_UDP{SoftSyncTunnelType::UDPFECR};

    explicit DrdynvcServer(std::uint32_t first_channel_id = 1) : channels_(first_channel_id) {}

    // Registers a processor: it gets the next channel id and waits, Pending, for the client's
    // next Capabilities Response. Fails only when the channel ids are used up.
    template <DvcServerProcessorType T>
    [[nodiscard]] marlrdp_pdu::PduResult<std::uint32_t> add_dynamic_channel(std::unique_ptr<T> processor) {
        return add_processor(T::DVC_TYPE_NAME, std::move(processor));
    }

    // The channel of processor type T (in any state) and its id.
    template <DvcServerProcessorType T>
    std::optional<std::pair<T*, std::uint32_t>> get_dvc_mut() {
        auto it = channel_ids_by_type_.find(T::DVC_TYPE_NAME);
        if (it == channel_ids_by_type_.end()) return std::nullopt;
        auto* ch = channels_.get_mut(it->second);
        if (!ch || ch->processor().dvc_type_name() != T::DVC_TYPE_NAME) return std::nullopt;
        return std::pair<T*, std::uint32_t>(static_cast<T*>(&ch->processor()), it->second);
    }

    // One DYNVC_DATA_FIRST or DYNVC_DATA for an opened channel: the processor's replies once the
    // message is whole.
    [[nodiscard]] marlrdp_svc::SvcResult process_data(pdu::DrdynvcDataPdu pdu);
    // One PDU received over a multitransport tunnel (data of channels selected by Soft-Sync only).
    [[nodiscard]] marlrdp_svc::SvcResult process_tunnel(std::span<const std::uint8_t> bytes);
    // Closes a channel from the server side: the Close PDU to send, none for an unknown id.
    std::optional<marlrdp_svc::SvcMessage> close_channel(std::uint32_t channel_id);
    // Asks the client to move the listed opened channels to the reliable UDP tunnel.
    [[nodiscard]] marlrdp_pdu::PduResult<marlrdp_svc::SvcMessage> request_reliable_udp(
        std::span<const std::uint32_t> channel_ids);
    // The tunnel the channel's outgoing data is to take, from the moment it was requested.
    std::optional<SoftSyncTunnelType> tunnel_for_outgoing_channel(std::uint32_t channel_id) const;
    bool is_channel_opened(std::uint32_t channel_id) const;
    // Taken out of the table without being destroyed (the tunnel maps are left alone).
    DynamicChannelAllocator::ChannelPtr remove_by_channel_id(std::uint32_t channel_id);
    static marlrdp_svc::SvcMessage as_svc_msg_with_flag(pdu::DrdynvcServerPdu pdu);

    DynamicChannelAllocator& channels() { return channels_; }
    const DynamicChannelAllocator& channels() const { return channels_; }

    // SvcProcessor
    // "DrdynvcServer([1:name-one (Opened), 2:name-two (Pending)])"
    std::string debug_text() const override;
    marlrdp_svc::ChannelName channel_name() const override { return marlrdp_svc::ChannelName::literal("drdynvc"); }
    marlrdp_svc::ChannelOptions channel_options() const override {
        using O = marlrdp_svc::ChannelOption;
        return O::INITIALIZED | O::ENCRYPT_RDP | O::COMPRESS_RDP;
    }
    // A version-2 Capabilities Request with all priority charges 0.
    marlrdp_svc::SvcResult start() override;
    marlrdp_svc::SvcResult process(std::span<const std::uint8_t> payload) override;

private:
    marlrdp_pdu::PduResult<std::uint32_t> add_processor(std::string_view type, std::unique_ptr<DvcServerProcessor> p);
    marlrdp_svc::SvcResult process_capabilities();
    marlrdp_svc::SvcResult process_create_response(const pdu::CreateResponsePdu& response);
    marlrdp_svc::SvcResult process_soft_sync_response(const pdu::SoftSyncResponsePdu& response);

    bool soft_sync_requested_ = false;
    bool soft_sync_answered_ = false;
    std::set<SoftSyncTunnelType> requested_tunnels_;
    DynamicChannelAllocator channels_;
    std::map<std::string_view, std::uint32_t> channel_ids_by_type_;
    std::map<std::uint32_t, SoftSyncTunnelType> soft_sync_channels_;
    std::map<std::uint32_t, SoftSyncTunnelType> tunneled_channels_;
};

}  // namespace marlrdp_dvc::server
