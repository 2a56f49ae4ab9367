/*
 * Wraps the client and server GCC blocks in the PER-encoded conference create request and
 * response, and unwraps them again. Both messages start with the same T.124 key and carry two
 * nested lengths, an outer one for the connect PDU and an inner one for the blocks. The encoders
 * compute both lengths first and write front to back, and the decoders check the fields in the
 * same order. Decoding ends in make, so received blocks meet the same size limit as locally built
 * ones.
 */
#include "marlrdp-pdu/gcc/conference_create.h"

#include <array>

#include "marlrdp-pdu/per.h"

namespace marlrdp_pdu::gcc::conference_create {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

// Identifies T.124 to the peer. PER packs the first two numbers into one byte, so with its length
// byte the id takes the 6 bytes counted in both size() methods.
constexpr per::ObjectId kT124Oid{0, 0, 20, 124, 0, 1};
// The H.221 keys mark the direction: this one goes from client to server, the next from server to
// client. Swapping them makes the decoders reject the message.
constexpr std::array<std::uint8_t, 4> kDuca{'D', 'u', 'c', 'a'};
constexpr std::array<std::uint8_t, 4> kMcDn{'M', 'c', 'D', 'n'};
constexpr std::uint8_t kCreateRequestChoice = 0x00;
constexpr std::uint8_t kCreateResponseChoice = 0x14;
constexpr std::uint8_t kUserDataSelection = 0x08;
constexpr std::uint8_t kH221NonStandardChoice = 0xC0;
// PER stores the user id as an offset from this bound, so 1007 travels as 6. Encoder and decoder
// must use the same bound.
constexpr std::uint16_t kUserIdLowerBound = 1001;
// Limit applied by make. The encoders are stricter, since write_framing_length stops at 32767, so
// a value that make accepts can still fail to encode.
constexpr std::size_t kMaxGccBlocks = 0xFFFF;

// These strings name the failing operation in errors. The closure variants are used just for
// lengths that are too large to write.
constexpr std::string_view kRequestEncodeCtx =
    "<marlrdp_pdu::gcc::conference_create::ConferenceCreateRequest as marlrdp_core::encode::Encode>::encode";
constexpr std::string_view kRequestEncodeClosure =
    "<marlrdp_pdu::gcc::conference_create::ConferenceCreateRequest as marlrdp_core::encode::Encode>::encode::{{closure}}";
constexpr std::string_view kRequestDecodeCtx =
    "<marlrdp_pdu::gcc::conference_create::ConferenceCreateRequest as marlrdp_core::decode::Decode<'_>>::decode";
constexpr std::string_view kResponseEncodeCtx =
    "<marlrdp_pdu::gcc::conference_create::ConferenceCreateResponse as marlrdp_core::encode::Encode>::encode";
constexpr std::string_view kResponseEncodeClosure =
    "<marlrdp_pdu::gcc::conference_create::ConferenceCreateResponse as marlrdp_core::encode::Encode>::encode::{{closure}}";
constexpr std::string_view kResponseDecodeCtx =
    "<marlrdp_pdu::gcc::conference_create::ConferenceCreateResponse as marlrdp_core::decode::Decode<'_>>::decode";

// Size of a PER length field: 127 takes one byte, 128 takes two. Two bytes are enough because
// write_framing_length refuses anything above 32767.
std::size_t per_len(std::size_t n) { return n < 0x80 ? 1 : 2; }

// A PER primitive's failure as the cause of an Other error named after the item read.
DecodeError per_failure(std::string_view item, per::PerError e) {
    return marlrdp_core::other_err_with_source<DecodeError>(item, "", std::move(e));
}

// Checks for a byte before reading it, so truncated input becomes an error that names ctx.
marlrdp_core::DecodeResult<std::uint8_t> read_byte(marlrdp_core::ReadCursor& src, std::string_view ctx) {
    MARLRDP_ENSURE_SIZE(ctx, src, 1);
    return src.read_u8();
}

// Reads one PER item into decl, or leaves the calling function with an error that carries the
// item's name. The caller must therefore return a DecodeResult.
#define MARLRDP_PER_TRY(decl, item, expr) MARLRDP_TRY_MAP(decl, expr, per_failure, item)

// Reads the part that requests and responses share: the key choice, the T.124 object id and the
// outer length. On success the cursor stands at the connect PDU choice.
marlrdp_core::DecodeResult<void> read_t124_key(marlrdp_core::ReadCursor& src, std::string_view ctx) {
    MARLRDP_TRY_ASSIGN(const std::uint8_t key, read_byte(src, ctx));
    if (key != 0) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, "ConnectData::Key",
                                                                        "Got unexpected ConnectData key", src.pos()));
    }
    MARLRDP_PER_TRY(const per::ObjectId oid, "value", per::read_object_id(src));
    if (oid != kT124Oid) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConnectData::Key", "Got unexpected ConnectData key value", src.pos()));
    }
    // Read to move past the field; its value is not used afterwards.
    MARLRDP_PER_TRY([[maybe_unused]] const per::Length connect_len, "len", per::read_length(src));
    return {};
}

// Writes the length of a PER field the framing itself can carry (at most 32767).
marlrdp_core::EncodeResult<void> write_framing_length(marlrdp_core::WriteCursor& dst, std::size_t n,
                                                      std::string_view closure_ctx) {
    // This check makes the narrowing cast below lossless and lets the result of write_length be
    // ignored.
    if (n > per::kMaxLength) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(closure_ctx, "gccBlocksLen", dst.pos()));
    }
    (void)per::write_length(dst, static_cast<std::uint16_t>(n));
    return {};
}

}  // namespace

// ---- request ----

marlrdp_core::DecodeResult<ConferenceCreateRequest> ConferenceCreateRequest::make(ClientGccBlocks gcc_blocks) {
    // The sum is formed in size_t, so it cannot wrap at 16 bits before the comparison.
    if (gcc_blocks.size() + CONFERENCE_REQUEST_CONNECT_PDU_SIZE > kMaxGccBlocks) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "marlrdp_pdu::gcc::conference_create::ConferenceCreateRequest::new", "gcc_blocks",
            "gcc_blocks.size() + CONFERENCE_REQUEST_CONNECT_PDU_SIZE > u16::MAX", std::nullopt));
    }
    return ConferenceCreateRequest(std::move(gcc_blocks));
}

// Adds up the message from the inside out. n is the block size and l is everything after the outer
// length field, including the inner length field. For n = 200 the inner field takes 2 bytes, so l
// is the constant plus 202; the outer field then takes 2 as well, and the total is 1 + 6 + 2 + l.
std::size_t ConferenceCreateRequest::size() const {
    const std::size_t n = gcc_blocks_.size();
    const std::size_t l = CONFERENCE_REQUEST_CONNECT_PDU_SIZE + per_len(n) + n;
    return 1 + 6 + per_len(l) + l;
}

marlrdp_core::EncodeResult<void> ConferenceCreateRequest::encode(marlrdp_core::WriteCursor& dst) const {
    // The same two values as in size(). Both places must change together, or the written lengths
    // and the reserved space no longer agree.
    const std::size_t n = gcc_blocks_.size();
    const std::size_t l = CONFERENCE_REQUEST_CONNECT_PDU_SIZE + per_len(n) + n;
    // Space for the whole message is checked once, up front, because the results of most PER
    // writes below are not looked at.
    MARLRDP_ENSURE_SIZE(kRequestEncodeCtx, dst, size());
    per::write_choice(dst, 0);
    per::write_object_id(dst, kT124Oid);
    // The outer length precedes the content it measures, which is why l had to be computed before
    // anything was written.
    MARLRDP_TRY_VOID(write_framing_length(dst, l, kRequestEncodeClosure));
    per::write_choice(dst, kCreateRequestChoice);
    // Announces user data as the optional part that follows; decode accepts no other selection.
    per::write_selection(dst, kUserDataSelection);
    (void)per::write_numeric_string(dst, "1", 1);
    // One filler byte after the conference name. The decoder reads it without checking its value.
    per::write_padding(dst, 1);
    per::write_number_of_sets(dst, 1);
    per::write_choice(dst, kH221NonStandardChoice);
    (void)per::write_octet_string(dst, kDuca, 4);
    // The inner length covers the blocks alone, not the key before them.
    MARLRDP_TRY_VOID(write_framing_length(dst, n, kRequestEncodeClosure));
    return gcc_blocks_.encode(dst);
}

// Follows encode field by field. Each fixed value is compared as soon as it is read, so a mismatch
// stops before later bytes are interpreted under the wrong layout.
marlrdp_core::DecodeResult<ConferenceCreateRequest> ConferenceCreateRequest::decode(marlrdp_core::ReadCursor& src) {
    constexpr std::string_view ctx = kRequestDecodeCtx;
    MARLRDP_TRY_VOID(read_t124_key(src, ctx));
    MARLRDP_TRY_ASSIGN(const std::uint8_t choice, read_byte(src, ctx));
    if (choice != kCreateRequestChoice) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConnectData::connectPdu", "Got invalid ConnectGCCPDU choice (expected ConferenceCreateRequest)",
            src.pos()));
    }
    MARLRDP_TRY_ASSIGN(const std::uint8_t selection, read_byte(src, ctx));
    if (selection != kUserDataSelection) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConferenceCreateRequest::Selection", "Got invalid ConferenceCreateRequest selection (expected UserData)",
            src.pos()));
    }
    // The name is checked for form but not kept, so encoding a decoded request writes "1" whatever
    // name was received.
    MARLRDP_TRY_MAP_VOID(per::read_numeric_string(src, 1), per_failure, "confName");
    MARLRDP_TRY_ASSIGN([[maybe_unused]] const std::uint8_t pad, read_byte(src, ctx));
    MARLRDP_TRY_ASSIGN(const std::uint8_t sets, read_byte(src, ctx));
    // With exactly one user data set there is a single key and a single run of blocks, which is
    // all this type can hold.
    if (sets != 1) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConferenceCreateRequest", "Got invalid ConferenceCreateRequest number of sets (expected 1)",
            src.pos()));
    }
    MARLRDP_TRY_ASSIGN(const std::uint8_t ud_choice, read_byte(src, ctx));
    if (ud_choice != kH221NonStandardChoice) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConferenceCreateRequest", "Expected UserData H221NonStandard choice", src.pos()));
    }
    MARLRDP_PER_TRY(const auto key, "client-to-server", per::read_octet_string(src, 4));
    // The four-iterator form of std::equal also fails when the lengths differ, so a longer string
    // that begins with the key is refused.
    if (!std::equal(key.begin(), key.end(), kDuca.begin(), kDuca.end())) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConferenceCreateRequest", "Got invalid H221NonStandard client-to-server key", src.pos()));
    }
    // Consumed to reach the blocks. ClientGccBlocks::decode works on src itself, not on a slice of
    // this length.
    MARLRDP_PER_TRY([[maybe_unused]] const per::Length ud_len, "len", per::read_length(src));
    MARLRDP_TRY_ASSIGN(auto blocks, ClientGccBlocks::decode(src));
    return make(std::move(blocks));
}

// ---- response ----

marlrdp_core::DecodeResult<ConferenceCreateResponse> ConferenceCreateResponse::make(std::uint16_t user_id,
                                                                                   ServerGccBlocks gcc_blocks) {
    // The same limit as for requests, with the response's own fixed overhead. The user id is not
    // checked here.
    if (gcc_blocks.size() + CONFERENCE_RESPONSE_CONNECT_PDU_SIZE > kMaxGccBlocks) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "marlrdp_pdu::gcc::conference_create::ConferenceCreateResponse::new", "gcc_blocks",
            "gcc_blocks.size() + CONFERENCE_REQUEST_CONNECT_PDU_SIZE > u16::MAX", std::nullopt));
    }
    return ConferenceCreateResponse(user_id, std::move(gcc_blocks));
}

// Built like the request's size. user_id_ plays no part, so its encoded form has to keep the same
// width for every id.
std::size_t ConferenceCreateResponse::size() const {
    const std::size_t n = gcc_blocks_.size();
    const std::size_t l = CONFERENCE_RESPONSE_CONNECT_PDU_SIZE + per_len(n) + n;
    return 1 + 6 + per_len(l) + l;
}

marlrdp_core::EncodeResult<void> ConferenceCreateResponse::encode(marlrdp_core::WriteCursor& dst) const {
    const std::size_t n = gcc_blocks_.size();
    const std::size_t l = CONFERENCE_RESPONSE_CONNECT_PDU_SIZE + per_len(n) + n;
    MARLRDP_ENSURE_SIZE(kResponseEncodeCtx, dst, size());
    per::write_choice(dst, 0);
    per::write_object_id(dst, kT124Oid);
    MARLRDP_TRY_VOID(write_framing_length(dst, l, kResponseEncodeClosure));
    per::write_choice(dst, kCreateResponseChoice);
    // This result is passed on, unlike those of the neighbouring writes: an id below 1001 has no
    // valid offset and depends on the caller, while the other values are constants.
    MARLRDP_TRY_MAP_VOID(per::write_u16(dst, user_id_, kUserIdLowerBound),
                         marlrdp_core::other_err_with_source<EncodeError>, "userId", "");
    // The tag carries no information here, but decode requires exactly 1.
    per::write_u32(dst, 1);  // tag
    per::write_enum(dst, 0);  // result: success
    per::write_number_of_sets(dst, 1);
    per::write_choice(dst, kH221NonStandardChoice);
    (void)per::write_octet_string(dst, kMcDn, 4);
    MARLRDP_TRY_VOID(write_framing_length(dst, n, kResponseEncodeClosure));
    return gcc_blocks_.encode(dst);
}

// Shares the key check with the request, then differs in the choice byte and in the user id, tag
// and result that take the place of the selection and name.
marlrdp_core::DecodeResult<ConferenceCreateResponse> ConferenceCreateResponse::decode(marlrdp_core::ReadCursor& src) {
    constexpr std::string_view ctx = kResponseDecodeCtx;
    MARLRDP_TRY_VOID(read_t124_key(src, ctx));
    MARLRDP_TRY_ASSIGN(const std::uint8_t choice, read_byte(src, ctx));
    if (choice != kCreateResponseChoice) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConnectData::connectPdu", "Got invalid ConnectGCCPDU choice (expected ConferenceCreateResponse)",
            src.pos()));
    }
    // The bound is added back here, so user_id is the real id and not the offset.
    MARLRDP_PER_TRY(const std::uint16_t user_id, "userId", per::read_u16(src, kUserIdLowerBound));
    MARLRDP_PER_TRY(const std::uint32_t tag, "tag", per::read_u32(src));
    if (tag != 1) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConferenceCreateResponse::tag", "Got unexpected ConferenceCreateResponse tag", src.pos()));
    }
    MARLRDP_PER_TRY(const std::uint8_t result, "result", per::read_enum(src, 16));
    // Any result other than success is an error, so a decoded response always stands for a
    // conference that was created.
    if (result != 0) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConferenceCreateResponse::result", "Got invalid ConferenceCreateResponse result", src.pos()));
    }
    MARLRDP_TRY_ASSIGN(const std::uint8_t sets, read_byte(src, ctx));
    if (sets != 1) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConferenceCreateResponse", "Got invalid ConferenceCreateResponse number of sets (expected 1)",
            src.pos()));
    }
    MARLRDP_TRY_ASSIGN(const std::uint8_t ud_choice, read_byte(src, ctx));
    if (ud_choice != kH221NonStandardChoice) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConferenceCreateResponse", "Expected UserData H221NonStandard choice", src.pos()));
    }
    MARLRDP_PER_TRY(const auto key, "server-to-client", per::read_octet_string(src, 4));
    // Compares length and content, as in the request, but with the server's key; a client message
    // is refused here at the latest.
    if (!std::equal(key.begin(), key.end(), kMcDn.begin(), kMcDn.end())) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "ConferenceCreateResponse", "Got invalid H221NonStandard server-to-client key", src.pos()));
    }
    MARLRDP_PER_TRY([[maybe_unused]] const per::Length ud_len, "len", per::read_length(src));
    MARLRDP_TRY_ASSIGN(auto blocks, ServerGccBlocks::decode(src));
    // Passes through make, so a received response can fail on total size even after all its fields
    // were accepted.
    return make(user_id, std::move(blocks));
}

}  // namespace marlrdp_pdu::gcc::conference_create
