/*
 * Reads and writes the MCS messages of an RDP connection: the domain PDUs in PER form and the
 * connect exchange in BER form. A domain PDU opens with a byte whose top six bits select the
 * message; McsMessage peeks at it and hands over to the matching type, which then consumes it. The
 * domain encoders here make no buffer check of their own, so room for mcs_size() bytes must exist
 * beforehand, while the connect types check against size() first. In both forms the size
 * calculation has to follow what the encoder writes.
 */
#include "marlrdp-pdu/mcs.h"

#include "marlrdp-pdu/ber.h"
#include "marlrdp-pdu/per.h"

namespace marlrdp_pdu::mcs {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

// The value comes from six bits and can reach 63, so the bound is tested first to keep the shift
// in range. The mask then picks the permitted choices among 0 to 26.
bool valid_choice(std::uint8_t c) { return c <= 26 && ((choice::VALID_MASK >> c) & 1u) != 0; }

// A PER failure as an InvalidField {field, "PER"} with the PerError as source.
template <typename E>
E per_error(std::string_view ctx, std::string_view field, std::size_t offset, per::PerError source) {
    return marlrdp_core::invalid_field_err_with_source<E>(ctx, field, "PER", offset, std::move(source));
}

// Relies on a ReadCursor named src in the calling scope, and is for decoders only because the
// error type is fixed to DecodeError.
#define MARLRDP_MCS_PER(decl, ctx, field, expr) \
    MARLRDP_TRY_MAP(decl, expr, per_error<DecodeError>, ctx, field, src.pos())

// Consumes the header byte. A tag outside the permitted set fails in read_mcspdu_header(), while a
// permitted but different one is reported here as an unexpected message type.
DecodeResult<void> expect_choice(ReadCursor& src, std::string_view ctx, std::uint8_t expected) {
    MARLRDP_TRY_ASSIGN(const std::uint8_t c, read_mcspdu_header(src, ctx));
    if (c != expected) {
        return std::unexpected(marlrdp_core::unexpected_message_type<DecodeError>(ctx, c, std::nullopt));
    }
    return {};
}

// The initiator is written relative to kUserIdBase. The decoders pass the same base to
// per::read_u16, and the two must stay equal or ids would shift.
EncodeResult<void> write_initiator(WriteCursor& dst, std::string_view ctx, std::uint16_t initiator) {
    MARLRDP_TRY_MAP_VOID(per::write_u16(dst, initiator, kUserIdBase), per_error<EncodeError>, ctx, "initiator",
                         dst.pos());
    return {};
}

// The fixed 7 bytes are the choice (1), initiator (2), channel (2), the priority and segmentation
// byte (1) and a short length (1). From 0x80 the length takes a second byte, so 127 bytes of data
// need 134 and 128 need 136.
std::size_t send_data_size(std::size_t n) { return 7 + n + (n >= 0x80 ? 1 : 0); }

// Shared by the request and the indication, which differ only in the choice value. The payload
// length is checked twice: against the size announced by the outer layer and against the bytes
// really in the cursor.
template <typename T>
DecodeResult<T> decode_send_data(ReadCursor& src, std::size_t tpdu_user_data_size, std::uint8_t expected) {
    constexpr std::string_view ctx = T::NAME;
    // Taken before the choice byte is read, because the advertised size counts the whole MCS
    // header.
    const std::size_t start = src.pos();
    MARLRDP_TRY_VOID(expect_choice(src, ctx, expected));
    MARLRDP_MCS_PER(const std::uint16_t initiator, ctx, "initiator", per::read_u16(src, kUserIdBase));
    MARLRDP_MCS_PER(const std::uint16_t channel, ctx, "channelId", per::read_u16(src, 0));
    MARLRDP_ENSURE_SIZE(ctx, src, 1);
    src.advance(1);  // data priority and segmentation
    MARLRDP_MCS_PER(const per::Length length, ctx, "userDataLength", per::read_length(src));
    const std::size_t consumed = src.pos() - start;
    // Clamped to zero because the subtraction is unsigned: an advertised size of 5 with 8 bytes
    // consumed would otherwise wrap to a huge number.
    const std::size_t left = tpdu_user_data_size > consumed ? tpdu_user_data_size - consumed : 0;
    // With 100 bytes advertised and 8 consumed, 92 are left; a length of 93 is refused even if the
    // cursor holds more data.
    if (left < length.value) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "userDataLength", "inconsistent with user data size advertised in TPDU", src.pos()));
    }
    // The advertised size may itself exceed the input, so the slice needs its own check against
    // the cursor.
    MARLRDP_ENSURE_SIZE(ctx, src, length.value);
    // The payload is not copied but borrowed from the cursor's buffer, which must outlive the PDU
    // unless into_owned() is called.
    return T{initiator, channel, marlrdp_core::CowBytes::borrowed(src.read_slice(length.value))};
}

// The two send types pass their own context and field name for a payload that is too long;
// initiator errors use T::NAME.
template <typename T>
EncodeResult<void> encode_send_data(const T& pdu, WriteCursor& dst, std::uint8_t first_byte,
                                    std::string_view closure_ctx, std::string_view length_field) {
    constexpr std::string_view ctx = T::NAME;
    const std::size_t n = pdu.user_data.size();
    dst.write_u8(first_byte);
    MARLRDP_TRY_VOID(write_initiator(dst, ctx, pdu.initiator_id));
    // Channel ids have no base offset, matching the base of 0 used when reading them.
    dst.write_u16_be(pdu.channel_id);
    // Fills the position of the byte that decode_send_data() skips as priority and segmentation.
    dst.write_u8(0x70);
    // The PER length carries 15 bits: 32768 bytes and more cannot be represented.
    if (n > per::kMaxLength) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(closure_ctx, length_field, dst.pos()));
    }
    (void)per::write_length(dst, static_cast<std::uint16_t>(n));
    dst.write_slice(pdu.user_data.view());
    return {};
}

}  // namespace

// Consumes one byte and returns its top six bits, so 0x64 yields 25. The low two bits are
// discarded; a PDU that needs them has to read the byte itself, as DisconnectProviderUltimatum
// does.
DecodeResult<std::uint8_t> read_mcspdu_header(ReadCursor& src, std::string_view context) {
    // Empty input becomes an Other error with NotEnoughBytesError as its source, and McsMessage
    // reports it in the same form.
    if (src.remaining() < 1) {
        return std::unexpected(
            marlrdp_core::other_err_with_source<DecodeError>(context, "", marlrdp_core::NotEnoughBytesError(0, 1)));
    }
    const std::uint8_t c = src.read_u8() >> 2;
    if (!valid_choice(c)) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            context, "domain-mcspdu", "unexpected application tag for CHOICE", src.pos()));
    }
    return c;
}

// ---- Erect Domain ----

DecodeResult<ErectDomainPdu> ErectDomainPdu::mcs_body_decode(ReadCursor& src, std::size_t) {
    constexpr std::string_view ctx = NAME;
    MARLRDP_TRY_VOID(expect_choice(src, ctx, choice::ERECT_DOMAIN_REQUEST));
    // Both values have variable width, so their order and the sizes in mcs_size() must agree with
    // the encoder.
    MARLRDP_MCS_PER(const std::uint32_t height, ctx, "subHeight", per::read_u32(src));
    MARLRDP_MCS_PER(const std::uint32_t interval, ctx, "subInterval", per::read_u32(src));
    return ErectDomainPdu{height, interval};
}

EncodeResult<void> ErectDomainPdu::mcs_body_encode(WriteCursor& dst) const {
    // The shift puts the choice into the top six bits, where read_mcspdu_header() looks for it.
    dst.write_u8(choice::ERECT_DOMAIN_REQUEST << 2);
    per::write_u32(dst, sub_height);
    per::write_u32(dst, sub_interval);
    return {};
}

// One byte for the choice plus two integers whose encoded size depends on their value.
std::size_t ErectDomainPdu::mcs_size() const { return 1 + per::sizeof_u32(sub_height) + per::sizeof_u32(sub_interval); }

// ---- Attach User ----

DecodeResult<AttachUserRequest> AttachUserRequest::mcs_body_decode(ReadCursor& src, std::size_t) {
    // The choice byte is the entire PDU, so there is nothing left to read after it.
    MARLRDP_TRY_VOID(expect_choice(src, NAME, choice::ATTACH_USER_REQUEST));
    return AttachUserRequest{};
}

EncodeResult<void> AttachUserRequest::mcs_body_encode(WriteCursor& dst) const {
    dst.write_u8(choice::ATTACH_USER_REQUEST << 2);
    return {};
}

DecodeResult<AttachUserConfirm> AttachUserConfirm::mcs_body_decode(ReadCursor& src, std::size_t) {
    constexpr std::string_view ctx = NAME;
    MARLRDP_TRY_VOID(expect_choice(src, ctx, choice::ATTACH_USER_CONFIRM));
    // The result code is stored, not judged: a confirm that reports a refusal still decodes
    // successfully, and the caller has to look at result.
    MARLRDP_MCS_PER(const std::uint8_t result, ctx, "result", per::read_enum(src, 16));
    MARLRDP_MCS_PER(const std::uint16_t initiator, ctx, "userId", per::read_u16(src, kUserIdBase));
    return AttachUserConfirm{result, initiator};
}

EncodeResult<void> AttachUserConfirm::mcs_body_encode(WriteCursor& dst) const {
    // The low bit pair is 2 because PER places the presence bit of the optional initiator right
    // after the choice, and the initiator is written below without exception.
    dst.write_u8((choice::ATTACH_USER_CONFIRM << 2) | 2);
    dst.write_u8(result);
    return write_initiator(dst, NAME, initiator_id);
}

// ---- Channel Join ----

DecodeResult<ChannelJoinRequest> ChannelJoinRequest::mcs_body_decode(ReadCursor& src, std::size_t) {
    constexpr std::string_view ctx = NAME;
    MARLRDP_TRY_VOID(expect_choice(src, ctx, choice::CHANNEL_JOIN_REQUEST));
    MARLRDP_MCS_PER(const std::uint16_t initiator, ctx, "initiator", per::read_u16(src, kUserIdBase));
    // Read with base 0, so the full u16 range is possible, unlike the initiator, which is relative
    // to kUserIdBase.
    MARLRDP_MCS_PER(const std::uint16_t channel, ctx, "channelID", per::read_u16(src, 0));
    return ChannelJoinRequest{initiator, channel};
}

EncodeResult<void> ChannelJoinRequest::mcs_body_encode(WriteCursor& dst) const {
    dst.write_u8(choice::CHANNEL_JOIN_REQUEST << 2);
    // The initiator is the one field here that can fail to encode; by then the choice byte has
    // been written.
    MARLRDP_TRY_VOID(write_initiator(dst, NAME, initiator_id));
    dst.write_u16_be(channel_id);
    return {};
}

DecodeResult<ChannelJoinConfirm> ChannelJoinConfirm::mcs_body_decode(ReadCursor& src, std::size_t) {
    constexpr std::string_view ctx = NAME;
    MARLRDP_TRY_VOID(expect_choice(src, ctx, choice::CHANNEL_JOIN_CONFIRM));
    MARLRDP_MCS_PER(const std::uint8_t result, ctx, "result", per::read_enum(src, 16));
    MARLRDP_MCS_PER(const std::uint16_t initiator, ctx, "initiator", per::read_u16(src, kUserIdBase));
    // The requested id comes before the id actually joined. Both are plain u16 values, so swapping
    // the two reads would go unnoticed by the decoder.
    MARLRDP_MCS_PER(const std::uint16_t requested, ctx, "requested", per::read_u16(src, 0));
    MARLRDP_MCS_PER(const std::uint16_t channel, ctx, "channelId", per::read_u16(src, 0));
    return ChannelJoinConfirm{result, initiator, requested, channel};
}

EncodeResult<void> ChannelJoinConfirm::mcs_body_encode(WriteCursor& dst) const {
    // As in AttachUserConfirm, the 2 is a PER presence bit, here for the optional channelId that
    // ends the PDU.
    dst.write_u8((choice::CHANNEL_JOIN_CONFIRM << 2) | 2);
    dst.write_u8(result);
    MARLRDP_TRY_VOID(write_initiator(dst, NAME, initiator_id));
    dst.write_u16_be(requested_channel_id);
    dst.write_u16_be(channel_id);
    return {};
}

// ---- Send Data ----

DecodeResult<SendDataRequest> SendDataRequest::mcs_body_decode(ReadCursor& src, std::size_t size) {
    // Unlike the other domain PDUs, the send types use the size argument: it limits the payload
    // length they accept.
    return decode_send_data<SendDataRequest>(src, size, choice::SEND_DATA_REQUEST);
}

EncodeResult<void> SendDataRequest::mcs_body_encode(WriteCursor& dst) const {
    // The choice is shifted here because encode_send_data() writes its first byte as given. The
    // length field's name in errors differs from the one SendDataIndication uses.
    return encode_send_data(
        *this, dst, choice::SEND_DATA_REQUEST << 2,
        "<marlrdp_pdu::mcs::SendDataRequest<'_> as marlrdp_pdu::mcs::McsPdu<'_>>::mcs_body_encode::{{closure}}",
        "user-data-length");
}

std::size_t SendDataRequest::mcs_size() const { return send_data_size(user_data.size()); }

DecodeResult<SendDataIndication> SendDataIndication::mcs_body_decode(ReadCursor& src, std::size_t size) {
    return decode_send_data<SendDataIndication>(src, size, choice::SEND_DATA_INDICATION);
}

EncodeResult<void> SendDataIndication::mcs_body_encode(WriteCursor& dst) const {
    return encode_send_data(
        *this, dst, choice::SEND_DATA_INDICATION << 2,
        "<marlrdp_pdu::mcs::SendDataIndication<'_> as marlrdp_pdu::mcs::McsPdu<'_>>::mcs_body_encode::{{closure}}",
        "userDataLength");
}

std::size_t SendDataIndication::mcs_size() const { return send_data_size(user_data.size()); }

// ---- Disconnect Provider Ultimatum ----

std::string_view to_string(DisconnectReason reason) {
    switch (reason) {
        case DisconnectReason::DomainDisconnected:
            return "domain disconnected";
        case DisconnectReason::ProviderInitiated:
            return "server-initiated disconnect";
        case DisconnectReason::TokenPurged:
            return "token purged";
        case DisconnectReason::UserRequested:
            return "user-requested disconnect";
        case DisconnectReason::ChannelPurged:
            return "channel purged";
    }
    // Reached only if reason holds a value outside the enumerators; the caller then gets an empty
    // view.
    return {};
}

// Returns the enumerator's own spelling, where to_string() gives a readable phrase.
std::string_view debug_name(DisconnectReason reason) {
    switch (reason) {
        case DisconnectReason::DomainDisconnected:
            return "DomainDisconnected";
        case DisconnectReason::ProviderInitiated:
            return "ProviderInitiated";
        case DisconnectReason::TokenPurged:
            return "TokenPurged";
        case DisconnectReason::UserRequested:
            return "UserRequested";
        case DisconnectReason::ChannelPurged:
            return "ChannelPurged";
    }
    return {};
}

// The reason is spread over the low two bits of the first byte and the top bit of the second. Both
// bytes are therefore read at once, and the tag checks are repeated here instead of calling
// expect_choice(), which would drop the low bits.
DecodeResult<DisconnectProviderUltimatum> DisconnectProviderUltimatum::mcs_body_decode(ReadCursor& src, std::size_t) {
    constexpr std::string_view ctx = NAME;
    MARLRDP_ENSURE_SIZE(
        "<marlrdp_pdu::mcs::DisconnectProviderUltimatum as marlrdp_pdu::mcs::McsPdu<'_>>::mcs_body_decode", src, 2);
    const std::uint8_t b0 = src.read_u8();
    const std::uint8_t b1 = src.read_u8();
    const std::uint8_t c = b0 >> 2;
    if (!valid_choice(c)) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "domain-mcspdu", "unexpected application tag for CHOICE", src.pos()));
    }
    if (c != choice::DISCONNECT_PROVIDER_ULTIMATUM) {
        return std::unexpected(marlrdp_core::unexpected_message_type<DecodeError>(ctx, c, std::nullopt));
    }
    // Joins two bits from b0 with one from b1. Low bits 01 and a b1 of 0x80 give (1 << 1) | 1 = 3.
    const std::uint8_t reason = static_cast<std::uint8_t>(((b0 & 3) << 1) | (b1 >> 7));
    // Three bits can hold 0 to 7; refusing 5 to 7 here keeps the cast below within 0 to 4.
    if (reason > 4) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, "reason", "unknown variant", src.pos()));
    }
    return DisconnectProviderUltimatum{static_cast<DisconnectReason>(reason)};
}

EncodeResult<void> DisconnectProviderUltimatum::mcs_body_encode(WriteCursor& dst) const {
    const auto r = static_cast<std::uint8_t>(reason);
    // Mirror of the decoder: reason 3 puts 1 into the low two bits here and 0x80 into the next
    // byte.
    dst.write_u8(static_cast<std::uint8_t>((choice::DISCONNECT_PROVIDER_ULTIMATUM << 2) | (r >> 1)));
    dst.write_u8(static_cast<std::uint8_t>((r & 1) << 7));
    return {};
}

// ---- McsMessage ----

DecodeResult<McsMessage> McsMessage::mcs_body_decode(ReadCursor& src, std::size_t size) {
    constexpr std::string_view ctx = NAME;
    if (src.remaining() < 1) {
        return std::unexpected(
            marlrdp_core::other_err_with_source<DecodeError>(ctx, "", marlrdp_core::NotEnoughBytesError(0, 1)));
    }
    // Only peeked, because the decoder chosen below reads the choice byte again and the send types
    // count it as part of the advertised size.
    const std::uint8_t c = src.peek_u8() >> 2;
    // Lifts the result of one PDU type into the variant and passes its error on unchanged.
    auto wrap = [](auto r) -> DecodeResult<McsMessage> {
        if (!r) return std::unexpected(std::move(r).error());
        return McsMessage{std::move(*r)};
    };
    switch (c) {
        case choice::ERECT_DOMAIN_REQUEST:
            return wrap(ErectDomainPdu::mcs_body_decode(src, size));
        case choice::DISCONNECT_PROVIDER_ULTIMATUM:
            return wrap(DisconnectProviderUltimatum::mcs_body_decode(src, size));
        case choice::ATTACH_USER_REQUEST:
            return wrap(AttachUserRequest::mcs_body_decode(src, size));
        case choice::ATTACH_USER_CONFIRM:
            return wrap(AttachUserConfirm::mcs_body_decode(src, size));
        case choice::CHANNEL_JOIN_REQUEST:
            return wrap(ChannelJoinRequest::mcs_body_decode(src, size));
        case choice::CHANNEL_JOIN_CONFIRM:
            return wrap(ChannelJoinConfirm::mcs_body_decode(src, size));
        case choice::SEND_DATA_REQUEST:
            return wrap(SendDataRequest::mcs_body_decode(src, size));
        case choice::SEND_DATA_INDICATION:
            return wrap(SendDataIndication::mcs_body_decode(src, size));
        default:
            // Nothing has been consumed at this point, so the reported position is that of the
            // choice byte itself.
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                ctx, "domain-mcspdu", "unexpected application tag for CHOICE", src.pos()));
    }
}

EncodeResult<void> McsMessage::mcs_body_encode(WriteCursor& dst) const {
    // Dispatches on the stored alternative, so a new PDU type must provide mcs_body_encode() and
    // mcs_size(), plus a case in mcs_body_decode().
    return std::visit([&](const auto& pdu) { return pdu.mcs_body_encode(dst); }, value);
}

std::size_t McsMessage::mcs_size() const {
    return std::visit([](const auto& pdu) { return pdu.mcs_size(); }, value);
}

// Only the two send types carry borrowed bytes and need a deep copy. The others hold plain values,
// for which copying the message is enough.
McsMessage McsMessage::into_owned() const {
    if (const auto* r = std::get_if<SendDataRequest>(&value)) return McsMessage{r->into_owned()};
    if (const auto* i = std::get_if<SendDataIndication>(&value)) return McsMessage{i->into_owned()};
    return *this;
}

// Unwraps a complete frame down to the channel payload. The returned view refers to frame rather
// than to the local message, since decoding borrows the payload, so frame has to outlive the
// result.
DecodeResult<SendDataIndicationCtx> decode_send_data_indication(std::span<const std::uint8_t> frame) {
    ReadCursor src(frame);
    MARLRDP_TRY_ASSIGN(auto message, x224::X224<McsMessage>::decode(src));
    if (const auto* ind = std::get_if<SendDataIndication>(&message.pdu.value)) {
        return SendDataIndicationCtx{ind->initiator_id, ind->channel_id, ind->user_data.view()};
    }
    // A disconnect gets its own error text so that the end of a session can be told apart from a
    // message that simply does not belong here.
    if (std::holds_alternative<DisconnectProviderUltimatum>(message.pdu.value)) {
        return std::unexpected(marlrdp_core::other<DecodeError>("decode_send_data_indication",
                                                                "received disconnect provider ultimatum"));
    }
    return std::unexpected(marlrdp_core::other<DecodeError>("decode_send_data_indication", "unexpected MCS message"));
}

// ---- the BER connect exchange ----

namespace {

// BER application tag numbers of the two connect messages, used by both encode() and decode().
constexpr std::uint8_t kConnectInitialTag = 101;
constexpr std::uint8_t kConnectResponseTag = 102;

// This and the following strings only label errors with their origin; no encoding decision depends
// on them.
constexpr std::string_view kParamsEncodeCtx =
    "marlrdp_pdu::mcs::legacy::<impl marlrdp_core::encode::Encode for marlrdp_pdu::mcs::DomainParameters>::encode";
constexpr std::string_view kParamsDecodeClosure =
    "marlrdp_pdu::mcs::legacy::<impl marlrdp_core::decode::Decode<'_> for "
    "marlrdp_pdu::mcs::DomainParameters>::decode::{{closure}}";
constexpr std::string_view kInitialEncodeCtx =
    "marlrdp_pdu::mcs::legacy::<impl marlrdp_core::encode::Encode for marlrdp_pdu::mcs::ConnectInitial>::encode";
constexpr std::string_view kInitialEncodeClosure =
    "marlrdp_pdu::mcs::legacy::<impl marlrdp_core::encode::Encode for "
    "marlrdp_pdu::mcs::ConnectInitial>::encode::{{closure}}";
constexpr std::string_view kResponseEncodeCtx =
    "marlrdp_pdu::mcs::legacy::<impl marlrdp_core::encode::Encode for marlrdp_pdu::mcs::ConnectResponse>::encode";
constexpr std::string_view kResponseEncodeClosure =
    "marlrdp_pdu::mcs::legacy::<impl marlrdp_core::encode::Encode for "
    "marlrdp_pdu::mcs::ConnectResponse>::encode::{{closure}}";
constexpr std::string_view kResponseDecodeClosure =
    "marlrdp_pdu::mcs::legacy::<impl marlrdp_core::decode::Decode<'_> for "
    "marlrdp_pdu::mcs::ConnectResponse>::decode::{{closure}}";

// Lengths up to 127 take one byte, 128 to 255 take two and larger ones three. The last form
// reaches 65535, and the connect encoders refuse content above that.
std::size_t ber_length_size(std::size_t n) { return n < 0x80 ? 1 : (n <= 0xFF ? 2 : 3); }
// Tag, length and data: 200 bytes of data need 1 + 2 + 200 = 203.
std::size_t ber_octet_string_size(std::size_t n) { return 1 + ber_length_size(n) + n; }

// The BER reader returns 64 bits, so a value above 0xFFFFFFFF is reported as a conversion error
// for the named field instead of being cut off.
DecodeResult<std::uint32_t> read_u32_integer(ReadCursor& src, std::string_view closure_ctx, std::string_view field) {
    MARLRDP_TRY_ASSIGN(const std::uint64_t v, ber::read_integer(src));
    if (v > 0xFFFFFFFFu) {
        return std::unexpected(marlrdp_core::invalid_field_err_with_source<DecodeError>(
            closure_ctx, field, "out of range integral type conversion", src.pos(), marlrdp_core::int_conversion_error()));
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// The initializers here and in min() and max() are positional, so reordering the struct's fields
// would silently reassign these numbers.
DomainParameters DomainParameters::target() { return {34, 2, 0, 1, 0, 1, 65535, 2}; }
DomainParameters DomainParameters::min() { return {1, 1, 1, 1, 0, 1, 1056, 2}; }
DomainParameters DomainParameters::max() { return {65535, 64535, 65535, 1, 0, 1, 65535, 2}; }

std::size_t DomainParameters::size() const {
    // The leading 2 is the sequence tag and a one-byte length. That suffices because a BER integer
    // of 32 bits takes at most 7 bytes, so all eight stay within 56, below the 0x80 limit.
    return 2 + ber::sizeof_integer(max_channel_ids) + ber::sizeof_integer(max_user_ids) +
           ber::sizeof_integer(max_token_ids) + ber::sizeof_integer(num_priorities) +
           ber::sizeof_integer(min_throughput) + ber::sizeof_integer(max_height) +
           ber::sizeof_integer(max_mcs_pdu_size) + ber::sizeof_integer(protocol_version);
}

EncodeResult<void> DomainParameters::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(kParamsEncodeCtx, dst, size());
    // Subtracting 2 takes the tag and length back out, since the sequence header states only the
    // size of its content.
    MARLRDP_TRY_VOID(ber::write_sequence_tag(dst, static_cast<std::uint16_t>(size() - 2)));
    // The list order is the wire order and must match the sequence of reads in decode().
    for (std::uint32_t v : {max_channel_ids, max_user_ids, max_token_ids, num_priorities, min_throughput, max_height,
                            max_mcs_pdu_size, protocol_version}) {
        MARLRDP_TRY_VOID(ber::write_integer(dst, v));
    }
    return {};
}

DecodeResult<DomainParameters> DomainParameters::decode(ReadCursor& src) {
    MARLRDP_TRY_VOID(ber::read_sequence_tag(src));
    DomainParameters p;
    // The values carry no labels on the wire and are assigned purely by position; the names passed
    // along serve error reports only.
    MARLRDP_TRY_ASSIGN(p.max_channel_ids, read_u32_integer(src, kParamsDecodeClosure, "max_channel_ids"));
    MARLRDP_TRY_ASSIGN(p.max_user_ids, read_u32_integer(src, kParamsDecodeClosure, "max_user_ids"));
    MARLRDP_TRY_ASSIGN(p.max_token_ids, read_u32_integer(src, kParamsDecodeClosure, "max_token_ids"));
    MARLRDP_TRY_ASSIGN(p.num_priorities, read_u32_integer(src, kParamsDecodeClosure, "num_priorities"));
    MARLRDP_TRY_ASSIGN(p.min_throughput, read_u32_integer(src, kParamsDecodeClosure, "min_throughput"));
    MARLRDP_TRY_ASSIGN(p.max_height, read_u32_integer(src, kParamsDecodeClosure, "max_height"));
    MARLRDP_TRY_ASSIGN(p.max_mcs_pdu_size, read_u32_integer(src, kParamsDecodeClosure, "max_mcs_pdu_size"));
    MARLRDP_TRY_ASSIGN(p.protocol_version, read_u32_integer(src, kParamsDecodeClosure, "protocol_version"));
    return p;
}

// Fills in the fixed part of the connect request: one-byte selectors, the upward flag set, and the
// three standard parameter sets. If the conference request cannot be built, its error is returned
// and no ConnectInitial exists.
DecodeResult<ConnectInitial> ConnectInitial::with_gcc_blocks(gcc::ClientGccBlocks gcc_blocks) {
    MARLRDP_TRY_ASSIGN(auto request, gcc::conference_create::ConferenceCreateRequest::make(std::move(gcc_blocks)));
    return ConnectInitial{std::move(request),        {0x01},
                          {0x01},                    true,
                          DomainParameters::target(), DomainParameters::min(),
                          DomainParameters::max()};
}

namespace {
// Size of everything inside the application tag. Both size() and encode() use it, so the reserved
// room and the written length agree; a field added to encode() has to be added here.
std::size_t connect_initial_content(const ConnectInitial& ci) {
    return ber_octet_string_size(ci.calling_domain_selector.size()) +
           ber_octet_string_size(ci.called_domain_selector.size()) + ber::kSizeofBool + ci.target_parameters.size() +
           ci.min_parameters.size() + ci.max_parameters.size() +
           ber_octet_string_size(ci.conference_create_request.size());
}

// The same for the response: result, connect id, parameters and the wrapped conference response.
std::size_t connect_response_content(const ConnectResponse& cr) {
    return ber::kSizeofEnumerated + ber::sizeof_integer(cr.called_connect_id) + cr.domain_parameters.size() +
           ber_octet_string_size(cr.conference_create_response.size());
}
}  // namespace

std::size_t ConnectInitial::size() const {
    const std::size_t content = connect_initial_content(*this);
    // The application tag takes two bytes because its number is above 30, the largest that BER
    // fits into a single tag byte. Content of 300 bytes gives 2 + 3 + 300 = 305.
    return 2 + ber_length_size(content) + content;
}

EncodeResult<void> ConnectInitial::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(kInitialEncodeCtx, dst, size());
    const std::size_t content = connect_initial_content(*this);
    // The tag writer takes a 16-bit length, so larger content must be refused before the cast.
    // Nothing has been written yet at this point.
    if (content > 0xFFFF) {
        return std::unexpected(
            marlrdp_core::too_many_elements<EncodeError>(kInitialEncodeClosure, "field_buffer_ber_length", dst.pos()));
    }
    MARLRDP_TRY_VOID(ber::write_application_tag(dst, kConnectInitialTag, static_cast<std::uint16_t>(content)));
    MARLRDP_TRY_VOID(ber::write_octet_string(dst, calling_domain_selector));
    MARLRDP_TRY_VOID(ber::write_octet_string(dst, called_domain_selector));
    MARLRDP_TRY_VOID(ber::write_bool(dst, upward_flag));
    // Target, minimum, maximum: three blocks of identical shape that only their order tells apart.
    MARLRDP_TRY_VOID(target_parameters.encode(dst));
    MARLRDP_TRY_VOID(min_parameters.encode(dst));
    MARLRDP_TRY_VOID(max_parameters.encode(dst));
    const std::size_t request_size = conference_create_request.size();
    if (request_size > 0xFFFF) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(kInitialEncodeClosure, "len", dst.pos()));
    }
    // Writes just the tag and length. The request then encodes itself straight into dst without a
    // temporary buffer, so its size() must match exactly what it writes.
    MARLRDP_TRY_VOID(ber::write_octet_string_tag(dst, static_cast<std::uint16_t>(request_size)));
    return conference_create_request.encode(dst);
}

DecodeResult<ConnectInitial> ConnectInitial::decode(ReadCursor& src) {
    MARLRDP_TRY_VOID(ber::read_application_tag(src, kConnectInitialTag));
    MARLRDP_TRY_ASSIGN(auto calling, ber::read_octet_string(src));
    MARLRDP_TRY_ASSIGN(auto called, ber::read_octet_string(src));
    MARLRDP_TRY_ASSIGN(const bool upward, ber::read_bool(src));
    MARLRDP_TRY_ASSIGN(auto target, DomainParameters::decode(src));
    MARLRDP_TRY_ASSIGN(auto min, DomainParameters::decode(src));
    MARLRDP_TRY_ASSIGN(auto max, DomainParameters::decode(src));
    // Consumes only the octet string's header; the conference request is then decoded in place
    // from the same cursor.
    MARLRDP_TRY_VOID(ber::read_octet_string_tag(src));
    MARLRDP_TRY_ASSIGN(auto request, gcc::conference_create::ConferenceCreateRequest::decode(src));
    return ConnectInitial{std::move(request), std::move(calling), std::move(called), upward, target, min, max};
}

std::size_t ConnectResponse::size() const {
    const std::size_t content = connect_response_content(*this);
    // Same outer layout as ConnectInitial: a two-byte tag, then the length, then the content.
    return 2 + ber_length_size(content) + content;
}

EncodeResult<void> ConnectResponse::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(kResponseEncodeCtx, dst, size());
    const std::size_t content = connect_response_content(*this);
    if (content > 0xFFFF) {
        return std::unexpected(
            marlrdp_core::too_many_elements<EncodeError>(kResponseEncodeClosure, "field_buffer_ber_length", dst.pos()));
    }
    MARLRDP_TRY_VOID(ber::write_application_tag(dst, kConnectResponseTag, static_cast<std::uint16_t>(content)));
    // The struct has no field for the result, so the encoder writes a constant 0.
    MARLRDP_TRY_VOID(ber::write_enumerated(dst, 0));
    MARLRDP_TRY_VOID(ber::write_integer(dst, called_connect_id));
    MARLRDP_TRY_VOID(domain_parameters.encode(dst));
    const std::size_t response_size = conference_create_response.size();
    if (response_size > 0xFFFF) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(kResponseEncodeClosure, "len", dst.pos()));
    }
    // As in ConnectInitial, only the header is written here, and the response supplies exactly the
    // announced number of bytes.
    MARLRDP_TRY_VOID(ber::write_octet_string_tag(dst, static_cast<std::uint16_t>(response_size)));
    return conference_create_response.encode(dst);
}

DecodeResult<ConnectResponse> ConnectResponse::decode(ReadCursor& src) {
    MARLRDP_TRY_VOID(ber::read_application_tag(src, kConnectResponseTag));
    // Read to move the cursor to the connect id; the value itself is not kept in ConnectResponse.
    MARLRDP_TRY_VOID(ber::read_enumerated(src, 16));
    // Goes through the range-checked reader because a BER integer may be wider than the 32-bit
    // field.
    MARLRDP_TRY_ASSIGN(const std::uint32_t id, read_u32_integer(src, kResponseDecodeClosure, "called_connect_id"));
    MARLRDP_TRY_ASSIGN(auto params, DomainParameters::decode(src));
    MARLRDP_TRY_VOID(ber::read_octet_string_tag(src));
    MARLRDP_TRY_ASSIGN(auto response, gcc::conference_create::ConferenceCreateResponse::decode(src));
    return ConnectResponse{std::move(response), id, params};
}

}  // namespace marlrdp_pdu::mcs
