// Capabilities exchange (Demand Active in, Confirm Active out) followed by connection
// finalization. Runs once when connecting and again, fresh, on every server reactivation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "marlrdp-connector/config.h"
#include "marlrdp-connector/connection_finalization.h"
#include "marlrdp-connector/sequence.h"
#include "marlrdp-pdu/rdp/capability_sets.h"

namespace marlrdp_connector {

struct DesktopSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const DesktopSize&) const = default;
};

class ConnectionActivationSequence final : public Sequence {
public:
    struct Consumed {};
    struct CapabilitiesExchange {};
    struct ConnectionFinalization {
        ConnectionFinalizationSequence connection_finalization;
        std::size_t virtual_channel_chunk_size = 1600;
        std::optional<std::uint32_t> server_window_support_level;
        DesktopSize desktop_size;
        std::uint32_t share_id = 0;
        std::uint16_t server_input_flags = 0;
        bool server_refresh_rect_support = false;
        bool server_suppress_output_support = false;
        // The MultiFragmentUpdate size the client confirmed: the largest reassembled fast-path update.
        std::uint32_t multifragment_max_request_size = 8388608;
    };
    struct Finalized {
        std::size_t virtual_channel_chunk_size = 1600;
        std::optional<std::uint32_t> server_window_support_level;
        DesktopSize desktop_size;
        std::uint32_t share_id = 0;
        std::uint16_t server_input_flags = 0;
        bool enable_server_pointer = false;
        bool pointer_software_rendering = false;
        bool server_refresh_rect_support = false;
        bool server_suppress_output_support = false;
        std::uint32_t multifragment_max_request_size = 8388608;
    };
    using State = std::variant<Consumed, CapabilitiesExchange, ConnectionFinalization, Finalized>;

    ConnectionActivationSequence(Config config, std::uint16_t io_channel_id, std::uint16_t user_channel_id)
        : config_(std::move(config)), io_channel_id_(io_channel_id), user_channel_id_(user_channel_id) {}

    const marlrdp_pdu::PduHint* next_pdu_hint() const override;
    std::string_view state_name() const override;
    ConnectorResult<Written> step(Bytes input, std::optional<std::uint64_t> received_at_ms,
                                  marlrdp_core::WriteBuf& output) override;

    const State& state() const { return state_; }
    // An independent copy of the current state.
    State connection_activation_state() const { return state_; }
    std::optional<marlrdp_pdu::rdp::finalization_messages::MonitorLayoutPdu> monitor_layout() const {
        return monitor_layout_;
    }
    std::uint16_t io_channel_id() const { return io_channel_id_; }
    std::uint16_t user_channel_id() const { return user_channel_id_; }

private:
    // What one state's step works with: the frame and its receive time, the output, and the state
    // that follows (left Consumed by a step that fails).
    struct StepContext {
        Bytes input;
        std::optional<std::uint64_t> received_at_ms;
        marlrdp_core::WriteBuf& output;
        State& next;
    };
    // What of a Demand Active's capability sets the Confirm Active answers (pointers into the Demand Active).
    struct ServerCapabilities {
        const marlrdp_pdu::rdp::capability_sets::WindowList* window_list = nullptr;
        const marlrdp_pdu::rdp::capability_sets::Rail* rail = nullptr;
        std::vector<marlrdp_pdu::rdp::capability_sets::MultiFragmentUpdate> fragment_sizes;
    };
    // Dispatches the taken state to the step of its alternative.
    ConnectorResult<Written> step_state(State state, StepContext& cx);
    ConnectorResult<Written> step(Consumed& s, StepContext& cx);
    ConnectorResult<Written> step(CapabilitiesExchange& s, StepContext& cx);
    ConnectorResult<Written> step(ConnectionFinalization& s, StepContext& cx);
    ConnectorResult<Written> step(Finalized& s, StepContext& cx);
    // Answers the server's Demand Active with the client's Confirm Active and starts finalization.
    ConnectorResult<Written> confirm_active(const marlrdp_pdu::rdp::capability_sets::DemandActive& demand,
                                            std::uint32_t share_id, StepContext& cx);
    // Reads the server capabilities the client acts on into fin; of a set sent twice, the first counts.
    static ServerCapabilities read_server_capabilities(const marlrdp_pdu::rdp::capability_sets::DemandActive& demand,
                                                       ConnectionFinalization& fin);
    // The server's MultiFragmentUpdate sizes, each cut to the client's bound, as the sets to confirm.
    std::vector<marlrdp_pdu::rdp::capability_sets::CapabilitySet> echo_fragment_sizes(
        const std::vector<marlrdp_pdu::rdp::capability_sets::MultiFragmentUpdate>& sizes,
        ConnectionFinalization& fin) const;
    // Whether RemoteApp is confirmed; an error where the client asks for it and either side cannot.
    ConnectorResult<bool> remote_app_agreed(const ServerCapabilities& server) const;
    // A Deactivate All while finalization waits for the server's answers.
    static bool deactivates_share(const ConnectionFinalization& s, Bytes input);

    Config config_;
    std::optional<marlrdp_pdu::rdp::finalization_messages::MonitorLayoutPdu> monitor_layout_;
    State state_ = CapabilitiesExchange{};
    std::uint16_t io_channel_id_;
    std::uint16_t user_channel_id_;
};

// Makes activation sequences with the same configuration and channel ids.
class ConnectionActivationFactory {
public:
    ConnectionActivationFactory(Config config, std::uint16_t io_channel_id, std::uint16_t user_channel_id)
        : config_(std::move(config)), io_channel_id_(io_channel_id), user_channel_id_(user_channel_id) {}
    ConnectionActivationSequence create() const { return {config_, io_channel_id_, user_channel_id_}; }

private:
    Config config_;
    std::uint16_t io_channel_id_;
    std::uint16_t user_channel_id_;
};

}  // namespace marlrdp_connector
