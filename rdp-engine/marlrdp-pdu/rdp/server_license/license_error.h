// Errors of the licensing codecs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marlrdp-core/error.h"
#include "marlrdp-error/error.h"

namespace marlrdp_pdu::rdp::server_license {

// "the server returned unexpected error: {debug form of the message}", "invalid x509 certificate", ...
class ServerLicenseError final : public marlrdp_error::Source {
public:
    enum class Kind {
        InvalidX509Certificate,   // the chain does not parse or its leaf has no RSA key; carries the leaf bytes
        InvalidServerCertificate, // no certificate, or a proprietary certificate that does not parse
        UnexpectedError,          // a licensing error message the exchange cannot go on after
        InvalidMac,               // a MAC from the server does not match the decrypted data
        RsaFailure,               // the premaster secret could not be encrypted
        RandomFailure,            // the secure random generator failed
        Pdu,                      // licensing data that does not decode; carries the decode error
    };

    static ServerLicenseError invalid_x509_certificate(std::vector<std::uint8_t> cert_der, std::string reason);
    static ServerLicenseError invalid_server_certificate(std::string reason);
    static ServerLicenseError unexpected_error(std::string message_debug);
    static ServerLicenseError invalid_mac();
    static ServerLicenseError rsa_failure();
    static ServerLicenseError random_failure();
    static ServerLicenseError pdu(marlrdp_core::DecodeError error);

    ServerLicenseError(const ServerLicenseError& other);
    ServerLicenseError& operator=(const ServerLicenseError& other);
    ServerLicenseError(ServerLicenseError&&) noexcept = default;
    ServerLicenseError& operator=(ServerLicenseError&&) noexcept = default;
    ~ServerLicenseError() override = default;

    Kind kind() const { return kind_; }
    // The certificate bytes of an InvalidX509Certificate error.
    const std::vector<std::uint8_t>& certificate_der() const { return cert_der_; }
    const std::string& detail() const { return detail_; }

    std::string to_string() const override;
    const marlrdp_error::Source* source() const override;
    std::unique_ptr<marlrdp_error::Source> clone_source() const override;

private:
    ServerLicenseError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
    std::vector<std::uint8_t> cert_der_;
    std::optional<marlrdp_core::DecodeError> pdu_error_;
};

}  // namespace marlrdp_pdu::rdp::server_license
