// The channel layer's error kind and its two wrappers.
//
//   return std::unexpected(marlrdp_pdu::pdu_decode_error("SvcProcessor::process", codec_error));
//   // "[SvcProcessor::process] decode error", with the codec error as source()
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "marlrdp-error/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_pdu {

struct PduErrorKind {
    enum class Case { Encode, Decode, Other };
    Case kind = Case::Other;
    std::string_view description;  // Other only; static text

    static PduErrorKind encode() { return {Case::Encode, {}}; }
    static PduErrorKind decode() { return {Case::Decode, {}}; }
    static PduErrorKind other(std::string_view description) { return {Case::Other, description}; }

    std::string to_string() const;
    std::string debug_string() const;
    bool operator==(const PduErrorKind&) const = default;
};

using PduError = marlrdp_error::Error<PduErrorKind>;
template <typename T>
using PduResult = marlrdp_error::Result<T, PduError>;

// PduErrorExt: a Decode / Encode channel error with `source` attached as its cause.
template <typename S>
PduError pdu_decode_error(std::string_view context, S&& source) {
    PduError e(context, PduErrorKind::decode());
    e.with_source(std::forward<S>(source));
    return e;
}
template <typename S>
PduError pdu_encode_error(std::string_view context, S&& source) {
    PduError e(context, PduErrorKind::encode());
    e.with_source(std::forward<S>(source));
    return e;
}
inline PduError pdu_other_error(std::string_view context, std::string_view description) {
    return PduError(context, PduErrorKind::other(description));
}

}  // namespace marlrdp_pdu
