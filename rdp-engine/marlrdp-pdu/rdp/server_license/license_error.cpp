/*
 * Builds, copies and words the one error type of the licensing exchange. The named factories go
 * through the private constructor, which sets the kind and the detail text; two of them then
 * attach a payload, certificate bytes or a decode error. Callers read the text through to_string
 * and follow source() to an underlying decode error.
 */
#include "marlrdp-pdu/rdp/server_license/license_error.h"

namespace marlrdp_pdu::rdp::server_license {

ServerLicenseError ServerLicenseError::invalid_x509_certificate(std::vector<std::uint8_t> cert_der, std::string reason) {
    ServerLicenseError e(Kind::InvalidX509Certificate, std::move(reason));
    e.cert_der_ = std::move(cert_der);
    return e;
}
ServerLicenseError ServerLicenseError::invalid_server_certificate(std::string reason) {
    return ServerLicenseError(Kind::InvalidServerCertificate, std::move(reason));
}
ServerLicenseError ServerLicenseError::unexpected_error(std::string message_debug) {
    return ServerLicenseError(Kind::UnexpectedError, std::move(message_debug));
}
ServerLicenseError ServerLicenseError::invalid_mac() { return ServerLicenseError(Kind::InvalidMac, {}); }
ServerLicenseError ServerLicenseError::rsa_failure() { return ServerLicenseError(Kind::RsaFailure, {}); }
ServerLicenseError ServerLicenseError::random_failure() { return ServerLicenseError(Kind::RandomFailure, {}); }
// The detail text stays empty because the cause travels as an object: to_string gives a general
// sentence and source() leads to the decode error itself.
ServerLicenseError ServerLicenseError::pdu(marlrdp_core::DecodeError error) {
    ServerLicenseError e(Kind::Pdu, {});
    e.pdu_error_.emplace(std::move(error));
    return e;
}

ServerLicenseError::ServerLicenseError(const ServerLicenseError& other)
    : Source(other), kind_(other.kind_), detail_(other.detail_), cert_der_(other.cert_der_), pdu_error_(other.pdu_error_) {}

ServerLicenseError& ServerLicenseError::operator=(const ServerLicenseError& other) {
    if (this != &other) {
        kind_ = other.kind_;
        detail_ = other.detail_;
        cert_der_ = other.cert_der_;
        pdu_error_ = other.pdu_error_;
    }
    return *this;
}

// The reason given for an x509 failure is left out of the text and can be read only through
// detail().
std::string ServerLicenseError::to_string() const {
    switch (kind_) {
        case Kind::InvalidX509Certificate: return "invalid x509 certificate";
        case Kind::InvalidServerCertificate: return "invalid server certificate: " + detail_;
        case Kind::UnexpectedError: return "the server returned unexpected error: " + detail_;
        case Kind::InvalidMac: return "the MAC sent by the server does not match its data";
        case Kind::RsaFailure: return "failed to encrypt the premaster secret with the server key";
        case Kind::RandomFailure: return "the secure random generator failed";
        case Kind::Pdu: return "invalid licensing data";
    }
    return {};
}

// The pointer refers into this object's own optional, so it is valid only while this error lives
// and is not reassigned. Kinds other than Pdu yield null.
const marlrdp_error::Source* ServerLicenseError::source() const {
    return pdu_error_ ? &*pdu_error_ : nullptr;
}

std::unique_ptr<marlrdp_error::Source> ServerLicenseError::clone_source() const {
    return std::make_unique<ServerLicenseError>(*this);
}

}  // namespace marlrdp_pdu::rdp::server_license
