// The CHALLENGE_MESSAGE parser and the AUTHENTICATE computation over arbitrary server bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-ntlm/messages.h"
#include "marlrdp-ntlm/ntlm.h"

// Rejected input is a normal result and returns 0; std::abort marks a broken rule in the parser or
// the client.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto challenge = marlrdp_ntlm::ChallengeMessage::decode(bytes);
    if (challenge) {
        // A parsed message encodes and parses again to the same fields.
        auto again = marlrdp_ntlm::ChallengeMessage::decode(challenge->encode());
        // flags and version are left out of the comparison because encode() sets the VERSION bit
        // and writes a default Version when none was parsed.
        if (!again || again->target_info != challenge->target_info || again->target_name != challenge->target_name ||
            again->server_challenge != challenge->server_challenge)
            std::abort();
        (void)marlrdp_ntlm::decode_av_pairs(challenge->target_info);
    }
    marlrdp_ntlm::Ntlm ntlm(
        marlrdp_ntlm::AuthIdentity{*marlrdp_ntlm::Username::make("user", std::string_view("DOMAIN")),
                                   marlrdp_ntlm::crypto::SecretBytes(std::span<const std::uint8_t>(data, size < 4 ? size : 4))},
        marlrdp_ntlm::NtlmConfig{});
    // The zeroed challenge and key keep runs repeatable; the timestamp stays absent, so the
    // server's time or the clock is still used.
    marlrdp_ntlm::NtlmFixedInputs fixed;
    ntlm.set_fixed_inputs(fixed);
    ntlm.set_target_name("TERMSRV/host");
    if (!ntlm.negotiate()) std::abort();
    auto auth = ntlm.authenticate(bytes);
    // authenticate() decodes the same bytes, so it cannot succeed where the direct decode failed.
    if (auth && !challenge) std::abort();
    if (auth) {
        // A completed exchange seals and signs.
        const std::uint8_t probe[] = {1, 2, 3};
        if (!ntlm.seal(probe)) std::abort();
    }
    return 0;
}
