/*
 * Decodes the Save Session Info PDU from a cursor into a typed value. SaveSessionInfoPdu::decode
 * reads a 32-bit type, hands the cursor to the reader for that layout and stores the result in the
 * variant. The readers share the caller's cursor, so fields must be consumed in wire order, with a
 * size check ahead of the reads it covers. The first failure is returned at once and leaves the
 * cursor where reading stopped.
 */
#include "marlrdp-pdu/rdp/session_info.h"

#include "marlrdp-pdu/rdp/detail/text.h"

namespace marlrdp_pdu::rdp::session_info {

using marlrdp_core::DecodeError;

namespace {

constexpr std::string_view CTX = "SaveSessionInfoPdu::decode";
// 4 + 52 + 4 + 512 + 4 = 576: two lengths, two fixed-width strings and the session id.
constexpr std::size_t LOGON_INFO_V1_SIZE = 576;
// 2 + 4 + 4 + 4 + 4 = 18: version, size, session id and the two string lengths.
constexpr std::size_t LOGON_INFO_V2_FIXED = 18;
constexpr std::size_t LOGON_INFO_V2_PAD = 558;
constexpr std::size_t PLAIN_NOTIFY_PAD = 576;

// Uses the one shared CTX, so errors raised in the helpers also name SaveSessionInfoPdu::decode.
DecodeError invalid(std::string_view field, std::string_view reason, std::size_t pos) {
    return marlrdp_core::invalid_field<DecodeError>(CTX, field, reason, pos);
}

DecodeResult<LogonInfoVersion1> decode_v1(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, LOGON_INFO_V1_SIZE);
    LogonInfoVersion1 info;
    const std::uint32_t cb_domain = src.read_u32();
    // The full 52 bytes are consumed whatever cb_domain says, which keeps the user name at its
    // fixed offset. The length only selects a prefix: 8 means the first 8 bytes, or four UTF-16
    // units.
    auto domain = src.read_slice(52);
    const std::uint32_t cb_user = src.read_u32();
    auto user = src.read_slice(512);
    // Must come before first(), which is undefined for a count beyond the span. A length equal to
    // the field width is accepted.
    if (cb_domain > 52) return std::unexpected(invalid("cbDomain", "longer than its field", src.pos()));
    if (cb_user > 512) return std::unexpected(invalid("cbUserName", "longer than its field", src.pos()));
    info.domain = detail::utf16le_to_utf8(domain.first(cb_domain));
    info.user_name = detail::utf16le_to_utf8(user.first(cb_user));
    info.session_id = src.read_u32();
    return info;
}

DecodeResult<LogonInfoVersion2> decode_v2(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, LOGON_INFO_V2_FIXED + LOGON_INFO_V2_PAD);
    LogonInfoVersion2 info;
    src.advance(2);  // Version
    src.advance(4);  // Size
    info.session_id = src.read_u32();
    const std::uint32_t cb_domain = src.read_u32();
    const std::uint32_t cb_user = src.read_u32();
    src.advance(LOGON_INFO_V2_PAD);
    // The strings follow the pad and their lengths come from the wire, so each gets its own check.
    // The user name is checked only after the domain is consumed, because that shortens what
    // remains.
    MARLRDP_ENSURE_SIZE(CTX, src, cb_domain);
    info.domain = detail::utf16le_to_utf8(src.read_slice(cb_domain));
    MARLRDP_ENSURE_SIZE(CTX, src, cb_user);
    info.user_name = detail::utf16le_to_utf8(src.read_slice(cb_user));
    return info;
}

DecodeResult<LogonInfoExtended> decode_extended(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 6);
    LogonInfoExtended info;
    src.advance(2);  // Length: not used for bounds
    info.present_fields_flags = src.read_u32();
    // Optional fields appear in flag order, cookie before logon errors, so these blocks cannot be
    // swapped. A clear bit leaves its optional empty.
    if (info.present_fields_flags & LogonExFlags::AUTO_RECONNECT_COOKIE) {
        MARLRDP_ENSURE_SIZE(CTX, src, 4);
        const std::uint32_t cb = src.read_u32();
        if (cb != ServerAutoReconnect::SIZE) {
            return std::unexpected(invalid("cbFieldData", "invalid auto-reconnect cookie length", src.pos()));
        }
        MARLRDP_ENSURE_SIZE(CTX, src, ServerAutoReconnect::SIZE);
        const std::uint32_t cb_len = src.read_u32();
        const std::uint32_t version = src.read_u32();
        // The size is sent twice, and this second copy counts itself: 4 + 4 + 4 + 16 = 28.
        if (cb_len != ServerAutoReconnect::SIZE) {
            return std::unexpected(invalid("cbLen", "invalid auto-reconnect packet length", src.pos()));
        }
        if (version != 1) return std::unexpected(invalid("Version", "unsupported auto-reconnect version", src.pos()));
        ServerAutoReconnect arc;
        arc.logon_id = src.read_u32();
        arc.random_bits = src.read_array<16>();
        info.auto_reconnect = arc;
    }
    if (info.present_fields_flags & LogonExFlags::LOGON_ERRORS) {
        MARLRDP_ENSURE_SIZE(CTX, src, 4);
        const std::uint32_t cb = src.read_u32();
        if (cb != 8) return std::unexpected(invalid("cbFieldData", "invalid logon errors length", src.pos()));
        MARLRDP_ENSURE_SIZE(CTX, src, 8);
        LogonErrorsInfo errors;
        errors.error_type = src.read_u32();
        errors.error_data = src.read_u32();
        info.errors_info = errors;
    }
    // The 570-byte pad follows; servers are not consistent about it, so it is skipped when present.
    src.advance(src.remaining() < 570 ? src.remaining() : 570);
    return info;
}

}  // namespace

DecodeResult<SaveSessionInfoPdu> SaveSessionInfoPdu::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 4);
    const std::uint32_t type = src.read_u32();
    SaveSessionInfoPdu pdu;
    switch (type) {
        case 0: {
            MARLRDP_TRY_ASSIGN(auto v1, decode_v1(src));
            pdu.info_data.value = std::move(v1);
            break;
        }
        case 1: {
            MARLRDP_TRY_ASSIGN(auto v2, decode_v2(src));
            pdu.info_data.value = std::move(v2);
            break;
        }
        case 2:
            MARLRDP_ENSURE_SIZE(CTX, src, PLAIN_NOTIFY_PAD);
            src.advance(PLAIN_NOTIFY_PAD);
            pdu.info_data.value = PlainNotify{};
            break;
        case 3: {
            MARLRDP_TRY_ASSIGN(auto ex, decode_extended(src));
            pdu.info_data.value = std::move(ex);
            break;
        }
        // Rejecting other values here means that only 0 to 3 reach the cast below, each with a
        // matching InfoType.
        default:
            return std::unexpected(invalid("infoType", "unsupported info type", src.pos()));
    }
    pdu.info_type = static_cast<InfoType>(type);
    return pdu;
}

}  // namespace marlrdp_pdu::rdp::session_info
