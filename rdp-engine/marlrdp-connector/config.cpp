/*
 * Wipes secret text before it is replaced, and picks the user name and secret from whichever kind
 * of credential is held.
 */
#include "marlrdp-connector/config.h"

#include <openssl/crypto.h>

namespace marlrdp_connector {

SecretString& SecretString::operator=(const SecretString& other) {
    // Without this check, self-assignment would wipe the text before copying it.
    if (this != &other) {
        wipe();
        text_ = other.text_;
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe();
        // Copied rather than moved, so the wipe of other clears the buffer that held the secret.
        text_ = other.text_;
        other.wipe();
    }
    return *this;
}

void SecretString::wipe() noexcept {
    if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity());
    text_.clear();
}

std::string Credentials::username() const {
    if (const auto* up = as_username_password()) return up->username;
    return {};
}

const SecretString& Credentials::secret() const {
    if (const auto* up = as_username_password()) return up->password;
    return std::get<SmartCard>(value).pin;
}

}  // namespace marlrdp_connector
