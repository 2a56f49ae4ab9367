/*
 * Plays the server side of a CredSSP exchange over an OpenSSL connection, with the NTLM tokens and
 * message sealing handled by a GSSAPI library loaded at run time. Each client message is framed by
 * its DER header, decoded as a TsRequest and passed to one GSSAPI context that lives through all
 * three rounds: negotiation, public key binding, delegated credentials. What was observed on the
 * way is collected in one outcome struct, which is returned on success and on failure alike.
 * Without the GSSAPI headers at build time, stubs that report the acceptor as unavailable take its
 * place.
 */
#include "marlrdp-connector/tests/credssp_acceptor/credssp_acceptor.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <optional>

#include "marlrdp-connector/credssp/der.h"
#include "marlrdp-connector/credssp/ts_request.h"
#include "marlrdp-ntlm/messages.h"
#include "marlrdp-ntlm/text.h"

#if __has_include(<gssapi/gssapi.h>)
#include <gssapi/gssapi.h>
#define CORVANE_HAVE_GSSAPI 1

// The gss-ntlmssp mechanism keeps some allocations of each acquired credential for the life of
// the process; under the leak checker those are the peer's, not ours. Full stacks let the
// suppression see the mechanism's frames below OpenSSL's.
extern "C" const char* __lsan_default_suppressions() { return "leak:gssntlmssp.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace corvane_peers {

using Bytes = std::vector<std::uint8_t>;

// The certificate keeps ownership of the bit string, so its bytes are copied out. They are the key
// bits alone, without the algorithm identifier that surrounds them in the certificate.
std::vector<std::uint8_t> subject_public_key(const X509* cert) {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    return Bytes(bits->data, bits->data + bits->length);
}

#ifndef CORVANE_HAVE_GSSAPI

bool ntlmssp_acceptor_available() { return false; }

CredsspAcceptorOutcome accept_credssp(SSL*, const std::vector<std::uint8_t>&, const CredsspAcceptorOptions&) {
    CredsspAcceptorOutcome out;
    out.failure = "GSSAPI headers are not installed";
    return out;
}

#else

using namespace marlrdp_connector;
using namespace marlrdp_connector::credssp;

namespace {

// The GSSAPI entry points, looked up at run time.
struct Gss {
    void* lib = nullptr;
    // decltype only borrows the signatures from the header at compile time, so these members
    // create no link dependency on the library.
    decltype(&gss_acquire_cred) acquire_cred = nullptr;
    decltype(&gss_accept_sec_context) accept_sec_context = nullptr;
    decltype(&gss_wrap) wrap = nullptr;
    decltype(&gss_unwrap) unwrap = nullptr;
    decltype(&gss_release_buffer) release_buffer = nullptr;
    decltype(&gss_delete_sec_context) delete_sec_context = nullptr;
    decltype(&gss_release_cred) release_cred = nullptr;
    decltype(&gss_release_name) release_name = nullptr;

    // The static is filled once, on the first call, and the library is never closed, so the
    // pointers stay valid for the rest of the process.
    static const Gss* load() {
        static const Gss gss = [] {
            Gss g;
            g.lib = dlopen("libgssapi_krb5.so.2", RTLD_NOW);
            if (!g.lib) return g;
            // dlsym gives null for a missing symbol, which the check after the initializer turns
            // into a null result.
            auto sym = [&](auto& fn, const char* name) {
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(g.lib, name));
            };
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

// Looks only for the plugin file at two known paths; it does not load the mechanism.
bool ntlmssp_mechanism_installed() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/gssntlmssp/gssntlmssp.so", "/usr/lib/gssntlmssp/gssntlmssp.so"})
        if (std::filesystem::exists(p)) return true;
    return false;
}

// The length must equal the number of bytes in the literal, without its terminating zero.
gss_OID_desc kNtlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

// Copies the data so that the caller can release the GSSAPI buffer right afterwards. A zero-length
// buffer gives an empty vector.
Bytes to_bytes(const gss_buffer_desc& b) {
    const auto* p = static_cast<const std::uint8_t*>(b.value);
    return Bytes(p, p + b.length);
}

// Hashes the parts as if they were joined end to end, in list order. The 32 bytes of output are
// the fixed SHA-256 digest size.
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

// SSL_read may return fewer bytes than asked for, hence the loop. A closed connection and an error
// both give false, and n == 0 succeeds without reading.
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
    // An empty buffer counts as sent without calling SSL_write, whose behaviour for zero bytes is
    // undefined.
    return b.empty() || SSL_write(ssl, b.data(), static_cast<int>(b.size())) == static_cast<int>(b.size());
}

// One DER SEQUENCE read by its own header (independent of the client's hint).
std::optional<Bytes> read_der(SSL* ssl) {
    Bytes head(2);
    if (!read_exact(ssl, head.data(), 2) || head[0] != 0x30) return std::nullopt;
    std::size_t len = head[1];
    // High bit set means long form: the low seven bits count the length bytes that follow. For
    // 0x82 0x01 0x2C, n is 2 and len becomes 1 << 8 | 0x2C = 300. Indefinite length (n == 0) and
    // more than two length bytes are refused, which caps the body at 65535 bytes.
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
    // The header stays in front of the body because the decoder expects the whole element.
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

std::optional<TsRequest> read_request(SSL* ssl) {
    auto bytes = read_der(ssl);
    if (!bytes) return std::nullopt;
    auto r = TsRequest::decode(*bytes);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// TSCredentials { [0] credType, [1] OCTET STRING TSPasswordCreds { [0] domain, [1] user, [2] password } }
bool decode_password_creds(const Bytes& creds, CredsspAcceptorOutcome& out) {
    der::Reader outer(creds);
    auto seq = outer.read(der::TAG_SEQUENCE);
    if (!seq) return false;
    der::Reader fields(*seq);
    (void)fields.read(der::context_tag(0));
    auto inner_field = fields.read(der::context_tag(1));
    if (!inner_field) return false;
    der::Reader inner_os(*inner_field);
    auto pw_creds_bytes = inner_os.read_octet_string();
    if (!pw_creds_bytes) return false;
    der::Reader pw_outer(*pw_creds_bytes);
    auto pw_seq = pw_outer.read(der::TAG_SEQUENCE);
    if (!pw_seq) return false;
    der::Reader pw(*pw_seq);
    // Cleared by the first field that fails to parse and never set again, so one check at the end
    // covers all three reads.
    bool ok = true;
    auto text_field = [&](std::uint8_t n) -> std::string {
        auto f = pw.read(der::context_tag(n));
        if (!f) return ok = false, std::string();
        der::Reader r(*f);
        auto os = r.read_octet_string();
        if (!os) return ok = false, std::string();
        return marlrdp_ntlm::text::from_utf16le(*os);
    };
    // The three calls share one reader, so they must follow the encoded order. The outcome is
    // written even when a field fails; that field is then an empty string.
    out.domain = text_field(0);
    out.user = text_field(1);
    out.password = text_field(2);
    return ok;
}

}  // namespace

bool ntlmssp_acceptor_available() { return Gss::load() && ntlmssp_mechanism_installed(); }

// Runs the three rounds on a connection whose TLS handshake is already done, and leaves closing it
// to the caller. On failure, out.failure names the step that stopped the exchange, while fields
// set earlier keep their values. The key must not be empty.
CredsspAcceptorOutcome accept_credssp(SSL* ssl, const std::vector<std::uint8_t>& pubkey,
                                      const CredsspAcceptorOptions& opts) {
    CredsspAcceptorOutcome out;
    const Gss* gss = Gss::load();
    if (!gss) {
        out.failure = "libgssapi_krb5 is not installed";
        return out;
    }
    OM_uint32 minor = 0;
    gss_OID_set_desc mechs = {1, &kNtlmOid};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    if (gss->acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &cred, nullptr, nullptr) !=
        GSS_S_COMPLETE) {
        out.failure = "gss_acquire_cred";
        return out;
    }
    gss_ctx_id_t gctx = GSS_C_NO_CONTEXT;
    // Once the credential is held, every early exit goes through here, so that the context and
    // then the credential are released.
    auto fail = [&](const char* why) {
        out.failure = why;
        if (gctx != GSS_C_NO_CONTEXT) gss->delete_sec_context(&minor, &gctx, GSS_C_NO_BUFFER);
        gss->release_cred(&minor, &cred);
        return out;
    };
    auto send = [&](const TsRequest& r) { return write_all(ssl, r.encode()); };
    // The first call creates gctx and the second continues it, so the tokens must arrive in
    // protocol order. The reply is copied before its GSSAPI buffer is released.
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
        // A token that was only signed, not encrypted, is refused too.
        return major == GSS_S_COMPLETE && conf;
    };

    // 1: NEGOTIATE -> CHALLENGE.
    auto r1 = read_request(ssl);
    if (!r1 || r1->nego_tokens.size() != 1) return fail("first TSRequest");
    Bytes challenge;
    if (accept(r1->nego_tokens[0], challenge) != GSS_S_CONTINUE_NEEDED) return fail("accept NEGOTIATE");
    // Only inspects the challenge for the outcome; if it does not parse, the exchange still goes
    // on.
    if (auto parsed = marlrdp_ntlm::ChallengeMessage::decode(challenge)) {
        if (auto pairs = marlrdp_ntlm::decode_av_pairs(parsed->target_info))
            for (const auto& p : *pairs)
                if (p.id == static_cast<std::uint16_t>(marlrdp_ntlm::AvId::Timestamp))
                    out.challenge_has_timestamp = true;
    }
    TsRequest c;
    c.version = opts.version;
    c.nego_tokens.push_back(challenge);
    send(c);

    // 2: AUTHENTICATE + pubKeyAuth -> our pubKeyAuth, or an error code.
    auto r2 = read_request(ssl);
    if (!r2 || r2->nego_tokens.size() != 1 || !r2->pub_key_auth) return fail("second TSRequest");
    Bytes unused;
    if (accept(r2->nego_tokens[0], unused) != GSS_S_COMPLETE) {
        TsRequest e;
        e.version = opts.version;
        e.error_code = 0xC000006D;  // STATUS_LOGON_FAILURE
        // With silent_refusal the client gets no error code and sees only what the caller does
        // with the connection.
        if (!opts.silent_refusal) send(e);
        return fail("logon failure");
    }
    // Recorded before the binding checks, so a later failure still shows that the logon itself
    // succeeded.
    out.authenticated = true;
    out.nonce_seen = r2->client_nonce.has_value();
    Bytes client_hash;
    if (!unwrap(*r2->pub_key_auth, client_hash)) return fail("unwrap pubKeyAuth");
    Bytes expected_client, server_binding;
    // The configured version decides the form, not the one the client sent: hashes over nonce and
    // key from 5 on, the bare key below that.
    if (opts.version >= 5) {
        if (!r2->client_nonce) return fail("no client nonce");
        const Bytes& n = *r2->client_nonce;
        static const char cmagic[] = "CredSSP Client-To-Server Binding Hash";
        static const char smagic[] = "CredSSP Server-To-Client Binding Hash";
        // sizeof includes the terminating zero, which is part of the hashed input: 38 bytes for 37
        // visible characters.
        expected_client = sha256({{cmagic, sizeof cmagic}, {n.data(), n.size()}, {pubkey.data(), pubkey.size()}});
        server_binding = sha256({{smagic, sizeof smagic}, {n.data(), n.size()}, {pubkey.data(), pubkey.size()}});
    } else {
        expected_client = pubkey;
        server_binding = pubkey;
        // Only the first byte changes, with no carry: 0x30 becomes 0x31 and 0xFF wraps to 0x00.
        // The reply thus differs from an echo of the client's own value.
        server_binding[0] = static_cast<std::uint8_t>(server_binding[0] + 1);
    }
    // A mismatch is recorded but does not end the exchange.
    out.binding_ok = client_hash == expected_client;
    // Flips one bit before wrapping, so the message still unwraps properly and only the client's
    // comparison of the content can notice it.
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
    auto r3 = read_request(ssl);
    // A client that rejects the binding and hangs up ends here, with authenticated already true.
    if (!r3 || !r3->auth_info) return fail("third TSRequest");
    Bytes creds;
    if (!unwrap(*r3->auth_info, creds)) return fail("unwrap authInfo");
    if (!decode_password_creds(creds, out)) return fail("TSCredentials");
    if (opts.hybrid_ex) {
        // Sent as four raw little-endian bytes outside any TSRequest. Only the low byte of
        // early_result is kept, so 5 goes out as 05 00 00 00.
        const Bytes result = {static_cast<std::uint8_t>(opts.early_result), 0, 0, 0};
        write_all(ssl, result);
    }
    out.finished = true;
    if (gctx != GSS_C_NO_CONTEXT) gss->delete_sec_context(&minor, &gctx, GSS_C_NO_BUFFER);
    gss->release_cred(&minor, &cred);
    return out;
}

#endif

}  // namespace corvane_peers
