/*
 * Runs the CredSSP exchange as a loop: process a request, send the resulting message, read the
 * server's frame and decode it into the next request. It ends when the sequence expects no further
 * frame or decoding yields no request. All stream access goes through the two callbacks, which
 * keeps this code independent of the stream type. The connector is marked as done only after the
 * loop ends normally; every failure returns earlier.
 */
#include "marlrdp-blocking/connector.h"

namespace marlrdp_blocking::detail {

namespace credssp = marlrdp_connector::credssp;

ConnectorResult<void> perform_credssp(
    ClientConnector& connector, const CredsspInputs& inputs,
    const std::function<IoResult<std::vector<std::uint8_t>>(const marlrdp_pdu::PduHint&)>& read_frame,
    const std::function<IoResult<void>(std::span<const std::uint8_t>)>& write_all, marlrdp_core::WriteBuf& buf,
    FinalizeProgress* progress) {
    const auto selected = connector.credssp_selected_protocol();
    if (!selected) return std::unexpected(marlrdp_connector::general("assertion failed: self.should_perform_credssp()"));
    const auto& config = connector.config();
    std::optional<std::string_view> domain;
    if (config.domain) domain = *config.domain;
    auto init = credssp::CredsspSequence::init(config.credentials, domain, selected->bits(), inputs.server_name,
                                               inputs.server_public_key, inputs.kerberos_config);
    if (!init) return std::unexpected(std::move(init).error());
    credssp::CredsspSequence sequence = std::move(init->first);
    std::optional<credssp::TsRequest> request = std::move(init->second);

    // A missing client becomes an error only when the security package really asks for the
    // network, so exchanges without such requests work with a null pointer.
    auto send = [&](const credssp::NetworkRequest& r)
        -> std::expected<std::vector<std::uint8_t>, credssp::SecurityError> {
        if (!inputs.network_client)
            return std::unexpected(marlrdp_ntlm::security_error("network client send",
                                                                marlrdp_ntlm::SecurityStatus::InternalError,
                                                                "no network client for the security package"));
        return inputs.network_client->send(r);
    };

    // With NTLM every client message after the first (the negotiation) carries the user's
    // credentials: the authentication, then the delegated credentials.
    bool first_message = true;
    while (request) {
        credssp::CredsspProcess op = sequence.process_ts_request(std::move(*request));
        // run_to_completion reports both kinds of failure as a SecurityError; this flag remembers
        // whether the network caused it, which decides the error returned below.
        bool network_failed = false;
        auto state = credssp::run_to_completion(op, [&](const credssp::NetworkRequest& r) {
            auto reply = send(r);
            if (!reply) network_failed = true;
            return reply;
        });
        if (!state) {
            if (network_failed)
                return std::unexpected(marlrdp_connector::ConnectorError(
                    "network client send",
                    marlrdp_connector::ConnectorErrorKind::credssp(
                        std::make_unique<credssp::SecurityError>(std::move(state).error()))));
            return std::unexpected(credssp::credssp_failure(std::move(state).error()));
        }
        buf.clear();
        MARLRDP_TRY_ASSIGN(const marlrdp_connector::Written written,
                           sequence.handle_process_result(std::move(*state), buf));
        if (auto n = written.size()) {
            MARLRDP_TRY_MAP_VOID(write_all(buf.written().first(*n)), marlrdp_connector::custom, "write all");
            // Set only after the write succeeded, and tested before `first_message` is cleared, so
            // the opening message does not count.
            if (progress && !first_message) progress->awaiting_answer_to_credentials = true;
            first_message = false;
        }
        const marlrdp_pdu::PduHint* hint = sequence.next_pdu_hint();
        // After the last message nothing is read here, so the progress flag can stay true on
        // return; the next frame read by connect_finalize clears it.
        if (!hint) break;
        MARLRDP_TRY_MAP(const auto frame, read_frame(*hint), marlrdp_connector::custom, "read frame by hint");
        if (progress) progress->awaiting_answer_to_credentials = false;
        MARLRDP_TRY_ASSIGN(request, sequence.decode_server_message(frame));
    }
    return connector.mark_credssp_as_done();
}

}  // namespace marlrdp_blocking::detail
