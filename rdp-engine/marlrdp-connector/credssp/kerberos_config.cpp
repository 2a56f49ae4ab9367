/*
 * Parses the KDC address into a Url, prints a Url back as text, and builds the KerberosConfig that
 * carries it. parse_url cuts the text at "://", then at the first slash, and then splits host from
 * port, with bracketed hosts handled apart because their colons belong to the address. Each
 * refusal is a UrlParseError, which KerberosConfig::make turns into a connector error.
 */
#include "marlrdp-connector/credssp/kerberos_config.h"

#include <cctype>

#include "marlrdp-error/result.h"

namespace marlrdp_connector::credssp {

std::string Url::to_string() const {
    std::string out = scheme + "://";
    // A colon in the stored host means an IPv6 address, whose brackets parse_url removed; without
    // them the port could not be told apart.
    out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port) out += ":" + std::to_string(*port);
    out += path;
    return out;
}

marlrdp_error::Result<Url, UrlParseError> parse_url(std::string_view text) {
    const auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::unexpected(UrlParseError("relative URL without a base"));
    Url url;
    for (std::size_t i = 0; i < sep; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The first character must be a letter; digits, plus, minus and dot may only follow. The
        // scheme is stored in lower case, so "HTTPS" and "https" compare equal.
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::unexpected(UrlParseError("invalid scheme"));
        url.scheme += static_cast<char>(std::tolower(c));
    }
    auto rest = text.substr(sep + 3);
    const auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    // The path keeps its leading slash and stays empty when there is none, so to_string adds
    // nothing.
    if (slash != std::string_view::npos) url.path = std::string(rest.substr(slash));
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(UrlParseError("invalid IPv6 address"));
        url.host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::unexpected(UrlParseError("invalid port number"));
            port_text = after.substr(1);
            if (port_text.empty()) return std::unexpected(UrlParseError("invalid port number"));
        }
    } else {
        const auto colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) return std::unexpected(UrlParseError("invalid port number"));
        }
    }
    if (url.host.empty()) return std::unexpected(UrlParseError("empty host"));
    for (char c : url.host)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '@' || c == '#' || c == '?')
            return std::unexpected(UrlParseError("invalid domain character"));
    if (!port_text.empty()) {
        unsigned v = 0;
        for (char c : port_text) {
            // Testing v before it grows keeps it below 655360, so long digit strings cannot
            // overflow. "70000" passes every round and is caught by the check after the loop.
            if (c < '0' || c > '9' || v > 65535) return std::unexpected(UrlParseError("invalid port number"));
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v > 65535) return std::unexpected(UrlParseError("invalid port number"));
        url.port = static_cast<std::uint16_t>(v);
    }
    return url;
}

ConnectorResult<KerberosConfig> KerberosConfig::make(std::optional<std::string_view> kdc_url,
                                                      std::string client_computer_name) {
    KerberosConfig config;
    config.client_computer_name = std::move(client_computer_name);
    // No URL leaves kdc_url unset and is not an error.
    if (kdc_url) {
        MARLRDP_TRY_MAP(config.kdc_url, parse_url(*kdc_url), custom, "invalid KDC URL");
    }
    return config;
}

}  // namespace marlrdp_connector::credssp
