// The server name the service principal name is formed from: the connection's host text with a
// port removed ("rdp.example:3389" -> "rdp.example", "[2001:DB8::1]:3389" -> "2001:db8::1").
#pragma once

#include <string>
#include <string_view>

namespace marlrdp_connector::credssp {

std::string sanitize_server_name(std::string_view text);

class ServerName {
public:
    explicit ServerName(std::string_view text) : name_(sanitize_server_name(text)) {}
    explicit ServerName(const std::string& text) : name_(sanitize_server_name(text)) {}
    explicit ServerName(std::string&& text) : name_(sanitize_server_name(text)) {}
    explicit ServerName(const char* text) : name_(sanitize_server_name(text)) {}
    const std::string& as_str() const { return name_; }
    bool operator==(const ServerName&) const = default;

private:
    std::string name_;
};

}  // namespace marlrdp_connector::credssp
