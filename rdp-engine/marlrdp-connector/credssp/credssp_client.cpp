/*
 * Implements the client's CredSSP exchange as a phase machine that answers each server request
 * with one message. The first step sends an NTLM negotiate token, the second sends the
 * authenticate token with a sealed binding to the server's public key, and the third checks the
 * server's own binding before sealing the password. CredsspProcess wraps one such step and points
 * back to the client, which holds the phase, nonce, key and NTLM context shared by the steps. The
 * client must therefore stay in place while a process is in use, and the requests must be fed in
 * the order received.
 */
#include "marlrdp-connector/credssp/credssp_client.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "marlrdp-core/error.h"
#include "marlrdp-error/result.h"
#include "marlrdp-ntlm/text.h"

namespace marlrdp_connector::credssp {
namespace {

using marlrdp_ntlm::SecurityStatus;
using marlrdp_ntlm::security_error;
using Bytes = std::span<const std::uint8_t>;

// The two directions use different texts, so a hash sent by the client cannot be returned as the
// server's answer.
constexpr char kClientServerMagic[] = "CredSSP Client-To-Server Binding Hash";
constexpr char kServerClientMagic[] = "CredSSP Server-To-Client Binding Hash";
// The versions from which the binding is the SHA-256 hash with the client nonce.
constexpr std::uint32_t kNonceVersion = 5;

// The array size counts the 37 characters and the terminating zero, and the zero is hashed too.
// Dropping it would change the hash and break agreement with the server.
Bytes magic(const char (&text)[38]) { return Bytes(reinterpret_cast<const std::uint8_t*>(text), sizeof text); }

// Hashes text, nonce and key in that order into 32 bytes. Both sides must use the same order to
// arrive at the same value.
marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> binding_hash(const char (&text)[38], Bytes nonce,
                                                                             Bytes key) {
    const Bytes parts[] = {magic(text), nonce, key};
    MARLRDP_TRY_MAP(const auto& h, marlrdp_ntlm::crypto::sha256(parts), security_error, "CredSSP public key binding",
                    SecurityStatus::InternalError);
    return std::vector<std::uint8_t>(h.begin(), h.end());
}

}  // namespace

// Runs the step at most once. No network request is ever issued here, so a reply is refused as out
// of sequence. Refusing it does not mark the process as done.
CredsspProcess::Step CredsspProcess::resume(std::optional<std::span<const std::uint8_t>> reply) {
    if (done_ || reply)
        return marlrdp_error::Result<ClientState, SecurityError>(std::unexpected(
            security_error("CredSSP", SecurityStatus::OutOfSequence, "no network request is outstanding")));
    done_ = true;
    return client_->step(request_);
}

marlrdp_error::Result<CredsspClient, SecurityError> CredsspClient::create(std::vector<std::uint8_t> server_public_key,
                                                                          ClientCredentials credentials,
                                                                          CredsspMode mode,
                                                                          SecurityPackageConfig package,
                                                                          std::string service_principal_name) {
    CredsspClient client(std::move(server_public_key), std::move(credentials), mode, std::move(package),
                         std::move(service_principal_name));
    // The nonce is drawn once per client because the same value enters the outgoing hash, the
    // message and the check of the server's hash. set_fixed_nonce can replace it before the
    // exchange.
    MARLRDP_TRY_MAP_VOID(marlrdp_ntlm::crypto::random_bytes(client.nonce_), security_error, "CredSSP client nonce",
                         SecurityStatus::InternalError);
    return client;
}

// Works before or after the NTLM context exists: a live context gets the values at once, and the
// stored copy is applied when the first step creates one.
void CredsspClient::set_ntlm_fixed_inputs(marlrdp_ntlm::NtlmFixedInputs inputs) {
    if (ntlm_) ntlm_->set_fixed_inputs(inputs);
    fixed_ntlm_ = inputs;
}

// Gives the plaintext to be sealed for the server: the nonce hash for peer version 5 or later, or
// the raw public key for earlier versions.
marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> CredsspClient::client_binding() const {
    if (peer_version_ >= kNonceVersion) return binding_hash(kClientServerMagic, nonce_, public_key_);
    return public_key_;
}

marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> CredsspClient::expected_server_binding() const {
    if (peer_version_ >= kNonceVersion) return binding_hash(kServerClientMagic, nonce_, public_key_);
    auto key = public_key_;
    // Older servers prove themselves by returning the key with its first byte raised by one, so
    // 0x30 becomes 0x31. The addition wraps from 0xFF to 0x00 without carrying into the next byte.
    if (!key.empty()) key[0] = static_cast<std::uint8_t>(key[0] + 1);
    return key;
}

marlrdp_error::Result<ClientState, SecurityError> CredsspClient::step(const TsRequest& request) {
    constexpr std::string_view ctx = "CredSSP";
    // A server error is handled before the phase is looked at, since it can arrive in place of any
    // expected reply. It ends the exchange, so later steps report out of sequence.
    if (request.error_code && *request.error_code != 0) {
        phase_ = Phase::Finished;
        char text[80];
        std::snprintf(text, sizeof text, "the server refused the logon (error code 0x%08x)", *request.error_code);
        return std::unexpected(security_error(ctx, SecurityStatus::LogonDenied, text));
    }
    switch (phase_) {
        case Phase::Initial: {
            // The checks up to the mode test run before any context is created. They also
            // establish that package_ holds the NTLM settings and credentials_ an AuthIdentity,
            // which the std::get calls here and in the last step rely on.
            if (std::holds_alternative<NegotiatePackageConfig>(package_))
                return std::unexpected(security_error(ctx, SecurityStatus::UnsupportedFunction,
                                                      "the Negotiate (Kerberos) package is not available"));
            const auto* identity = std::get_if<marlrdp_ntlm::AuthIdentity>(&credentials_);
            if (!identity)
                return std::unexpected(security_error(ctx, SecurityStatus::UnsupportedFunction,
                                                      "smart-card logon needs the Kerberos package"));
            if (mode_ != CredsspMode::WithCredentials)
                return std::unexpected(security_error(ctx, SecurityStatus::UnsupportedFunction,
                                                      "credential-less logon is not available"));
            const auto& ntlm_config = std::get<NtlmPackageConfig>(package_);
            ntlm_.emplace(*identity, marlrdp_ntlm::NtlmConfig{ntlm_config.client_computer_name});
            // The target name and any fixed inputs are set before negotiate, so they are in place
            // when the first token is made.
            ntlm_->set_target_name(spn_);
            if (fixed_ntlm_) ntlm_->set_fixed_inputs(*fixed_ntlm_);
            auto token = ntlm_->negotiate();
            if (!token) return std::unexpected(std::move(token.error()));
            TsRequest out;
            out.nego_tokens.push_back(std::move(*token));
            phase_ = Phase::NegotiateSent;
            return ClientState{ClientState::Kind::ReplyNeeded, std::move(out)};
        }
        case Phase::NegotiateSent: {
            if (request.nego_tokens.size() != 1)
                return std::unexpected(security_error(ctx, SecurityStatus::InvalidToken,
                                                      "expected one NTLM token from the server"));
            // The version from this reply selects the binding form for both directions. It must be
            // stored before client_binding reads it, and later replies do not change it.
            peer_version_ = request.version;
            // Authentication has to come before sealing, because the NTLM session keys are
            // established by it.
            auto auth = ntlm_->authenticate(request.nego_tokens.front());
            if (!auth) return std::unexpected(std::move(auth.error()));
            auto binding = client_binding();
            if (!binding) return std::unexpected(std::move(binding.error()));
            auto sealed = ntlm_->seal(*binding);
            if (!sealed) return std::unexpected(std::move(sealed.error()));
            TsRequest out;
            out.nego_tokens.push_back(std::move(*auth));
            out.pub_key_auth = std::move(*sealed);
            // The server needs the nonce to compute the same hash. Versions below 5 use the raw
            // key, so the field is left out for them.
            if (peer_version_ >= kNonceVersion) out.client_nonce.emplace(nonce_.begin(), nonce_.end());
            phase_ = Phase::AuthenticateSent;
            return ClientState{ClientState::Kind::ReplyNeeded, std::move(out)};
        }
        case Phase::AuthenticateSent: {
            if (!request.pub_key_auth)
                return std::unexpected(security_error(ctx, SecurityStatus::InvalidToken,
                                                      "the server sent no public key binding"));
            // The server's proof is checked before the password is encoded. Moving this later
            // would hand the credentials to a peer not yet shown to hold the expected key.
            auto plain = ntlm_->unseal(*request.pub_key_auth);
            if (!plain) return std::unexpected(std::move(plain.error()));
            auto expected = expected_server_binding();
            if (!expected) return std::unexpected(std::move(expected.error()));
            // The sizes are compared first because CRYPTO_memcmp reads the given length from both
            // buffers. Its running time does not depend on where the contents differ.
            if (plain->size() != expected->size() || CRYPTO_memcmp(plain->data(), expected->data(), plain->size()) != 0)
                return std::unexpected(security_error(ctx, SecurityStatus::MessageAltered,
                                                      "the server's public key binding does not match"));

            auto& identity = std::get<marlrdp_ntlm::AuthIdentity>(credentials_);
            const auto& user = identity.username;
            const bool upn = user.format() == marlrdp_ntlm::UsernameFormat::UserPrincipalName;
            TsPasswordCreds creds;
            // A user principal name is sent whole with an empty domain. Other names are split into
            // account and domain, and a missing domain becomes an empty string.
            creds.user_name = marlrdp_ntlm::text::utf16le(upn ? user.inner() : user.account_name());
            creds.domain_name = marlrdp_ntlm::text::utf16le(upn ? std::string() : user.domain().value_or(std::string()));
            creds.password = marlrdp_ntlm::text::utf16le(std::string_view(
                reinterpret_cast<const char*>(identity.password.bytes().data()), identity.password.size()));
            // The stored password is wiped once its UTF-16 form has been made, so this client
            // cannot supply it again.
            identity.password.wipe();
            auto encoded = encode_ts_credentials(creds);
            auto sealed = ntlm_->seal(encoded);
            // The encoded credentials are cleared before the sealing result is tested, so the
            // plaintext is erased on the failure path as well.
            marlrdp_ntlm::crypto::cleanse(encoded);
            if (!sealed) return std::unexpected(std::move(sealed.error()));
            TsRequest out;
            out.auth_info = std::move(*sealed);
            phase_ = Phase::Finished;
            // FinalMessage tells the sequence that the client expects no further TSRequest. The
            // caller still has to send this message, as it carries the credentials.
            return ClientState{ClientState::Kind::FinalMessage, std::move(out)};
        }
        case Phase::Finished:
            break;
    }
    return std::unexpected(security_error(ctx, SecurityStatus::OutOfSequence, "the CredSSP exchange is over"));
}

}  // namespace marlrdp_connector::credssp
