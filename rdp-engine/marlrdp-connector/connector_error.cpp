/*
 * Builds the connector's errors and turns them into text. The free functions at the end join a
 * context string and a source location to a ConnectorErrorKind, whose factories move a lower-level
 * error into shared ownership. When an error is read back, to_string leaves out the wrapped
 * error's text, debug_string includes it, and cause() exposes the wrapped error itself.
 */
#include "marlrdp-connector/connector_error.h"

#include <cstdio>

namespace marlrdp_connector {

std::string NegotiationFailure::to_string() const {
    switch (code_) {
        case 1: return "server requires Enhanced RDP Security with TLS or CredSSP";
        case 2: return "server only supports Standard RDP Security";
        case 3: return "server lacks valid authentication certificate";
        case 4: return "inconsistent security protocol flags";
        case 5: return "server requires Enhanced RDP Security with CredSSP";
        case 6: return "server requires Enhanced RDP Security with TLS and client certificate";
        default: {
            char buf[64];
            // The longest result is 46 characters plus the terminator, so it fits in buf; code 7
            // ends in 0x00000007.
            std::snprintf(buf, sizeof buf, "unknown negotiation failure (code: 0x%08x)", code_);
            return buf;
        }
    }
}

// Prints the code in decimal, while to_string prints an unknown code in hex: 16 appears here as 16
// and there as 0x00000010.
std::string NegotiationFailure::debug_string() const {
    return "NegotiationFailure(FailureCode(" + std::to_string(code_) + "))";
}

ConnectorErrorKind ConnectorErrorKind::encode(marlrdp_core::EncodeError e) {
    // The negotiation member is filler here; it is read only when kind is Case::Negotiation.
    return {Case::Encode, std::make_shared<marlrdp_core::EncodeError>(std::move(e)), {}, NegotiationFailure{0}};
}
ConnectorErrorKind ConnectorErrorKind::decode(marlrdp_core::DecodeError e) {
    return {Case::Decode, std::make_shared<marlrdp_core::DecodeError>(std::move(e)), {}, NegotiationFailure{0}};
}
// Takes ownership from the unique_ptr. A null pointer gives an empty inner, which debug_string
// prints as "Credssp()" and cause() returns as null.
ConnectorErrorKind ConnectorErrorKind::credssp(std::unique_ptr<marlrdp_error::Source> e) {
    return {Case::Credssp, std::shared_ptr<const marlrdp_error::Source>(std::move(e)), {}, NegotiationFailure{0}};
}
ConnectorErrorKind ConnectorErrorKind::reason(std::string text) {
    return {Case::Reason, nullptr, std::move(text), NegotiationFailure{0}};
}

std::string ConnectorErrorKind::to_string() const {
    switch (kind) {
        case Case::Encode: return "encode error";
        case Case::Decode: return "decode error";
        case Case::Credssp: return "CredSSP";
        case Case::Reason: return "reason: " + reason_text;
        case Case::AccessDenied: return "access denied";
        case Case::General: return "general error";
        case Case::Custom: return "custom error";
        case Case::Negotiation: return "negotiation failure: " + negotiation.to_string();
    }
    // Reached only if kind holds a value outside the listed cases.
    return "general error";
}

std::string ConnectorErrorKind::debug_string() const {
    switch (kind) {
        case Case::Encode: return "Encode(" + (inner ? inner->to_string() : std::string()) + ")";
        case Case::Decode: return "Decode(" + (inner ? inner->to_string() : std::string()) + ")";
        case Case::Credssp: return "Credssp(" + (inner ? inner->to_string() : std::string()) + ")";
        case Case::Reason: return "Reason(\"" + reason_text + "\")";
        case Case::AccessDenied: return "AccessDenied";
        case Case::General: return "General";
        case Case::Custom: return "Custom";
        case Case::Negotiation: return "Negotiation(" + negotiation.debug_string() + ")";
    }
    return "General";
}

// The returned pointer is borrowed: it points at the shared inner error or at this object's own
// negotiation member, so it must not outlive this object. Kinds that wrap nothing return null.
const marlrdp_error::Source* ConnectorErrorKind::cause() const {
    switch (kind) {
        case Case::Encode:
        case Case::Decode:
        case Case::Credssp: return inner.get();
        case Case::Negotiation: return &negotiation;
        default: return nullptr;
    }
}

ConnectorError encode(marlrdp_core::EncodeError e, std::source_location loc) {
    return ConnectorError("encode error", ConnectorErrorKind::encode(std::move(e)), loc);
}
ConnectorError decode(marlrdp_core::DecodeError e, std::source_location loc) {
    return ConnectorError("decode error", ConnectorErrorKind::decode(std::move(e)), loc);
}
ConnectorError general(std::string_view context, std::source_location loc) {
    return ConnectorError(context, ConnectorErrorKind::general(), loc);
}
// context goes to the ConnectorError itself, while text is stored in the kind and comes out of its
// to_string as "reason: " plus the text.
ConnectorError reason(std::string_view context, std::string text, std::source_location loc) {
    return ConnectorError(context, ConnectorErrorKind::reason(std::move(text)), loc);
}

std::string report(const ConnectorError& e) { return marlrdp_error::report_chain(e); }

}  // namespace marlrdp_connector
