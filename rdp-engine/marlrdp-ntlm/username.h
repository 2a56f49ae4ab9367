// User names as the security package takes them: an account name and an optional domain.
//
//   Username::parse("CORP\\jane")       -> account "jane", domain "CORP"   (split at the first '\')
//   Username::parse("jane@corp.example") -> account "jane", domain "corp.example" (split at the last '@')
//   Username::parse("jane")             -> account "jane", no domain
//   Username::make("jane", "CORP")       -> account "jane", domain "CORP"
// A part that still holds '@' or '\' after the split is refused.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "marlrdp-error/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_ntlm {

// The refusal of a user name. The text names the offending part, never the name itself.
class UsernameError final : public marlrdp_error::Source {
public:
    explicit UsernameError(std::string message) : message_(std::move(message)) {}
    std::string to_string() const override { return message_; }
    std::unique_ptr<marlrdp_error::Source> clone_source() const override {
        return std::make_unique<UsernameError>(*this);
    }

private:
    std::string message_;
};

enum class UsernameFormat : std::uint8_t { DownLevelLogonName, UserPrincipalName };

class Username {
public:
    static marlrdp_error::Result<Username, UsernameError> make(std::string_view account_name,
                                                               std::optional<std::string_view> domain);
    static marlrdp_error::Result<Username, UsernameError> parse(std::string_view value);

    const std::string& account_name() const { return account_; }
    const std::optional<std::string>& domain() const { return domain_; }
    UsernameFormat format() const { return format_; }
    // "DOMAIN\account", "account@domain" or "account".
    std::string inner() const;

    bool operator==(const Username&) const = default;

private:
    Username(std::string account, std::optional<std::string> domain, UsernameFormat format)
        : account_(std::move(account)), domain_(std::move(domain)), format_(format) {}
    std::string account_;
    std::optional<std::string> domain_;
    UsernameFormat format_ = UsernameFormat::DownLevelLogonName;
};

}  // namespace marlrdp_ntlm
