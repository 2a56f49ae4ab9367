#include "marlrdp-connector/credssp/server_name.h"

#include <arpa/inet.h>

#include <optional>

namespace marlrdp_connector::credssp {
namespace {

bool is_port(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v <= 65535;
}

bool is_scope_id(std::string_view s) {
    if (s.empty() || s.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v <= 0xFFFFFFFFULL;
}

std::optional<std::string> ipv4_text(std::string_view s) {
    const std::string z(s);
    in_addr a{};
    if (inet_pton(AF_INET, z.c_str(), &a) != 1) return std::nullopt;
    char out[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &a, out, sizeof out)) return std::nullopt;
    return std::string(out);
}

// The RFC 5952 form: lower case, the longest run of two or more zero groups compressed.
std::optional<std::string> ipv6_text(std::string_view s) {
    const std::string z(s);
    in6_addr a{};
    if (inet_pton(AF_INET6, z.c_str(), &a) != 1) return std::nullopt;
    char out[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &a, out, sizeof out)) return std::nullopt;
    return std::string(out);
}

}  // namespace

std::string sanitize_server_name(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::string(text);

    // A socket address: IPv4:port or [IPv6(%scope)]:port.
    if (is_port(text.substr(colon + 1))) {
        const auto host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            auto inner = host.substr(1, host.size() - 2);
            if (auto pct = inner.find('%'); pct != std::string_view::npos) {
                if (!is_scope_id(inner.substr(pct + 1))) inner = {};
                else inner = inner.substr(0, pct);
            }
            if (!inner.empty())
                if (auto v6 = ipv6_text(inner)) return *v6;
        } else if (auto v4 = ipv4_text(host)) {
            return *v4;
        }
    }
    // A bare IPv6 address stays as it is.
    if (ipv6_text(text)) return std::string(text);
    // A bracketed IPv6 address without a port: cutting at its last colon would leave "[2001:db8:",
    // a name no server has, so it becomes the plain address text instead.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        if (auto v6 = ipv6_text(text.substr(1, text.size() - 2))) return *v6;
    }
    return std::string(text.substr(0, colon));
}

}  // namespace marlrdp_connector::credssp
