/*
 * Drives the client side of an RDP connection from the X.224 Connection Request to a finished
 * ConnectionResult. step() takes the current state and passes it to the overload for its
 * alternative, which writes output and names the state that follows. Facts learned early stay in
 * members for later stages: the server's response flags shape the GCC blocks, and the message
 * channel id and Soft-Sync result steer auto-detection and multitransport. Some states wait for
 * the caller, who reports back through the mark, skip or complete methods. Capabilities and
 * finalization run in a nested ConnectionActivationSequence.
 */
#include "marlrdp-connector/connector.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/gcc/conference_create.h"
#include "marlrdp-pdu/rdp/client_info.h"

namespace marlrdp_connector {

namespace gcc = marlrdp_pdu::gcc;
namespace mcs = marlrdp_pdu::mcs;
namespace nego = marlrdp_pdu::nego;
namespace ci = marlrdp_pdu::rdp::client_info;
namespace ad = marlrdp_pdu::rdp::autodetect;
namespace mt = marlrdp_pdu::rdp::multitransport;
namespace headers = marlrdp_pdu::rdp::headers;
using marlrdp_pdu::x224::X224;
using S = ClientConnectorState;

namespace {

constexpr std::uint32_t kSoftSyncTcpToUdp = 0x200;

// The Multitransport Channel Data flags offer the TCP-to-UDP Soft-Sync (MS-RDPBCGR 2.2.1.3.8).
bool offers_soft_sync(std::uint32_t flags) { return (flags & kSoftSyncTcpToUdp) != 0; }

// Length plus 8, capped at the 32-bit maximum. The limit is tested before adding so the sum cannot
// wrap: 100 gives 108, 4294967287 gives exactly 4294967295, and any larger length gives 4294967295
// as well.
std::uint32_t saturating_len(std::size_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() - 8 ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint32_t>(n) + 8;
}
// Compares against the room left above b, since a + b itself would wrap around to a small number.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

// Accepts numeric IPv4 or IPv6 text only; host names give nullopt. The address is printed back
// from its binary form, so the stored text is normalized: "0:0:0:0:0:0:0:1" becomes "::1". The
// port is taken over as given.
std::optional<SocketAddress> SocketAddress::parse(std::string_view ip, std::uint16_t port) {
    const std::string text(ip);
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        inet_ntop(AF_INET, &v4, out, sizeof out);
        return SocketAddress{out, port, false};
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        inet_ntop(AF_INET6, &v6, out, sizeof out);
        return SocketAddress{out, port, true};
    }
    return std::nullopt;
}

// The table is indexed by the variant's index, so its entries must stay in the order of the
// variant's alternatives. Adding or moving a state means changing both.
std::string_view ClientConnectorState::name() const {
    static constexpr std::string_view names[] = {"Consumed",
                                                 "ConnectionInitiationSendRequest",
                                                 "ConnectionInitiationWaitResponse",
                                                 "EnhancedSecurityUpgrade",
                                                 "Credssp",
                                                 "BasicSettingsExchangeSendInitial",
                                                 "BasicSettingsExchangeWaitResponse",
                                                 "ChannelConnection",
                                                 "SecureSettingsExchange",
                                                 "ConnectTimeAutoDetection",
                                                 "LicensingExchange",
                                                 "MultitransportBootstrapping",
                                                 "MultitransportPending",
                                                 "CapabilitiesExchange",
                                                 "ConnectionFinalization",
                                                 "Connected"};
    // The two activation states report the nested sequence's own state name, which is more exact
    // than the entry in the table.
    if (const auto* c = std::get_if<CapabilitiesExchange>(&value)) return c->connection_activation.state_name();
    if (const auto* c = std::get_if<ConnectionFinalization>(&value)) return c->connection_activation.state_name();
    return names[value.index()];
}

ClientConnector::ClientConnector(Config config, SocketAddress client_addr)
    : config_(std::move(config)), client_addr_(std::move(client_addr)) {}

// A null hint means the next step needs no frame from the server: either it only produces output,
// or the caller has something to do first, as in the security upgrade, Credssp and
// MultitransportPending states. States that own a nested sequence pass on that sequence's hint.
const marlrdp_pdu::PduHint* ClientConnector::next_pdu_hint() const {
    const auto& v = state_.value;
    if (std::holds_alternative<S::ConnectionInitiationWaitResponse>(v) ||
        std::holds_alternative<S::BasicSettingsExchangeWaitResponse>(v) ||
        std::holds_alternative<S::MultitransportBootstrapping>(v))
        return &marlrdp_pdu::X224_HINT;
    if (const auto* s = std::get_if<S::ChannelConnection>(&v)) return s->channel_connection.next_pdu_hint();
    // Without a message channel no measurement can arrive, so the caller steps with no input and
    // the connector goes on to licensing. With one, a frame must be read before it is known which
    // stage it belongs to.
    if (std::holds_alternative<S::ConnectTimeAutoDetection>(v))
        return message_channel_id_ ? &marlrdp_pdu::X224_HINT : nullptr;
    if (const auto* s = std::get_if<S::LicensingExchange>(&v)) return s->license_exchange.next_pdu_hint();
    if (const auto* s = std::get_if<S::CapabilitiesExchange>(&v)) return s->connection_activation.next_pdu_hint();
    if (const auto* s = std::get_if<S::ConnectionFinalization>(&v)) return s->connection_activation.next_pdu_hint();
    return nullptr;
}

// An empty set stands for standard RDP security and is returned only if the configuration allows
// it; otherwise having both TLS and CredSSP turned off is an error. CredSSP contributes both
// HYBRID and HYBRID_EX.
ConnectorResult<SecurityProtocol> ClientConnector::enabled_security_protocols() const {
    SecurityProtocol p;
    if (config_.enable_tls) p |= SecurityProtocolFlag::SSL;
    if (config_.enable_credssp) p |= SecurityProtocolFlag::HYBRID | SecurityProtocolFlag::HYBRID_EX;
    if (p.is_empty() && !config_.allow_standard_security)
        return std::unexpected(reason("Initiation", "standard RDP security is not supported"));
    return p;
}

// Shared by the first step and initiate_with_security_protocol(). It writes the next state
// straight into state_, unlike the other step handlers, which go through the context's next.
ConnectorResult<Written> ClientConnector::encode_connection_request(SecurityProtocol protocols,
                                                                    marlrdp_core::WriteBuf& output) {
    std::optional<nego::NegoRequestData> nego_data = config_.nego_request_data;
    if (!nego_data) {
        // A configured negotiation token wins; the user name cookie is only the fallback, and an
        // empty or non-password user name sends none.
        if (const auto* up = config_.credentials.as_username_password(); up && !up->username.empty())
            nego_data = nego::Cookie{up->username};
    }
    // Load balance info replaces the cookie or token altogether: when it is set, nego_data is not
    // sent.
    MARLRDP_TRY_MAP(
        const std::size_t n,
        load_balance_info_
            ? marlrdp_core::encode_buf(
                  X224<nego::ConnectionRequestWithOpaqueRoutingToken>{
                      {nego::OpaqueRoutingToken{*load_balance_info_}, nego::RequestFlags{}, protocols, std::nullopt}},
                  output)
            : marlrdp_core::encode_buf(
                  X224<nego::ConnectionRequest>{{std::move(nego_data), nego::RequestFlags{}, protocols, std::nullopt}},
                  output),
        encode);
    // The requested set is kept so the server's selection can be checked against it.
    state_.value = S::ConnectionInitiationWaitResponse{protocols};
    return Written::from_size(n);
}

// Starts the connection with a chosen subset of the enabled protocols. With only TLS enabled,
// asking for SSL passes, while SSL with HYBRID is refused because HYBRID is left over after
// masking. These checks run before the state is touched, so a refused call can be repeated with
// another set.
ConnectorResult<Written> ClientConnector::initiate_with_security_protocol(SecurityProtocol protocols,
                                                                          marlrdp_core::WriteBuf& output) {
    if (!state_.is<S::ConnectionInitiationSendRequest>())
        return std::unexpected(reason("Initiation", "connection initiation has already started"));
    MARLRDP_TRY_ASSIGN(const SecurityProtocol enabled, enabled_security_protocols());
    // The empty set (standard RDP security) is a subset of every set; it must be allowed explicitly.
    if ((protocols.bits() & ~enabled.bits()) != 0 || (protocols.is_empty() && !config_.allow_standard_security))
        return std::unexpected(reason("Initiation", "requested security protocols " + nego::to_string(protocols) +
                                                        " are not enabled by connector configuration"));
    // Matches what step() does: if encoding fails, the connector is left Consumed instead of
    // looking as if it had not started.
    state_.value = S::Consumed{};
    return encode_connection_request(protocols, output);
}

// To be called once the caller has finished the upgrade. It runs one step with empty input, which
// leads to Credssp or to the basic settings exchange depending on the selected protocol.
ConnectorResult<void> ClientConnector::mark_security_upgrade_as_done() {
    if (!should_perform_security_upgrade())
        return std::unexpected(general("assertion failed: self.should_perform_security_upgrade()"));
    // The transition writes nothing, so this buffer is only there to satisfy step()'s signature.
    marlrdp_core::WriteBuf buf;
    if (auto r = step({}, std::nullopt, buf); !r) return std::unexpected(general("transition to next state"));
    return {};
}

ConnectorResult<void> ClientConnector::mark_credssp_as_done() {
    if (!should_perform_credssp()) return std::unexpected(general("assertion failed: self.should_perform_credssp()"));
    marlrdp_core::WriteBuf buf;
    auto r = step({}, std::nullopt, buf);
    // Any output here would be lost with the local buffer, so a step that wrote something counts
    // as a failure.
    if (!r || !r->is_nothing()) return std::unexpected(general("transition to next state"));
    return {};
}

std::optional<SecurityProtocol> ClientConnector::credssp_selected_protocol() const {
    if (const auto* s = state_.get_if<S::Credssp>()) return s->selected_protocol;
    return std::nullopt;
}

// Hands the result over once: the state becomes Consumed, so a second call returns nullopt, as
// does a call before the connection is complete.
std::optional<ConnectionResult> ClientConnector::take_result() {
    auto* c = std::get_if<S::Connected>(&state_.value);
    if (!c || !c->result) return std::nullopt;
    ConnectionResult r = std::move(*c->result);
    state_.value = S::Consumed{};
    return r;
}

ConnectorResult<Written> ClientConnector::step(Bytes input, std::optional<std::uint64_t> received_at_ms,
                                               marlrdp_core::WriteBuf& output) {
    // The Connection Request encoder stores its own next state.
    const bool initiation = std::holds_alternative<S::ConnectionInitiationSendRequest>(state_.value);
    // The state is moved out for the duration of the step and Consumed stands in its place.
    // Handlers therefore work on the alternative they are given, not on state_, and a step that
    // fails leaves the connector unusable.
    return step_taking_state(
        state_.value, [] { return S::Variant{S::Consumed{}}; },
        [&](S::Variant taken, S::Variant& next) {
            StepContext cx{input, received_at_ms, output, next};
            return step_state(std::move(taken), cx);
        },
        !initiation);
}

// Builds the Client Info PDU from the configuration. It holds the secret in plain form, taken out
// with expose(), so neither the PDU nor its encoding should be logged.
marlrdp_pdu::rdp::client_info::ClientInfoPdu create_client_info_pdu(
    const Config& config, const SocketAddress& client_addr,
    const std::optional<marlrdp_pdu::rdp::session_info::ServerAutoReconnect>& auto_reconnect_cookie) {
    std::uint32_t flags = ci::ClientInfoFlags::MOUSE | ci::ClientInfoFlags::DISABLE_CTRL_ALT_DEL |
                          ci::ClientInfoFlags::UNICODE | ci::ClientInfoFlags::MAXIMIZE_SHELL |
                          ci::ClientInfoFlags::LOGON_NOTIFY | ci::ClientInfoFlags::ENABLE_WINDOWS_KEY |
                          ci::ClientInfoFlags::LOGON_ERRORS | ci::ClientInfoFlags::MOUSE_HAS_WHEEL |
                          ci::ClientInfoFlags::VIDEO_DISABLE;
    if (config.autologon) flags |= ci::ClientInfoFlags::AUTOLOGON;
    if (config.enable_remote_app) flags |= ci::ClientInfoFlags::RAIL;
    // With a smart card the password field carries the PIN, and this flag tells the server to read
    // it that way.
    if (config.credentials.as_smart_card()) flags |= ci::ClientInfoFlags::PASSWORD_IS_SC_PIN;
    // The flag is negative: it is set when playback is off, while the capture flag below is set
    // when capture is on.
    if (!config.enable_audio_playback) flags |= ci::ClientInfoFlags::NO_AUDIO_PLAYBACK;
    if (config.enable_audio_capture) flags |= ci::ClientInfoFlags::AUDIO_CAPTURE;
    if (config.compression_type) flags |= ci::ClientInfoFlags::COMPRESSION;

    ci::ExtendedClientOptionalInfoBuilder optional;
    optional.timezone(config.timezone).session_id(0).performance_flags(config.performance_flags);
    if (auto_reconnect_cookie) optional.auto_reconnect(ci::ClientAutoReconnect::from_server_cookie(*auto_reconnect_cookie));

    ci::ClientInfo info;
    info.credentials = ci::Credentials(config.credentials.username(), config.credentials.secret().expose(), config.domain);
    info.code_page = 0;
    info.flags = flags;
    // The type field needs some value even without compression. K8 fills it then, and the absent
    // COMPRESSION flag is what turns compression off.
    info.compression_type = config.compression_type.value_or(ci::CompressionType::K8);
    // A RemoteApp session leaves the shell and working directory at their defaults, even if they
    // are configured.
    if (!config.enable_remote_app) {
        info.alternate_shell = config.alternate_shell;
        info.work_dir = config.work_dir;
    }
    info.extra_info.address_family = client_addr.is_ipv6 ? ci::AddressFamily::Inet6 : ci::AddressFamily::Inet;
    info.extra_info.address = client_addr.ip;
    info.extra_info.dir = config.client_dir;
    info.extra_info.optional_data = optional.build();
    ci::ClientInfoPdu pdu;
    pdu.client_info = std::move(info);
    return pdu;
}

// Builds the client's GCC settings blocks for the MCS Connect Initial. It relies on
// server_response_flags_ from the Connection Confirm, so it must not run before that reply has
// been handled.
ConnectorResult<gcc::ClientGccBlocks> ClientConnector::create_gcc_blocks(SecurityProtocol selected) const {
    using namespace gcc::core_data::client;
    const std::uint32_t depth = config_.color_depth();
    HighColorDepth high;
    switch (depth) {
        case 15: high = HighColorDepth::Rgb555Bpp16; break;
        case 16: high = HighColorDepth::Rgb565Bpp16; break;
        case 24:
        // There is no 32 bpp value in this field: a depth of 32 is sent as Bpp24 together with the
        // WANT_32_BPP_SESSION flag set below. Depths other than 15, 16, 24 and 32 are an error.
        case 32: high = HighColorDepth::Bpp24; break;
        default: return std::unexpected(reason("create gcc blocks", "unsupported color depth: " + std::to_string(depth)));
    }
    // This bit of the server's reply decides whether the monitor, message channel and
    // multitransport blocks are sent. Without it they are left out even if configured, and the
    // monitor layout flag is not set either.
    const bool extended = (server_response_flags_ & 0x01) != 0;
    ClientEarlyCapabilityFlags early = ClientEarlyCapabilityFlags::from_bits(0x08A9);
    if (depth == 32) early |= ClientEarlyCapabilityFlag::WANT_32_BPP_SESSION;
    if (extended) early |= ClientEarlyCapabilityFlag::SUPPORT_MONITOR_LAYOUT_PDU;
    if (config_.enable_graphics_pipeline) early |= ClientEarlyCapabilityFlag::SUPPORT_DYN_VC_GFX_PROTOCOL;

    gcc::ClientGccBlocks blocks;
    auto& core = blocks.core;
    core.version = {gcc::core_data::RdpVersion::V5_PLUS};
    core.desktop_width = config_.desktop_width;
    core.desktop_height = config_.desktop_height;
    // This field and post_beta2_color_depth stay at 8 bpp whatever the configuration says; the
    // wanted depth travels in high_color_depth and the early capability flags.
    core.color_depth = ColorDepth::Bpp8;
    core.sec_access_sequence = SecureAccessSequence::Del;
    core.keyboard_layout = config_.keyboard_layout;
    core.client_build = config_.client_build;
    core.client_name = config_.client_name;
    core.keyboard_type = config_.keyboard_type;
    core.keyboard_subtype = config_.keyboard_subtype;
    core.keyboard_functional_keys_count = config_.keyboard_function_keys;
    core.ime_file_name = config_.ime_file_name;
    auto& opt = core.optional_data;
    opt.post_beta2_color_depth = ColorDepth::Bpp8;
    opt.client_product_id = 1;
    opt.serial_number = 0;
    opt.high_color_depth = high;
    opt.supported_color_depths = SupportedColorDepths::from_bits(0x000F);
    opt.early_capability_flags = early;
    opt.dig_product_id = config_.dig_product_id;
    opt.connection_type = config_.connection_type;
    // Repeats the protocol from the server's Connection Confirm, not the set the client asked for.
    opt.server_selected_protocol = selected;
    opt.desktop_physical_width = 0;
    opt.desktop_physical_height = 0;
    // Derived from the shape of the desktop: 1920x1080 gives 0 and 1080x1920 gives 90.
    opt.desktop_orientation = config_.desktop_width > config_.desktop_height ? 0 : 90;
    opt.desktop_scale_factor = config_.desktop_scale_factor;
    // The device scale is 100 only while the desktop scale lies within 100 to 500, ends included:
    // a desktop scale of 150 gives 100, and 0 or 501 gives 0.
    opt.device_scale_factor =
        (config_.desktop_scale_factor >= 100 && config_.desktop_scale_factor <= 500) ? 100u : 0u;

    if (static_channels_.size() > 0) {
        gcc::ClientNetworkData network;
        // The order of this list matters: the server's channel ids are later matched to channels
        // by position in attach_static_channel_ids(). The channel set must not change between the
        // two.
        for (const auto& [key, channel] : static_channels_.channels())
            network.channels.push_back(marlrdp_svc::make_channel_definition(channel));
        blocks.network = std::move(network);
    }
    blocks.cluster = cluster_data_;
    if (extended) {
        if (config_.monitors) blocks.monitor = gcc::ClientMonitorData{*config_.monitors};
        blocks.message_channel = gcc::ClientMessageChannelData{};
        if (config_.multitransport_flags) blocks.multi_transport_channel = gcc::MultiTransportChannelData{*config_.multitransport_flags};
    }
    return blocks;
}

LicenseExchangeSequence ClientConnector::make_license_exchange(std::uint16_t io_channel_id,
                                                               std::uint16_t user_channel_id) const {
    return LicenseExchangeSequence(io_channel_id, user_channel_id, config_.credentials.username(), config_.domain,
                                   config_.hardware_id.value_or(std::array<std::uint32_t, 4>{}), config_.license_cache);
}

// Answers one connect-time measurement request on the message channel. RTT requests are echoed
// with their sequence number. A bandwidth measurement spans several calls: Start opens it, Payload
// adds to it and Stop reports and closes it, with the running total held in the bandwidth_measure_
// members. Requests that need no answer return nothing written.
ConnectorResult<Written> ClientConnector::respond_to_connect_time_autodetect(const ad::AutoDetectRequest& request,
                                                                             std::optional<std::uint64_t> received_at_ms,
                                                                             std::uint16_t message_channel_id,
                                                                             std::uint16_t user_channel_id,
                                                                             marlrdp_core::WriteBuf& output) {
    auto send = [&](ad::AutoDetectResponse response) -> ConnectorResult<Written> {
        ad::AutoDetectRspPdu pdu;
        pdu.response = std::move(response);
        MARLRDP_TRY_MAP(const std::size_t n,
                        mcs::encode_send_data_request(user_channel_id, message_channel_id, pdu, output), encode);
        return Written::from_size(n);
    };
    if (const auto* rtt = request.get_if<ad::RttRequest>())
        return send({ad::RttResponse{rtt->sequence_number}});
    if (const auto* start = request.get_if<ad::BandwidthMeasureStart>()) {
        if (start->request_type == ad::RequestType::BW_START_CONNECT_TIME) {
            // If the caller gave no receive time, this stays empty and the payloads that follow
            // are not counted. A second Start discards the first one's total.
            bandwidth_measure_start_ = received_at_ms;
            bandwidth_measure_bytes_ = 0;
        }
        return Written::nothing();
    }
    if (const auto* payload = request.get_if<ad::BandwidthMeasurePayload>()) {
        if (bandwidth_measure_start_)
            bandwidth_measure_bytes_ = saturating_add(bandwidth_measure_bytes_, saturating_len(payload->payload.size()));
        return Written::nothing();
    }
    if (const auto* stop = request.get_if<ad::BandwidthMeasureStop>()) {
        // A Stop of another type leaves a running measurement untouched and gets no answer.
        if (stop->request_type != ad::RequestType::BW_STOP_CONNECT_TIME) return Written::nothing();
        const std::uint32_t own = stop->payload ? saturating_len(stop->payload->size()) : 0;
        // Defaults for a Stop without a usable start or receive time: it is still answered, with a
        // time of 1 and only its own bytes.
        std::uint32_t time_delta = 1;
        std::uint32_t byte_count = own;
        if (bandwidth_measure_start_ && received_at_ms) {
            // A receive time earlier than the start counts as zero elapsed, since the unsigned
            // subtraction would otherwise give a huge value.
            const std::uint64_t delta =
                *received_at_ms > *bandwidth_measure_start_ ? *received_at_ms - *bandwidth_measure_start_ : 0;
            // The lower bound of 1 keeps the reported time from being zero when both frames arrive
            // in the same millisecond; the upper bound makes the narrowing cast lossless.
            time_delta = static_cast<std::uint32_t>(
                std::clamp<std::uint64_t>(delta, 1, std::numeric_limits<std::uint32_t>::max()));
            // Continuing the example of 1516 counted bytes, a Stop with a 100-byte payload adds
            // 108 and reports 1624.
            byte_count = saturating_add(own, bandwidth_measure_bytes_);
        }
        // Cleared before replying so that stray payloads after the Stop are not counted.
        bandwidth_measure_start_.reset();
        bandwidth_measure_bytes_ = 0;
        return send({ad::BandwidthMeasureResults{stop->sequence_number, ad::ResponseType::BW_RESULTS_CONNECT_TIME,
                                                 time_delta, byte_count}});
    }
    return Written::nothing();
}

// Declines the pending request: the server is told E_ABORT if there is a message channel to tell
// it on.
ConnectorResult<Written> ClientConnector::skip_multitransport(marlrdp_core::WriteBuf& output) {
    return respond_to_multitransport("skip_multitransport", true, mt::E_ABORT, output);
}

ConnectorResult<Written> ClientConnector::complete_multitransport(bool respond, std::uint32_t hr_response,
                                                                  marlrdp_core::WriteBuf& output) {
    return respond_to_multitransport("complete_multitransport", respond, hr_response, output);
}

// Common end of both multitransport methods. It acts on state_ directly and not through step(), so
// when it returns an error the connector is still in MultitransportPending with its request
// intact.
ConnectorResult<Written> ClientConnector::respond_to_multitransport(std::string_view name, bool respond,
                                                                    std::uint32_t hr_response,
                                                                    marlrdp_core::WriteBuf& output) {
    auto* pending = std::get_if<S::MultitransportPending>(&state_.value);
    if (!pending)
        return std::unexpected(
            reason("MultitransportPending", std::string(name) + " called outside MultitransportPending state"));
    Written written = Written::nothing();
    // With Soft-Sync negotiated a response is sent even if the caller asked for none, and a
    // missing message channel becomes an error. Without Soft-Sync, a missing channel just means
    // that nothing is sent.
    if (respond || soft_sync_) {
        if (soft_sync_ && !pending->message_channel_id)
            return std::unexpected(
                general("Soft-Sync was negotiated but the server never offered an MCS message channel"));
        if (pending->message_channel_id) {
            mt::MultitransportResponsePdu pdu;
            pdu.request_id = pending->request.request_id;
            // A response sent only because of Soft-Sync reports S_OK, and the caller's hr_response
            // is ignored.
            pdu.hr_response = respond ? hr_response : mt::S_OK;
            MARLRDP_TRY_MAP(
                const std::size_t n,
                mcs::encode_send_data_request(pending->user_channel_id, *pending->message_channel_id, pdu, output),
                encode);
            MARLRDP_TRY_ASSIGN(written, Written::from_size(n));
        }
    }
    // Returns to waiting for either another request or the Demand Active. The count of requests is
    // carried over so the limit holds across round trips. The new state is built in full before
    // the assignment destroys what pending points to.
    state_.value = S::MultitransportBootstrapping{pending->io_channel_id, pending->user_channel_id,
                                                 pending->message_channel_id, pending->requests_received};
    return written;
}

// Collects the outcome of the whole connection into a ConnectionResult and makes Connected the
// next state. The activation must be in Finalized; written is passed through as the step's own
// result.
ConnectorResult<Written> ClientConnector::build_result(ConnectionActivationSequence& activation, const Written& written,
                                                       S::Variant& next) {
    const auto* fin = std::get_if<ConnectionActivationSequence::Finalized>(&activation.state());
    if (!fin) return std::unexpected(general("invalid state (this is a bug)"));
    auto result = std::make_unique<ConnectionResult>();
    // The channels move into the result, leaving the connector with an empty set.
    result->static_channels = std::exchange(static_channels_, marlrdp_svc::StaticChannelSet{});
    // The chunk size comes from the capabilities exchange, so it can only be applied to the
    // channels now.
    if (!result->static_channels.set_maximum_chunk_size(fin->virtual_channel_chunk_size))
        return std::unexpected(general("invalid static channel chunk size"));
    result->io_channel_id = activation.io_channel_id();
    result->user_channel_id = activation.user_channel_id();
    result->share_id = fin->share_id;
    // The size from the activation sequence, which need not equal the desktop size in the
    // configuration.
    result->desktop_size = fin->desktop_size;
    result->message_channel_id = message_channel_id_;
    result->server_window_support_level = fin->server_window_support_level;
    result->server_input_flags = fin->server_input_flags;
    result->enable_server_pointer = fin->enable_server_pointer;
    result->pointer_software_rendering = fin->pointer_software_rendering;
    result->server_refresh_rect_support = fin->server_refresh_rect_support;
    result->server_suppress_output_support = fin->server_suppress_output_support;
    result->compression_type = config_.compression_type;
    result->monitor_layout = activation.monitor_layout();
    result->soft_sync = soft_sync_;
    result->config = config_;
    result->multifragment_max_request_size = fin->multifragment_max_request_size;
    next = S::Connected{std::move(result)};
    return written;
}

// state is held by value here, so the handlers may move parts out of the alternative they receive.
ConnectorResult<Written> ClientConnector::step_state(S::Variant state, StepContext& cx) {
    return std::visit([&](auto& s) { return step(s, cx); }, state);
}

ConnectorResult<Written> ClientConnector::step(S::Consumed&, StepContext&) {
    return std::unexpected(general("connector sequence state is consumed (this is a bug)"));
}

// Requests every enabled protocol; initiate_with_security_protocol() is the way to request fewer.
ConnectorResult<Written> ClientConnector::step(S::ConnectionInitiationSendRequest&, StepContext& cx) {
    MARLRDP_TRY_ASSIGN(const SecurityProtocol protocols, enabled_security_protocols());
    return encode_connection_request(protocols, cx.output);
}

// Checks the server's reply to the Connection Request. A negotiation failure is returned as its
// own error kind with the server's code, so callers can tell it from a decoding error.
ConnectorResult<Written> ClientConnector::step(S::ConnectionInitiationWaitResponse& s, StepContext& cx) {
    marlrdp_core::ReadCursor src(cx.input);
    MARLRDP_TRY_MAP(const auto confirm, X224<nego::ConnectionConfirm>::decode(src), decode);
    if (const auto* f = std::get_if<nego::ConnectionConfirm::Failure>(&confirm.pdu.value))
        return std::unexpected(ConnectorError(
            "negotiation failure", ConnectorErrorKind::negotiation_failure(NegotiationFailure(f->code.value))));
    const auto& r = std::get<nego::ConnectionConfirm::Response>(confirm.pdu.value);
    const SecurityProtocol requested = s.requested_protocol;
    // The selection must share a flag with the request. Two empty sets share none, yet they mean
    // that both sides chose standard security, so that case is accepted separately. If SSL was
    // requested and the server selects nothing, the connection fails.
    const bool accepted = requested.intersects(r.protocol) || (requested.is_empty() && r.protocol.is_empty());
    if (!accepted)
        return std::unexpected(reason("Initiation", "client advertised " + nego::to_string(requested) +
                                                        ", but server selected " + nego::to_string(r.protocol)));
    // Kept for create_gcc_blocks(), which runs a few states later.
    server_response_flags_ = r.flags.bits();
    cx.next = S::EnhancedSecurityUpgrade{r.protocol};
    return Written::nothing();
}

// Entered once the caller has upgraded the transport. Either HYBRID flag leads to CredSSP first;
// any other selection goes straight to the basic settings exchange.
ConnectorResult<Written> ClientConnector::step(S::EnhancedSecurityUpgrade& s, StepContext& cx) {
    const SecurityProtocol p = s.selected_protocol;
    if (p.intersects(SecurityProtocolFlag::HYBRID | SecurityProtocolFlag::HYBRID_EX)) {
        cx.next = S::Credssp{p};
    } else {
        cx.next = S::BasicSettingsExchangeSendInitial{p};
    }
    return Written::nothing();
}

ConnectorResult<Written> ClientConnector::step(S::Credssp& s, StepContext& cx) {
    cx.next = S::BasicSettingsExchangeSendInitial{s.selected_protocol};
    return Written::nothing();
}

// Sends the MCS Connect Initial, wrapped in an X.224 Data PDU, with the GCC blocks inside.
ConnectorResult<Written> ClientConnector::step(S::BasicSettingsExchangeSendInitial& s, StepContext& cx) {
    MARLRDP_TRY_ASSIGN(auto blocks, create_gcc_blocks(s.selected_protocol));
    MARLRDP_TRY_MAP(auto connect_initial, mcs::ConnectInitial::with_gcc_blocks(std::move(blocks)), decode);
    MARLRDP_TRY_MAP(auto body, marlrdp_core::encode_vec(connect_initial), encode);
    MARLRDP_TRY_MAP(
        const std::size_t n,
        marlrdp_core::encode_buf(X224<marlrdp_pdu::x224::X224Data>{marlrdp_pdu::x224::X224Data::owned(std::move(body))},
                                 cx.output),
        encode);
    MARLRDP_TRY_ASSIGN(const Written w, Written::from_size(n));
    // The request is kept because the security methods offered in it are needed to judge the
    // server's answer.
    cx.next = S::BasicSettingsExchangeWaitResponse{std::move(connect_initial)};
    return w;
}

// Reads the MCS Connect Response, which settles the channel ids, the message channel and Soft-Sync
// for the rest of the connection, and prepares the channel join.
ConnectorResult<Written> ClientConnector::step(S::BasicSettingsExchangeWaitResponse& s, StepContext& cx) {
    marlrdp_core::ReadCursor src(cx.input);
    MARLRDP_TRY_MAP(const auto data, X224<marlrdp_pdu::x224::X224Data>::decode(src), decode);
    MARLRDP_TRY_MAP(const auto response, marlrdp_core::decode<mcs::ConnectResponse>(data.pdu.data.view()), decode);
    const auto& server = response.conference_create_response.gcc_blocks();
    const auto& client_security = s.connect_initial.conference_create_request.gcc_blocks().security;
    // A client that offered no encryption methods cannot honour any the server picks, so the
    // server must answer with no security at this level.
    if (client_security.encryption_methods.is_empty() && client_security.ext_encryption_methods == 0 &&
        !(server.security == gcc::ServerSecurityData::no_security()))
        return std::unexpected(general("can't satisfy server security settings"));
    message_channel_id_.reset();
    if (server.message_channel) message_channel_id_ = server.message_channel->mcs_message_channel_id;
    // Soft-Sync counts as negotiated only if both the client's configured flags and the server's
    // block offer it. From then on respond_to_multitransport() must always answer.
    soft_sync_ = config_.multitransport_flags && offers_soft_sync(config_.multitransport_flags->bits()) &&
                 server.multi_transport_channel && offers_soft_sync(server.multi_transport_channel->flags.bits());

    const auto& ids = server.network.channel_ids;
    attach_static_channel_ids(ids);
    const auto& early = server.core.optional_data.early_capability_flags;
    const bool skip_join =
        early && early->contains(gcc::core_data::server::ServerEarlyCapabilityFlag::SKIP_CHANNELJOIN_SUPPORTED);
    // The message channel is joined like a static channel, though it has no entry in
    // static_channels_. With ids 1004 and 1005 and message channel 1006, the list is 1004, 1005,
    // 1006; the I/O channel is passed separately.
    std::vector<std::uint16_t> join = ids;
    if (message_channel_id_) join.push_back(*message_channel_id_);
    // If the server supports skipping the join, the list is not used and the sequence is created
    // without it.
    cx.next = S::ChannelConnection{server.network.io_channel,
                                   skip_join ? ChannelConnectionSequence::skip_channel_join()
                                             : ChannelConnectionSequence(server.network.io_channel, std::move(join))};
    return Written::nothing();
}

// Pairs the server's ids with the channels by position, relying on the same iteration order that
// create_gcc_blocks() used to announce them.
void ClientConnector::attach_static_channel_ids(const std::vector<std::uint16_t>& ids) {
    std::vector<marlrdp_svc::StaticChannelKey> keys;
    // The keys are copied first so that the set is not modified while it is being iterated.
    for (const auto& [key, channel] : static_channels_.channels()) keys.push_back(key);
    std::size_t i = 0;
    for (const auto& key : keys) {
        // If the server returned fewer ids than channels were announced, the remaining channels
        // get no id; with three channels and two ids, the third is left without one.
        if (i >= ids.size()) break;
        static_channels_.attach_channel_id_by_key(key, ids[i++]);
    }
}

// Forwards frames to the nested join sequence until it yields the user channel id, which signals
// that the join is complete and which later stages send from.
ConnectorResult<Written> ClientConnector::step(S::ChannelConnection& s, StepContext& cx) {
    MARLRDP_TRY_ASSIGN(const Written w, s.channel_connection.step(cx.input, cx.received_at_ms, cx.output));
    if (auto user = s.channel_connection.all_joined_user_channel_id()) {
        cx.next = S::SecureSettingsExchange{s.io_channel_id, *user};
    } else {
        cx.next = std::move(s);
    }
    return w;
}

// Sends the Client Info PDU. It goes out on the I/O channel, so the joins must be finished first.
ConnectorResult<Written> ClientConnector::step(S::SecureSettingsExchange& s, StepContext& cx) {
    const auto pdu = create_client_info_pdu(config_, client_addr_, auto_reconnect_cookie_);
    MARLRDP_TRY_MAP(const std::size_t n,
                    mcs::encode_send_data_request(s.user_channel_id, s.io_channel_id, pdu, cx.output), encode);
    MARLRDP_TRY_ASSIGN(const Written w, Written::from_size(n));
    cx.next = S::ConnectTimeAutoDetection{s.io_channel_id, s.user_channel_id};
    return w;
}

// Handles measurement requests until the first frame that is not on the message channel. That
// frame belongs to licensing, so it is passed on within the same step and not dropped. Without a
// message channel the step only changes state and needs no input.
ConnectorResult<Written> ClientConnector::step(S::ConnectTimeAutoDetection& s, StepContext& cx) {
    if (message_channel_id_) {
        if (auto ctx = mcs::decode_send_data_indication(cx.input); ctx && ctx->channel_id == *message_channel_id_) {
            auto request = marlrdp_core::decode<ad::AutoDetectReqPdu>(ctx->user_data);
            Written w = Written::nothing();
            // A message channel frame that does not decode as an auto-detect request is skipped
            // without an answer, and the connector keeps waiting.
            if (request) {
                MARLRDP_TRY_ASSIGN(
                    w, respond_to_connect_time_autodetect(request->request, cx.received_at_ms, *message_channel_id_,
                                                          s.user_channel_id, cx.output));
            }
            // Any number of measurements may follow one another; nothing here limits them.
            cx.next = std::move(s);
            return w;
        }
    }
    S::LicensingExchange licensing{make_license_exchange(s.io_channel_id, s.user_channel_id), s.io_channel_id,
                                   s.user_channel_id};
    if (!message_channel_id_) {
        cx.next = std::move(licensing);
        return Written::nothing();
    }
    // A frame that is not a measurement is already the licensing exchange's first.
    return step(licensing, cx);
}

// Runs the nested licensing sequence, and stays in this state until it reports that the exchange
// is done.
ConnectorResult<Written> ClientConnector::step(S::LicensingExchange& s, StepContext& cx) {
    MARLRDP_TRY_ASSIGN(const Written w, s.license_exchange.step(cx.input, cx.received_at_ms, cx.output));
    if (s.license_exchange.is_exchanged()) {
        // The count of multitransport requests starts at 0 here and is not reset afterwards.
        cx.next = S::MultitransportBootstrapping{s.io_channel_id, s.user_channel_id, message_channel_id_, 0};
    } else {
        cx.next = std::move(s);
    }
    return w;
}

// Tells the two possible frames apart by channel: a multitransport request comes on the message
// channel, the Demand Active on the I/O channel. A frame on any other channel is an error.
ConnectorResult<Written> ClientConnector::step(S::MultitransportBootstrapping& s, StepContext& cx) {
    MARLRDP_TRY_MAP(const auto ctx, mcs::decode_send_data_indication(cx.input), decode);
    if (s.message_channel_id && ctx.channel_id == *s.message_channel_id) {
        MARLRDP_TRY_MAP(auto request, marlrdp_core::decode<mt::MultitransportRequestPdu>(ctx.user_data), decode);
        // The count covers requests already accepted. The first arrives with 0 and the second with
        // 1; a third finds 2 and is refused.
        if (s.requests_received >= 2)
            return std::unexpected(reason("MultitransportBootstrapping",
                                          "server sent more than 2 multitransport requests (MS-RDPBCGR 2.2.15.1 "
                                          "caps the count at 2)"));
        // Nothing is answered yet: the caller must decide through complete_multitransport() or
        // skip_multitransport() before the next step.
        cx.next = S::MultitransportPending{s.io_channel_id, s.user_channel_id, s.message_channel_id,
                                           s.requests_received + 1, std::move(request)};
        return Written::nothing();
    }
    if (ctx.channel_id == s.io_channel_id) return start_activation(s, cx);
    return std::unexpected(
        reason("MultitransportBootstrapping",
               "PDU on unexpected channel " + std::to_string(ctx.channel_id) + " (message channel is " +
                   (s.message_channel_id ? std::to_string(*s.message_channel_id) : std::string("not negotiated")) +
                   ", I/O channel is " + std::to_string(s.io_channel_id) + ")"));
}

// The frame just read is already input for the activation sequence, so that sequence is created
// and stepped at once. Output it writes belongs to this step.
ConnectorResult<Written> ClientConnector::start_activation(const S::MultitransportBootstrapping& s, StepContext& cx) {
    ConnectionActivationSequence activation(config_, s.io_channel_id, s.user_channel_id);
    MARLRDP_TRY_ASSIGN(const Written w, activation.step(cx.input, cx.received_at_ms, cx.output));
    // The activation reaches finalization as soon as it has answered a Demand Active; otherwise it
    // goes on waiting in CapabilitiesExchange.
    if (std::holds_alternative<ConnectionActivationSequence::ConnectionFinalization>(activation.state())) {
        cx.next = S::ConnectionFinalization{std::move(activation)};
    } else {
        cx.next = S::CapabilitiesExchange{std::move(activation)};
    }
    return w;
}

// Stepping cannot leave this state, because the decision belongs to the caller.
ConnectorResult<Written> ClientConnector::step(S::MultitransportPending&, StepContext&) {
    return std::unexpected(general("multitransport pending: call complete_multitransport() or skip_multitransport()"));
}

// Reached when the first frame did not complete the exchange, or when the server deactivated the
// share during finalization. The outer state follows the nested one.
ConnectorResult<Written> ClientConnector::step(S::CapabilitiesExchange& s, StepContext& cx) {
    MARLRDP_TRY_ASSIGN(const Written w, s.connection_activation.step(cx.input, cx.received_at_ms, cx.output));
    const auto& inner = s.connection_activation.state();
    if (std::holds_alternative<ConnectionActivationSequence::ConnectionFinalization>(inner)) {
        cx.next = S::ConnectionFinalization{std::move(s.connection_activation)};
    } else if (std::holds_alternative<ConnectionActivationSequence::CapabilitiesExchange>(inner)) {
        cx.next = std::move(s);
    } else {
        return std::unexpected(general("invalid state (this is a bug)"));
    }
    return w;
}

// Runs finalization one PDU at a time. When the nested sequence is Finalized, the result is built
// in the same step, so no extra step is needed to reach Connected.
ConnectorResult<Written> ClientConnector::step(S::ConnectionFinalization& s, StepContext& cx) {
    MARLRDP_TRY_ASSIGN(const Written w, s.connection_activation.step(cx.input, cx.received_at_ms, cx.output));
    const auto& inner = s.connection_activation.state();
    if (std::holds_alternative<ConnectionActivationSequence::Finalized>(inner))
        return build_result(s.connection_activation, w, cx.next);
    if (std::holds_alternative<ConnectionActivationSequence::CapabilitiesExchange>(inner)) {
        // The server deactivated the share during finalization; its next Demand Active restarts it.
        cx.next = S::CapabilitiesExchange{std::move(s.connection_activation)};
    } else {
        cx.next = std::move(s);
    }
    return w;
}

// Connected is the end of the sequence: take_result() is the way out of it, not another step.
ConnectorResult<Written> ClientConnector::step(S::Connected&, StepContext&) {
    return std::unexpected(general("already connected"));
}

}  // namespace marlrdp_connector
