// The server public key taken from a certificate's DER form, and the refusals of a form that does
// not parse.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

#include "marlrdp-blocking/tls_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A self-signed certificate over a fresh P-256 key, and that key's public point.
struct Certificate {
    Bytes der;
    Bytes key;
};

Certificate make_certificate() {
    Certificate c;
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("server"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, pkey, EVP_sha256());
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    if (n > 0) c.der.assign(der, der + n);
    OPENSSL_free(der);
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
    c.key.assign(bits->data, bits->data + bits->length);
    X509_free(x);
    EVP_PKEY_free(pkey);
    return c;
}

TEST(CertificateKey, KeyBytesAndUnparsableForms) {
    const Certificate cert = make_certificate();
    ASSERT_FALSE(cert.der.empty());
    auto key = marlrdp_blocking::certificate_public_key(cert.der);
    ASSERT_TRUE(key) << key.error().to_string();
    EXPECT_EQ(*key, cert.key);
    EXPECT_EQ(key->size(), 65u);  // an uncompressed P-256 point, without the BIT STRING's unused-bits byte

    Bytes truncated(cert.der.begin(), cert.der.end() - 1);
    Bytes trailing = cert.der;
    trailing.push_back(0);
    Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    for (const Bytes& bad : {truncated, trailing, garbage, Bytes{}}) {
        auto r = marlrdp_blocking::certificate_public_key(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "server certificate could not be parsed");
    }
}

}  // namespace
