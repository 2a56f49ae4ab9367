// CredSSP against an independent NTLM acceptor: a loopback TLS server whose NTLM side is the
// gss-ntlmssp GSSAPI mechanism (loaded at run time through libgssapi_krb5), with a user file.
// The client runs CredsspSequence exactly as the connection driver does; the server side is the
// CredSSP acceptor of the test support.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "marlrdp-connector/credssp/credssp.h"
#include "marlrdp-connector/tests/credssp_acceptor/credssp_acceptor.h"

using namespace marlrdp_connector;
using namespace marlrdp_connector::credssp;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A self-signed RSA certificate for the loopback TLS server.
struct ServerIdentity {
    // The two handles are freed independently; X509_set_pubkey takes its own reference to the key,
    // so either may go first.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

// Builds a fresh key and certificate in memory. Subject and issuer are the same name and the
// signature comes from the certificate's own key, which is what makes it self-signed.
ServerIdentity make_identity() {
    ServerIdentity id;
    id.key.reset(EVP_RSA_gen(2048));
    id.cert.reset(X509_new());
    // X.509 version numbers are zero-based, so 2 means version 3.
    X509_set_version(id.cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(id.cert.get()), 1);
    // Validity runs from now for 3600 seconds, so the certificate covers one hour.
    X509_gmtime_adj(X509_getm_notBefore(id.cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(id.cert.get()), 3600);
    X509_set_pubkey(id.cert.get(), id.key.get());
    // This pointer belongs to the certificate and must not be freed here; adding the entry edits
    // the subject in place.
    X509_NAME* name = X509_get_subject_name(id.cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("server.test"), -1, -1, 0);
    X509_set_issuer_name(id.cert.get(), name);
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would invalidate it.
    X509_sign(id.cert.get(), id.key.get(), EVP_sha256());
    return id;
}

using corvane_peers::subject_public_key;
using ServerOutcome = corvane_peers::CredsspAcceptorOutcome;
using ServerOptions = corvane_peers::CredsspAcceptorOptions;

// The acceptor: TLS, then CredSSP with gss-ntlmssp doing NTLM.
void run_server(int fd, const ServerIdentity& id, ServerOptions opts, ServerOutcome& out) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate(ctx.get(), id.cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), id.key.get());
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    // The SSL object does not take over the descriptor: SSL_free leaves it open, and the fixture's
    // run() closes it.
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
        out.failure = "TLS accept";
        return;
    }
    // The acceptor binds to the key of its own certificate, while the client takes the key from
    // the certificate it received. Both use subject_public_key, so the two byte strings agree when
    // the binding is intact.
    out = corvane_peers::accept_credssp(ssl.get(), subject_public_key(id.cert.get()), opts);
    SSL_shutdown(ssl.get());
}

// An empty buffer counts as success without calling SSL_write, whose behaviour for zero bytes is
// undefined.
bool write_all(SSL* ssl, const Bytes& b) {
    return b.empty() || SSL_write(ssl, b.data(), static_cast<int>(b.size())) == static_cast<int>(b.size());
}

// The error is empty when the exchange ran to its end. States holds one entry after each handled
// result and one after each decoded server message, in order, so its last entry is where the
// sequence stopped.
struct ClientOutcome {
    std::optional<ConnectorError> error;
    std::vector<CredsspState> states;
};

// The client: TLS, then the CredSSP loop of the connection driver.
ClientOutcome run_client(int fd, const Credentials& creds, std::optional<std::string> domain, std::uint32_t protocol) {
    ClientOutcome out;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) != 1) {
        out.error = general("TLS connect");
        return out;
    }
    // The get1 form returns a new reference, which is released once the key bytes have been copied
    // out.
    X509* peer = SSL_get1_peer_certificate(ssl.get());
    const Bytes pubkey = subject_public_key(peer);
    X509_free(peer);

    auto init = CredsspSequence::init(creds, domain, protocol, ServerName("server.test:3389"), pubkey, std::nullopt);
    if (!init) {
        out.error = init.error();
        return out;
    }
    // These names refer into init, so init has to outlive the loop. The first request only starts
    // the sequence; later ones come from decoded server messages.
    auto& [seq, first] = *init;
    std::optional<TsRequest> next = first;
    // Bytes received beyond the current PDU stay here for the next round, since one SSL_read need
    // not stop at a PDU boundary.
    Bytes pending;
    marlrdp_core::WriteBuf buf;
    while (next) {
        CredsspProcess op = seq.process_ts_request(*next);
        // The resolver refuses every network request. NTLM needs no KDC, so a sequence that asked
        // for one would surface as an error instead of going unnoticed.
        auto state = run_to_completion(op, [](const NetworkRequest&) -> std::expected<Bytes, SecurityError> {
            return std::unexpected(marlrdp_ntlm::security_error("test", marlrdp_ntlm::SecurityStatus::UnsupportedFunction, "no KDC"));
        });
        if (!state) {
            out.error = credssp_failure(std::move(state.error()));
            return out;
        }
        // The buffer is reused, so it is emptied first; otherwise the previous round's message
        // would be sent again.
        buf.clear();
        auto written = seq.handle_process_result(std::move(*state), buf);
        if (!written) {
            out.error = written.error();
            return out;
        }
        write_all(ssl.get(), buf.to_vec());
        out.states.push_back(seq.state());
        const marlrdp_pdu::PduHint* hint = seq.next_pdu_hint();
        // No hint means that nothing more is expected from the server, which is how the exchange
        // ends after the last message is sent.
        if (!hint) break;
        // Read one PDU by the hint.
        std::size_t want = 0;
        while (true) {
            // There are three outcomes: an error for malformed bytes, an empty size while too
            // little has arrived to tell, or the full PDU length.
            auto size = hint->find_size(pending);
            if (!size) {
                out.error = decode(std::move(size.error()));
                return out;
            }
            // With a length of 300 and 200 bytes pending, another read follows; with 350 pending,
            // 300 become the frame and 50 remain.
            if (*size && pending.size() >= (*size)->length) {
                want = (*size)->length;
                break;
            }
            std::uint8_t chunk[4096];
            const int r = SSL_read(ssl.get(), chunk, sizeof chunk);
            // This also ends the loop when the server gives up and shuts its end without sending a
            // reply.
            if (r <= 0) {
                out.error = general("connection closed");
                return out;
            }
            pending.insert(pending.end(), chunk, chunk + r);
        }
        const Bytes frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(want));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(want));
        auto msg = seq.decode_server_message(frame);
        if (!msg) {
            out.error = msg.error();
            return out;
        }
        // An empty result ends the outer loop; otherwise the message feeds the next round.
        next = std::move(*msg);
        out.states.push_back(seq.state());
    }
    SSL_shutdown(ssl.get());
    return out;
}

class CredsspNtlmssp : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves SetUp at once but TearDown still runs, which is why TearDown tests for
        // an empty path.
        if (!corvane_peers::ntlmssp_acceptor_available()) GTEST_SKIP() << "gss-ntlmssp is not installed";
        signal(SIGPIPE, SIG_IGN);  // a side that gives up closes its end; the other sees an error, not a signal
        // The process id keeps test processes running at the same time from overwriting each
        // other's user file.
        user_file_ = std::filesystem::temp_directory_path() / ("corvane-ntlm-users-" + std::to_string(getpid()));
        // The temporary stream closes at the end of the statement, so the whole line is on disk
        // before the acceptor looks for it.
        std::ofstream(user_file_) << "TESTDOM:alice:Corr3ct-Horse\n";
        // The environment is changed here, before run() starts the server thread, because setenv
        // must not race with another thread reading it.
        setenv("NTLM_USER_FILE", user_file_.c_str(), 1);
        setenv("NETBIOS_COMPUTER_NAME", "LOOPSRV", 1);
        setenv("NETBIOS_DOMAIN_NAME", "TESTDOM", 1);
    }
    void TearDown() override {
        if (!user_file_.empty()) std::filesystem::remove(user_file_);
    }

    // Runs one full exchange over a socket pair, with the server on its own thread and the client
    // on the calling one, and returns what each side saw.
    std::pair<ServerOutcome, ClientOutcome> run(const Credentials& creds, std::optional<std::string> domain,
                                                ServerOptions opts) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ServerOutcome server;
        std::thread t([&] {
            run_server(fds[1], identity_, opts, server);
            // Shutdown wakes a client still waiting in a read, while the descriptor number stays
            // reserved until both sides are done.
            shutdown(fds[1], SHUT_RDWR);
        });
        // The client is told the same protocol variant that the acceptor was configured with.
        ClientOutcome client = run_client(fds[0], creds, std::move(domain), opts.hybrid_ex ? 0x8 : 0x2);
        // If the client returned early, this ends the server's blocking read; without it the join
        // could hang.
        shutdown(fds[0], SHUT_RDWR);
        // The thread writes to server and uses opts by reference, so it must finish before the
        // results are read or the descriptors closed.
        t.join();
        close(fds[0]);
        close(fds[1]);
        return {server, client};
    }

    // Generated once per test object and shared by the run() calls within that test.
    ServerIdentity identity_ = make_identity();
    std::filesystem::path user_file_;
};

TEST_F(CredsspNtlmssp, AcceptsTheRightPasswordAtEveryBindingForm) {
    struct Case {
        std::uint32_t version;
        bool hybrid_ex;
    };
    for (const Case c : {Case{6, true}, Case{5, false}, Case{4, true}, Case{2, false}}) {
        SCOPED_TRACE(c.version);
        auto [server, client] = run(Credentials::username_password("alice", "Corr3ct-Horse"), std::string("TESTDOM"),
                                    ServerOptions{c.version, c.hybrid_ex, 0, false});
        // The streamed text is evaluated only when the assertion fails, so the error is
        // dereferenced only when there is one.
        ASSERT_FALSE(client.error) << report(*client.error) << " / server: " << server.failure;
        EXPECT_TRUE(server.authenticated);
        EXPECT_TRUE(server.binding_ok);
        // The acceptor sent its time, so our AUTHENTICATE carried a MIC that it checked.
        EXPECT_TRUE(server.challenge_has_timestamp);
        // The nonce is expected from version 5 on: seen for 6 and 5, not for 4 and 2.
        EXPECT_EQ(server.nonce_seen, c.version >= 5);
        EXPECT_EQ(server.user, "alice");
        EXPECT_EQ(server.domain, "TESTDOM");
        EXPECT_EQ(server.password, "Corr3ct-Horse");
        // Stops the test before back() could be called on an empty vector.
        ASSERT_FALSE(client.states.empty());
        EXPECT_EQ(client.states.back(), CredsspState::Finished);
    }
}

// No separate domain is passed, so the client has to split TESTDOM\alice itself for the server to
// see both parts.
TEST_F(CredsspNtlmssp, DomainInsideTheUserName) {
    auto [server, client] = run(Credentials::username_password("TESTDOM\\alice", "Corr3ct-Horse"), std::nullopt,
                                ServerOptions{});
    ASSERT_FALSE(client.error) << report(*client.error) << " / server: " << server.failure;
    EXPECT_EQ(server.user, "alice");
    EXPECT_EQ(server.domain, "TESTDOM");
}

TEST_F(CredsspNtlmssp, WrongPasswordIsRefused) {
    auto [server, client] = run(Credentials::username_password("alice", "wrong-horse"), std::string("TESTDOM"), ServerOptions{});
    EXPECT_FALSE(server.authenticated);
    ASSERT_TRUE(client.error);
    // The short text stays general; the status code is found only in the full report of the error
    // chain.
    EXPECT_EQ(client.error->kind().kind, ConnectorErrorKind::Case::Credssp);
    EXPECT_EQ(client.error->to_string(), "[CredSSP] CredSSP");
    const std::string chain = report(*client.error);
    EXPECT_NE(chain.find("c000006d"), std::string::npos) << chain;
    // The password that was tried must not leak into the error report.
    EXPECT_EQ(chain.find("wrong-horse"), std::string::npos);
}

// Differs from the first binding case only in the third option. The login itself succeeds and the
// refusal follows, so the client must report access denied rather than the general failure.
TEST_F(CredsspNtlmssp, AccessDeniedAfterAuthentication) {
    auto [server, client] = run(Credentials::username_password("alice", "Corr3ct-Horse"), std::string("TESTDOM"),
                                ServerOptions{6, true, 5, false});
    EXPECT_TRUE(server.authenticated);
    ASSERT_TRUE(client.error);
    EXPECT_EQ(client.error->to_string(), "[CredSSP] access denied");
}

// Only the last option differs from the first binding case; here it is the client that must detect
// the mismatch and stop.
TEST_F(CredsspNtlmssp, AlteredServerBindingIsRefused) {
    auto [server, client] = run(Credentials::username_password("alice", "Corr3ct-Horse"), std::string("TESTDOM"),
                                ServerOptions{6, true, 0, true});
    ASSERT_TRUE(client.error);
    EXPECT_EQ(client.error->to_string(), "[CredSSP] CredSSP");
    EXPECT_NE(report(*client.error).find("public key binding"), std::string::npos);
    // The password was never delegated.
    EXPECT_TRUE(server.password.empty());
}

}  // namespace
