/*
 * Checks, splits and rejoins user names. parse picks the separator and hands both halves to make,
 * the one place where parts are checked and a Username is built. inner reverses the split, guided
 * by the stored format.
 */
#include "marlrdp-ntlm/username.h"

#include "marlrdp-error/result.h"

namespace marlrdp_ntlm {
namespace {

bool has_separator(std::string_view s) { return s.find('@') != std::string_view::npos || s.find('\\') != std::string_view::npos; }

}  // namespace

marlrdp_error::Result<Username, UsernameError> Username::make(std::string_view account_name,
                                                              std::optional<std::string_view> domain) {
    if (has_separator(account_name))
        return std::unexpected(UsernameError("invalid user name: the account name contains '@' or '\\'"));
    if (domain && has_separator(*domain))
        return std::unexpected(UsernameError("invalid user name: the domain contains '@' or '\\'"));
    std::optional<std::string> d;
    // An empty domain is stored as none, so "\jane" gives the account "jane" without a domain.
    if (domain && !domain->empty()) d = std::string(*domain);
    return Username(std::string(account_name), std::move(d), UsernameFormat::DownLevelLogonName);
}

marlrdp_error::Result<Username, UsernameError> Username::parse(std::string_view value) {
    // The backslash wins over '@': "CORP\jane@x" leaves the account "jane@x", which make refuses.
    if (auto bs = value.find('\\'); bs != std::string_view::npos) {
        auto r = make(value.substr(bs + 1), value.substr(0, bs));
        return r;
    }
    if (auto at = value.rfind('@'); at != std::string_view::npos) {
        auto r = make(value.substr(0, at), value.substr(at + 1));
        if (!r) return r;
        // make marks its result as DownLevelLogonName, so the '@' form is set afterwards, once the
        // parts have passed.
        r->format_ = UsernameFormat::UserPrincipalName;
        return r;
    }
    return make(value, std::nullopt);
}

std::string Username::inner() const {
    if (!domain_) return account_;
    if (format_ == UsernameFormat::UserPrincipalName) return account_ + "@" + *domain_;
    return *domain_ + "\\" + account_;
}

}  // namespace marlrdp_ntlm
