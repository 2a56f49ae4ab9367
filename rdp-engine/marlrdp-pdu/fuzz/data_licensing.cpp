// Licensing PDUs and the client operations on server messages: never crash; decoded PDUs encode to
// exactly their size.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/rdp/server_license.h"

using namespace marlrdp_pdu::rdp::server_license;

// Decodes one licensing PDU, checks its size, then feeds it to the client operation that fits its
// kind. Input that does not decode ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    marlrdp_core::ReadCursor src(bytes);
    auto pdu = LicensePdu::decode(src);
    if (!pdu) return 0;
    // The encoder may refuse a decoded PDU; only a wrong size() aborts.
    if (auto out = marlrdp_core::encode_vec(*pdu)) {
        if (out->size() != pdu->size()) std::abort();
    }
    // Constant key material of 48, 16 and 16 bytes keeps runs repeatable, so an input that crashes
    // once does so again.
    const LicenseEncryptionData keys{std::vector<std::uint8_t>(48, 1), std::vector<std::uint8_t>(16, 2),
                                     std::vector<std::uint8_t>(16, 3)};
    // The results of the operations below are dropped, because an error is a valid outcome and
    // only a crash counts.
    if (const auto* req = pdu->get_if<ServerLicenseRequest>()) {
        std::array<std::uint8_t, 32> random{};
        std::vector<std::uint8_t> premaster(48, 0x01);
        (void)ClientNewLicenseRequest::from_server_license_request(*req, random, premaster, "user", "0-0-0-0");
    }
    if (const auto* challenge = pdu->get_if<ServerPlatformChallenge>()) {
        (void)ClientPlatformChallengeResponse::from_server_platform_challenge(*challenge, {1, 2, 3, 4}, keys);
    }
    if (const auto* license = pdu->get_if<ServerUpgradeLicense>()) {
        (void)license->verify_server_license(keys);
        (void)license->new_license_info(keys);
    }
    if (const auto* err = pdu->get_if<LicensingErrorMessage>()) (void)err->debug_string();
    return 0;
}
