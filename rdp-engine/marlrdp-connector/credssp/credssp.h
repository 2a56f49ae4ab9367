// The connector's side of network-level authentication: CredSSP inside the TLS channel.
//
//   auto [seq, request] = *CredsspSequence::init(config.credentials, config.domain, selected_protocol,
//                                                ServerName(host), server_public_key, std::nullopt);
//   std::optional<TsRequest> next = request;
//   while (next) {
//       CredsspProcess op = seq.process_ts_request(*next);
//       auto state = run_to_completion(op, kdc_client);   // a failure: credssp_failure(error)
//       buf.clear();
//       seq.handle_process_result(*state, buf);            // write buf.written() to TLS
//       const PduHint* hint = seq.next_pdu_hint();
//       if (!hint) break;
//       next = *seq.decode_server_message(read_pdu(*hint));
//   }
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marlrdp-connector/config.h"
#include "marlrdp-connector/connector_error.h"
#include "marlrdp-connector/credssp/credssp_client.h"
#include "marlrdp-connector/credssp/kerberos_config.h"
#include "marlrdp-connector/credssp/server_name.h"
#include "marlrdp-connector/credssp/ts_request.h"
#include "marlrdp-connector/sequence.h"
#include "marlrdp-core/write_buf.h"
#include "marlrdp-pdu/find_size.h"

namespace marlrdp_connector::credssp {

enum class CredsspState : std::uint8_t { Ongoing = 0, EarlyUserAuthResult = 1, Finished = 2 };

// Early User Authorization Result values (MS-RDPBCGR 2.2.10.2).
inline constexpr std::uint32_t ACCESS_GRANTED = 0;
inline constexpr std::uint32_t ACCESS_DENIED = 5;
inline constexpr std::uint32_t PROTOCOL_HYBRID = 0x2;
inline constexpr std::uint32_t PROTOCOL_HYBRID_EX = 0x8;

// The length of a DER TSRequest at the start of the bytes.
class CredsspTsRequestHint final : public marlrdp_pdu::PduHint {
public:
    std::string_view debug_text() const override { return "CredsspTsRequestHint"; }
    marlrdp_core::DecodeResult<std::optional<marlrdp_pdu::HintMatch>> find_size(
        std::span<const std::uint8_t> bytes) const override;
};

// Always four bytes.
class CredsspEarlyUserAuthResultHint final : public marlrdp_pdu::PduHint {
public:
    std::string_view debug_text() const override { return "CredsspEarlyUserAuthResultHint"; }
    marlrdp_core::DecodeResult<std::optional<marlrdp_pdu::HintMatch>> find_size(
        std::span<const std::uint8_t> bytes) const override;
};

extern const CredsspTsRequestHint CREDSSP_TS_REQUEST_HINT;
extern const CredsspEarlyUserAuthResultHint CREDSSP_EARLY_USER_AUTH_RESULT_HINT;

// The library's failure as the connector reports it: kind Credssp, context "CredSSP".
ConnectorError credssp_failure(SecurityError error, std::source_location loc = std::source_location::current());

// The user principal name of a smart-card certificate (subjectAltName otherName 1.3.6.1.4.1.311.20.2.3).
std::optional<std::string> extract_user_principal_name(const X509* certificate);
// The smart-card user name: the user principal name, else the subject's first common name, else "".
std::string smart_card_username(const X509* certificate);

class CredsspSequence {
public:
    static ConnectorResult<std::pair<CredsspSequence, TsRequest>> init(
        const Credentials& credentials, std::optional<std::string_view> domain, std::uint32_t selected_protocol,
        const ServerName& server_name, std::vector<std::uint8_t> server_public_key,
        std::optional<KerberosConfig> kerberos_config);

    CredsspSequence(CredsspSequence&&) noexcept = default;
    CredsspSequence& operator=(CredsspSequence&&) noexcept = default;

    // The operation to run to completion; it stays valid while the sequence is neither moved nor destroyed.
    CredsspProcess process_ts_request(TsRequest request) { return client_.process(std::move(request)); }
    ConnectorResult<Written> handle_process_result(ClientState state, marlrdp_core::WriteBuf& output);
    const marlrdp_pdu::PduHint* next_pdu_hint() const;
    ConnectorResult<std::optional<TsRequest>> decode_server_message(std::span<const std::uint8_t> input);

    CredsspState state() const { return state_; }
    std::uint32_t selected_protocol() const { return selected_protocol_; }
    // For known-answer tests.
    CredsspClient& client() { return client_; }

private:
    CredsspSequence(CredsspClient client, std::uint32_t selected_protocol)
        : client_(std::move(client)), selected_protocol_(selected_protocol) {}
    CredsspClient client_;
    CredsspState state_ = CredsspState::Ongoing;
    std::uint32_t selected_protocol_ = 0;
};

}  // namespace marlrdp_connector::credssp
