// The error of the active session: marlrdp_error::Error of SessionErrorKind, returned in a
// SessionResult<T> (a [[nodiscard]] marlrdp_error::Result, as the connector and PDU layers return).
//
//   return std::unexpected(session_decode(codec_error));                // "[decode error] decode error"
//   return std::unexpected(session_general("no RFX channel found"));    // "[no RFX channel found] general error"
//   return std::unexpected(session_reason("X224", "truncated Share Control PDU length"));
//   return std::unexpected(session_custom("decode block", codec_error)); // "[decode block] custom error"
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "marlrdp-core/error.h"
#include "marlrdp-error/error.h"
#include "marlrdp-error/result.h"
#include "marlrdp-pdu/pdu_error.h"

namespace marlrdp_session {

struct SessionErrorKind {
    enum class Case { Pdu, Encode, Decode, BulkDecompression, InvalidBitmapSourceLength, Reason, General, Custom };
    Case kind = Case::General;
    // Pdu, Encode, Decode and BulkDecompression: the wrapped error (shared, never changed).
    std::shared_ptr<const marlrdp_error::Source> inner;
    // Reason: the text.
    std::string reason_text;
    // BulkDecompression: the failed update's header values.
    std::uint8_t update_code = 0;
    std::uint8_t compression_byte = 0;

    static SessionErrorKind pdu(marlrdp_pdu::PduError e);
    static SessionErrorKind encode(marlrdp_core::EncodeError e);
    static SessionErrorKind decode(marlrdp_core::DecodeError e);
    static SessionErrorKind bulk_decompression(std::uint8_t update_code, std::uint8_t compression_byte,
                                               std::string error_text);
    static SessionErrorKind invalid_bitmap_source_length() { return {Case::InvalidBitmapSourceLength, nullptr, {}}; }
    static SessionErrorKind reason(std::string text) { return {Case::Reason, nullptr, std::move(text)}; }
    static SessionErrorKind general() { return {Case::General, nullptr, {}}; }
    static SessionErrorKind custom() { return {Case::Custom, nullptr, {}}; }

    std::string to_string() const;
    std::string debug_string() const;
    const marlrdp_error::Source* cause() const;
};

using SessionError = marlrdp_error::Error<SessionErrorKind>;
template <typename T>
using SessionResult = marlrdp_error::Result<T, SessionError>;

// The session's constructors; each records the caller's position.
SessionError session_pdu(marlrdp_pdu::PduError e, std::source_location loc = std::source_location::current());
SessionError session_encode(marlrdp_core::EncodeError e, std::source_location loc = std::source_location::current());
SessionError session_decode(marlrdp_core::DecodeError e, std::source_location loc = std::source_location::current());
// A decode error under another context than "decode error" (for example "FastPathUpdate").
SessionError session_decode_in(std::string_view context, marlrdp_core::DecodeError e,
                               std::source_location loc = std::source_location::current());
SessionError session_general(std::string_view context, std::source_location loc = std::source_location::current());
SessionError session_reason(std::string_view context, std::string text,
                            std::source_location loc = std::source_location::current());
template <typename S>
requires std::derived_from<std::remove_cvref_t<S>, marlrdp_error::Source> SessionError
session_custom(std::string_view context, S&& source, std::source_location loc = std::source_location::current()) {
    SessionError e(context, SessionErrorKind::custom(), loc);
    e.with_source(std::forward<S>(source));
    return e;
}
// Custom with a plain-text cause (errors of the codecs that are not themselves error values).
SessionError session_custom_text(std::string_view context, std::string cause,
                                 std::source_location loc = std::source_location::current());

// "[{context}] {kind}" with every cause after it, for logs and test messages.
std::string report(const SessionError& e);

}  // namespace marlrdp_session
