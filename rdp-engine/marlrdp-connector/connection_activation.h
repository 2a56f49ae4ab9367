// Capabilities exchange (Demand Active in, Confirm Active out) followed by connection
// finalization. Runs once when connecting and again, fresh, on every server reactivation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "marlrdp-connector/config.h"
#include "marlrdp-connector/connection_finalization.h"
#include "marlrdp-connector/sequence.h"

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
    ConnectorResult<Written> step_state(State state, Bytes input, std::optional<std::uint64_t> received_at_ms,
                                        marlrdp_core::WriteBuf& output, State& next);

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
