// ClientConnector: the client side of the RDP connection sequence (MS-RDPBCGR 1.3.1.1) as a
// passive state machine, from the X.224 Connection Request to the connected state.
//
//   ClientConnector c(config, local_addr);
//   c.with_static_channel(std::make_unique<CliprdrClient>(...));
//   // a driver (marlrdp-blocking) steps it: next_pdu_hint() -> read one frame -> step(frame, t, buf)
//   // and stops at should_perform_security_upgrade() / should_perform_credssp() / Connected.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "marlrdp-connector/channel_connection.h"
#include "marlrdp-connector/config.h"
#include "marlrdp-connector/connection_activation.h"
#include "marlrdp-connector/license_exchange.h"
#include "marlrdp-connector/sequence.h"
#include "marlrdp-pdu/gcc/cluster_data.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/nego.h"
#include "marlrdp-pdu/rdp/autodetect.h"
#include "marlrdp-pdu/rdp/finalization_messages.h"
#include "marlrdp-pdu/rdp/multitransport.h"
#include "marlrdp-pdu/rdp/session_info.h"
#include "marlrdp-svc/svc.h"

namespace marlrdp_connector {

using marlrdp_pdu::nego::SecurityProtocol;
using marlrdp_pdu::nego::SecurityProtocolFlag;

// An IPv4 or IPv6 address with a port.
struct SocketAddress {
    std::string ip;  // textual form: dotted decimal or RFC 5952
    std::uint16_t port = 0;
    bool is_ipv6 = false;

    static std::optional<SocketAddress> parse(std::string_view ip, std::uint16_t port);
    bool operator==(const SocketAddress&) const = default;
};

struct ConnectionResult {
    std::uint16_t io_channel_id = 0;
    std::uint16_t user_channel_id = 0;
    std::uint32_t share_id = 0;
    DesktopSize desktop_size;
    marlrdp_svc::StaticChannelSet static_channels;
    std::optional<std::uint16_t> message_channel_id;
    std::optional<std::uint32_t> server_window_support_level;
    std::uint16_t server_input_flags = 0;
    bool enable_server_pointer = false;
    bool pointer_software_rendering = false;
    bool server_refresh_rect_support = false;
    bool server_suppress_output_support = false;
    std::optional<Config::CompressionType> compression_type;
    std::optional<marlrdp_pdu::rdp::finalization_messages::MonitorLayoutPdu> monitor_layout;
    bool soft_sync = false;
    Config config;
    // The MultiFragmentUpdate size the client confirmed.
    std::uint32_t multifragment_max_request_size = 8388608;
};

struct ClientConnectorState {
    struct Consumed {};
    struct ConnectionInitiationSendRequest {};
    struct ConnectionInitiationWaitResponse {
        SecurityProtocol requested_protocol;
    };
    struct EnhancedSecurityUpgrade {
        SecurityProtocol selected_protocol;
    };
    struct Credssp {
        SecurityProtocol selected_protocol;
    };
    struct BasicSettingsExchangeSendInitial {
        SecurityProtocol selected_protocol;
    };
    struct BasicSettingsExchangeWaitResponse {
        marlrdp_pdu::mcs::ConnectInitial connect_initial;
    };
    struct ChannelConnection {
        std::uint16_t io_channel_id = 0;
        ChannelConnectionSequence channel_connection;
    };
    struct SecureSettingsExchange {
        std::uint16_t io_channel_id = 0;
        std::uint16_t user_channel_id = 0;
    };
    struct ConnectTimeAutoDetection {
        std::uint16_t io_channel_id = 0;
        std::uint16_t user_channel_id = 0;
    };
    struct LicensingExchange {
        LicenseExchangeSequence license_exchange;
        std::uint16_t io_channel_id = 0;
        std::uint16_t user_channel_id = 0;
    };
    struct MultitransportBootstrapping {
        std::uint16_t io_channel_id = 0;
        std::uint16_t user_channel_id = 0;
        std::optional<std::uint16_t> message_channel_id;
        std::uint32_t requests_received = 0;
    };
    struct MultitransportPending {
        std::uint16_t io_channel_id = 0;
        std::uint16_t user_channel_id = 0;
        std::optional<std::uint16_t> message_channel_id;
        std::uint32_t requests_received = 0;
        marlrdp_pdu::rdp::multitransport::MultitransportRequestPdu request;
    };
    struct CapabilitiesExchange {
        ConnectionActivationSequence connection_activation;
    };
    struct ConnectionFinalization {
        ConnectionActivationSequence connection_activation;
    };
    struct Connected {
        std::unique_ptr<ConnectionResult> result;
    };

    using Variant = std::variant<Consumed, ConnectionInitiationSendRequest, ConnectionInitiationWaitResponse,
                                 EnhancedSecurityUpgrade, Credssp, BasicSettingsExchangeSendInitial,
                                 BasicSettingsExchangeWaitResponse, ChannelConnection, SecureSettingsExchange,
                                 ConnectTimeAutoDetection, LicensingExchange, MultitransportBootstrapping,
                                 MultitransportPending, CapabilitiesExchange, ConnectionFinalization, Connected>;
    Variant value;

    std::string_view name() const;
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
};

class ClientConnector final : public Sequence {
public:
    ClientConnector(Config config, SocketAddress client_addr);

    // Registers a static-channel processor before connecting. A processor whose type is already
    // registered replaces the old one; one with the name of another type's channel, or one more
    // than 31 channels, is dropped.
    template <marlrdp_svc::SvcProcessorType T>
    ClientConnector& with_static_channel(std::unique_ptr<T> processor) {
        const auto key = marlrdp_svc::StaticChannelKey::of<T>();
        const bool registered = static_channels_.get_by_key(key) != nullptr;
        if (!registered && static_channels_.size() >= marlrdp_svc::MAX_STATIC_CHANNELS) return *this;
        if (auto other = static_channels_.get_by_channel_name_key(processor->channel_name()); other && !(*other == key))
            return *this;
        static_channels_.insert(std::move(processor));
        return *this;
    }
    ClientConnector& with_load_balance_info(std::optional<std::string> info) {
        load_balance_info_ = std::move(info);
        return *this;
    }
    // Set-up values nothing in the program sets by default.
    void set_cluster_data(std::optional<marlrdp_pdu::gcc::ClientClusterData> data) { cluster_data_ = std::move(data); }
    void set_auto_reconnect_cookie(std::optional<marlrdp_pdu::rdp::session_info::ServerAutoReconnect> cookie) {
        auto_reconnect_cookie_ = std::move(cookie);
    }

    const marlrdp_pdu::PduHint* next_pdu_hint() const override;
    std::string_view state_name() const override { return state_.name(); }
    ConnectorResult<Written> step(Bytes input, std::optional<std::uint64_t> received_at_ms,
                                  marlrdp_core::WriteBuf& output) override;

    const ClientConnectorState& state() const { return state_; }
    const Config& config() const { return config_; }
    const marlrdp_svc::StaticChannelSet& static_channels() const { return static_channels_; }
    std::uint8_t server_response_flags() const { return server_response_flags_; }
    std::optional<std::uint16_t> message_channel_id() const { return message_channel_id_; }

    // Hand-over points.
    bool should_perform_security_upgrade() const { return state_.is<ClientConnectorState::EnhancedSecurityUpgrade>(); }
    // Leaves EnhancedSecurityUpgrade; a call in another state is refused with an error.
    ConnectorResult<void> mark_security_upgrade_as_done();
    bool should_perform_credssp() const { return state_.is<ClientConnectorState::Credssp>(); }
    ConnectorResult<void> mark_credssp_as_done();
    std::optional<SecurityProtocol> credssp_selected_protocol() const;

    ConnectorResult<Written> skip_multitransport(marlrdp_core::WriteBuf& output);
    ConnectorResult<Written> complete_multitransport(bool respond, std::uint32_t hr_response,
                                                     marlrdp_core::WriteBuf& output);

    ConnectorResult<SecurityProtocol> enabled_security_protocols() const;
    ConnectorResult<Written> initiate_with_security_protocol(SecurityProtocol protocols, marlrdp_core::WriteBuf& output);

    // Takes the result out of the Connected state (nothing in any other state).
    std::optional<ConnectionResult> take_result();

private:
    using S = ClientConnectorState;
    ConnectorResult<Written> encode_connection_request(SecurityProtocol protocols, marlrdp_core::WriteBuf& output);
    // What one state's step works with: the frame and its receive time, the output, and the state
    // that follows (left Consumed by a step that fails or stores its own next state).
    struct StepContext {
        Bytes input;
        std::optional<std::uint64_t> received_at_ms;
        marlrdp_core::WriteBuf& output;
        S::Variant& next;
    };
    // Dispatches the taken state to the step of its alternative.
    ConnectorResult<Written> step_state(S::Variant state, StepContext& cx);
    ConnectorResult<Written> step(S::Consumed& s, StepContext& cx);
    ConnectorResult<Written> step(S::ConnectionInitiationSendRequest& s, StepContext& cx);
    ConnectorResult<Written> step(S::ConnectionInitiationWaitResponse& s, StepContext& cx);
    ConnectorResult<Written> step(S::EnhancedSecurityUpgrade& s, StepContext& cx);
    ConnectorResult<Written> step(S::Credssp& s, StepContext& cx);
    ConnectorResult<Written> step(S::BasicSettingsExchangeSendInitial& s, StepContext& cx);
    ConnectorResult<Written> step(S::BasicSettingsExchangeWaitResponse& s, StepContext& cx);
    ConnectorResult<Written> step(S::ChannelConnection& s, StepContext& cx);
    ConnectorResult<Written> step(S::SecureSettingsExchange& s, StepContext& cx);
    ConnectorResult<Written> step(S::ConnectTimeAutoDetection& s, StepContext& cx);
    ConnectorResult<Written> step(S::LicensingExchange& s, StepContext& cx);
    ConnectorResult<Written> step(S::MultitransportBootstrapping& s, StepContext& cx);
    ConnectorResult<Written> step(S::MultitransportPending& s, StepContext& cx);
    ConnectorResult<Written> step(S::CapabilitiesExchange& s, StepContext& cx);
    ConnectorResult<Written> step(S::ConnectionFinalization& s, StepContext& cx);
    ConnectorResult<Written> step(S::Connected& s, StepContext& cx);
    // The server's channel ids, in the order of the client's channel list, go to the registered channels.
    void attach_static_channel_ids(const std::vector<std::uint16_t>& ids);
    // The first frame on the I/O channel after bootstrapping starts the capabilities exchange.
    ConnectorResult<Written> start_activation(const S::MultitransportBootstrapping& s, StepContext& cx);
    ConnectorResult<Written> respond_to_connect_time_autodetect(const marlrdp_pdu::rdp::autodetect::AutoDetectRequest& request,
                                                                std::optional<std::uint64_t> received_at_ms,
                                                                std::uint16_t message_channel_id,
                                                                std::uint16_t user_channel_id,
                                                                marlrdp_core::WriteBuf& output);
    ConnectorResult<Written> respond_to_multitransport(std::string_view name, bool respond, std::uint32_t hr_response,
                                                       marlrdp_core::WriteBuf& output);
    ConnectorResult<marlrdp_pdu::gcc::ClientGccBlocks> create_gcc_blocks(SecurityProtocol selected) const;
    ConnectorResult<Written> build_result(ConnectionActivationSequence& activation, const Written& written, S::Variant& next);
    LicenseExchangeSequence make_license_exchange(std::uint16_t io_channel_id, std::uint16_t user_channel_id) const;

    Config config_;
    S state_{S::ConnectionInitiationSendRequest{}};
    SocketAddress client_addr_;
    marlrdp_svc::StaticChannelSet static_channels_;
    std::optional<std::string> load_balance_info_;
    std::uint8_t server_response_flags_ = 0;
    std::optional<std::uint16_t> message_channel_id_;
    // Both sides offered the TCP-to-UDP Soft-Sync (set from the server's Multitransport Channel Data).
    bool soft_sync_ = false;
    std::optional<marlrdp_pdu::gcc::ClientClusterData> cluster_data_;
    std::optional<marlrdp_pdu::rdp::session_info::ServerAutoReconnect> auto_reconnect_cookie_;
    std::optional<std::uint64_t> bandwidth_measure_start_;
    std::uint32_t bandwidth_measure_bytes_ = 0;
};

// Builds the Client Info PDU the connector sends in the secure settings exchange.
marlrdp_pdu::rdp::client_info::ClientInfoPdu create_client_info_pdu(
    const Config& config, const SocketAddress& client_addr,
    const std::optional<marlrdp_pdu::rdp::session_info::ServerAutoReconnect>& auto_reconnect_cookie);

}  // namespace marlrdp_connector
