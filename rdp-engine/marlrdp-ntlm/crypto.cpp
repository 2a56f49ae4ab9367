/*
 * Provides MD5, SHA-256, HMAC-MD5, random bytes and memory wiping on top of OpenSSL. The first
 * call that needs the library builds one shared context and fetches the algorithms; later calls
 * reuse them. Input comes as a list of parts, processed as if joined, and failures return as a
 * short text. A failed setup step shows up as a null pointer, which each user checks before going
 * on.
 */
#include "marlrdp-ntlm/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>

#include "marlrdp-error/result.h"

namespace marlrdp_ntlm::crypto {
namespace {

// One library context for the process with only the default provider in it.
struct Library {
    // Filled in this order; a null field means that its step failed or was not reached.
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* provider = nullptr;
    EVP_MD* md5 = nullptr;
    EVP_MD* sha256 = nullptr;
    EVP_MAC* hmac = nullptr;
};

const Library& library() {
    // A function-local static is initialised once, even when several threads arrive together. A
    // failed setup is therefore kept too and not retried.
    static const Library lib = [] {
        Library l;
        l.ctx = OSSL_LIB_CTX_new();
        if (!l.ctx) return l;
        l.provider = OSSL_PROVIDER_load(l.ctx, "default");
        if (!l.provider) return l;
        // The fetches are independent: if one fails, the other algorithms still work.
        l.md5 = EVP_MD_fetch(l.ctx, "MD5", nullptr);
        l.sha256 = EVP_MD_fetch(l.ctx, "SHA2-256", nullptr);
        l.hmac = EVP_MAC_fetch(l.ctx, "HMAC", nullptr);
        return l;
    }();
    return lib;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// N must match the output size of md, because EVP_DigestFinal_ex is given no buffer length; the
// length check afterwards only confirms it.
template <std::size_t N>
marlrdp_error::Result<std::array<std::uint8_t, N>, std::string> digest(
    const EVP_MD* md, std::span<const std::span<const std::uint8_t>> parts) {
    if (!md) return std::unexpected(std::string("digest algorithm unavailable"));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> c(EVP_MD_CTX_new());
    if (!c || EVP_DigestInit_ex2(c.get(), md, nullptr) != 1) return std::unexpected(std::string("EVP_DigestInit_ex2"));
    // Parts are joined without separators, so "ab" and "c" hash like "abc". Empty ones are
    // skipped, as their data pointer may be null.
    for (auto p : parts)
        if (!p.empty() && EVP_DigestUpdate(c.get(), p.data(), p.size()) != 1)
            return std::unexpected(std::string("EVP_DigestUpdate"));
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(c.get(), out.data(), &len) != 1 || len != N)
        return std::unexpected(std::string("EVP_DigestFinal_ex"));
    return out;
}

}  // namespace

marlrdp_error::Result<Md5Digest, std::string> md5(std::span<const std::span<const std::uint8_t>> parts) {
    return digest<16>(library().md5, parts);
}

marlrdp_error::Result<Sha256Digest, std::string> sha256(std::span<const std::span<const std::uint8_t>> parts) {
    return digest<32>(library().sha256, parts);
}

marlrdp_error::Result<Md5Digest, std::string> hmac_md5(std::span<const std::uint8_t> key,
                                                       std::span<const std::span<const std::uint8_t>> parts) {
    const Library& lib = library();
    if (!lib.hmac) return std::unexpected(std::string("HMAC unavailable"));
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> c(EVP_MAC_CTX_new(lib.hmac));
    if (!c) return std::unexpected(std::string("EVP_MAC_CTX_new"));
    // A writable array because the parameter constructor takes a non-const char pointer. It is
    // stored by reference, so it must live until EVP_MAC_init has read it.
    char digest_name[] = "MD5";
    // Length 0 makes OpenSSL measure the string itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key still needs a valid pointer.
    static const std::uint8_t no_key = 0;
    if (EVP_MAC_init(c.get(), key.empty() ? &no_key : key.data(), key.size(), params) != 1)
        return std::unexpected(std::string("EVP_MAC_init"));
    for (auto p : parts)
        if (!p.empty() && EVP_MAC_update(c.get(), p.data(), p.size()) != 1)
            return std::unexpected(std::string("EVP_MAC_update"));
    Md5Digest out{};
    std::size_t len = 0;
    // Unlike the digest call, this one receives the buffer size; a length other than 16 counts as
    // failure.
    if (EVP_MAC_final(c.get(), out.data(), &len, out.size()) != 1 || len != out.size())
        return std::unexpected(std::string("EVP_MAC_final"));
    return out;
}

marlrdp_error::Result<void, std::string> random_bytes(std::span<std::uint8_t> out) {
    const Library& lib = library();
    // Tested before the empty case, so even a request for zero bytes reports a missing provider.
    if (!lib.provider) return std::unexpected(std::string("default provider unavailable"));
    if (out.empty()) return {};
    if (RAND_bytes_ex(lib.ctx, out.data(), out.size(), 0) != 1) return std::unexpected(std::string("RAND_bytes_ex"));
    return {};
}

void cleanse(void* data, std::size_t len) {
    // A null pointer or zero length is accepted and does nothing.
    if (data && len) OPENSSL_cleanse(data, len);
}

}  // namespace marlrdp_ntlm::crypto
