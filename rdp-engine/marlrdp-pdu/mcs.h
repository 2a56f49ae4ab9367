// MCS (T.125) messages: the BER connect exchange (Connect-Initial / Connect-Response carrying the
// GCC conference PDUs) and the PER domain PDUs, each a Data-TPDU body for X224<T>.
//
//   encode_send_data_request(initiator, channel, share_control_pdu, buf);   // a whole frame
//   auto ctx = decode_send_data_indication(frame);                          // initiator, channel, user data
//   auto msg = X224<McsMessage>::decode(src);                               // any domain PDU
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-core/cow_bytes.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"
#include "marlrdp-core/write_buf.h"
#include "marlrdp-pdu/gcc/conference_create.h"
#include "marlrdp-pdu/x224.h"

namespace marlrdp_pdu::mcs {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

// The T.125 DomainMCSPDU choices in use.
namespace choice {
// These are PER choice indexes, which T.125 packs into the upper six bits of a domain PDU's first
// byte. A SendDataIndication (26) therefore starts with 26 << 2 = 0x68, and the two low bits are
// left for what follows.
inline constexpr std::uint8_t ERECT_DOMAIN_REQUEST = 1;
inline constexpr std::uint8_t DISCONNECT_PROVIDER_ULTIMATUM = 8;
inline constexpr std::uint8_t ATTACH_USER_REQUEST = 10;
inline constexpr std::uint8_t ATTACH_USER_CONFIRM = 11;
inline constexpr std::uint8_t CHANNEL_JOIN_REQUEST = 14;
inline constexpr std::uint8_t CHANNEL_JOIN_CONFIRM = 15;
inline constexpr std::uint8_t SEND_DATA_REQUEST = 25;
inline constexpr std::uint8_t SEND_DATA_INDICATION = 26;
// Bit n is set for each choice n listed above: 0x02 stands for 1, 0xCD00 for 8, 10, 11, 14 and 15,
// and 0x06000000 for 25 and 26. A new choice needs its bit here too. A six-bit choice can reach
// 63, so it must be known to be below 32 before it is used as a shift count on this 32-bit mask.
inline constexpr std::uint32_t VALID_MASK = 0x0600CD02;
}  // namespace choice

// T.125 user ids start at 1001, and PER sends such an id as a 16-bit offset from that lower bound,
// so user 1007 travels as 6. Channel ids have no such offset.
inline constexpr std::uint16_t kUserIdBase = 1001;

// Consumes the first byte of a domain PDU and returns its choice.
DecodeResult<std::uint8_t> read_mcspdu_header(ReadCursor& src, std::string_view context);

// Makes a domain PDU a Data-TPDU body of X224<T>.
#define MARLRDP_MCS_X224_BODY(Type)                                                                             \
    static constexpr std::string_view X224_NAME = NAME;                                                        \
    static constexpr ::marlrdp_pdu::tpdu::TpduCode TPDU_CODE = ::marlrdp_pdu::tpdu::TpduCode::DATA;              \
    static ::marlrdp_core::DecodeResult<Type> x224_body_decode(::marlrdp_core::ReadCursor& src,                  \
                                                               const ::marlrdp_pdu::tpkt::TpktHeader& tpkt,      \
                                                               const ::marlrdp_pdu::tpdu::TpduHeader& tpdu) {    \
        return mcs_body_decode(src, ::marlrdp_pdu::x224::user_data_size(tpkt, tpdu));                           \
    }                                                                                                          \
    ::marlrdp_core::EncodeResult<void> x224_body_encode(::marlrdp_core::WriteCursor& dst) const {               \
        return mcs_body_encode(dst);                                                                           \
    }                                                                                                          \
    std::size_t tpdu_header_variable_part_size() const { return 0; }                                           \
    std::size_t tpdu_user_data_size() const { return mcs_size(); }                                             \
    static ::marlrdp_core::DecodeResult<Type> decode_owned(::marlrdp_core::ReadCursor& src) {                   \
        return ::marlrdp_pdu::x224::decode_owned_body<Type>(src);                                               \
    }

// The two integers have no fixed width in PER, so this is one of the PDUs whose mcs_size() has to
// be worked out from the field values instead of being a constant.
struct ErectDomainPdu {
    static constexpr std::string_view NAME = "ErectDomainPdu";
    std::uint32_t sub_height = 0;
    std::uint32_t sub_interval = 0;

    // The size argument comes from x224_body_decode, which derives it from the TPKT and TPDU
    // headers. It is what the frame claims to hold, not what the cursor has left.
    static DecodeResult<ErectDomainPdu> mcs_body_decode(ReadCursor& src, std::size_t tpdu_user_data_size);
    EncodeResult<void> mcs_body_encode(WriteCursor& dst) const;
    // The X224 adapter reports this as tpdu_user_data_size(), so it has to equal the number of
    // bytes mcs_body_encode writes; a mismatch would put a wrong length into the frame headers.
    std::size_t mcs_size() const;
    // Has to come after NAME, because the macro initialises X224_NAME from it and a static
    // constexpr initialiser sees only members declared earlier. The member functions it calls
    // could be declared in any order.
    MARLRDP_MCS_X224_BODY(ErectDomainPdu)
    bool operator==(const ErectDomainPdu&) const = default;
};

struct AttachUserRequest {
    static constexpr std::string_view NAME = "AttachUserRequest";

    static DecodeResult<AttachUserRequest> mcs_body_decode(ReadCursor& src, std::size_t tpdu_user_data_size);
    EncodeResult<void> mcs_body_encode(WriteCursor& dst) const;
    // The one byte is the choice itself. This shows that the choice byte belongs to the body of a
    // domain PDU and must be counted in every mcs_size().
    std::size_t mcs_size() const { return 1; }
    MARLRDP_MCS_X224_BODY(AttachUserRequest)
    bool operator==(const AttachUserRequest&) const = default;
};

struct AttachUserConfirm {
    static constexpr std::string_view NAME = "AttachUserConfirm";
    // Zero is the T.125 success code; initiator_id is the user id the client then puts into its
    // join and send requests.
    std::uint8_t result = 0;
    std::uint16_t initiator_id = 0;

    static DecodeResult<AttachUserConfirm> mcs_body_decode(ReadCursor& src, std::size_t tpdu_user_data_size);
    EncodeResult<void> mcs_body_encode(WriteCursor& dst) const;
    // One choice byte, one result byte and two bytes of initiator id. T.125 makes the id optional,
    // but this size always counts it.
    std::size_t mcs_size() const { return 4; }
    MARLRDP_MCS_X224_BODY(AttachUserConfirm)
    bool operator==(const AttachUserConfirm&) const = default;
};

struct ChannelJoinRequest {
    static constexpr std::string_view NAME = "ChannelJoinRequest";
    std::uint16_t initiator_id = 0;
    std::uint16_t channel_id = 0;

    static DecodeResult<ChannelJoinRequest> mcs_body_decode(ReadCursor& src, std::size_t tpdu_user_data_size);
    EncodeResult<void> mcs_body_encode(WriteCursor& dst) const;
    // One choice byte, then two bytes each for the initiator and the channel.
    std::size_t mcs_size() const { return 5; }
    MARLRDP_MCS_X224_BODY(ChannelJoinRequest)
    bool operator==(const ChannelJoinRequest&) const = default;
};

struct ChannelJoinConfirm {
    static constexpr std::string_view NAME = "ChannelJoinConfirm";
    std::uint8_t result = 0;
    std::uint16_t initiator_id = 0;
    // The channel that was asked for, kept apart from the channel that was joined so that a caller
    // can match the confirm to its request and compare the two ids.
    std::uint16_t requested_channel_id = 0;
    std::uint16_t channel_id = 0;

    static DecodeResult<ChannelJoinConfirm> mcs_body_decode(ReadCursor& src, std::size_t tpdu_user_data_size);
    EncodeResult<void> mcs_body_encode(WriteCursor& dst) const;
    // One choice byte, one result byte and three 16-bit ids: 1 + 1 + 6 = 8. The joined channel_id
    // is optional in T.125 but is always counted here.
    std::size_t mcs_size() const { return 8; }
    MARLRDP_MCS_X224_BODY(ChannelJoinConfirm)
    bool operator==(const ChannelJoinConfirm&) const = default;
};

// User data of at most 32767 bytes can be sent (the PER length carries 15 bits).
struct SendDataRequest {
    static constexpr std::string_view NAME = "SendDataRequest";
    std::uint16_t initiator_id = 0;
    std::uint16_t channel_id = 0;
    // May be a view or an owned buffer. While it is a view, the message must not outlive the bytes
    // it was decoded from.
    marlrdp_core::CowBytes user_data;

    static DecodeResult<SendDataRequest> mcs_body_decode(ReadCursor& src, std::size_t tpdu_user_data_size);
    EncodeResult<void> mcs_body_encode(WriteCursor& dst) const;
    std::size_t mcs_size() const;
    // Builds a new message through user_data.into_owned(), for a caller that keeps the message
    // after the receive buffer is reused. The two ids are plain values and are simply copied.
    SendDataRequest into_owned() const { return {initiator_id, channel_id, user_data.into_owned()}; }
    MARLRDP_MCS_X224_BODY(SendDataRequest)
    bool operator==(const SendDataRequest&) const = default;
};

// Has the same fields as SendDataRequest but stays a separate type, since the choice (26 against
// 25) tells server-to-client data from client-to-server data and McsMessage picks its alternative
// by type.
struct SendDataIndication {
    static constexpr std::string_view NAME = "SendDataIndication";
    std::uint16_t initiator_id = 0;
    std::uint16_t channel_id = 0;
    marlrdp_core::CowBytes user_data;

    static DecodeResult<SendDataIndication> mcs_body_decode(ReadCursor& src, std::size_t tpdu_user_data_size);
    EncodeResult<void> mcs_body_encode(WriteCursor& dst) const;
    std::size_t mcs_size() const;
    SendDataIndication into_owned() const { return {initiator_id, channel_id, user_data.into_owned()}; }
    MARLRDP_MCS_X224_BODY(SendDataIndication)
    bool operator==(const SendDataIndication&) const = default;
};

// The numbers are the T.125 wire values, so the enumerators must not be renumbered.
enum class DisconnectReason : std::uint8_t {
    DomainDisconnected = 0,
    ProviderInitiated = 1,
    TokenPurged = 2,
    UserRequested = 3,
    ChannelPurged = 4,
};
std::string_view to_string(DisconnectReason reason);   // "user-requested disconnect", ...
std::string_view debug_name(DisconnectReason reason);  // "UserRequested", ...

struct DisconnectProviderUltimatum {
    static constexpr std::string_view NAME = "DisconnectProviderUltimatum";
    DisconnectReason reason = DisconnectReason::DomainDisconnected;

    static DecodeResult<DisconnectProviderUltimatum> mcs_body_decode(ReadCursor& src, std::size_t tpdu_user_data_size);
    EncodeResult<void> mcs_body_encode(WriteCursor& dst) const;
    // Six bits of choice and three bits of reason make nine bits, which spill into a second byte.
    // UserRequested (3, binary 011) puts its upper two bits in the first byte and its last bit at
    // the top of the second: 0x21 0x80.
    std::size_t mcs_size() const { return 2; }
    MARLRDP_MCS_X224_BODY(DisconnectProviderUltimatum)
    bool operator==(const DisconnectProviderUltimatum&) const = default;
};

// Lets a receiver decode a domain PDU without knowing its kind beforehand. It plugs into X224<T>
// through the same macro as the single PDUs, so the whole variant acts as one TPDU body.
struct McsMessage {
    static constexpr std::string_view NAME = "McsMessage";
    using Variant = std::variant<ErectDomainPdu, AttachUserRequest, AttachUserConfirm, ChannelJoinRequest,
                                 ChannelJoinConfirm, SendDataRequest, SendDataIndication, DisconnectProviderUltimatum>;
    // A default-constructed message holds an ErectDomainPdu, the first alternative, so reordering
    // the list changes the default.
    Variant value;

    static DecodeResult<McsMessage> mcs_body_decode(ReadCursor& src, std::size_t tpdu_user_data_size);
    EncodeResult<void> mcs_body_encode(WriteCursor& dst) const;
    std::size_t mcs_size() const;
    // Matters for the two send-data alternatives, whose payload can be a view; the other
    // alternatives hold only plain values.
    McsMessage into_owned() const;
    MARLRDP_MCS_X224_BODY(McsMessage)
    bool operator==(const McsMessage&) const = default;
};

struct SendDataIndicationCtx {
    std::uint16_t initiator_id = 0;
    std::uint16_t channel_id = 0;
    // The frame passed to decode_send_data_indication must stay alive and unchanged while this is
    // in use.
    std::span<const std::uint8_t> user_data;  // a view into the received frame

    // Starts a fresh decode over the payload alone, so T cannot read into the surrounding MCS
    // bytes. If T keeps views, they point into the received frame as well.
    template <marlrdp_core::Decode T>
    DecodeResult<T> decode_user_data() const {
        return marlrdp_core::decode<T>(user_data);
    }
};

// One X.224 frame holding a Send Data Indication; a Disconnect Provider Ultimatum or another
// MCS message is an Other error.
DecodeResult<SendDataIndicationCtx> decode_send_data_indication(std::span<const std::uint8_t> frame);

// Appends the frame X224<SendDataRequest{initiator, channel, encode_vec(pdu)}> to buf.
template <marlrdp_core::Encode T>
EncodeResult<std::size_t> encode_send_data_request(std::uint16_t initiator_id, std::uint16_t channel_id,
                                                   const T& pdu, marlrdp_core::WriteBuf& buf) {
    // The inner PDU is serialised first because its length has to be known before the MCS and
    // X.224 headers can be written. If that fails, the function returns before buf is touched.
    auto user_data = marlrdp_core::encode_vec(pdu);
    if (!user_data) return std::unexpected(std::move(user_data).error());
    // The vector is moved into the frame, so the payload is not copied again and needs no separate
    // owner during encoding.
    const x224::X224<SendDataRequest> frame{
        SendDataRequest{initiator_id, channel_id, marlrdp_core::CowBytes::owned(std::move(*user_data))}};
    return marlrdp_core::encode_buf(frame, buf);
}

// ---- the BER connect exchange ----

struct DomainParameters {
    // One set of T.125 limits. The connect exchange carries three sets from the client (target,
    // minimum and maximum) and a single one back from the server.
    std::uint32_t max_channel_ids = 0;
    std::uint32_t max_user_ids = 0;
    std::uint32_t max_token_ids = 0;
    std::uint32_t num_priorities = 0;
    std::uint32_t min_throughput = 0;
    std::uint32_t max_height = 0;
    std::uint32_t max_mcs_pdu_size = 0;
    std::uint32_t protocol_version = 0;

    static DomainParameters target();
    static DomainParameters min();
    static DomainParameters max();

    std::string_view name() const { return "DomainParameters"; }
    // BER integers take as many octets as their value needs, so the size depends on the values and
    // not just on the field count.
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<DomainParameters> decode(ReadCursor& src);
    bool operator==(const DomainParameters&) const = default;
};

struct ConnectInitial {
    // T.125 sends the user data holding this request last, after the selectors, the flag and the
    // three parameter sets, so the declaration order here is not the wire order.
    gcc::conference_create::ConferenceCreateRequest conference_create_request;
    std::vector<std::uint8_t> calling_domain_selector;
    std::vector<std::uint8_t> called_domain_selector;
    bool upward_flag = true;
    DomainParameters target_parameters;
    DomainParameters min_parameters;
    DomainParameters max_parameters;

    // Selectors 0x01, upward flag set and the client's domain parameters around the blocks.
    static DecodeResult<ConnectInitial> with_gcc_blocks(gcc::ClientGccBlocks gcc_blocks);
    // Passes on what the client blocks report: nullopt and an empty list are different results,
    // and a caller has to handle both.
    std::optional<std::vector<gcc::ChannelDef>> channel_names() const {
        return conference_create_request.gcc_blocks().channel_names();
    }

    // The connect types offer name, size, encode and decode themselves instead of using the X224
    // macro, because their BER form has no domain choice byte.
    std::string_view name() const { return "ConnectInitial"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ConnectInitial> decode(ReadCursor& src);
    bool operator==(const ConnectInitial&) const = default;
};

struct ConnectResponse {
    gcc::conference_create::ConferenceCreateResponse conference_create_response;
    std::uint32_t called_connect_id = 0;
    DomainParameters domain_parameters;

    // In RDP these ids pair by position with the channel definitions the client sent, so their
    // order must be kept.
    std::vector<std::uint16_t> channel_ids() const { return conference_create_response.gcc_blocks().channel_ids(); }

    std::string_view name() const { return "ConnectResponse"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ConnectResponse> decode(ReadCursor& src);
    bool operator==(const ConnectResponse&) const = default;
};

}  // namespace marlrdp_pdu::mcs
