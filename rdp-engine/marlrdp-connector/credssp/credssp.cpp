/*
 * Carries the connector's half of a CredSSP logon as a small state machine around CredsspClient.
 * Credentials and server data become a client plus an empty first request. After that the caller
 * alternates: it runs the client on a request, passes the result to handle_process_result to
 * serialize it, reads a reply sized by next_pdu_hint, and decodes that reply into the next
 * request. The shared state_ ties these calls together, so they must be made in that order. The
 * final client message ends the exchange, or leaves one four-byte authorization result to read
 * when PROTOCOL_HYBRID_EX was selected.
 */
#include "marlrdp-connector/credssp/credssp.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace marlrdp_connector::credssp {

// The header's extern declarations give these const objects external linkage. next_pdu_hint hands
// out their addresses, so they need static storage.
const CredsspTsRequestHint CREDSSP_TS_REQUEST_HINT;
const CredsspEarlyUserAuthResultHint CREDSSP_EARLY_USER_AUTH_RESULT_HINT;

namespace {

using marlrdp_core::DecodeError;
using marlrdp_pdu::HintMatch;

// Wraps the I/O error as the source of a DecodeError, so a malformed header is a hard failure,
// distinct from the empty optional that asks for more bytes.
marlrdp_core::DecodeResult<std::optional<HintMatch>> hint_refusal(IoError error) {
    return std::unexpected(
        marlrdp_core::other_err_with_source<DecodeError>("CredsspTsRequestHint", "invalid TSRequest header", std::move(error)));
}

// The first common name of the subject, visiting RDNs and their attributes in order.
std::optional<std::string> first_common_name(const X509* cert) {
    // The name, its entries and their data are borrowed from the certificate, so only the UTF-8
    // conversion below is freed.
    const X509_NAME* name = X509_get_subject_name(cert);
    if (!name) return std::nullopt;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)) != NID_commonName) continue;
        unsigned char* utf8 = nullptr;
        const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        // A value that cannot be converted is passed over and the search goes on to the next
        // common name. Nothing was allocated in that case.
        if (len < 0) continue;
        // The explicit length keeps the copy independent of a terminator, and the copy must be
        // made before the OpenSSL buffer is freed.
        std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
        OPENSSL_free(utf8);
        return out;
    }
    return std::nullopt;
}

}  // namespace

// Reads just enough of the DER header to compute the whole message size. An empty optional means
// the header is still incomplete: two bytes are needed for the short form, three for 0x81 and four
// for 0x82. A wrong tag is refused from the first byte, without waiting for more.
marlrdp_core::DecodeResult<std::optional<HintMatch>> CredsspTsRequestHint::find_size(std::span<const std::uint8_t> bytes) const {
    if (bytes.empty()) return std::nullopt;
    if (bytes[0] != 0x30) return hint_refusal(IoError(IoErrorKind::InvalidData, "TSRequest does not start with a SEQUENCE"));
    if (bytes.size() < 2) return std::nullopt;
    const std::uint8_t b = bytes[1];
    std::size_t len = 0;
    if (b < 0x80) {
        len = b;
    } else if (b == 0x81) {
        if (bytes.size() < 3) return std::nullopt;
        len = bytes[2];
    } else if (b == 0x82) {
        if (bytes.size() < 4) return std::nullopt;
        // The two length bytes are big-endian. For 30 82 01 0A this gives 0x010A = 266, and with a
        // four-byte header the match is 270 bytes.
        len = static_cast<std::size_t>(bytes[2]) << 8 | bytes[3];
    } else {
        return hint_refusal(IoError(IoErrorKind::InvalidData, "unsupported TSRequest length form"));
    }
    const std::size_t header = len <= 0x7F ? 2 : len <= 0xFF ? 3 : 4;
    // The limit covers header and content together, so with a four-byte header the content can be
    // at most 65531 bytes. handle_process_result applies the same 65535-byte limit to outgoing
    // requests.
    if (header + len > 0xFFFF) return hint_refusal(IoError(IoErrorKind::InvalidData, "TSRequest too large"));
    return HintMatch{true, header + len};
}

// The size does not depend on the input, so this matches even before a byte has arrived. The
// caller still has to collect all four.
marlrdp_core::DecodeResult<std::optional<HintMatch>> CredsspEarlyUserAuthResultHint::find_size(
    std::span<const std::uint8_t>) const {
    return HintMatch{true, 4};
}

// Moves the error to the heap because ConnectorErrorKind holds its cause through a Source pointer.
// It also serves as the error mapper in init.
ConnectorError credssp_failure(SecurityError error, std::source_location loc) {
    return ConnectorError("CredSSP", ConnectorErrorKind::credssp(std::make_unique<SecurityError>(std::move(error))), loc);
}

std::optional<std::string> extract_user_principal_name(const X509* certificate) {
    if (!certificate) return std::nullopt;
    // Starting after index -1 searches from the first extension. Only the first subjectAltName
    // found is examined.
    const int index = X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1);
    if (index < 0) return std::nullopt;
    X509_EXTENSION* ext = X509_get_ext(certificate, index);
    // This decodes the extension into a newly allocated list owned here. Every path after the null
    // check reaches GENERAL_NAMES_free.
    auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext));
    if (!names) return std::nullopt;
    std::optional<std::string> out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !out; ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type != GEN_OTHERNAME) continue;
        if (OBJ_obj2nid(gn->d.otherName->type_id) != NID_ms_upn) continue;
        const ASN1_TYPE* value = gn->d.otherName->value;
        // A principal name stored as another ASN.1 type leaves the result empty and still ends the
        // search, so smart_card_username falls back to the common name.
        if (value && value->type == V_ASN1_UTF8STRING) {
            const ASN1_STRING* s = value->value.utf8string;
            out = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                              static_cast<std::size_t>(ASN1_STRING_length(s)));
        }
        break;  // only the first user principal name counts
    }
    GENERAL_NAMES_free(names);
    return out;
}

std::string smart_card_username(const X509* certificate) {
    if (auto upn = extract_user_principal_name(certificate)) return *upn;
    return first_common_name(certificate).value_or(std::string());
}

// Validates and converts the credentials, chooses the security package and creates the client,
// without any network traffic. The empty TsRequest returned with the sequence is what starts the
// client's first step.
ConnectorResult<std::pair<CredsspSequence, TsRequest>> CredsspSequence::init(
    const Credentials& credentials, std::optional<std::string_view> domain, std::uint32_t selected_protocol,
    const ServerName& server_name, std::vector<std::uint8_t> server_public_key,
    std::optional<KerberosConfig> kerberos_config) {
    std::optional<ClientCredentials> client_credentials;
    if (const auto* up = credentials.as_username_password()) {
        // A non-empty domain is combined with the user name as given. Without one, the domain may
        // be part of the name itself, so the text is parsed instead.
        MARLRDP_TRY_MAP(auto username,
                        domain && !domain->empty() ? marlrdp_ntlm::Username::make(up->username, *domain)
                                                   : marlrdp_ntlm::Username::parse(up->username),
                        custom, "invalid username");
        const auto& pw = up->password.expose();
        client_credentials.emplace(marlrdp_ntlm::AuthIdentity{
            std::move(username),
            marlrdp_ntlm::crypto::SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()))});
    } else {
        const auto* sc = credentials.as_smart_card();
        if (!sc || !sc->config) return std::unexpected(general("smart card configuration missing"));
        const auto& config = *sc->config;
        const unsigned char* p = config.certificate.data();
        // d2i_X509 advances p past what it consumed. Comparing p with the end of the buffer
        // rejects trailing bytes after a valid certificate, and the private key below gets the
        // same check.
        std::shared_ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(config.certificate.size())), X509_free);
        if (!cert || p != config.certificate.data() + config.certificate.size())
            return std::unexpected(general("can't parse certificate"));
        const unsigned char* k = config.private_key.data();
        std::shared_ptr<EVP_PKEY> key(
            d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &k, static_cast<long>(config.private_key.size())), EVP_PKEY_free);
        if (!key || k != config.private_key.data() + config.private_key.size())
            return std::unexpected(general("can't parse private key"));
        // The name must be taken before cert is moved into the identity.
        std::string username = smart_card_username(cert.get());
        const auto& pin = sc->pin.expose();
        const std::span<const std::uint8_t> pin_bytes(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
        // The PIN is stored twice, once for the identity and once for the emulated card, each in
        // its own SecretBytes.
        client_credentials.emplace(SmartCardIdentity{std::move(username), std::move(cert), config.reader_name,
                                                     config.container_name, config.csp_name, std::nullopt,
                                                     marlrdp_ntlm::crypto::SecretBytes(pin_bytes), std::move(key),
                                                     SmartCardIdentity::EmulatedCard{marlrdp_ntlm::crypto::SecretBytes(pin_bytes)}});
    }

    std::string spn = "TERMSRV/" + server_name.as_str();
    // NTLM is the default, and supplying a Kerberos configuration switches to the Negotiate
    // package. The service name is the same for both, for example TERMSRV/host.
    SecurityPackageConfig package = NtlmPackageConfig{};
    if (kerberos_config) {
        KerberosProtocolConfig kerberos{
            kerberos_config->kdc_url ? std::optional<std::string>(kerberos_config->kdc_url->to_string()) : std::nullopt,
            kerberos_config->client_computer_name};
        package = NegotiatePackageConfig{std::nullopt, server_name.as_str(), std::move(kerberos)};
    }

    // Both credential branches either fill client_credentials or return, so the dereference is
    // valid here.
    MARLRDP_TRY_MAP(auto client,
                    CredsspClient::create(std::move(server_public_key), std::move(*client_credentials),
                                          CredsspMode::WithCredentials, std::move(package), std::move(spn)),
                    credssp_failure);
    return std::pair<CredsspSequence, TsRequest>(CredsspSequence(std::move(client), selected_protocol), TsRequest{});
}

// Serializes the client's message into output and then moves the sequence on. Written::from_size
// reports how many bytes were added for sending.
ConnectorResult<Written> CredsspSequence::handle_process_result(ClientState state, marlrdp_core::WriteBuf& output) {
    switch (state_) {
        case CredsspState::EarlyUserAuthResult:
            state_ = CredsspState::Finished;
            return Written::nothing();
        case CredsspState::Finished:
            return std::unexpected(general("CredSSP sequence is already done"));
        case CredsspState::Ongoing:
            break;
    }
    CredsspState next = CredsspState::Ongoing;
    // Only the final message leaves Ongoing. With selected protocol 0x8 the server's authorization
    // result comes next, while with 0x2 the sequence is finished once this message is written.
    if (state.kind == ClientState::Kind::FinalMessage)
        next = (selected_protocol_ & PROTOCOL_HYBRID_EX) ? CredsspState::EarlyUserAuthResult : CredsspState::Finished;

    const std::size_t n = state.request.encoded_len();
    if (n > 0xFFFF)
        return std::unexpected(custom("TsRequest", IoError(IoErrorKind::InvalidInput, "TSRequest longer than 65535 bytes")));
    // The space is reserved at the exact encoded size, and advance then counts only the bytes
    // really written.
    auto room = output.reserve_zeroed(n);
    MARLRDP_TRY_MAP(const std::size_t written, state.request.encode_into(room), custom, "TsRequest");
    if (written == 0) return std::unexpected(general("invalid written length (can't be zero)"));
    output.advance(written);
    // The state changes only after encoding has succeeded, so a failed write leaves the sequence
    // in Ongoing.
    state_ = next;
    return Written::from_size(written);
}

// A null pointer tells the caller that there is nothing more to read. Otherwise the hint must be
// the one that measures the next input of decode_server_message.
const marlrdp_pdu::PduHint* CredsspSequence::next_pdu_hint() const {
    switch (state_) {
        case CredsspState::Ongoing: return &CREDSSP_TS_REQUEST_HINT;
        case CredsspState::EarlyUserAuthResult: return &CREDSSP_EARLY_USER_AUTH_RESULT_HINT;
        case CredsspState::Finished: return nullptr;
    }
    return nullptr;
}

// A returned request has to go through the client and handle_process_result. An empty optional
// means that access was granted and the exchange is complete.
ConnectorResult<std::optional<TsRequest>> CredsspSequence::decode_server_message(std::span<const std::uint8_t> input) {
    switch (state_) {
        case CredsspState::Ongoing: {
            MARLRDP_TRY_MAP(auto request, TsRequest::decode(input), custom, "TsRequest");
            return std::optional<TsRequest>(std::move(request));
        }
        case CredsspState::EarlyUserAuthResult: {
            if (input.size() < 4)
                return std::unexpected(custom("EarlyUserAuthResult", IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
            // The value is little-endian, so 05 00 00 00 reads as 5, ACCESS_DENIED. Bytes after
            // the fourth are ignored.
            const std::uint32_t value = std::uint32_t{input[0]} | std::uint32_t{input[1]} << 8 |
                                        std::uint32_t{input[2]} << 16 | std::uint32_t{input[3]} << 24;
            if (value == ACCESS_GRANTED) {
                state_ = CredsspState::Finished;
                return std::optional<TsRequest>();
            }
            // Denial gets its own error kind so callers can tell it from a protocol failure.
            // Neither denial nor an unknown value moves the state to Finished.
            if (value == ACCESS_DENIED) return std::unexpected(ConnectorError("CredSSP", ConnectorErrorKind::access_denied()));
            char text[64];
            std::snprintf(text, sizeof text, "got invalid Early User Authorization Result: %x", value);
            return std::unexpected(custom("EarlyUserAuthResult", IoError(IoErrorKind::InvalidData, text)));
        }
        case CredsspState::Finished:
            break;
    }
    return std::unexpected(general("attempted to feed server request to CredSSP sequence in an unexpected state"));
}

}  // namespace marlrdp_connector::credssp
