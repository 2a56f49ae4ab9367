// The client side of CredSSP (MS-CSSP 3.1.5) over the NTLM package: it turns each TSRequest of
// the server into the next one of the client, binds the exchange to the server's TLS public key
// and finally delegates the password, sealed, in TSCredentials.
//
//   auto client = CredsspClient::create(public_key, credentials, CredsspMode::WithCredentials,
//                                       SecurityPackageConfig{NtlmPackageConfig{}}, "TERMSRV/host");
//   CredsspProcess op = client->process(request);
//   auto step = op.resume();        // a NetworkRequest (never for NTLM) or the result
//
// The Negotiate package (Kerberos) and smart-card logon are configuration only here: a client
// made with them fails with an unsupported-function error at its first step.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "marlrdp-connector/credssp/ts_request.h"
#include "marlrdp-error/result.h"
#include "marlrdp-ntlm/ntlm.h"
#include "marlrdp-ntlm/security_error.h"

namespace marlrdp_connector::credssp {

using marlrdp_ntlm::SecurityError;

// A smart-card logon identity (Kerberos PKINIT); the key comes from configuration, the card is emulated.
struct SmartCardIdentity {
    struct EmulatedCard {
        marlrdp_ntlm::crypto::SecretBytes pin;
    };
    std::string username;
    std::shared_ptr<X509> certificate;
    std::string reader_name;
    std::string container_name;
    std::string csp_name;
    std::optional<std::string> card_name;
    marlrdp_ntlm::crypto::SecretBytes pin;
    std::shared_ptr<EVP_PKEY> private_key;
    EmulatedCard card_type;
};

using ClientCredentials = std::variant<marlrdp_ntlm::AuthIdentity, SmartCardIdentity>;

enum class CredsspMode : std::uint8_t { WithCredentials, CredentialLess };

struct NtlmPackageConfig {
    std::optional<std::string> client_computer_name;
};
struct KerberosProtocolConfig {
    std::optional<std::string> kdc_url;
    std::string client_computer_name;
};
struct NegotiatePackageConfig {
    std::optional<std::string> package_list;
    std::string client_computer_name;
    std::optional<KerberosProtocolConfig> kerberos;
};
using SecurityPackageConfig = std::variant<NtlmPackageConfig, NegotiatePackageConfig>;

// A request the package needs sent over the network (Kerberos KDC traffic).
struct NetworkRequest {
    std::string url;
    std::vector<std::uint8_t> data;
};

struct ClientState {
    enum class Kind : std::uint8_t { ReplyNeeded, FinalMessage };
    Kind kind = Kind::ReplyNeeded;
    TsRequest request;
};

class CredsspClient;

// One step of the client, resumable across network round trips.
class CredsspProcess {
public:
    using Step = std::variant<NetworkRequest, std::expected<ClientState, SecurityError>>;
    // First call without a reply; after a NetworkRequest, call again with the reply bytes.
    Step resume(std::optional<std::span<const std::uint8_t>> reply = std::nullopt);

private:
    friend class CredsspClient;
    CredsspProcess(CredsspClient* client, TsRequest request) : client_(client), request_(std::move(request)) {}
    CredsspClient* client_;
    TsRequest request_;
    bool done_ = false;
};

// Runs a process to completion, sending its network requests through `send` (a callable taking
// a NetworkRequest and returning std::expected<std::vector<std::uint8_t>, SecurityError>).
template <typename Send>
marlrdp_error::Result<ClientState, SecurityError> run_to_completion(CredsspProcess& op, Send&& send) {
    auto step = op.resume();
    while (auto* net = std::get_if<NetworkRequest>(&step)) {
        auto reply = send(*net);
        if (!reply) return std::unexpected(std::move(reply.error()));
        step = op.resume(std::span<const std::uint8_t>(*reply));
    }
    return std::move(std::get<std::expected<ClientState, SecurityError>>(step));
}

class CredsspClient {
public:
    // Fails only when the random source fails (for the client nonce).
    static marlrdp_error::Result<CredsspClient, SecurityError> create(std::vector<std::uint8_t> server_public_key,
                                                                      ClientCredentials credentials, CredsspMode mode,
                                                                      SecurityPackageConfig package,
                                                                      std::string service_principal_name);
    CredsspClient(CredsspClient&&) noexcept = default;
    CredsspClient& operator=(CredsspClient&&) noexcept = default;
    ~CredsspClient() = default;

    CredsspProcess process(TsRequest request) { return CredsspProcess(this, std::move(request)); }

    // The fixed values of a known-answer test (nonce, NTLM inputs).
    void set_fixed_nonce(std::array<std::uint8_t, kNonceLen> nonce) { nonce_ = nonce; }
    void set_ntlm_fixed_inputs(marlrdp_ntlm::NtlmFixedInputs inputs);

private:
    friend class CredsspProcess;
    enum class Phase : std::uint8_t { Initial, NegotiateSent, AuthenticateSent, Finished };

    CredsspClient(std::vector<std::uint8_t> public_key, ClientCredentials credentials, CredsspMode mode,
                  SecurityPackageConfig package, std::string spn)
        : public_key_(std::move(public_key)), credentials_(std::move(credentials)), mode_(mode),
          package_(std::move(package)), spn_(std::move(spn)) {}
    marlrdp_error::Result<ClientState, SecurityError> step(const TsRequest& request);
    marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> client_binding() const;
    marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> expected_server_binding() const;

    std::vector<std::uint8_t> public_key_;
    ClientCredentials credentials_;
    CredsspMode mode_ = CredsspMode::WithCredentials;
    SecurityPackageConfig package_;
    std::string spn_;
    std::array<std::uint8_t, kNonceLen> nonce_{};
    std::optional<marlrdp_ntlm::NtlmFixedInputs> fixed_ntlm_;
    std::optional<marlrdp_ntlm::Ntlm> ntlm_;
    Phase phase_ = Phase::Initial;
    std::uint32_t peer_version_ = kTsRequestVersion;
};

}  // namespace marlrdp_connector::credssp
