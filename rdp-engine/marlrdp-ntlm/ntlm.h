// NTLMv2 client over raw NTLMSSP tokens (MS-NLMP 3.1.5), with key exchange, the MIC, and the
// RC4 sealing of messages once the exchange is done.
//
//   Ntlm ntlm(identity, NtlmConfig{});
//   auto negotiate = ntlm.negotiate();                       // -> NEGOTIATE_MESSAGE
//   auto authenticate = ntlm.authenticate(challenge_bytes);   // -> AUTHENTICATE_MESSAGE
//   auto token = ntlm.seal(plain);        // 16-byte signature followed by the sealed bytes
//   auto plain2 = ntlm.unseal(token);     // checks the peer's signature and sequence number
//
// The password is held only as long as the exchange needs it and wiped afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-error/result.h"
#include "marlrdp-ntlm/crypto.h"
#include "marlrdp-ntlm/messages.h"
#include "marlrdp-ntlm/rc4.h"
#include "marlrdp-ntlm/security_error.h"
#include "marlrdp-ntlm/username.h"

namespace marlrdp_ntlm {

// A user name and a password (UTF-8), the password wiped on destruction.
struct AuthIdentity {
    Username username;
    crypto::SecretBytes password;
};

struct NtlmConfig {
    // The workstation name sent in the AUTHENTICATE message; none sends an empty one.
    std::optional<std::string> client_computer_name;
};

// The flags this client asks for.
inline constexpr std::uint32_t kClientNegotiateFlags =
    negotiate_flags::NEGOTIATE_56 | negotiate_flags::KEY_EXCH | negotiate_flags::NEGOTIATE_128 |
    negotiate_flags::VERSION | negotiate_flags::EXTENDED_SESSIONSECURITY | negotiate_flags::ALWAYS_SIGN |
    negotiate_flags::NTLM | negotiate_flags::SEAL | negotiate_flags::SIGN | negotiate_flags::REQUEST_TARGET |
    negotiate_flags::UNICODE;

using Key16 = std::array<std::uint8_t, 16>;

// The NTLMv2 computations (MS-NLMP 3.3.2), exposed for tests and for the acceptor side of tests.
marlrdp_error::Result<Key16, SecurityError> ntowfv2(std::string_view password, std::string_view user,
                                                    std::string_view domain);
// The NTLMv2 "temp" blob: 01 01, zeros, timestamp, client challenge, zeros, target info, zeros.
std::vector<std::uint8_t> ntlmv2_client_blob(std::uint64_t timestamp, std::span<const std::uint8_t, 8> client_challenge,
                                             std::span<const std::uint8_t> target_info);
struct Ntlmv2Response {
    Key16 nt_proof_str{};
    std::vector<std::uint8_t> nt_challenge_response;  // NTProofStr followed by the blob
    std::vector<std::uint8_t> lm_challenge_response;  // LMv2: 16-byte HMAC and the client challenge
    Key16 session_base_key{};
};
marlrdp_error::Result<Ntlmv2Response, SecurityError> ntlmv2_response(const Key16& response_key_nt,
                                                                     std::span<const std::uint8_t, 8> server_challenge,
                                                                     std::span<const std::uint8_t, 8> client_challenge,
                                                                     std::uint64_t timestamp,
                                                                     std::span<const std::uint8_t> target_info);
// SIGNKEY and SEALKEY with extended session security; `client` picks the client-to-server constants.
marlrdp_error::Result<Key16, SecurityError> sign_key(const Key16& exported_session_key, bool client);
marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> seal_key(const Key16& exported_session_key,
                                                                         std::uint32_t flags, bool client);

// Inputs that are normally random or taken from the clock, fixed for known-answer tests.
struct NtlmFixedInputs {
    std::array<std::uint8_t, 8> client_challenge{};
    Key16 exported_session_key{};
    std::optional<std::uint64_t> timestamp;  // absent: the server's MsvAvTimestamp or the clock
};

// One direction of sealing: the RC4 handle, the signing key and the sequence number.
class SealingState {
public:
    SealingState(Key16 signing_key, std::span<const std::uint8_t> sealing_key, bool key_exch)
        : signing_key_(signing_key), rc4_(sealing_key), key_exch_(key_exch) {}
    SealingState(const SealingState&) = delete;
    SealingState& operator=(const SealingState&) = delete;
    SealingState(SealingState&&) noexcept = default;
    SealingState& operator=(SealingState&&) noexcept = default;
    ~SealingState() { crypto::cleanse(signing_key_.data(), signing_key_.size()); }

    // Signature (16 bytes) followed by the sealed message.
    marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> seal(std::span<const std::uint8_t> message);
    // Unseals a token laid out as above and checks its signature.
    marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> unseal(std::span<const std::uint8_t> token);
    std::uint32_t sequence_number() const { return seq_; }

private:
    marlrdp_error::Result<std::array<std::uint8_t, 16>, SecurityError> signature(std::span<const std::uint8_t> message);
    Key16 signing_key_;
    Rc4 rc4_;
    bool key_exch_;
    std::uint32_t seq_ = 0;
};

class Ntlm {
public:
    Ntlm(AuthIdentity identity, NtlmConfig config);
    Ntlm(const Ntlm&) = delete;
    Ntlm& operator=(const Ntlm&) = delete;
    Ntlm(Ntlm&&) noexcept = default;
    Ntlm& operator=(Ntlm&&) noexcept = default;
    ~Ntlm();

    // The service principal name announced in MsvAvTargetName ("TERMSRV/host").
    void set_target_name(std::string spn) { target_name_ = std::move(spn); }
    void set_fixed_inputs(NtlmFixedInputs inputs) { fixed_ = inputs; }

    marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> negotiate();
    marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> authenticate(
        std::span<const std::uint8_t> challenge);
    bool is_complete() const { return state_ == State::Complete; }

    // Client-to-server sealing and server-to-client unsealing, each with its own sequence number.
    marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> seal(std::span<const std::uint8_t> message);
    marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> unseal(std::span<const std::uint8_t> token);

    std::uint32_t negotiated_flags() const { return flags_; }
    // Available once complete; for tests.
    const std::optional<Key16>& exported_session_key() const { return exported_session_key_; }

private:
    enum class State : std::uint8_t { Initial, NegotiateSent, Complete };
    std::uint64_t now_filetime() const;

    AuthIdentity identity_;
    NtlmConfig config_;
    std::string target_name_;
    std::optional<NtlmFixedInputs> fixed_;
    State state_ = State::Initial;
    std::vector<std::uint8_t> negotiate_message_;
    std::uint32_t flags_ = 0;
    std::optional<Key16> exported_session_key_;
    std::optional<SealingState> send_;
    std::optional<SealingState> recv_;
};

}  // namespace marlrdp_ntlm
