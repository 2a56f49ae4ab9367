// The blocking driver: runs a ClientConnector over a stream until the TLS hand-over
// (connect_begin), then over the TLS stream through CredSSP to the connected state
// (connect_finalize).
//
//   Framed tcp_framed(std::move(tcp));
//   auto pending = connect_begin(tcp_framed, connector);
//   auto [tcp, leftover] = std::move(tcp_framed).into_inner();       // leftover is discarded
//   auto tls = TlsStream::upgrade(std::move(tcp), host);
//   auto upgraded = mark_as_upgraded(*pending, connector);
//   Framed tls_framed(std::move(*tls));
//   auto result = connect_finalize(*upgraded, std::move(connector), tls_framed, {server_name, key});
//
// A caller that wants to tell why connect_finalize failed passes a FinalizeProgress: a server that
// closes while `awaiting_answer_to_credentials` holds has refused the user's credentials.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "marlrdp-blocking/framed.h"
#include "marlrdp-connector/connector.h"
#include "marlrdp-connector/credssp/credssp.h"

namespace marlrdp_blocking {

using marlrdp_connector::ClientConnector;
using marlrdp_connector::ConnectionResult;
using marlrdp_connector::ConnectorResult;

// The connector waits for the security upgrade.
struct UpgradePending {};
// The security upgrade is done.
struct UpgradeCompleted {};

// Sends the security package's own network requests (Kerberos traffic to a KDC).
class NetworkClient {
public:
    virtual ~NetworkClient() = default;
    virtual std::expected<std::vector<std::uint8_t>, marlrdp_connector::credssp::SecurityError> send(
        const marlrdp_connector::credssp::NetworkRequest& request) = 0;
};

// What the CredSSP exchange needs; unused when the server did not select CredSSP.
struct CredsspInputs {
    marlrdp_connector::credssp::ServerName server_name{""};
    std::vector<std::uint8_t> server_public_key;  // subjectPublicKey of the server certificate
    NetworkClient* network_client = nullptr;      // none: a package that needs the network fails
    std::optional<marlrdp_connector::credssp::KerberosConfig> kerberos_config;
};

// How far connect_finalize got.
struct FinalizeProgress {
    // The last message sent carried the user's credentials (the NTLM authentication, or the
    // delegated credentials at the end of CredSSP) and nothing has come back from the server since.
    bool awaiting_answer_to_credentials = false;
};

namespace detail {

template <ByteStream S>
ConnectorResult<void> single_sequence_step(ClientConnector& connector, Framed<S>& framed, marlrdp_core::WriteBuf& buf,
                                           FinalizeProgress* progress = nullptr) {
    buf.clear();
    ConnectorResult<marlrdp_connector::Written> written = marlrdp_connector::Written::nothing();
    if (const auto* hint = connector.next_pdu_hint()) {
        MARLRDP_TRY_MAP(const auto frame, framed.read_by_hint(*hint), marlrdp_connector::custom, "read frame by hint");
        if (progress) progress->awaiting_answer_to_credentials = false;
        written = connector.step(frame, framed.last_read_time(), buf);
    } else {
        written = connector.step({}, std::nullopt, buf);
    }
    if (!written) return std::unexpected(std::move(written).error());
    if (auto n = written->size())
        MARLRDP_TRY_MAP_VOID(framed.stream().write_all(buf.written().first(*n)), marlrdp_connector::custom,
                             "write all");
    return {};
}

// Runs the CredSSP exchange over the framed TLS stream (credssp_step.cpp).
ConnectorResult<void> perform_credssp(
    ClientConnector& connector, const CredsspInputs& inputs,
    const std::function<IoResult<std::vector<std::uint8_t>>(const marlrdp_pdu::PduHint&)>& read_frame,
    const std::function<IoResult<void>(std::span<const std::uint8_t>)>& write_all, marlrdp_core::WriteBuf& buf,
    FinalizeProgress* progress = nullptr);

}  // namespace detail

template <ByteStream S>
ConnectorResult<UpgradePending> connect_begin(Framed<S>& framed, ClientConnector& connector) {
    marlrdp_core::WriteBuf buf;
    while (!connector.should_perform_security_upgrade()) {
        MARLRDP_TRY_VOID(detail::single_sequence_step(connector, framed, buf));
    }
    return UpgradePending{};
}

// For a caller that performed the connection initiation itself.
inline ConnectorResult<UpgradePending> skip_connect_begin(const ClientConnector& connector) {
    if (!connector.should_perform_security_upgrade())
        return std::unexpected(marlrdp_connector::general("assertion failed: connector.should_perform_security_upgrade()"));
    return UpgradePending{};
}

inline ConnectorResult<UpgradeCompleted> mark_as_upgraded(UpgradePending, ClientConnector& connector) {
    MARLRDP_TRY_VOID(connector.mark_security_upgrade_as_done());
    return UpgradeCompleted{};
}

template <ByteStream S>
ConnectorResult<ConnectionResult> connect_finalize(UpgradeCompleted, ClientConnector connector, Framed<S>& framed,
                                                   const CredsspInputs& credssp, FinalizeProgress* progress = nullptr) {
    marlrdp_core::WriteBuf buf;
    if (connector.should_perform_credssp()) {
        MARLRDP_TRY_VOID(detail::perform_credssp(
            connector, credssp, [&](const marlrdp_pdu::PduHint& hint) { return framed.read_by_hint(hint); },
            [&](std::span<const std::uint8_t> bytes) { return framed.stream().write_all(bytes); }, buf, progress));
    }
    for (;;) {
        if (connector.state().is<marlrdp_connector::ClientConnectorState::MultitransportPending>()) {
            buf.clear();
            MARLRDP_TRY_ASSIGN(const marlrdp_connector::Written w, connector.skip_multitransport(buf));
            if (auto n = w.size())
                MARLRDP_TRY_MAP_VOID(framed.stream().write_all(buf.written().first(*n)), marlrdp_connector::custom,
                                     "write all");
            continue;
        }
        MARLRDP_TRY_VOID(detail::single_sequence_step(connector, framed, buf, progress));
        if (auto result = connector.take_result()) return std::move(*result);
    }
}

}  // namespace marlrdp_blocking
