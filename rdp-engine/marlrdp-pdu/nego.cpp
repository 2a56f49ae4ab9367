/*
 * Reads and writes the bodies of the X.224 connection request and confirm that open an RDP
 * session. A request is an optional text line ended by CR LF, then an eight-byte negotiation
 * block, then optional correlation info. Its decoders take the line first, subtract its size from
 * the variable part length given in the TPDU header, and pass the rest to a shared tail decoder
 * that uses this count to tell which pieces follow. Encoders write the pieces in the same order,
 * and the size functions must match them byte for byte. The name tables serve conversion in both
 * directions, from flags to text and back.
 */
#include "marlrdp-pdu/nego.h"

#include <cstdio>
#include <utility>

#include "marlrdp-pdu/utf16.h"

namespace marlrdp_pdu::nego {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

// The two prefixes agree for twelve characters and then differ ('h' against '='), so a line can
// match at most one of them and neither reader can take the other's line.
constexpr std::string_view kCookiePrefix = "Cookie: mstshash=";
constexpr std::string_view kRoutingTokenPrefix = "Cookie: msts=";
constexpr std::string_view kRequestContext = "Client X.224 Connection Request";
constexpr std::string_view kOpaqueContext = "Client X.224 Connection Request with opaque routing token";

// Lists the names of the set bits in table order, joined by " | ", and adds bits without a name as
// one hex number. Protocol bits 0x21 give "SSL | 0x20". With no bit set the result is an empty
// string.
template <typename Bits, std::size_t N>
std::string flags_text(Bits bits, const std::pair<std::string_view, Bits> (&names)[N]) {
    std::string out;
    Bits rest = bits;
    for (const auto& [name, bit] : names) {
        if ((bits & bit) == bit) {
            if (!out.empty()) out += " | ";
            out += name;
            // The operands are promoted to int when Bits is a byte, hence the cast back. Names are
            // tested against bits and not rest, so removing a bit here does not affect later table
            // entries.
            rest = static_cast<Bits>(rest & ~bit);
        }
    }
    if (rest != 0) {
        // Sixteen bytes are enough: "0x", at most eight digits for a 32-bit value and the
        // terminating null make eleven.
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(rest));
        if (!out.empty()) out += " | ";
        out += buf;
    }
    return out;
}

// Needs an exact, case-sensitive match with a single table name. Joined text such as "SSL |
// HYBRID" or a hex remainder from flags_text gives nullopt.
template <typename Bits, std::size_t N>
std::optional<Bits> flag_from_name(std::string_view name, const std::pair<std::string_view, Bits> (&names)[N]) {
    for (const auto& [n, bit] : names) {
        if (n == name) return bit;
    }
    return std::nullopt;
}

constexpr std::pair<std::string_view, std::uint32_t> kProtocolNames[] = {
    {"SSL", 0x01}, {"HYBRID", 0x02}, {"RDSTLS", 0x04}, {"HYBRID_EX", 0x08}, {"RDSAAD", 0x10}};
// Bit 0x04 has no entry, so request flags 0x05 print as "RESTRICTED_ADMIN_MODE_REQUIRED | 0x4".
constexpr std::pair<std::string_view, std::uint8_t> kRequestNames[] = {
    {"RESTRICTED_ADMIN_MODE_REQUIRED", 0x01},
    {"REDIRECTED_AUTHENTICATION_MODE_REQUIRED", 0x02},
    {"CORRELATION_INFO_PRESENT", 0x08}};
constexpr std::pair<std::string_view, std::uint8_t> kResponseNames[] = {
    {"EXTENDED_CLIENT_DATA_SUPPORTED", 0x01},
    {"DYNVC_GFX_PROTOCOL_SUPPORTED", 0x02},
    {"RDP_NEG_RSP_RESERVED", 0x04},
    {"RESTRICTED_ADMIN_MODE_SUPPORTED", 0x08},
    {"REDIRECTED_AUTHENTICATION_MODE_SUPPORTED", 0x10}};

// Accepts space through tilde. An empty span passes, which is why the callers test for emptiness
// themselves.
bool printable_ascii(std::span<const std::uint8_t> bytes) {
    for (auto b : bytes) {
        if (b < 0x20 || b > 0x7E) return false;
    }
    return true;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string to_string(SecurityProtocol protocol) {
    // No bit set means standard RDP security, which has no table entry, and flags_text would
    // return an empty string for it. For the same reason security_protocol_from_name does not
    // recognise this text.
    if (protocol.is_empty()) return "STANDARD_RDP_SECURITY";
    return flags_text(protocol.bits(), kProtocolNames);
}
std::string to_string(RequestFlags flags) { return flags_text(flags.bits(), kRequestNames); }
std::string to_string(ResponseFlags flags) { return flags_text(flags.bits(), kResponseNames); }

std::optional<SecurityProtocol> security_protocol_from_name(std::string_view name) {
    auto b = flag_from_name(name, kProtocolNames);
    if (!b) return std::nullopt;
    return SecurityProtocol::from_bits(*b);
}
std::optional<RequestFlags> request_flags_from_name(std::string_view name) {
    auto b = flag_from_name(name, kRequestNames);
    if (!b) return std::nullopt;
    return RequestFlags::from_bits(*b);
}
std::optional<ResponseFlags> response_flags_from_name(std::string_view name) {
    auto b = flag_from_name(name, kResponseNames);
    if (!b) return std::nullopt;
    return ResponseFlags::from_bits(*b);
}

std::string FailureCode::to_string() const {
    switch (value) {
        case 1:
            return "enhanced RDP security required by server";
        case 2:
            return "enhanced RDP security not allowed by server";
        case 3:
            return "no valid TLS authentication certificate on server";
        case 4:
            return "inconsistent flags for security protocols";
        case 5:
            return "CredSSP enhanced RDP security required by server";
        case 6:
            return "TLS certificate-based client authentication required by server";
        default:
            // Decoding keeps whatever code the server sent, so the number is printed for values
            // outside 1 to 6; code 7 gives "unknown failure code: 7".
            return "unknown failure code: " + std::to_string(value);
    }
}

// Has three outcomes. If the prefix is absent it returns nullopt and leaves the cursor where it
// was, so another reader can try the same bytes. If the prefix matches, a missing CR LF or invalid
// UTF-8 is an error; otherwise the text between prefix and CR LF is returned and the line is
// consumed.
marlrdp_core::DecodeResult<std::optional<std::string>> read_nego_data(marlrdp_core::ReadCursor& src,
                                                                      std::string_view name, std::string_view prefix) {
    const auto rest = src.remaining_slice();
    // Shorter input cannot hold the prefix and CR LF, so it counts as no match. The check also
    // keeps std::equal below from reading past the end, and leaves at least two bytes in tail.
    if (rest.size() < prefix.size() + 2) return std::nullopt;
    if (!std::equal(prefix.begin(), prefix.end(), rest.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
        return std::nullopt;
    }
    src.advance(prefix.size());
    const std::size_t value_start = src.pos();
    const auto tail = src.remaining_slice();
    std::size_t i = 0;
    bool found = false;
    // The subtraction cannot wrap: tail starts with at least two bytes, and i grows only while two
    // or more remain.
    while (tail.size() - i >= 2) {
        if (tail[i] == 0x0D && tail[i + 1] == 0x0A) {
            found = true;
            break;
        }
        ++i;
    }
    if (!found) {
        // The search ends with i one short of the end, so a single byte is left and the error
        // reports one byte present where two are needed. With the tail "abc", i stops at 2.
        src.advance(i);
        return std::unexpected(marlrdp_core::not_enough_bytes<DecodeError>(name, src.remaining(), 2, src.pos()));
    }
    // i is the length of the value without CR LF. It may be 0, and an empty value is accepted.
    const auto value = src.read_slice(i);
    src.advance(2);
    if (!utf16::is_valid_utf8(value)) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(name, "identifier", "not valid UTF-8", value_start));
    }
    return std::string(reinterpret_cast<const char*>(value.data()), value.size());
}

marlrdp_core::EncodeResult<void> write_nego_data(marlrdp_core::WriteCursor& dst, std::string_view name,
                                                 std::string_view prefix, std::string_view value) {
    // Checks room for the whole line at once, so that a buffer that is too short is left without
    // half a line in it.
    MARLRDP_ENSURE_SIZE(name, dst, prefix.size() + value.size() + 2);
    dst.write_slice(as_bytes(prefix));
    dst.write_slice(as_bytes(value));
    dst.write_u8(0x0D);
    dst.write_u8(0x0A);
    return {};
}

marlrdp_core::DecodeResult<std::optional<Cookie>> Cookie::read(marlrdp_core::ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto v, read_nego_data(src, "Cookie", kCookiePrefix));
    if (!v) return std::nullopt;
    return Cookie{std::move(*v)};
}
marlrdp_core::EncodeResult<void> Cookie::write(marlrdp_core::WriteCursor& dst) const {
    return write_nego_data(dst, "Cookie", kCookiePrefix, value);
}
// Must equal what write emits, because the request decoder subtracts it from the advertised
// length. The value "user" gives 17 + 4 + 2 = 23.
std::size_t Cookie::size() const { return kCookiePrefix.size() + value.size() + 2; }

marlrdp_core::DecodeResult<std::optional<RoutingToken>> RoutingToken::read(marlrdp_core::ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto v, read_nego_data(src, "RoutingToken", kRoutingTokenPrefix));
    if (!v) return std::nullopt;
    return RoutingToken{std::move(*v)};
}
marlrdp_core::EncodeResult<void> RoutingToken::write(marlrdp_core::WriteCursor& dst) const {
    return write_nego_data(dst, "RoutingToken", kRoutingTokenPrefix, value);
}
std::size_t RoutingToken::size() const { return kRoutingTokenPrefix.size() + value.size() + 2; }

marlrdp_core::DecodeResult<std::optional<NegoRequestData>> read_nego_request_data(marlrdp_core::ReadCursor& src) {
    // A miss leaves the cursor in place, so the cookie reader starts from the same byte. A line
    // that has the token prefix but is malformed ends the decode here, without trying the cookie.
    MARLRDP_TRY_ASSIGN(auto token, RoutingToken::read(src));
    if (token) return NegoRequestData{std::move(*token)};
    MARLRDP_TRY_ASSIGN(auto cookie, Cookie::read(src));
    if (cookie) return NegoRequestData{std::move(*cookie)};
    return std::nullopt;
}

marlrdp_core::EncodeResult<void> write_nego_request_data(marlrdp_core::WriteCursor& dst, const NegoRequestData& data) {
    return std::visit([&](const auto& d) { return d.write(dst); }, data);
}

std::size_t nego_request_data_size(const NegoRequestData& data) {
    return std::visit([](const auto& d) { return d.size(); }, data);
}

// Takes the text before the first CR LF as the token, with no prefix expected. On nullopt the
// cursor has not moved; on success it is past the CR LF.
std::optional<OpaqueRoutingToken> OpaqueRoutingToken::read(marlrdp_core::ReadCursor& src) {
    const auto rest = src.remaining_slice();
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        if (rest[i] == 0x0D && rest[i + 1] == 0x0A) {
            const auto token = rest.first(i);
            // A request without a token line starts with the negotiation type byte 0x01, which is
            // not printable. Such a request is rejected here even if the bytes 0x0D 0x0A turn up
            // later in it.
            if (token.empty() || !printable_ascii(token)) return std::nullopt;
            src.advance(i + 2);
            return OpaqueRoutingToken{std::string(reinterpret_cast<const char*>(token.data()), token.size())};
        }
    }
    return std::nullopt;
}

marlrdp_core::EncodeResult<void> OpaqueRoutingToken::write(marlrdp_core::WriteCursor& dst) const {
    if (value.empty() || value.size() > 238 || !printable_ascii(as_bytes(value))) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(
            "OpaqueRoutingToken", "value", "must contain 1 to 238 printable ASCII bytes", std::nullopt));
    }
    // Uses the shared line writer, which checks the space and appends the CR LF.
    return write_nego_data(dst, "RoutingToken", "", value);
}

marlrdp_core::DecodeResult<CorrelationInfo> CorrelationInfo::read(marlrdp_core::ReadCursor& src) {
    // Covers all reads below in one check: a four-byte header, the 16-byte id and 16 reserved
    // bytes.
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::nego::CorrelationInfo::read", src, kSize);
    const std::uint8_t type = src.read_u8();
    const std::uint8_t flags = src.read_u8();
    const std::uint16_t length = src.read_u16();
    if (type != 0x06 || flags != 0 || length != kSize) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "RDP_NEG_CORRELATION_INFO", "header", "contains invalid type, flags, or length", src.pos()));
    }
    CorrelationInfo info;
    info.correlation_id = src.read_array<16>();
    const auto reserved = src.read_array<16>();
    // Nonzero reserved bytes are refused rather than dropped; write always emits zeros in this
    // place.
    for (auto b : reserved) {
        if (b != 0) {
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>("RDP_NEG_CORRELATION_INFO", "reserved", "must be zero", src.pos()));
        }
    }
    return info;
}

marlrdp_core::EncodeResult<void> CorrelationInfo::write(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::nego::CorrelationInfo::write", dst, kSize);
    dst.write_u8(0x06);
    dst.write_u8(0);
    dst.write_u16(static_cast<std::uint16_t>(kSize));
    dst.write_array(correlation_id);
    dst.write_array(std::array<std::uint8_t, 16>{});
    return {};
}

marlrdp_core::EncodeResult<void> ConnectionRequest::encode_after_nego_data(marlrdp_core::WriteCursor& dst,
                                                                           RequestFlags flags,
                                                                           SecurityProtocol protocol,
                                                                           const std::optional<CorrelationInfo>& info) {
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::nego::ConnectionRequest::encode_after_nego_data", dst, 8);
    // The presence bit follows info, whatever the caller had set, so the flag and the bytes after
    // the block always agree. flags is a by-value copy, so the caller's object keeps its own bits.
    flags.set(RequestFlag::CORRELATION_INFO_PRESENT, info.has_value());
    dst.write_u8(0x01);
    dst.write_u8(flags.bits());
    // The length counts only this eight-byte block, even when correlation info follows it. For the
    // same reason the size check above asks for eight bytes and info->write makes its own.
    dst.write_u16(8);
    dst.write_u32(protocol.bits());
    if (info) MARLRDP_TRY_VOID(info->write(dst));
    return {};
}

// left is the part of the advertised variable length that remains after any text line. Both
// request decoders end here, so a change affects them both.
marlrdp_core::DecodeResult<NegoRequestTail> ConnectionRequest::decode_after_nego_data(marlrdp_core::ReadCursor& src,
                                                                                      std::size_t left) {
    // A client may send no negotiation block at all, and that yields the default tail. From 1 to 7
    // bytes is a cut-off block and an error.
    if (left == 0) return NegoRequestTail{};
    if (left < 8) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            kRequestContext, "TPDU header variable part", "has a truncated negotiation request", std::nullopt));
    }
    MARLRDP_ENSURE_SIZE(kRequestContext, src, 8);
    const std::uint8_t type = src.read_u8();
    if (type != 0x01) {
        return std::unexpected(marlrdp_core::unexpected_message_type<DecodeError>(kRequestContext, type, src.pos()));
    }
    NegoRequestTail tail;
    tail.flags = RequestFlags::from_bits(src.read_u8());
    const std::uint16_t length = src.read_u16();
    if (length != 8) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(kRequestContext, "length", "must be eight bytes", src.pos()));
    }
    tail.protocol = SecurityProtocol::from_bits(src.read_u32());
    if (tail.flags.contains(RequestFlag::CORRELATION_INFO_PRESENT)) {
        // The flag promises exactly one correlation record after the block, so both a missing
        // record and extra bytes are refused before anything more is read.
        if (left != 8 + CorrelationInfo::kSize) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                kRequestContext, "TPDU header variable part", "has invalid correlation information length",
                std::nullopt));
        }
        MARLRDP_TRY_ASSIGN(tail.correlation_info, CorrelationInfo::read(src));
    } else if (left != 8) {
        // With the flag clear the block must be all that is left; 12 bytes, for example, would
        // mean four unexplained ones.
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            kRequestContext, "TPDU header variable part", "has unexpected trailing data", std::nullopt));
    }
    return tail;
}

marlrdp_core::DecodeResult<ConnectionRequest> ConnectionRequest::x224_body_decode(marlrdp_core::ReadCursor& src,
                                                                                  const tpkt::TpktHeader&,
                                                                                  const tpdu::TpduHeader& tpdu) {
    std::size_t v = tpdu.variable_part_size();
    MARLRDP_ENSURE_SIZE(
        "<marlrdp_pdu::nego::ConnectionRequest as marlrdp_pdu::x224::X224Pdu<'_>>::x224_body_decode", src, v);
    MARLRDP_TRY_ASSIGN(auto nego_data, read_nego_request_data(src));
    if (nego_data) {
        // Computed from the parsed value, not from cursor positions. It equals the bytes consumed
        // because prefix, value and CR LF are all counted.
        const std::size_t line = nego_request_data_size(*nego_data);
        // The line reader searches all remaining input and not just the v advertised bytes, so the
        // line can turn out longer than v. Without this test the unsigned subtraction below would
        // wrap to a huge count.
        if (v < line) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                kRequestContext, "TPDU header variable part", "advertised size too small", std::nullopt));
        }
        // With v = 31 and the cookie value "user", the line takes 23 and leaves 8: a negotiation
        // block without correlation info.
        v -= line;
    }
    MARLRDP_TRY_ASSIGN(auto tail, decode_after_nego_data(src, v));
    return ConnectionRequest{std::move(nego_data), tail.flags, tail.protocol, tail.correlation_info};
}

marlrdp_core::EncodeResult<void> ConnectionRequest::x224_body_encode(marlrdp_core::WriteCursor& dst) const {
    if (nego_data) MARLRDP_TRY_VOID(write_nego_request_data(dst, *nego_data));
    return encode_after_nego_data(dst, flags, protocol, correlation_info);
}

std::size_t ConnectionRequest::tpdu_header_variable_part_size() const {
    // The 8 is unconditional because the encoder always writes the negotiation block. A request
    // that was decoded without one therefore becomes eight bytes longer when encoded again.
    return (nego_data ? nego_request_data_size(*nego_data) : 0) + 8 + (correlation_info ? CorrelationInfo::kSize : 0);
}

marlrdp_core::DecodeResult<ConnectionRequestWithOpaqueRoutingToken>
ConnectionRequestWithOpaqueRoutingToken::x224_body_decode(marlrdp_core::ReadCursor& src, const tpkt::TpktHeader&,
                                                          const tpdu::TpduHeader& tpdu) {
    const std::size_t v = tpdu.variable_part_size();
    MARLRDP_ENSURE_SIZE(
        "<marlrdp_pdu::nego::ConnectionRequestWithOpaqueRoutingToken as marlrdp_pdu::x224::X224Pdu<'_>>::x224_body_decode",
        src, v);
    const std::size_t start = src.pos();
    auto token = OpaqueRoutingToken::read(src);
    // The line is mandatory for this type, whereas ConnectionRequest carries on without one. The
    // reader does not say why it failed, so the error points to where the token should have
    // started.
    if (!token) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(kOpaqueContext, "routingToken",
                                                                        "missing opaque routing token", start));
    }
    // Guards the subtraction in the call below, since the token search is not limited to v either.
    if (v < token->size()) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            kOpaqueContext, "TPDU header variable part", "advertised size too small", src.pos()));
    }
    MARLRDP_TRY_ASSIGN(auto tail, ConnectionRequest::decode_after_nego_data(src, v - token->size()));
    return ConnectionRequestWithOpaqueRoutingToken{std::move(*token), tail.flags, tail.protocol, tail.correlation_info};
}

marlrdp_core::EncodeResult<void> ConnectionRequestWithOpaqueRoutingToken::x224_body_encode(
    marlrdp_core::WriteCursor& dst) const {
    MARLRDP_TRY_VOID(token.write(dst));
    return ConnectionRequest::encode_after_nego_data(dst, flags, protocol, correlation_info);
}

std::size_t ConnectionRequestWithOpaqueRoutingToken::tpdu_header_variable_part_size() const {
    return token.size() + 8 + (correlation_info ? CorrelationInfo::kSize : 0);
}

marlrdp_core::DecodeResult<ConnectionConfirm> ConnectionConfirm::x224_body_decode(marlrdp_core::ReadCursor& src,
                                                                                  const tpkt::TpktHeader&,
                                                                                  const tpdu::TpduHeader& tpdu) {
    constexpr std::string_view ctx =
        "<marlrdp_pdu::nego::ConnectionConfirm as marlrdp_pdu::x224::X224Pdu<'_>>::x224_body_decode";
    const std::size_t v = tpdu.variable_part_size();
    MARLRDP_ENSURE_SIZE(ctx, src, v);
    // A confirm with no variable part is accepted as a default Response, matching the request
    // side, where the block may also be absent.
    if (v == 0) return ConnectionConfirm{Response{}};
    MARLRDP_ENSURE_SIZE(ctx, src, 8);
    const std::uint8_t type = src.read_u8();
    if (type == 0x02) {
        Response r;
        r.flags = ResponseFlags::from_bits(src.read_u8());
        src.advance(2);
        r.protocol = SecurityProtocol::from_bits(src.read_u32());
        return ConnectionConfirm{r};
    }
    if (type == 0x03) {
        // Skips one flags byte and the two-byte length, so the failure code is read from offset 4,
        // the same place where a response has its protocol.
        src.advance(3);
        return ConnectionConfirm{Failure{FailureCode{src.read_u32()}}};
    }
    return std::unexpected(marlrdp_core::unexpected_message_type<DecodeError>(X224_NAME, type, src.pos()));
}

marlrdp_core::EncodeResult<void> ConnectionConfirm::x224_body_encode(marlrdp_core::WriteCursor& dst) const {
    // One check is enough because both branches write exactly eight bytes.
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::nego::ConnectionConfirm::x224_body_encode", dst, 8);
    if (const auto* r = std::get_if<Response>(&value)) {
        dst.write_u8(0x02);
        dst.write_u8(r->flags.bits());
        dst.write_u16(8);
        dst.write_u32(r->protocol.bits());
    } else {
        dst.write_u8(0x03);
        dst.write_u8(0);
        dst.write_u16(8);
        // Relies on Response and Failure being the only alternatives; with a third one, std::get
        // would throw here.
        dst.write_u32(std::get<Failure>(value).code.value);
    }
    return {};
}

}  // namespace marlrdp_pdu::nego
