/*
 * Builds the text of a security error from the fixed name of its status and, when there is one,
 * its description.
 */
#include "marlrdp-ntlm/security_error.h"

namespace marlrdp_ntlm {

std::string_view security_status_name(SecurityStatus status) {
    switch (status) {
        case SecurityStatus::InternalError: return "internal error";
        case SecurityStatus::InvalidToken: return "invalid token";
        case SecurityStatus::InvalidParameter: return "invalid parameter";
        case SecurityStatus::MessageAltered: return "message altered";
        case SecurityStatus::OutOfSequence: return "out of sequence";
        case SecurityStatus::LogonDenied: return "logon denied";
        case SecurityStatus::UnsupportedFunction: return "unsupported function";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "unknown";
}

std::string SecurityErrorKind::to_string() const {
    std::string out(security_status_name(status));
    // With no description the separator is dropped too, leaving just "invalid token", for example.
    if (!description.empty()) {
        out += ": ";
        out += description;
    }
    return out;
}

}  // namespace marlrdp_ntlm
