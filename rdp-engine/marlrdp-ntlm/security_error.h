// The errors of the security package (NTLM and the CredSSP client built on it).
//
// Texts never carry a password, a key or any other secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marlrdp-error/error.h"

namespace marlrdp_ntlm {

enum class SecurityStatus : std::uint8_t {
    InternalError,        // a cryptographic primitive failed (random source, digest)
    InvalidToken,         // a peer message that does not parse
    InvalidParameter,     // a value we were given cannot be used
    MessageAltered,       // a signature or a public-key binding that does not verify
    OutOfSequence,        // a call or message that does not fit the exchange's state
    LogonDenied,          // the peer refused the credentials
    UnsupportedFunction,  // a package or credential kind this build does not carry
};

std::string_view security_status_name(SecurityStatus status);

struct SecurityErrorKind {
    SecurityStatus status = SecurityStatus::InternalError;
    std::string description;

    // "{status name}: {description}"
    std::string to_string() const;
    bool operator==(const SecurityErrorKind&) const = default;
};

using SecurityError = marlrdp_error::Error<SecurityErrorKind>;

inline SecurityError security_error(std::string_view context, SecurityStatus status, std::string description,
                                    std::source_location location = std::source_location::current()) {
    return SecurityError(context, SecurityErrorKind{status, std::move(description)}, location);
}

}  // namespace marlrdp_ntlm
