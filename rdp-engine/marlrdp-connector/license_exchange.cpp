/*
 * Runs the client side of RDP licensing as a state machine that takes one server message per step.
 * The usual path answers a license request, then a platform challenge, and finally verifies and
 * stores the license the server issues; a valid-client status ends the exchange early from any
 * waiting state. The encryption data derived in the first answer travels inside the states,
 * because the later steps need it to answer the challenge and check the license. step takes the
 * state out and step_state sets the following one only when its work has succeeded.
 */
#include "marlrdp-connector/license_exchange.h"

#include <cstdio>

#include "marlrdp-pdu/mcs.h"

namespace marlrdp_connector {

namespace lic = marlrdp_pdu::rdp::server_license;
namespace mcs = marlrdp_pdu::mcs;

// A null cache is replaced by one that finds and keeps nothing, so the steps can use
// license_cache_ without testing it.
LicenseExchangeSequence::LicenseExchangeSequence(std::uint16_t io_channel_id, std::uint16_t user_channel_id,
                                                 std::string username, std::optional<std::string> domain,
                                                 std::array<std::uint32_t, 4> hardware_id,
                                                 std::shared_ptr<LicenseCache> license_cache)
    : io_channel_id_(io_channel_id),
      user_channel_id_(user_channel_id),
      username_(std::move(username)),
      domain_(std::move(domain)),
      hardware_id_(hardware_id),
      license_cache_(license_cache ? std::move(license_cache) : std::make_shared<NoopLicenseCache>()) {}

// Joins the four ids as upper-case hex without padding, so { 1, 0xAB, 0, 0xFFFFFFFF } gives
// "1-AB-0-FFFFFFFF". A 32-bit value needs at most eight digits and a terminator, which fits the
// buffer.
std::string LicenseExchangeSequence::machine_name(const std::array<std::uint32_t, 4>& hardware_id) {
    std::string out;
    for (std::size_t i = 0; i < hardware_id.size(); ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", hardware_id[i]);
        if (i) out += '-';
        out += buf;
    }
    return out;
}

// The three states that wait for a server message ask for an X.224 frame. Consumed and
// LicenseExchanged return null, and step_state refuses input in both.
const marlrdp_pdu::PduHint* LicenseExchangeSequence::next_pdu_hint() const {
    if (std::holds_alternative<NewLicenseRequest>(state_) || std::holds_alternative<PlatformChallenge>(state_) ||
        std::holds_alternative<UpgradeLicense>(state_))
        return &marlrdp_pdu::X224_HINT;
    return nullptr;
}

std::string_view LicenseExchangeSequence::state_name() const {
    // Indexed by the position of the active variant alternative, so the order here must follow the
    // order of alternatives in State.
    static constexpr std::string_view names[] = {"Consumed", "NewLicenseRequest", "PlatformChallenge", "UpgradeLicense",
                                                 "LicenseExchanged"};
    return names[state_.index()];
}

ConnectorResult<Written> LicenseExchangeSequence::step(Bytes input, std::optional<std::uint64_t>,
                                                       marlrdp_core::WriteBuf& output) {
    // The first lambda supplies Consumed as the placeholder for the state taken out, and a step
    // that finds it reports a bug. The second gets the old state by value, so its encryption data
    // can be moved onward.
    return step_taking_state(
        state_, [] { return State{Consumed{}}; },
        [&](State taken, State& next) { return step_state(std::move(taken), input, output, next); });
}

ConnectorResult<Written> LicenseExchangeSequence::step_state(State state, Bytes input, marlrdp_core::WriteBuf& output,
                                                             State& next) {
    if (std::holds_alternative<Consumed>(state))
        return std::unexpected(general("license exchange sequence state is consumed (this is a bug)"));
    if (std::holds_alternative<LicenseExchanged>(state)) return std::unexpected(general("license already exchanged"));

    MARLRDP_TRY_MAP(const auto ctx, mcs::decode_send_data_indication(input), decode);
    // Consumed and LicenseExchanged have already returned, so the last branch of both context
    // strings can only mean UpgradeLicense.
    const char* decode_context = std::holds_alternative<NewLicenseRequest>(state)
                                     ? "decode during LicenseExchangeState::NewLicenseRequest"
                                 : std::holds_alternative<PlatformChallenge>(state)
                                     ? "decode during LicenseExchangeState::PlatformChallenge"
                                     : "decode during SERVER_NEW_LICENSE/LicenseExchangeState::UpgradeLicense";
    const char* unexpected_context = std::holds_alternative<NewLicenseRequest>(state)
                                         ? "unexpected PDU received during LicenseExchangeState::NewLicenseRequest"
                                     : std::holds_alternative<PlatformChallenge>(state)
                                         ? "unexpected PDU received during LicenseExchangeState::PlatformChallenge"
                                         : "unexpected PDU received during LicenseExchangeState::UpgradeLicense";
    auto pdu = marlrdp_core::decode<lic::LicensePdu>(ctx.user_data);
    if (!pdu) return std::unexpected(ConnectorError(decode_context, ConnectorErrorKind::decode(std::move(pdu).error())));

    // Answers go from our user channel: the indication's initiator is the server's own id.
    auto send = [&](auto message) -> ConnectorResult<Written> {
        // The answer goes out on the channel the server's message arrived on.
        lic::LicensePdu out{std::move(message)};
        MARLRDP_TRY_MAP(const std::size_t n,
                        mcs::encode_send_data_request(user_channel_id_, ctx.channel_id, out, output), encode);
        return Written::from_size(n);
    };

    // Tested before the state is looked at, because the server may send this message at any point
    // of the exchange. StatusValidClient means no license needs to be issued, so the sequence
    // finishes without writing an answer; any other code becomes an error carrying the message's
    // text.
    if (const auto* err = pdu->get_if<lic::LicensingErrorMessage>()) {
        if (err->error_code == lic::LicenseErrorCode::StatusValidClient) {
            next = LicenseExchanged{};
            return Written::nothing();
        }
        return std::unexpected(
            custom("LicensingErrorMessage", lic::ServerLicenseError::unexpected_error(err->debug_string())));
    }

    if (std::holds_alternative<NewLicenseRequest>(state)) {
        const auto* request = pdu->get_if<lic::ServerLicenseRequest>();
        if (!request) return std::unexpected(general(unexpected_context));
        std::array<std::uint8_t, 32> client_random{};
        std::array<std::uint8_t, 48> premaster{};
        // Both values are drawn before the cache lookup because either form of answer needs them.
        // If one draw fails, the step ends before anything is sent.
        if (!lic::secure_random(client_random) || !lic::secure_random(premaster))
            return std::unexpected(custom("ClientNewLicenseRequest", lic::ServerLicenseError::random_failure()));

        std::optional<std::vector<std::uint8_t>> stored;
        // Scopes are tried in the order the server lists them, and the first one with a stored
        // license wins. The key's license data stays empty, since the lookup goes by version,
        // scope, company and product. Finding nothing is normal, while an error from the cache
        // ends the step.
        for (const auto& scope : request->scope_list) {
            LicenseInformation key{request->product_info.version, scope, request->product_info.company_name,
                                   request->product_info.product_id, {}};
            MARLRDP_TRY_ASSIGN(auto found, license_cache_->get_license(key));
            if (found) {
                stored = std::move(found);
                break;
            }
        }
        // A stored license is presented to the server instead of asking for a new one. Both
        // answers lead to PlatformChallenge, each with the encryption data returned beside its
        // message.
        if (stored) {
            MARLRDP_TRY_MAP(auto built,
                            lic::ClientLicenseInfo::from_server_license_request(*request, client_random, premaster,
                                                                                hardware_id_, *stored),
                            custom, "ClientLicenseInfo");
            MARLRDP_TRY_ASSIGN(const Written w, send(std::move(built.first)));
            // Set only after send has succeeded, so a message that fails to encode does not
            // advance the exchange.
            next = PlatformChallenge{std::move(built.second)};
            return w;
        }
        MARLRDP_TRY_MAP(auto built,
                        lic::ClientNewLicenseRequest::from_server_license_request(
                            *request, client_random, premaster, username_, machine_name(hardware_id_)),
                        custom, "ClientNewLicenseRequest");
        MARLRDP_TRY_ASSIGN(const Written w, send(std::move(built.first)));
        next = PlatformChallenge{std::move(built.second)};
        return w;
    }

    // pc points into the local copy of the state. Its encryption data is first used to build the
    // response and moved into UpgradeLicense only once that has been sent.
    if (auto* pc = std::get_if<PlatformChallenge>(&state)) {
        const auto* challenge = pdu->get_if<lic::ServerPlatformChallenge>();
        if (!challenge) return std::unexpected(general(unexpected_context));
        MARLRDP_TRY_MAP(auto response,
                        lic::ClientPlatformChallengeResponse::from_server_platform_challenge(*challenge, hardware_id_,
                                                                                             pc->encryption_data),
                        custom, "ClientPlatformChallengeResponse");
        MARLRDP_TRY_ASSIGN(const Written w, send(std::move(response)));
        next = UpgradeLicense{std::move(pc->encryption_data)};
        return w;
    }

    // This get cannot throw, as every other alternative has returned by now.
    auto& ul = std::get<UpgradeLicense>(state);
    const auto* license = pdu->get_if<lic::ServerUpgradeLicense>();
    if (!license) return std::unexpected(general(unexpected_context));
    // The order matters: the license is verified before its content is extracted, and extracted
    // before it reaches the cache, so a license that fails verification is never stored.
    MARLRDP_TRY_MAP_VOID(license->verify_server_license(ul.encryption_data), custom, "license verification");
    MARLRDP_TRY_MAP(const auto info, license->new_license_info(ul.encryption_data), decode);
    // A cache that fails to store the license fails the step too, and LicenseExchanged is not
    // reached.
    MARLRDP_TRY_VOID(license_cache_->store_license(info));
    next = LicenseExchanged{};
    return Written::nothing();
}

}  // namespace marlrdp_connector
