// The optional Kerberos settings of CredSSP and the small URL form their KDC address takes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "marlrdp-connector/connector_error.h"
#include "marlrdp-error/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_connector::credssp {

// "scheme://host[:port][/path]"; the host may be an IPv6 address in brackets.
struct Url {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::string to_string() const;
    bool operator==(const Url&) const = default;
};

class UrlParseError final : public marlrdp_error::Source {
public:
    explicit UrlParseError(std::string message) : message_(std::move(message)) {}
    std::string to_string() const override { return message_; }
    std::unique_ptr<marlrdp_error::Source> clone_source() const override { return std::make_unique<UrlParseError>(*this); }

private:
    std::string message_;
};

marlrdp_error::Result<Url, UrlParseError> parse_url(std::string_view text);

struct KerberosConfig {
    std::optional<Url> kdc_url;
    std::string client_computer_name;

    // Fails with a Custom error "invalid KDC URL" when the URL text does not parse.
    static ConnectorResult<KerberosConfig> make(std::optional<std::string_view> kdc_url, std::string client_computer_name);
};

}  // namespace marlrdp_connector::credssp
