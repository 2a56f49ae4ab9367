/*
 * Builds the errors of the active session and turns them into text. A session_* function pairs a
 * context string with a SessionErrorKind and the caller's location. A wrapped PDU, encode or
 * decode error moves to the heap behind a shared pointer to const, so copies of a kind share one
 * cause. That pointer feeds debug_string and cause, while report leaves the walk along the causes
 * to marlrdp_error.
 */
#include "marlrdp-session/session_error.h"

namespace marlrdp_session {

SessionErrorKind SessionErrorKind::pdu(marlrdp_pdu::PduError e) {
    return {Case::Pdu, std::make_shared<marlrdp_pdu::PduError>(std::move(e)), {}};
}
SessionErrorKind SessionErrorKind::encode(marlrdp_core::EncodeError e) {
    return {Case::Encode, std::make_shared<marlrdp_core::EncodeError>(std::move(e)), {}};
}
SessionErrorKind SessionErrorKind::decode(marlrdp_core::DecodeError e) {
    return {Case::Decode, std::make_shared<marlrdp_core::DecodeError>(std::move(e)), {}};
}
// The decompressor's error arrives as plain text, so it is wrapped in a MessageSource to give
// cause() a Source to return. The braces fill only the first three members; the two header values
// are set afterwards.
SessionErrorKind SessionErrorKind::bulk_decompression(std::uint8_t update_code, std::uint8_t compression_byte,
                                                      std::string error_text) {
    SessionErrorKind k{
        Case::BulkDecompression, std::make_shared<marlrdp_error::MessageSource>(std::move(error_text)), {}};
    k.update_code = update_code;
    k.compression_byte = compression_byte;
    return k;
}

// Only Reason puts its own text in the label: reason("bad length") gives "reason: bad length". For
// a wrapped error the detail stays out of the label and has to be read through cause().
std::string SessionErrorKind::to_string() const {
    switch (kind) {
        case Case::Pdu:
            return "PDU error";
        case Case::Encode:
            return "encode error";
        case Case::Decode:
            return "decode error";
        case Case::BulkDecompression:
            return "fast-path bulk decompression error";
        case Case::InvalidBitmapSourceLength:
            return "invalid bitmap source length";
        case Case::Reason:
            return "reason: " + reason_text;
        case Case::General:
            return "general error";
        case Case::Custom:
            return "custom error";
    }
    // Reached only if kind holds a value outside the enumerators; the function still has to return
    // something then.
    return "general error";
}

std::string SessionErrorKind::debug_string() const {
    // inner is null for the kinds built without a wrapped error, so it is tested before use.
    const std::string in = inner ? inner->to_string() : std::string();
    switch (kind) {
        case Case::Pdu:
            return "Pdu(" + in + ")";
        case Case::Encode:
            return "Encode(" + in + ")";
        case Case::Decode:
            return "Decode(" + in + ")";
        case Case::BulkDecompression:
            return "BulkDecompression { update_code: " + std::to_string(update_code) +
                   ", compression: " + std::to_string(compression_byte) + ", error: " + in + " }";
        case Case::InvalidBitmapSourceLength:
            return "InvalidBitmapSourceLength";
        case Case::Reason:
            return "Reason(\"" + reason_text + "\")";
        case Case::General:
            return "General";
        case Case::Custom:
            return "Custom";
    }
    return "General";
}

// The pointer is borrowed: it stays valid only while this kind, or a copy sharing inner, is alive.
// Null means there is no wrapped error.
const marlrdp_error::Source* SessionErrorKind::cause() const { return inner.get(); }

SessionError session_pdu(marlrdp_pdu::PduError e, std::source_location loc) {
    return SessionError("payload error", SessionErrorKind::pdu(std::move(e)), loc);
}
SessionError session_encode(marlrdp_core::EncodeError e, std::source_location loc) {
    return SessionError("encode error", SessionErrorKind::encode(std::move(e)), loc);
}
SessionError session_decode(marlrdp_core::DecodeError e, std::source_location loc) {
    return SessionError("decode error", SessionErrorKind::decode(std::move(e)), loc);
}
SessionError session_decode_in(std::string_view context, marlrdp_core::DecodeError e, std::source_location loc) {
    return SessionError(context, SessionErrorKind::decode(std::move(e)), loc);
}
SessionError session_general(std::string_view context, std::source_location loc) {
    return SessionError(context, SessionErrorKind::general(), loc);
}
SessionError session_reason(std::string_view context, std::string text, std::source_location loc) {
    return SessionError(context, SessionErrorKind::reason(std::move(text)), loc);
}
// The Custom kind has no inner, so the text is attached to the Error itself through with_source,
// as session_custom does with a typed source.
SessionError session_custom_text(std::string_view context, std::string cause, std::source_location loc) {
    SessionError e(context, SessionErrorKind::custom(), loc);
    e.with_source(marlrdp_error::MessageSource(std::move(cause)));
    return e;
}

std::string report(const SessionError& e) { return marlrdp_error::report_chain(e); }

}  // namespace marlrdp_session
