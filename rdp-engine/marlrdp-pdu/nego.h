// Security negotiation: the client's X.224 Connection Request and the server's Connection Confirm.
//
//   X224<ConnectionRequest> req{{Cookie{"bob"}, RequestFlags{}, SecurityProtocolFlag::HYBRID | SecurityProtocolFlag::HYBRID_EX, std::nullopt}};
//   auto bytes = marlrdp_core::encode_vec(req);
//   auto confirm = X224<ConnectionConfirm>::decode(src);   // Response {flags, protocol} or Failure {code}
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/x224.h"

namespace marlrdp_pdu::nego {

// Each value is its own bit, so a set is the OR of its members: HYBRID | HYBRID_EX is 0x02 | 0x08
// = 0x0A. A new value must take an unused bit, or it could not be told apart inside a set.
enum class SecurityProtocolFlag : std::uint32_t {
    SSL = 0x01,
    HYBRID = 0x02,
    RDSTLS = 0x04,
    HYBRID_EX = 0x08,
    RDSAAD = 0x10,
};
MARLRDP_BITFLAGS_OPERATORS(SecurityProtocolFlag)
// The empty set is standard RDP security.
using SecurityProtocol = marlrdp_core::BitFlags<SecurityProtocolFlag>;

// Bit 0x04 has no name here. A set that holds it still prints, because unnamed bits are added as a
// hex number after the names.
enum class RequestFlag : std::uint8_t {
    RESTRICTED_ADMIN_MODE_REQUIRED = 0x01,
    REDIRECTED_AUTHENTICATION_MODE_REQUIRED = 0x02,
    // Tied to the optional correlation info of a request: the encoder sets or clears this bit
    // itself, so callers need not keep it in step.
    CORRELATION_INFO_PRESENT = 0x08,
};
MARLRDP_BITFLAGS_OPERATORS(RequestFlag)
using RequestFlags = marlrdp_core::BitFlags<RequestFlag>;

// The same feature has different bits in the two directions: restricted admin mode is 0x01 in
// RequestFlag but 0x08 here. Raw bits must therefore not be carried from one set to the other; the
// separate types guard against that.
enum class ResponseFlag : std::uint8_t {
    EXTENDED_CLIENT_DATA_SUPPORTED = 0x01,
    DYNVC_GFX_PROTOCOL_SUPPORTED = 0x02,
    RDP_NEG_RSP_RESERVED = 0x04,
    RESTRICTED_ADMIN_MODE_SUPPORTED = 0x08,
    REDIRECTED_AUTHENTICATION_MODE_SUPPORTED = 0x10,
};
MARLRDP_BITFLAGS_OPERATORS(ResponseFlag)
using ResponseFlags = marlrdp_core::BitFlags<ResponseFlag>;

// Text forms: set names in table order joined by " | ", then unnamed bits as one hex number.
std::string to_string(SecurityProtocol protocol);  // empty: "STANDARD_RDP_SECURITY"
std::string to_string(RequestFlags flags);
std::string to_string(ResponseFlags flags);
// The empty set is a real value (standard RDP security), so the result is an optional: a lookup
// that yields nothing stays distinct from one that yields an empty set. The same holds for the two
// flag lookups below.
std::optional<SecurityProtocol> security_protocol_from_name(std::string_view name);
std::optional<RequestFlags> request_flags_from_name(std::string_view name);
std::optional<ResponseFlags> response_flags_from_name(std::string_view name);

// Wraps the raw number instead of being an enum, so a code outside the named constants can still
// be held, compared and passed on unchanged.
struct FailureCode {
    // The default 0 matches none of the named codes, which start at 1.
    std::uint32_t value = 0;

    static constexpr std::uint32_t SSL_REQUIRED_BY_SERVER = 1;
    static constexpr std::uint32_t SSL_NOT_ALLOWED_BY_SERVER = 2;
    static constexpr std::uint32_t SSL_CERT_NOT_ON_SERVER = 3;
    static constexpr std::uint32_t INCONSISTENT_FLAGS = 4;
    static constexpr std::uint32_t HYBRID_REQUIRED_BY_SERVER = 5;
    static constexpr std::uint32_t SSL_WITH_USER_AUTH_REQUIRED_BY_SERVER = 6;

    std::string to_string() const;
    bool operator==(const FailureCode&) const = default;
};

// "Cookie: mstshash=" line.
struct Cookie {
    // Only the text between the prefix and the CR LF. For "bob" the wire line is 17 prefix bytes,
    // 3 text bytes and 2 line-end bytes, 22 in all.
    std::string value;
    // There are three outcomes: an error, a success holding nothing when the line is of another
    // kind, and a cookie. Callers must test both the result and the optional inside it.
    static marlrdp_core::DecodeResult<std::optional<Cookie>> read(marlrdp_core::ReadCursor& src);
    marlrdp_core::EncodeResult<void> write(marlrdp_core::WriteCursor& dst) const;
    std::size_t size() const;
    bool operator==(const Cookie&) const = default;
};

// "Cookie: msts=" line.
struct RoutingToken {
    // Has the same shape as Cookie but stays a separate type, so that NegoRequestData remembers
    // which prefix the line had and must get again.
    std::string value;
    static marlrdp_core::DecodeResult<std::optional<RoutingToken>> read(marlrdp_core::ReadCursor& src);
    marlrdp_core::EncodeResult<void> write(marlrdp_core::WriteCursor& dst) const;
    std::size_t size() const;
    bool operator==(const RoutingToken&) const = default;
};

using NegoRequestData = std::variant<RoutingToken, Cookie>;

// Routing token tried first, then cookie; nothing when neither prefix matches.
marlrdp_core::DecodeResult<std::optional<NegoRequestData>> read_nego_request_data(marlrdp_core::ReadCursor& src);
// The alternative held by the variant decides which prefix goes out.
marlrdp_core::EncodeResult<void> write_nego_request_data(marlrdp_core::WriteCursor& dst, const NegoRequestData& data);
std::size_t nego_request_data_size(const NegoRequestData& data);

// The text of a line "{prefix}{value}\r\n", or nothing (cursor unmoved) when the prefix does not match.
marlrdp_core::DecodeResult<std::optional<std::string>> read_nego_data(marlrdp_core::ReadCursor& src,
                                                                      std::string_view name, std::string_view prefix);
// The name and the prefix are adjacent string views, so swapping them still compiles; keep the
// order used by read_nego_data.
marlrdp_core::EncodeResult<void> write_nego_data(marlrdp_core::WriteCursor& dst, std::string_view name,
                                                 std::string_view prefix, std::string_view value);

// A routing token sent without prefix: 1 to 238 printable ASCII bytes, then CR LF.
struct OpaqueRoutingToken {
    std::string value;
    // Nothing (cursor unmoved) without CR LF, with an empty token or a non-printable byte.
    static std::optional<OpaqueRoutingToken> read(marlrdp_core::ReadCursor& src);
    marlrdp_core::EncodeResult<void> write(marlrdp_core::WriteCursor& dst) const;
    // The 2 counts the CR LF, which value does not hold: a 10-byte token takes 12 bytes.
    std::size_t size() const { return value.size() + 2; }
    bool operator==(const OpaqueRoutingToken&) const = default;
};

// Takes 36 bytes on the wire but keeps only the 16-byte id. The other 20 bytes are not stored, so
// equality compares the id alone.
struct CorrelationInfo {
    static constexpr std::size_t kSize = 36;
    std::array<std::uint8_t, 16> correlation_id{};

    static marlrdp_core::DecodeResult<CorrelationInfo> read(marlrdp_core::ReadCursor& src);
    marlrdp_core::EncodeResult<void> write(marlrdp_core::WriteCursor& dst) const;
    bool operator==(const CorrelationInfo&) const = default;
};

// The part of a request after its load-balancing line.
struct NegoRequestTail {
    // These three fields appear in both request types, so one tail can serve either, whichever
    // kind of first line came before it.
    RequestFlags flags;
    SecurityProtocol protocol;
    std::optional<CorrelationInfo> correlation_info;
};

// There is no common base class: the name, TPDU code, body and size members are reached through
// templates such as decode_owned_body<ConnectionRequest>. Renaming one here means changing the
// templates and the other message structs too.
struct ConnectionRequest {
    static constexpr std::string_view X224_NAME = "Client X.224 Connection Request";
    static constexpr tpdu::TpduCode TPDU_CODE = tpdu::TpduCode::CONNECTION_REQUEST;

    // Empty when the request has no cookie or token line. Requests are built by position, as in
    // the example at the top, so the order of these four fields is part of how callers use the
    // type.
    std::optional<NegoRequestData> nego_data;
    // The CORRELATION_INFO_PRESENT bit is not taken from here when encoding. Empty flags with
    // correlation info go out as 0x08, so decoding that request gives flags that differ from the
    // ones set here.
    RequestFlags flags;
    SecurityProtocol protocol;
    std::optional<CorrelationInfo> correlation_info;

    // Negotiation request (flags with CORRELATION_INFO_PRESENT set exactly when correlation info
    // is present) and the correlation info.
    static marlrdp_core::EncodeResult<void> encode_after_nego_data(marlrdp_core::WriteCursor& dst, RequestFlags flags,
                                                                   SecurityProtocol protocol,
                                                                   const std::optional<CorrelationInfo>& info);
    // The caller reads its own first line beforehand, and variable_part_left is what then remains
    // of the header's variable part.
    static marlrdp_core::DecodeResult<NegoRequestTail> decode_after_nego_data(marlrdp_core::ReadCursor& src,
                                                                              std::size_t variable_part_left);

    static marlrdp_core::DecodeResult<ConnectionRequest> x224_body_decode(marlrdp_core::ReadCursor& src,
                                                                          const tpkt::TpktHeader& tpkt,
                                                                          const tpdu::TpduHeader& tpdu);
    marlrdp_core::EncodeResult<void> x224_body_encode(marlrdp_core::WriteCursor& dst) const;
    // Not a constant, since the first line and the correlation info are both optional. It must
    // match what x224_body_encode writes.
    std::size_t tpdu_header_variable_part_size() const;
    // The whole message sits in the variable part of the TPDU header, so no user data follows it.
    std::size_t tpdu_user_data_size() const { return 0; }
    static marlrdp_core::DecodeResult<ConnectionRequest> decode_owned(marlrdp_core::ReadCursor& src) {
        return x224::decode_owned_body<ConnectionRequest>(src);
    }
    bool operator==(const ConnectionRequest&) const = default;
};

// Differs from ConnectionRequest only in its first line: the token is required and has no prefix
// to recognise it by. The caller therefore picks this type explicitly.
struct ConnectionRequestWithOpaqueRoutingToken {
    static constexpr std::string_view X224_NAME = "Client X.224 Connection Request with opaque routing token";
    static constexpr tpdu::TpduCode TPDU_CODE = tpdu::TpduCode::CONNECTION_REQUEST;

    OpaqueRoutingToken token;
    RequestFlags flags;
    SecurityProtocol protocol;
    std::optional<CorrelationInfo> correlation_info;

    static marlrdp_core::DecodeResult<ConnectionRequestWithOpaqueRoutingToken> x224_body_decode(
        marlrdp_core::ReadCursor& src, const tpkt::TpktHeader& tpkt, const tpdu::TpduHeader& tpdu);
    marlrdp_core::EncodeResult<void> x224_body_encode(marlrdp_core::WriteCursor& dst) const;
    std::size_t tpdu_header_variable_part_size() const;
    std::size_t tpdu_user_data_size() const { return 0; }
    static marlrdp_core::DecodeResult<ConnectionRequestWithOpaqueRoutingToken> decode_owned(
        marlrdp_core::ReadCursor& src) {
        return x224::decode_owned_body<ConnectionRequestWithOpaqueRoutingToken>(src);
    }
    bool operator==(const ConnectionRequestWithOpaqueRoutingToken&) const = default;
};

struct ConnectionConfirm {
    static constexpr std::string_view X224_NAME = "Server X.224 Connection Confirm";
    static constexpr tpdu::TpduCode TPDU_CODE = tpdu::TpduCode::CONNECTION_CONFIRM;

    struct Response {
        ResponseFlags flags;
        // The same type as in the request, but here it carries the server's answer rather than the
        // client's offer.
        SecurityProtocol protocol;
        bool operator==(const Response&) const = default;
    };
    struct Failure {
        FailureCode code;
        bool operator==(const Failure&) const = default;
    };

    // A default-constructed confirm holds Response, the first alternative, so test which one is
    // held before reading it as success.
    std::variant<Response, Failure> value;

    static marlrdp_core::DecodeResult<ConnectionConfirm> x224_body_decode(marlrdp_core::ReadCursor& src,
                                                                          const tpkt::TpktHeader& tpkt,
                                                                          const tpdu::TpduHeader& tpdu);
    marlrdp_core::EncodeResult<void> x224_body_encode(marlrdp_core::WriteCursor& dst) const;
    // Constant because both alternatives have the same size: one 32-bit value, the protocol or the
    // failure code, plus four bytes around it.
    std::size_t tpdu_header_variable_part_size() const { return 8; }
    std::size_t tpdu_user_data_size() const { return 0; }
    static marlrdp_core::DecodeResult<ConnectionConfirm> decode_owned(marlrdp_core::ReadCursor& src) {
        return x224::decode_owned_body<ConnectionConfirm>(src);
    }
    bool operator==(const ConnectionConfirm&) const = default;
};

}  // namespace marlrdp_pdu::nego
