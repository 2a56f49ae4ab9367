// CredSSP against an independent NTLM acceptor: a loopback TLS server whose NTLM side is the
// gss-ntlmssp GSSAPI mechanism (loaded at run time through libgssapi_krb5), with a user file.
// The client runs CredsspSequence exactly as the connection driver does.
#include <gtest/gtest.h>

#if __has_include(<gssapi/gssapi.h>)
#include <gssapi/gssapi.h>
#define CORVANE_HAVE_GSSAPI 1
#endif

#include <dlfcn.h>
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
#include "marlrdp-connector/credssp/der.h"
#include "marlrdp-ntlm/messages.h"
#include "marlrdp-ntlm/text.h"

#ifdef CORVANE_HAVE_GSSAPI

// The gss-ntlmssp mechanism keeps some allocations of each acquired credential for the life of
// the process; under the leak checker those are the peer's, not ours. Full stacks let the
// suppression see the mechanism's frames below OpenSSL's.
extern "C" const char* __lsan_default_suppressions() { return "leak:gssntlmssp.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

using namespace marlrdp_connector;
using namespace marlrdp_connector::credssp;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The GSSAPI entry points, looked up at run time.
struct Gss {
    void* lib = nullptr;
    decltype(&gss_acquire_cred) acquire_cred = nullptr;
    decltype(&gss_accept_sec_context) accept_sec_context = nullptr;
    decltype(&gss_wrap) wrap = nullptr;
    decltype(&gss_unwrap) unwrap = nullptr;
    decltype(&gss_release_buffer) release_buffer = nullptr;
    decltype(&gss_delete_sec_context) delete_sec_context = nullptr;
    decltype(&gss_release_cred) release_cred = nullptr;
    decltype(&gss_release_name) release_name = nullptr;

    static const Gss* load() {
        static const Gss gss = [] {
            Gss g;
            g.lib = dlopen("libgssapi_krb5.so.2", RTLD_NOW);
            if (!g.lib) return g;
            auto sym = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(g.lib, name)); };
            sym(g.acquire_cred, "gss_acquire_cred");
            sym(g.accept_sec_context, "gss_accept_sec_context");
            sym(g.wrap, "gss_wrap");
            sym(g.unwrap, "gss_unwrap");
            sym(g.release_buffer, "gss_release_buffer");
            sym(g.delete_sec_context, "gss_delete_sec_context");
            sym(g.release_cred, "gss_release_cred");
            sym(g.release_name, "gss_release_name");
            return g;
        }();
        if (!gss.lib || !gss.acquire_cred || !gss.accept_sec_context || !gss.wrap || !gss.unwrap) return nullptr;
        return &gss;
    }
};

bool ntlmssp_mechanism_installed() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/gssntlmssp/gssntlmssp.so", "/usr/lib/gssntlmssp/gssntlmssp.so"})
        if (std::filesystem::exists(p)) return true;
    return false;
}

gss_OID_desc kNtlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

Bytes to_bytes(const gss_buffer_desc& b) {
    const auto* p = static_cast<const std::uint8_t*>(b.value);
    return Bytes(p, p + b.length);
}

// A self-signed RSA certificate for the loopback TLS server.
struct ServerIdentity {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

ServerIdentity make_identity() {
    ServerIdentity id;
    id.key.reset(EVP_RSA_gen(2048));
    id.cert.reset(X509_new());
    X509_set_version(id.cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(id.cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(id.cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(id.cert.get()), 3600);
    X509_set_pubkey(id.cert.get(), id.key.get());
    X509_NAME* name = X509_get_subject_name(id.cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("server.test"), -1, -1, 0);
    X509_set_issuer_name(id.cert.get(), name);
    X509_sign(id.cert.get(), id.key.get(), EVP_sha256());
    return id;
}

Bytes subject_public_key(const X509* cert) {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    return Bytes(bits->data, bits->data + bits->length);
}

Bytes sha256(std::initializer_list<std::pair<const void*, std::size_t>> parts) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
    for (auto [p, n] : parts) EVP_DigestUpdate(c, p, n);
    Bytes out(32);
    unsigned len = 0;
    EVP_DigestFinal_ex(c, out.data(), &len);
    EVP_MD_CTX_free(c);
    return out;
}

bool read_exact(SSL* ssl, std::uint8_t* p, std::size_t n) {
    while (n) {
        const int r = SSL_read(ssl, p, static_cast<int>(n));
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}
bool write_all(SSL* ssl, const Bytes& b) {
    return b.empty() || SSL_write(ssl, b.data(), static_cast<int>(b.size())) == static_cast<int>(b.size());
}

// One DER SEQUENCE read by its own header (independent of the client's hint).
std::optional<Bytes> read_der(SSL* ssl) {
    Bytes head(2);
    if (!read_exact(ssl, head.data(), 2) || head[0] != 0x30) return std::nullopt;
    std::size_t len = head[1];
    if (len & 0x80) {
        const std::size_t n = len & 0x7F;
        if (n == 0 || n > 2) return std::nullopt;
        Bytes more(n);
        if (!read_exact(ssl, more.data(), n)) return std::nullopt;
        head.insert(head.end(), more.begin(), more.end());
        len = 0;
        for (auto b : more) len = len << 8 | b;
    }
    Bytes body(len);
    if (!read_exact(ssl, body.data(), len)) return std::nullopt;
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

struct ServerOutcome {
    bool authenticated = false;
    bool binding_ok = false;
    bool nonce_seen = false;
    bool challenge_has_timestamp = false;
    std::string user, domain, password;
    std::string failure;
};

struct ServerOptions {
    std::uint32_t version = 6;
    bool hybrid_ex = true;
    std::uint32_t early_result = 0;
    bool tamper_binding = false;
};

// The acceptor: TLS, then CredSSP with gss-ntlmssp doing NTLM.
void run_server(int fd, const ServerIdentity& id, ServerOptions opts, ServerOutcome& out) {
    const Gss* gss = Gss::load();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate(ctx.get(), id.cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), id.key.get());
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
        out.failure = "TLS accept";
        return;
    }
    const Bytes pubkey = subject_public_key(id.cert.get());

    OM_uint32 minor = 0;
    gss_OID_set_desc mechs = {1, &kNtlmOid};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    if (gss->acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &cred, nullptr, nullptr) !=
        GSS_S_COMPLETE) {
        out.failure = "gss_acquire_cred";
        return;
    }
    gss_ctx_id_t gctx = GSS_C_NO_CONTEXT;
    auto cleanup = [&] {
        if (gctx != GSS_C_NO_CONTEXT) gss->delete_sec_context(&minor, &gctx, GSS_C_NO_BUFFER);
        gss->release_cred(&minor, &cred);
    };
    auto send = [&](const TsRequest& r) { return write_all(ssl.get(), r.encode()); };
    auto accept = [&](const Bytes& token, Bytes& reply) -> OM_uint32 {
        gss_buffer_desc in{token.size(), const_cast<std::uint8_t*>(token.data())};
        gss_buffer_desc o{0, nullptr};
        gss_name_t src = GSS_C_NO_NAME;
        const OM_uint32 major = gss->accept_sec_context(&minor, &gctx, cred, &in, GSS_C_NO_CHANNEL_BINDINGS, &src,
                                                        nullptr, &o, nullptr, nullptr, nullptr);
        reply = to_bytes(o);
        gss->release_buffer(&minor, &o);
        if (src != GSS_C_NO_NAME) gss->release_name(&minor, &src);
        return major;
    };
    auto unwrap = [&](const Bytes& token, Bytes& plain) {
        gss_buffer_desc in{token.size(), const_cast<std::uint8_t*>(token.data())};
        gss_buffer_desc o{0, nullptr};
        int conf = 0;
        const OM_uint32 major = gss->unwrap(&minor, gctx, &in, &o, &conf, nullptr);
        plain = to_bytes(o);
        gss->release_buffer(&minor, &o);
        return major == GSS_S_COMPLETE && conf;
    };

    // 1: NEGOTIATE -> CHALLENGE.
    auto m1 = read_der(ssl.get());
    auto r1 = m1 ? TsRequest::decode(*m1) : std::unexpected(IoError(IoErrorKind::Other, "read"));
    if (!r1 || r1->nego_tokens.size() != 1) {
        out.failure = "first TSRequest";
        return cleanup();
    }
    Bytes challenge;
    if (accept(r1->nego_tokens[0], challenge) != GSS_S_CONTINUE_NEEDED) {
        out.failure = "accept NEGOTIATE";
        return cleanup();
    }
    if (auto parsed = marlrdp_ntlm::ChallengeMessage::decode(challenge)) {
        if (auto pairs = marlrdp_ntlm::decode_av_pairs(parsed->target_info))
            for (const auto& p : *pairs)
                if (p.id == static_cast<std::uint16_t>(marlrdp_ntlm::AvId::Timestamp)) out.challenge_has_timestamp = true;
    }
    TsRequest c;
    c.version = opts.version;
    c.nego_tokens.push_back(challenge);
    send(c);

    // 2: AUTHENTICATE + pubKeyAuth -> our pubKeyAuth, or an error code.
    auto m2 = read_der(ssl.get());
    auto r2 = m2 ? TsRequest::decode(*m2) : std::unexpected(IoError(IoErrorKind::Other, "read"));
    if (!r2 || r2->nego_tokens.size() != 1 || !r2->pub_key_auth) {
        out.failure = "second TSRequest";
        return cleanup();
    }
    Bytes unused;
    if (accept(r2->nego_tokens[0], unused) != GSS_S_COMPLETE) {
        TsRequest e;
        e.version = opts.version;
        e.error_code = 0xC000006D;  // STATUS_LOGON_FAILURE
        send(e);
        out.failure = "logon failure";
        return cleanup();
    }
    out.authenticated = true;
    out.nonce_seen = r2->client_nonce.has_value();
    Bytes client_hash;
    if (!unwrap(*r2->pub_key_auth, client_hash)) {
        out.failure = "unwrap pubKeyAuth";
        return cleanup();
    }
    Bytes expected_client, server_binding;
    if (opts.version >= 5) {
        const Bytes& n = *r2->client_nonce;
        static const char cmagic[] = "CredSSP Client-To-Server Binding Hash";
        static const char smagic[] = "CredSSP Server-To-Client Binding Hash";
        expected_client = sha256({{cmagic, sizeof cmagic}, {n.data(), n.size()}, {pubkey.data(), pubkey.size()}});
        server_binding = sha256({{smagic, sizeof smagic}, {n.data(), n.size()}, {pubkey.data(), pubkey.size()}});
    } else {
        expected_client = pubkey;
        server_binding = pubkey;
        server_binding[0] = static_cast<std::uint8_t>(server_binding[0] + 1);
    }
    out.binding_ok = client_hash == expected_client;
    if (opts.tamper_binding) server_binding[3] ^= 0x40;
    gss_buffer_desc in{server_binding.size(), server_binding.data()};
    gss_buffer_desc wrapped{0, nullptr};
    int conf = 0;
    gss->wrap(&minor, gctx, 1, GSS_C_QOP_DEFAULT, &in, &conf, &wrapped);
    TsRequest p;
    p.version = opts.version;
    p.pub_key_auth = to_bytes(wrapped);
    gss->release_buffer(&minor, &wrapped);
    send(p);

    // 3: authInfo -> TSCredentials.
    auto m3 = read_der(ssl.get());
    auto r3 = m3 ? TsRequest::decode(*m3) : std::unexpected(IoError(IoErrorKind::Other, "read"));
    if (!r3 || !r3->auth_info) {
        out.failure = "third TSRequest";
        return cleanup();
    }
    Bytes creds;
    if (!unwrap(*r3->auth_info, creds)) {
        out.failure = "unwrap authInfo";
        return cleanup();
    }
    // TSCredentials { [0] credType, [1] OCTET STRING TSPasswordCreds { [0] domain, [1] user, [2] password } }
    der::Reader outer(creds);
    auto seq = outer.read(der::TAG_SEQUENCE);
    der::Reader fields(*seq);
    (void)fields.read(der::context_tag(0));
    auto inner_field = fields.read(der::context_tag(1));
    der::Reader inner_os(*inner_field);
    auto pw_creds_bytes = inner_os.read_octet_string();
    der::Reader pw_outer(*pw_creds_bytes);
    auto pw_seq = pw_outer.read(der::TAG_SEQUENCE);
    der::Reader pw(*pw_seq);
    auto text_field = [&](std::uint8_t n) {
        auto f = pw.read(der::context_tag(n));
        der::Reader r(*f);
        auto os = r.read_octet_string();
        return marlrdp_ntlm::text::from_utf16le(*os);
    };
    out.domain = text_field(0);
    out.user = text_field(1);
    out.password = text_field(2);
    if (opts.hybrid_ex) {
        const Bytes result = {static_cast<std::uint8_t>(opts.early_result), 0, 0, 0};
        write_all(ssl.get(), result);
    }
    SSL_shutdown(ssl.get());
    cleanup();
}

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
    X509* peer = SSL_get1_peer_certificate(ssl.get());
    const Bytes pubkey = subject_public_key(peer);
    X509_free(peer);

    auto init = CredsspSequence::init(creds, domain, protocol, ServerName("server.test:3389"), pubkey, std::nullopt);
    if (!init) {
        out.error = init.error();
        return out;
    }
    auto& [seq, first] = *init;
    std::optional<TsRequest> next = first;
    Bytes pending;
    marlrdp_core::WriteBuf buf;
    while (next) {
        CredsspProcess op = seq.process_ts_request(*next);
        auto state = run_to_completion(op, [](const NetworkRequest&) -> std::expected<Bytes, SecurityError> {
            return std::unexpected(marlrdp_ntlm::security_error("test", marlrdp_ntlm::SecurityStatus::UnsupportedFunction, "no KDC"));
        });
        if (!state) {
            out.error = credssp_failure(std::move(state.error()));
            return out;
        }
        buf.clear();
        auto written = seq.handle_process_result(std::move(*state), buf);
        if (!written) {
            out.error = written.error();
            return out;
        }
        write_all(ssl.get(), buf.to_vec());
        out.states.push_back(seq.state());
        const marlrdp_pdu::PduHint* hint = seq.next_pdu_hint();
        if (!hint) break;
        // Read one PDU by the hint.
        std::size_t want = 0;
        while (true) {
            auto size = hint->find_size(pending);
            if (!size) {
                out.error = decode(std::move(size.error()));
                return out;
            }
            if (*size && pending.size() >= (*size)->length) {
                want = (*size)->length;
                break;
            }
            std::uint8_t chunk[4096];
            const int r = SSL_read(ssl.get(), chunk, sizeof chunk);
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
        next = std::move(*msg);
        out.states.push_back(seq.state());
    }
    SSL_shutdown(ssl.get());
    return out;
}

class CredsspNtlmssp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Gss::load() || !ntlmssp_mechanism_installed()) GTEST_SKIP() << "gss-ntlmssp is not installed";
        signal(SIGPIPE, SIG_IGN);  // a side that gives up closes its end; the other sees an error, not a signal
        user_file_ = std::filesystem::temp_directory_path() / ("corvane-ntlm-users-" + std::to_string(getpid()));
        std::ofstream(user_file_) << "TESTDOM:alice:Corr3ct-Horse\n";
        setenv("NTLM_USER_FILE", user_file_.c_str(), 1);
        setenv("NETBIOS_COMPUTER_NAME", "LOOPSRV", 1);
        setenv("NETBIOS_DOMAIN_NAME", "TESTDOM", 1);
    }
    void TearDown() override {
        if (!user_file_.empty()) std::filesystem::remove(user_file_);
    }

    std::pair<ServerOutcome, ClientOutcome> run(const Credentials& creds, std::optional<std::string> domain,
                                                ServerOptions opts) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ServerOutcome server;
        std::thread t([&] {
            run_server(fds[1], identity_, opts, server);
            shutdown(fds[1], SHUT_RDWR);
        });
        ClientOutcome client = run_client(fds[0], creds, std::move(domain), opts.hybrid_ex ? 0x8 : 0x2);
        shutdown(fds[0], SHUT_RDWR);
        t.join();
        close(fds[0]);
        close(fds[1]);
        return {server, client};
    }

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
        ASSERT_FALSE(client.error) << report(*client.error) << " / server: " << server.failure;
        EXPECT_TRUE(server.authenticated);
        EXPECT_TRUE(server.binding_ok);
        // The acceptor sent its time, so our AUTHENTICATE carried a MIC that it checked.
        EXPECT_TRUE(server.challenge_has_timestamp);
        EXPECT_EQ(server.nonce_seen, c.version >= 5);
        EXPECT_EQ(server.user, "alice");
        EXPECT_EQ(server.domain, "TESTDOM");
        EXPECT_EQ(server.password, "Corr3ct-Horse");
        ASSERT_FALSE(client.states.empty());
        EXPECT_EQ(client.states.back(), CredsspState::Finished);
    }
}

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
    EXPECT_EQ(client.error->kind().kind, ConnectorErrorKind::Case::Credssp);
    EXPECT_EQ(client.error->to_string(), "[CredSSP] CredSSP");
    const std::string chain = report(*client.error);
    EXPECT_NE(chain.find("c000006d"), std::string::npos) << chain;
    EXPECT_EQ(chain.find("wrong-horse"), std::string::npos);
}

TEST_F(CredsspNtlmssp, AccessDeniedAfterAuthentication) {
    auto [server, client] = run(Credentials::username_password("alice", "Corr3ct-Horse"), std::string("TESTDOM"),
                                ServerOptions{6, true, 5, false});
    EXPECT_TRUE(server.authenticated);
    ASSERT_TRUE(client.error);
    EXPECT_EQ(client.error->to_string(), "[CredSSP] access denied");
}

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

#else
TEST(CredsspNtlmssp, NeedsGssapiHeaders) { GTEST_SKIP() << "GSSAPI headers (libkrb5-dev) are not installed"; }
#endif
