#pragma once

// The server side of CredSSP for peer tests, over an accepted TLS connection, with the NTLM
// exchange done by an independent acceptor: the gss-ntlmssp GSSAPI mechanism, loaded at run time
// through libgssapi_krb5. Accounts come from the file named by NTLM_USER_FILE
// ("DOMAIN:user:password" lines); NETBIOS_COMPUTER_NAME and NETBIOS_DOMAIN_NAME name the server.
//
// Link the CMake target marlrdp_connector_credssp_acceptor and include
// "marlrdp-connector/tests/credssp_acceptor/credssp_acceptor.h".

#include <cstdint>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace corvane_peers {

// True when libgssapi_krb5 with its entry points and the gss-ntlmssp mechanism are installed.
bool ntlmssp_acceptor_available();

// The subjectPublicKey bytes of a certificate (what CredSSP binds to).
std::vector<std::uint8_t> subject_public_key(const X509* cert);

struct CredsspAcceptorOptions {
    std::uint32_t version = 6;       // the TSRequest version the server speaks
    bool hybrid_ex = true;           // send the Early User Authorization Result at the end
    std::uint32_t early_result = 0;  // its value (0: success, 5: access denied)
    bool tamper_binding = false;     // alter the server's public-key binding
    bool silent_refusal = false;     // a wrong password gets no error TSRequest: the caller just closes
};

struct CredsspAcceptorOutcome {
    bool authenticated = false;  // the NTLM AUTHENTICATE was accepted
    bool binding_ok = false;     // the client's public-key binding matched
    bool nonce_seen = false;
    bool challenge_has_timestamp = false;
    bool finished = false;  // the delegated credentials arrived and were decoded
    std::string user, domain, password;
    std::string failure;  // empty when finished
};

// Runs CredSSP as the server on `ssl` (TLS already accepted); `server_public_key` is the
// subjectPublicKey of the certificate that the server presented. A wrong password is answered
// with STATUS_LOGON_FAILURE in a TSRequest (unless silent_refusal). The TLS connection is left open.
CredsspAcceptorOutcome accept_credssp(SSL* ssl, const std::vector<std::uint8_t>& server_public_key,
                                      const CredsspAcceptorOptions& options);

}  // namespace corvane_peers
