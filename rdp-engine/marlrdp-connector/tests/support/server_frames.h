// Server PDUs for driving the connector in tests, each one whole frame as a server sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/gcc/conference_create.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/nego.h"
#include "marlrdp-pdu/rdp/autodetect.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-pdu/rdp/multitransport.h"
#include "marlrdp-pdu/rdp/server_license.h"

namespace server_frames {

using Frame = std::vector<std::uint8_t>;
namespace gcc = marlrdp_pdu::gcc;
namespace mcs = marlrdp_pdu::mcs;
namespace nego = marlrdp_pdu::nego;
namespace headers = marlrdp_pdu::rdp::headers;
namespace caps = marlrdp_pdu::rdp::capability_sets;
namespace fm = marlrdp_pdu::rdp::finalization_messages;
namespace lic = marlrdp_pdu::rdp::server_license;
using marlrdp_pdu::x224::X224;

// Default initiator of the indications below, and the source written in the share control headers.
inline constexpr std::uint16_t kServerId = 1002;

// Unwraps an encoding result. A frame that cannot be encoded is a mistake in the test data, so the
// process aborts instead of handing the connector a broken frame.
template <typename T>
Frame must(marlrdp_core::EncodeResult<T> r) {
    if (!r) std::abort();
    return std::move(*r);
}

// Protocol and flags are raw bits, so a test can also send combinations that the client never
// asked for.
inline Frame connection_confirm(std::uint32_t protocol, std::uint8_t flags = 0) {
    return must(marlrdp_core::encode_vec(X224<nego::ConnectionConfirm>{{nego::ConnectionConfirm::Response{
        nego::ResponseFlags::from_bits(flags), nego::SecurityProtocol::from_bits(protocol)}}}));
}

// The same confirm PDU as above, carrying its failure alternative instead of a response.
inline Frame negotiation_failure(std::uint32_t code) {
    return must(marlrdp_core::encode_vec(
        X224<nego::ConnectionConfirm>{{nego::ConnectionConfirm::Failure{nego::FailureCode{code}}}}));
}

// What a test may vary in the connect response. An optional left empty leaves its field or block
// unset, so the defaults describe a server with an I/O channel, no static channels and no
// security.
struct ServerBlocks {
    std::uint16_t io_channel = 1003;
    std::vector<std::uint16_t> channel_ids;
    std::optional<std::uint16_t> message_channel;
    std::optional<std::uint32_t> early_flags;
    std::optional<std::uint32_t> multitransport_flags;
    gcc::ServerSecurityData security = gcc::ServerSecurityData::no_security();
};

inline Frame connect_response(const ServerBlocks& b) {
    gcc::ServerGccBlocks blocks;
    blocks.core.version = {gcc::core_data::RdpVersion::V5_PLUS};
    // Fixed for every caller; it does not follow the protocol given to connection_confirm.
    blocks.core.optional_data.client_requested_protocols = nego::SecurityProtocol::from_bits(1);
    if (b.early_flags)
        blocks.core.optional_data.early_capability_flags =
            gcc::core_data::server::ServerEarlyCapabilityFlags::from_bits(*b.early_flags);
    blocks.security = b.security;
    blocks.network.io_channel = b.io_channel;
    blocks.network.channel_ids = b.channel_ids;
    if (b.message_channel) blocks.message_channel = gcc::ServerMessageChannelData{*b.message_channel};
    if (b.multitransport_flags)
        blocks.multi_transport_channel = gcc::MultiTransportChannelData{
            gcc::multi_transport_channel_data::MultiTransportFlags::from_bits(*b.multitransport_flags)};
    // Making the response can fail before any encoding starts, so this is checked apart from
    // must().
    auto ccr = gcc::conference_create::ConferenceCreateResponse::make(1001 + 7, std::move(blocks));
    if (!ccr) std::abort();
    mcs::ConnectResponse response{std::move(*ccr), 0, mcs::DomainParameters::target()};
    // Two passes: the connect response is encoded to plain bytes first, then wrapped as X.224
    // data. The later MCS PDUs are encoded directly inside X224.
    auto body = must(marlrdp_core::encode_vec(response));
    return must(marlrdp_core::encode_vec(X224<marlrdp_pdu::x224::X224Data>{marlrdp_pdu::x224::X224Data::owned(body)}));
}

// The encoded order puts the result before the user id, the reverse of the parameters. A nonzero
// result makes a refusal.
inline Frame attach_user_confirm(std::uint16_t user_id, std::uint8_t result = 0) {
    return must(marlrdp_core::encode_vec(X224<mcs::AttachUserConfirm>{{result, user_id}}));
}

// Requested and granted channel are separate, so a test can answer with a different channel than
// the one asked for.
inline Frame channel_join_confirm(std::uint16_t user_id, std::uint16_t requested, std::uint16_t channel,
                                  std::uint8_t result = 0) {
    return must(marlrdp_core::encode_vec(X224<mcs::ChannelJoinConfirm>{{result, user_id, requested, channel}}));
}

// The bytes are copied into the PDU, so user_data need only live for the duration of this call.
inline Frame send_data_indication(std::uint16_t channel, std::span<const std::uint8_t> user_data,
                                  std::uint16_t initiator = kServerId) {
    return must(marlrdp_core::encode_vec(X224<mcs::SendDataIndication>{
        {initiator, channel, marlrdp_core::CowBytes::owned(std::vector<std::uint8_t>(user_data.begin(), user_data.end()))}}));
}

// Encodes the PDU on its own and uses the bytes as the user data of an indication. The share and
// licence helpers below all end up here.
template <typename T>
Frame indication_of(std::uint16_t channel, const T& pdu) {
    return send_data_indication(channel, must(marlrdp_core::encode_vec(pdu)));
}

// The channel selects where the indication is sent, while the share id travels inside the header.
inline Frame share_control(std::uint16_t channel, std::uint32_t share_id, headers::ShareControlPdu pdu) {
    headers::ShareControlHeader h{std::move(pdu), kServerId, share_id};
    return indication_of(channel, h);
}

// Adds the inner share data header; share_control then adds the outer one, so the share id is
// written there.
inline Frame share_data(std::uint16_t channel, std::uint32_t share_id, headers::ShareDataPdu pdu) {
    headers::ShareDataHeader data{std::move(pdu), headers::StreamPriority::Low, 0, 0};
    return share_control(channel, share_id, headers::ShareControlPdu{std::move(data)});
}

// The capability sets are moved in and sent exactly as given, so a test decides what the server
// announces.
inline Frame demand_active(std::uint16_t channel, std::uint32_t share_id, std::vector<caps::CapabilitySet> sets) {
    return share_control(channel, share_id,
                         headers::ShareControlPdu{caps::ServerDemandActive{caps::DemandActive{"RDP", std::move(sets)}}});
}

inline Frame deactivate_all(std::uint16_t channel, std::uint32_t share_id) {
    return share_control(channel, share_id, headers::ShareControlPdu{headers::ServerDeactivateAll{}});
}

// Licensing PDUs carry their own preamble, so this goes straight to indication_of without a share
// control header.
inline Frame license_error(std::uint16_t channel, lic::LicenseErrorCode code) {
    lic::LicensePdu pdu{lic::LicensingErrorMessage{code, lic::LicensingStateTransition::NoTransition, {}}};
    // Set after construction, replacing whatever flags the PDU started with.
    pdu.preamble_flags = lic::PREAMBLE_VERSION_3 | lic::PREAMBLE_EXTENDED_ERROR_MSG_SUPPORTED;
    return indication_of(channel, pdu);
}

// Uses the whole chain: share data header, share control header, indication, X.224.
inline Frame font_map(std::uint16_t channel, std::uint32_t share_id) {
    return share_data(channel, share_id, headers::ShareDataPdu{headers::ShareDataPdu::FontMap{fm::FontPdu{0, 0, 3, 4}}});
}

}  // namespace server_frames
